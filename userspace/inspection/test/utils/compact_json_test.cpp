#include "utils/trovi_json.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <string>
#include <vector>

namespace
{
std::string fast_writer_text(const Json::Value &value)
{
	std::string text = Json::FastWriter().write(value);
	text.pop_back();
	return text;
}
} // namespace

TEST(compact_json, writes_what_the_fast_writer_writes)
{
	Json::Value built(Json::objectValue);
	// Keys with a zero byte and non-ASCII bytes, an array with holes, a string
	// value of type string without text of its own.
	built[std::string("k\0ey", 4)] = std::string("v\0al", 4);
	built["\xc3\xa9t\xc3\xa9"] = "\xe4\xb8\xad";
	built["holes"][3] = 1;
	built["typed"] = Json::Value(Json::stringValue);
	built["empty_object"] = Json::Value(Json::objectValue);
	built["empty_array"] = Json::Value(Json::arrayValue);
	const char *const texts[] = {
	    R"({"n":[0,1,-3,2147483647,2147483648,-2147483648,-2147483649,4294967296,
	      999999999999999,1000000000000000,123456789012345678,18446744073709551615,
	      18446744073709551616,-9223372036854775808,1e300,-0.0,0.1,2.5,1e-7,-1.5e-300]})",
	    R"({"s":"tab\tnl\nq\"b\\ sl/ash \u00e9\u4e2d\ud83d\ude00 nul\u0000 \u001f\u007f\b\f\r end"})",
	    R"({"b":[true,false,null],"z":{"y":{"x":[[],{},""]}},"a":"containerd://abc"})",
	    "{}",
	    "[]",
	    "null",
	    "\"text\"",
	    "42",
	    "-7",
	    "0.5",
	    "true",
	};
	std::vector<Json::Value> values = {built};
	for(const char *text : texts)
	{
		Json::Value value;
		ASSERT_TRUE(Json::Reader().parse(text, value, false)) << text;
		values.push_back(value);
	}
	for(const Json::Value &value : values)
	{
		std::string text = "before ";
		append_compact_json(value, text);
		EXPECT_EQ(text, "before " + fast_writer_text(value));
	}
}
