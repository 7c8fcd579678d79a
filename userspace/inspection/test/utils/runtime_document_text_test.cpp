/*
 * Checks that masked_document_text turns a container runtime's JSON document into one log line
 * with secret values replaced by "***". Most tests build a document, mask it, and parse the text
 * again through the parse helper, so that values and not layout are compared. The others look at
 * the text itself: its length limit, its escapes and what must not appear in it. Masking depends
 * on where a value sits (environment, command line, labels, annotations) and sometimes on what it
 * looks like.
 */
#include "utils/runtime_document_text.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

using libtrovi::masked_document_text;

namespace
{
// A parse error is recorded with the offending text but does not end the test; the caller goes on
// with whatever root then holds.
Json::Value parse(const std::string &text)
{
	Json::Value root;
	std::string error;
	Json::CharReaderBuilder builder;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &error)) << text;
	return root;
}

// Under this annotation kubectl apply keeps the applied manifest as JSON, including whatever
// environment it sets. The rows below splice the key into raw strings.
const char c_manifest_key[] = "kubectl.kubernetes.io/last-applied-configuration";

TEST(runtime_document_text, env_values_are_masked_and_the_rest_kept)
{
	// An entry is cut at its first "=", so "C=x=y" becomes "C=***". A bare "B" gains "=***", and
	// the number 4, having no name, is replaced whole. The label "A" keeps its value, as the place
	// counts and not the name.
	const Json::Value document =
	    parse(R"({"Config":{"Env":["A=1","B","C=x=y",4],"Labels":{"A":"1"}},"Env":["TOP=x"]})");
	const Json::Value masked = parse(masked_document_text(document));
	const Json::Value expected = parse(
	    R"({"Config":{"Env":["A=***","B=***","C=***","***"],"Labels":{"A":"1"}},"Env":["TOP=***"]})");
	EXPECT_EQ(masked, expected);
}

// A container's command line carries secrets as often as its environment.
TEST(runtime_document_text, secret_values_of_command_lines_are_masked)
{
	// Covers both forms of an option, the value as the next argument and the value behind "=",
	// under differently spelled and nested keys. The number after "--auth" is masked as well and
	// becomes a string. A command given as one string is handled word by word, so only "s3" goes,
	// while "--port 80" and "--name web" stay.
	const Json::Value document = parse(
	    R"({"Path":"/srv/app","Args":["--password","hunter2","-v","token=abc"],)"
	    R"("Config":{"Cmd":["--api-key","k1","--port","80"],"Entrypoint":["run","--auth",7]},)"
	    R"("info":{"config":{"command":["db","--db-credential=c2"],"args":["-x"]}},)"
	    R"("Command":"serve --secret s3 --name web"})");
	const Json::Value masked = parse(masked_document_text(document));
	const Json::Value expected = parse(
	    R"({"Path":"/srv/app","Args":["--password","***","-v","token=***"],)"
	    R"("Config":{"Cmd":["--api-key","***","--port","80"],"Entrypoint":["run","--auth","***"]},)"
	    R"("info":{"config":{"command":["db","--db-credential=***"],"args":["-x"]}},)"
	    R"("Command":"serve --secret *** --name web"})");
	EXPECT_EQ(masked, expected) << masked_document_text(document);
}

// Each runtime's document shape: what it hides, whatever bytes the values hold.
TEST(runtime_document_text, every_runtime_document_hides_its_environment_and_manifests)
{
	const struct
	{
		// Names the row in a failure message.
		const char *what;
		std::string document;
		std::string expected;
	} cases[] = {
	    {"CRI environment after a bracket",
	     R"({"config":{"envs":[{"key":"PLAIN","value":"x]y"},)"
	     R"({"key":"API_TOKEN","value":"after-bracket-secret"}]}})",
	     R"({"config":{"envs":[{"key":"PLAIN","value":"***"},)"
	     R"({"key":"API_TOKEN","value":"***"}]}})"},
	    {"CRI runtime spec environment with quotes and brackets",
	     R"({"runtimeSpec":{"process":{"env":["A=\"]}","B=after-quote-secret"]}}})",
	     R"({"runtimeSpec":{"process":{"env":["A=***","B=***"]}}})"},
	    {"CRI annotations and labels",
	     std::string(R"({"config":{"annotations":{")") + c_manifest_key +
	         R"(":"{\"secret\":\"s1\"}","plain":"web"},"labels":{"app":"[\"s2\"]"}}})",
	     std::string(R"({"config":{"annotations":{")") + c_manifest_key +
	         R"(":"***","plain":"web"},"labels":{"app":"***"}}})"},
	    {"Docker labels with the manifest in any form",
	     std::string(R"({"Config":{"Labels":{"annotation.)") + c_manifest_key +
	         R"(":"not json s3","nested":{"x":"s4"},"name":"web"}}})",
	     std::string(R"({"Config":{"Labels":{"annotation.)") + c_manifest_key +
	         R"(":"***","nested":"***","name":"web"}}})"},
	    {"Docker event attributes",
	     R"({"Type":"container","Actor":{"Attributes":{"name":"web",)"
	     R"("m":" {\"secret\":\"s5\"}"}}})",
	     R"({"Type":"container","Actor":{"Attributes":{"name":"web","m":"***"}}})"},
	    {"environment entries of any shape",
	     R"({"Env":[{"key":"K","value":{"deep":"s6"}},["s7"],null]})",
	     R"({"Env":[{"key":"K","value":"***"},"***","***"]})"},
	};
	// Both sides are parsed so that spacing and key order do not matter. A label or annotation is
	// masked for the manifest key, even with a prefix and a value that is not JSON, for text that
	// looks like JSON, even after a space, and for a nested value. Plain text such as "web" stays.
	for(const auto &c : cases)
	{
		const std::string shown = masked_document_text(parse(c.document));
		EXPECT_EQ(parse(shown), parse(c.expected)) << c.what << ": " << shown;
	}
}

TEST(runtime_document_text, a_huge_value_is_masked_in_one_pass)
{
	Json::Value document;
	Json::Value entry;
	entry["key"] = "BIG";
	// The secret comes after 120000 closing brackets, so masking that took a bracket for the end
	// of the list would let it through.
	entry["value"] = std::string(120000, ']') + "secret-at-the-end";
	document["config"]["envs"].append(entry);
	document["runtimeSpec"]["process"]["env"].append("BIG=" + std::string(120000, '"'));
	document["name"] = std::string(120000, 'n');
	const std::string shown = masked_document_text(document);
	EXPECT_EQ(shown.find("secret"), std::string::npos);
	// The 3 extra bytes are the "..." that marks a cut text.
	EXPECT_LE(shown.size(), libtrovi::c_shown_document_bytes + 3);
	EXPECT_NE(shown.find(R"("value":"***")"), std::string::npos);
}

TEST(runtime_document_text, control_bytes_cannot_break_the_line)
{
	Json::Value document;
	document["Name"] = std::string("web\x7f\n", 5);
	document["Config"]["Labels"]["a\rb"] = "c";
	const std::string shown = masked_document_text(document);
	for(const char c : shown)
	{
		// Plain char may be signed, and a byte from 0x80 up would then compare as negative and
		// fail the lower bound.
		const auto byte = static_cast<unsigned char>(c);
		EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << static_cast<int>(byte);
	}
	// JSON does not require DEL to be escaped, so it is looked for in its own form, a backslash
	// followed by x7f.
	EXPECT_NE(shown.find("web\\x7f"), std::string::npos) << shown;
}

TEST(runtime_document_text, long_documents_are_shown_in_part)
{
	Json::Value document = parse(R"({"Config":{"Env":["A=1"]},"Id":"x"})");
	for(int i = 0; i < 1000; i++)
	{
		document["Mounts"].append(std::string(100, 'm'));
	}
	document["Name"] = std::string(100000, 'n');
	const std::string whole = masked_document_text(document, SIZE_MAX);
	EXPECT_EQ(parse(whole)["Config"]["Env"][0], "A=***");
	// Limits count bytes of the masked text. A limit of 0 leaves just the dots, and one byte below
	// the full size still cuts, though the result is then two bytes longer than the whole.
	for(const size_t limit : {size_t(0), size_t(10), size_t(4096), whole.size() - 1})
	{
		const std::string shown = masked_document_text(document, limit);
		// Has to end the test on failure, because substr throws when its start lies beyond the
		// string.
		ASSERT_EQ(shown.size(), limit + 3) << limit;
		EXPECT_EQ(shown.substr(0, limit), whole.substr(0, limit));
		EXPECT_EQ(shown.substr(limit), "...");
	}
	EXPECT_EQ(masked_document_text(document, whole.size()), whole);
}
} // namespace
