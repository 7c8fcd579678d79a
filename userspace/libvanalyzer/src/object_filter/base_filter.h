// Filters that judge one value and say whether it is to be excluded, why,
// and whether a particular condition (rather than a catch-all) decided; the
// generic ones that combine filters or match a text.
#pragma once

#include <fnmatch.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

template <typename T> class base_filter
{
public:
	explicit base_filter(bool exclude) : m_exclude(exclude) {}

	/**
	 * True on a match; then exclude and high_priority are set and, when
	 * given, reason says why. Without a match the outputs are unspecified.
	 */
	virtual bool matches(const T &arg, bool &exclude, bool &high_priority,
	                     std::string *reason = nullptr) const = 0;

protected:
	// Owned through their concrete types only (a shared pointer made from
	// the concrete type destroys it as such).
	~base_filter() = default;

	bool m_exclude;
};

template <typename T> using filter_list = std::vector<std::shared_ptr<base_filter<T>>>;

/** The first element that matches decides. */
template <typename T> class priority_filter : public base_filter<T>
{
public:
	priority_filter(bool exclude, filter_list<T> filters)
	    : base_filter<T>(exclude), m_filters(std::move(filters))
	{
	}

	bool matches(const T &arg, bool &exclude, bool &high_priority,
	             std::string *reason = nullptr) const override
	{
		for(const auto &filter : m_filters)
		{
			if(filter->matches(arg, exclude, high_priority, reason))
			{
				return true;
			}
		}
		return false;
	}

	const filter_list<T> &filters() const { return m_filters; }

private:
	filter_list<T> m_filters;
};

/** Every element must match; an empty list matches. Catch-all when any element is one. */
template <typename T> class and_filter : public base_filter<T>
{
public:
	and_filter(bool exclude, filter_list<T> filters)
	    : base_filter<T>(exclude), m_filters(std::move(filters))
	{
	}

	bool matches(const T &arg, bool &exclude, bool &high_priority,
	             std::string *reason = nullptr) const override
	{
		bool all_high = true;
		std::string text;
		if(reason != nullptr)
		{
			text = "and filter matches:";
		}
		for(const auto &filter : m_filters)
		{
			bool element_exclude = false;
			bool element_high = false;
			std::string element_reason;
			if(!filter->matches(arg, element_exclude, element_high,
			                    reason != nullptr ? &element_reason : nullptr))
			{
				return false;
			}
			all_high = all_high && element_high;
			if(reason != nullptr)
			{
				text += element_reason + ";";
			}
		}
		exclude = this->m_exclude;
		high_priority = all_high;
		if(reason != nullptr)
		{
			*reason = std::move(text);
		}
		return true;
	}

private:
	filter_list<T> m_filters;
};

/** Matches everything, as a catch-all. */
template <typename T> class all_filter : public base_filter<T>
{
public:
	explicit all_filter(bool exclude) : base_filter<T>(exclude) {}

	bool matches(const T &, bool &exclude, bool &high_priority,
	             std::string *reason = nullptr) const override
	{
		exclude = this->m_exclude;
		high_priority = false;
		if(reason != nullptr)
		{
			*reason = "all";
		}
		return true;
	}
};

/** Matches when an extended glob pattern matches the text a getter takes from the value. */
template <typename T> class wildcard_filter : public base_filter<T>
{
public:
	using getter = std::function<const std::string &(const T &)>;

	wildcard_filter(bool exclude, const std::string &pattern, getter text)
	    : base_filter<T>(exclude), m_pattern(pattern), m_getter(std::move(text))
	{
	}

	bool matches(const T &arg, bool &exclude, bool &high_priority,
	             std::string *reason = nullptr) const override
	{
		const std::string &text = m_getter(arg);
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
	getter m_getter;
};
