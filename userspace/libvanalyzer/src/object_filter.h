// Filters that judge one value and say whether it is to be excluded, why,
// and whether a particular condition (rather than a catch-all) decided.
#pragma once

#include <fnmatch.h>

#include <functional>
#include <string>

template <typename T> class base_filter
{
public:
	explicit base_filter(bool exclude) : m_exclude(exclude) {}

	/**
	 * True on a match; then exclude and high_priority are set and, when
	 * given, reason says why. Nothing is touched without a match.
	 */
	virtual bool matches(const T &arg, bool &exclude, bool &high_priority,
	                     std::string *reason = nullptr) const = 0;

protected:
	// Owned through their concrete types only.
	~base_filter() = default;

	bool m_exclude;
};

/** Matches when an extended glob pattern matches the text a function takes from the value. */
template <typename T> class wildcard_filter : public base_filter<T>
{
public:
	using text_of = std::function<std::string(const T &)>;

	wildcard_filter(bool exclude, const std::string &pattern, text_of text)
	    : base_filter<T>(exclude), m_pattern(pattern), m_text(std::move(text))
	{
	}

	bool matches(const T &arg, bool &exclude, bool &high_priority,
	             std::string *reason = nullptr) const override
	{
		const std::string text = m_text(arg);
		if(fnmatch(m_pattern.c_str(), text.c_str(), FNM_EXTMATCH) != 0)
		{
			return false;
		}
		exclude = this->m_exclude;
		high_priority = true;
		if(reason != nullptr)
		{
			*reason = text + " matches wildcard " + m_pattern;
		}
		return true;
	}

private:
	std::string m_pattern;
	text_of m_text;
};
