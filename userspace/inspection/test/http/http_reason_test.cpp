#include "http/http_reason.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

TEST(http_reason, known_codes_give_their_phrase)
{
	const std::vector<std::pair<int, std::string>> cases = {
	    {404, "Not Found"},        {207, "Multi Status"}, {408, "Request Time-out"},
	    {504, "Gateway Time-Out"}, {418, "I'm a Teapot"}, {200, "OK"},
	};
	for(const auto &[code, phrase] : cases)
	{
		EXPECT_EQ(http_reason::get(code), phrase) << code;
	}
}

TEST(http_reason, unknown_codes_give_an_empty_text)
{
	for(const int code : {306, 419, 509, 0, -1, 600, 99, 1000})
	{
		EXPECT_EQ(http_reason::get(code), "") << code;
	}
}

TEST(http_reason, table_holds_exactly_the_registered_ranges)
{
	const std::vector<std::pair<int, int>> ranges = {
	    {100, 102}, {200, 208}, {226, 226}, {300, 305}, {307, 308}, {400, 418}, {420, 424},
	    {426, 426}, {428, 429}, {431, 431}, {451, 451}, {500, 508}, {510, 511}};
	std::set<int> expected;
	for(const auto &[first, last] : ranges)
	{
		for(int code = first; code <= last; code++)
		{
			expected.insert(code);
		}
	}
	std::set<int> actual;
	for(const auto &entry : http_reason::all())
	{
		actual.insert(entry.first);
		EXPECT_FALSE(entry.second.empty()) << entry.first;
		EXPECT_EQ(http_reason::get(entry.first), entry.second);
	}
	EXPECT_EQ(actual, expected);
	EXPECT_EQ(actual.size(), 61u);
}
