#include "custom_container.h"

#include <Poco/Exception.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace custom_container
{
namespace
{
/** strtol-style decimal read of a capture group; false without a digit or outside 32 bits. */
bool parse_group(const std::string &text, int &group)
{
	const char *start = text.c_str();
	char *end = nullptr;
	errno = 0;
	const long value = strtol(start, &end, 10);
	if(end == start || errno == ERANGE || value < INT_MIN || value > INT_MAX)
	{
		return false;
	}
	group = static_cast<int>(value);
	return true;
}
} // namespace

void subst_token::render(std::string &out, const match_map &found,
                         const std::vector<std::string> &environ) const
{
	if(m_capture_group < 0)
	{
		out += m_text;
		return;
	}
	auto it = found.find(m_text);
	if(it != found.end())
	{
		const match &m = it->second;
		if(static_cast<size_t>(m_capture_group) >= m.m_matches.size())
		{
			throw Poco::RuntimeException(
			    "Requested substitution of group " + std::to_string(m_capture_group) +
			    " while maximum is " +
			    std::to_string(static_cast<long>(m.m_matches.size()) - 1));
		}
		const auto &span = m.m_matches[m_capture_group];
		// A group that took no part in the match has no position: it renders as nothing.
		if(span.first < m.m_str.size())
		{
			out += m.m_str.substr(span.first, span.second);
		}
		return;
	}
	if(m_text == "cgroup" || m_capture_group != 0)
	{
		throw Poco::RuntimeException(
		    "Could not find match named " + m_text +
		    ", if this is not a typo, please add it to custom_containers.environ_match");
	}
	const std::string prefix = m_text + "=";
	for(const std::string &entry : environ)
	{
		if(entry.compare(0, prefix.size(), prefix) == 0)
		{
			out += entry.substr(prefix.size());
			return;
		}
	}
}

void subst_template::parse(const std::string &text)
{
	size_t pos = 0;
	while(pos < text.size())
	{
		const size_t open = text.find('<', pos);
		if(open == std::string::npos)
		{
			m_tokens.emplace_back(text.substr(pos), -1);
			return;
		}
		if(open > pos)
		{
			m_tokens.emplace_back(text.substr(pos, open - pos), -1);
		}
		const size_t close = text.find('>', open);
		if(close == std::string::npos)
		{
			throw Poco::RuntimeException("'<' without a matching '>'");
		}
		if(close == open + 1)
		{
			throw Poco::RuntimeException("Empty <> tag");
		}
		const std::string tag = text.substr(open + 1, close - open - 1);
		const size_t colon = tag.find(':');
		int group = 0;
		if(colon != std::string::npos)
		{
			const std::string group_text = tag.substr(colon + 1);
			if(!parse_group(group_text, group))
			{
				throw Poco::RuntimeException("Invalid capture group number " +
				                             group_text);
			}
		}
		m_tokens.emplace_back(tag.substr(0, colon), group);
		pos = close + 1;
	}
}

void subst_template::render(std::string &out, const match_map &found,
                            const std::vector<std::string> &environ) const
{
	for(const subst_token &token : m_tokens)
	{
		token.render(out, found, environ);
	}
}

void resolver::set_enabled(bool enabled)
{
	if(enabled && m_id_pattern.empty())
	{
		throw Poco::RuntimeException(
		    "Custom containers enabled without custom_containers.id template set");
	}
	if(enabled && !m_cgroup_match && m_environ_match.empty())
	{
		throw Poco::RuntimeException(
		    "Custom containers enabled with neither cgroup nor environ match set");
	}
	m_enabled = enabled;
}

std::string resolver::get_labels() const
{
	if(!m_enabled)
	{
		return "";
	}
	std::string labels;
	for(const auto &entry : m_label_patterns)
	{
		if(!labels.empty())
		{
			labels += ",";
		}
		labels += entry.first;
	}
	return labels;
}
} // namespace custom_container
