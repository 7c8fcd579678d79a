// One pattern of the operator's environment blacklist. An entry is matched
// whole, '.' crossing line feeds. A pattern that backtracks is stopped at a
// match limit, so an entry costs at most about a millisecond per pattern
// however the pattern is written; an entry the engine gave up on is left out
// (it may hold a secret), and the first give-up of each pattern is logged
// at warning with the pattern.
#pragma once

#include "settings/env_pattern_list.h"

#include <Poco/RegularExpression.h>

#include <atomic>
#include <string>

class env_pattern
{
public:
	/** Backtracking steps one entry may take before the engine gives up. */
	static const unsigned long MATCH_LIMIT;

	/** Compiles text; throws Poco::RegularExpressionException when it is invalid. */
	explicit env_pattern(const std::string &text);

	/** Whether the pattern matches the whole entry; true when the engine gave up. */
	bool matches(const std::string &entry) const;
	const std::string &text() const { return m_text; }

private:
	std::string m_text;
	Poco::RegularExpression m_regex;
	mutable std::atomic<bool> m_gave_up{false};
};
