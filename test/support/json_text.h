// JSON documents written as text in tests; a text that does not parse fails
// the test and gives null.
#pragma once

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <string>

inline Json::Value parse_json(const std::string &text)
{
	Json::Value value;
	EXPECT_TRUE(Json::Reader().parse(text, value, false)) << text;
	return value;
}
