/*
 * Checks how templates such as web-<APP_ID> are parsed into tokens and rendered from rule matches
 * and environment entries, and which messages bad templates raise. render() and error_of() reduce
 * each case to a comparison of strings. The last test covers what a resolver requires before it
 * can be enabled.
 */
#include "containers/custom_container.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

namespace
{
using namespace custom_container;

std::string render(const std::string &text, const match_map &found,
                   const std::vector<std::string> &environ)
{
	std::string out;
	subst_template(text).render(out, found, environ);
	return out;
}

// Returns the message of the Poco::RuntimeException that action throws, or an empty text if it
// throws nothing, so comparing with an empty text checks for success. Other exceptions pass
// through and fail the test.
std::string error_of(const std::function<void()> &action)
{
	try
	{
		action();
	}
	catch(const Poco::RuntimeException &ex)
	{
		return ex.message();
	}
	return "";
}

// Names are compared whole, so APP=1 does not serve <APP_ID>, and an absent variable renders as
// nothing. Group 0 means the entire value and therefore works without a match.
TEST(subst_template, environment_tags)
{
	EXPECT_EQ("web-42", render("web-<APP_ID>", {}, {"APP=1", "APP_ID=42"}));
	EXPECT_EQ("web-", render("web-<APP_ID>", {}, {}));
	EXPECT_EQ("42", render("<APP_ID:0>", {}, {"APP_ID=42"}));
	EXPECT_EQ("", render("", {}, {}));
	EXPECT_TRUE(subst_template("").empty());
}

TEST(subst_template, matches_and_groups)
{
	match svc;
	svc.m_str = "SVC=api-7";
	// Offsets count from the start of the whole entry, name included: 4 and 5 give api-7, 8 and 1
	// give 7.
	svc.m_matches = {{4, 5}, {4, 3}, {8, 1}};
	const match_map found = {{"SVC", svc}};
	EXPECT_EQ("api-7", render("<SVC>", found, {}));
	EXPECT_EQ("7", render("<SVC:2>", found, {}));
	EXPECT_EQ("Requested substitution of group 3 while maximum is 2",
	          error_of([&] { render("<SVC:3>", found, {}); }));
	// A numbered group needs a rule's match; the environment entry alone is not enough.
	EXPECT_EQ("Could not find match named APP_ID, if this is not a typo, please add it to "
	          "custom_containers.environ_match",
	          error_of([&] { render("<APP_ID:1>", {}, {"APP_ID=1"}); }));
	EXPECT_EQ("Could not find match named cgroup, if this is not a typo, please add it to "
	          "custom_containers.environ_match",
	          error_of([&] { render("<cgroup>", {}, {}); }));
	// Group -1 is the mark of literal text, so this tag renders its own name.
	EXPECT_EQ("a", render("<a:-1>", {}, {}));
}

TEST(subst_template, syntax)
{
	EXPECT_EQ("'<' without a matching '>'", error_of([] { subst_template("x<y"); }));
	EXPECT_EQ("Empty <> tag", error_of([] { subst_template("<>"); }));
	// The tag is split at its first colon, which leaves b:1 as the group.
	EXPECT_EQ("Invalid capture group number b:1", error_of([] { subst_template("<a:b:1>"); }));
	EXPECT_EQ("Invalid capture group number 99999999999",
	          error_of([] { subst_template("<a:99999999999>"); }));
	// Leading blanks and trailing characters around the group number are tolerated.
	const subst_template spaced("<a: 3x>");
	ASSERT_EQ(1u, spaced.tokens().size());
	EXPECT_EQ("a", spaced.tokens()[0].text());
	EXPECT_EQ(3, spaced.tokens()[0].capture_group());
	const subst_template literal("x>y");
	ASSERT_EQ(1u, literal.tokens().size());
	EXPECT_EQ(-1, literal.tokens()[0].capture_group());
	// A tag runs to the first closing bracket, and a second opening one is part of its name.
	const subst_template nested("<a<b>");
	ASSERT_EQ(1u, nested.tokens().size());
	EXPECT_EQ("a<b", nested.tokens()[0].text());
}

TEST(resolver, enabling_needs_id_and_a_match)
{
	resolver r;
	EXPECT_EQ("Custom containers enabled without custom_containers.id template set",
	          error_of([&] { r.set_enabled(true); }));
	// Enabling asks just for an id template and some rule; it does not check that the rule serves
	// the template's tags.
	r.set_id_pattern(subst_template("<cgroup:1>"));
	EXPECT_EQ("Custom containers enabled with neither cgroup nor environ match set",
	          error_of([&] { r.set_enabled(true); }));
	r.set_label_pattern("app", subst_template("<APP>"));
	EXPECT_EQ("", r.get_labels());
	r.set_environ_match("APP", std::make_unique<Poco::RegularExpression>("(.*)"));
	r.set_enabled(true);
	EXPECT_TRUE(r.get_enabled());
	EXPECT_EQ("app", r.get_labels());
	r.set_enabled(false);
	EXPECT_FALSE(r.get_enabled());
}
} // namespace
