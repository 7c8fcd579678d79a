#include "settings/env_pattern.h"

#include "logging/log_sink.h"
#include "utils/trovi_strings.h"

#include <Poco/Exception.h>

namespace
{
const log_sink s_log(__FILE__, "");

// A pattern's own leading "(*LIMIT_MATCH=n)" may only lower the limit further.
std::string limited(const std::string &text)
{
	return "(*LIMIT_MATCH=" + std::to_string(env_pattern::MATCH_LIMIT) + ")" + text;
}

// What of an operator's pattern a log line shows.
constexpr size_t c_shown_pattern_bytes = 256;
} // namespace

const unsigned long env_pattern::MATCH_LIMIT = 200000;

env_pattern::env_pattern(const std::string &text)
    : m_text(text), m_regex(limited(text), Poco::RegularExpression::RE_DOTALL, true)
{
}

bool env_pattern::matches(const std::string &entry) const
{
	try
	{
		return m_regex.match(entry, 0);
	}
	catch(const Poco::RegularExpressionException &)
	{
		if(!m_gave_up.exchange(true))
		{
			s_log.log(
			    Poco::Message::PRIO_WARNING, __LINE__,
			    "Environment blacklist pattern %s gave up on an entry of %zu bytes: "
			    "entries it gives up on are left out",
			    trovi_utils::escape_control(m_text, c_shown_pattern_bytes).c_str(),
			    entry.size());
		}
		return true;
	}
}
