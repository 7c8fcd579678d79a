#include "http/json_query.h"
#include "http/json_strict_reader.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <string>
#include <vector>

namespace
{
// What the jq path builds from text: libjq's identity program's output.
bool jq_value(const std::string &text, Json::Value &value)
{
	json_query query;
	return query.process(text, ".") && query.result_into(value);
}

std::string nested_arrays(int depth)
{
	return std::string(static_cast<size_t>(depth), '[') +
	       std::string(static_cast<size_t>(depth), ']');
}
} // namespace

// Whatever the reader takes, it builds as the jq path does, value type for
// value type; whatever libjq may read otherwise it leaves to libjq.
TEST(json_strict_reader, reads_what_jq_reads_and_leaves_the_rest)
{
	struct row
	{
		std::string text;
		bool read;
	};
	const std::vector<row> rows = {
	    {R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})", true},
	    {" \t\r\n{\"a\" : [ 1 , 2 ] }\n", true},
	    // Integers: small ones signed, above the largest int unsigned, long ones
	    // through libjq's double.
	    {R"([0,-0,7,-7,2147483647,2147483648,-2147483649,999999999999999,1000000000000000,)"
	     R"(12345678901234567890,-12345678901234567890])",
	     true},
	    // Fractions and exponents: an integral one becomes an integer.
	    {R"([1.0,1.5,-0.0,0.1,1e2,1E-2,2.5e+3,1e999,-1e999,1e-400,123456789012.345678])", true},
	    {R"(["\u00e9\ud83d\ude00\n\t\"\\\/\b\f\r","\u0000x","é😀","",""])", true},
	    {R"({"k":"first","k":"last"})", true},
	    {"\"text\"", true},
	    {"42", true},
	    {"null", true},
	    {nested_arrays(json_strict_reader::c_max_depth), true},
	    // Left to libjq.
	    {nested_arrays(json_strict_reader::c_max_depth + 1), false},
	    {"{\"a\":\"\xff\"}", false},
	    {"{\"a\":\"\xc0\xaf\"}", false},
	    {"{\"a\":\"\xed\xa0\x80\"}", false},
	    {"{\"a\":\"\xf4\x90\x80\x80\"}", false},
	    {"{\"a\":\"\xe2\x82\"}", false},
	    {R"({"a":"\ud800"})", false},
	    {R"({"a":"\udc00x"})", false},
	    {R"({"a":"\ud800\u0041"})", false},
	    {std::string("{\"a\":\"\x01\"}"), false},
	    {R"({"a":"\x"})", false},
	    {R"({"a":01})", false},
	    {R"({"a":1.})", false},
	    {R"({"a":.5})", false},
	    {R"({"a":+1})", false},
	    {R"({"a":-})", false},
	    {R"({"a":nan})", false},
	    {R"({"a":1,})", false},
	    {R"([1,])", false},
	    {R"({"a" 1})", false},
	    {R"({a:1})", false},
	    {"{\"a\":1} {\"b\":2}", false},
	    {"{\"a\":1}x", false},
	    {"\xef\xbb\xbf{\"a\":1}", false},
	    {"", false},
	    {"   ", false},
	    {"{\"a\":tru}", false},
	    {"[1", false},
	    {"{\"a\":\"open", false},
	};
	for(const row &r : rows)
	{
		Json::Value read(Json::objectValue);
		const bool taken = json_strict_reader::read(r.text, read);
		EXPECT_EQ(r.read, taken) << r.text;
		if(!taken)
		{
			EXPECT_TRUE(read.isNull()) << r.text;
			continue;
		}
		Json::Value expected;
		ASSERT_TRUE(jq_value(r.text, expected)) << r.text;
		// operator== compares value types too (an int is no uint, nor a real).
		EXPECT_TRUE(expected == read)
		    << r.text << "\njq:   " << Json::FastWriter().write(expected)
		    << "read: " << Json::FastWriter().write(read);
		EXPECT_EQ(Json::FastWriter().write(expected), Json::FastWriter().write(read))
		    << r.text;
	}
}

// Read for some members only: those are built as a whole read builds them,
// the others not at all, containers where only their members are wanted
// hold those only; a fault anywhere, in what is built or not, refuses the text.
TEST(json_strict_reader, builds_only_what_is_wanted_and_checks_the_rest)
{
	json_wanted wanted;
	wanted.at({"metadata", "name"}).whole = true;
	wanted.at({"spec"}).whole = true;
	wanted.at({"items"}).each().at({"a"}).whole = true;
	const std::string text =
	    R"({"metadata":{"name":"n","managedFields":[{"f:x":{}}],"labels":{"k":"v"}},)"
	    R"("spec":{"x":[1,2.5,"\u00e9"]},"status":{"phase":"Running"},"list":[1,{"a":2}],)"
	    R"("items":[{"a":{"b":1},"c":3},{"c":4},5,[6],null],"kind":"Pod","n":1.5})";
	Json::Value read;
	ASSERT_TRUE(json_strict_reader::read(text, read, &wanted));
	Json::Value expected;
	ASSERT_TRUE(jq_value(R"({"metadata":{"name":"n"},"spec":{"x":[1,2.5,"\u00e9"]},)"
	                     R"("items":[{"a":{"b":1}},{},5,[],null]})",
	                     expected));
	EXPECT_TRUE(expected == read) << Json::FastWriter().write(read);

	for(const std::string &fault :
	    {std::string(R"({"status":{"phase":"\ud800"}})"), std::string("{\"list\":[\"\xff\"]}"),
	     std::string(R"({"status":{"n":01}})"), std::string(R"({"status":{"a":1,}})"),
	     std::string(R"({"list":[1 2]})"),
	     "{\"status\":" + nested_arrays(json_strict_reader::c_max_depth) + "}"})
	{
		EXPECT_FALSE(json_strict_reader::read(fault, read, &wanted)) << fault;
	}
}
