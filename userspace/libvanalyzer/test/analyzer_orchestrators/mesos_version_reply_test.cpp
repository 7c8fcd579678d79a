#include "case_names.h"
#include "orchestrators/mesos_version_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct reply_case
{
	const char *name;
	std::string body;
	bool is_json;
	std::string version;
};

void PrintTo(const reply_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "body", c.body, "is_json", c.is_json, "version", c.version);
}

class mesos_version_reply_test : public testing::TestWithParam<reply_case>
{
};

TEST_P(mesos_version_reply_test, reads_the_version_member)
{
	const reply_case &c = GetParam();
	const mesos_version_reply reply = mesos_version_reply::read(c.body);
	EXPECT_EQ(c.is_json, reply.is_json);
	EXPECT_EQ(c.version, reply.version);
	EXPECT_EQ(!c.version.empty(), reply.is_mesos());
}

INSTANTIATE_TEST_SUITE_P(
    bodies, mesos_version_reply_test,
    testing::Values(reply_case{"master", R"({"version":"1.11.0","git_sha":"a"})", true, "1.11.0"},
                    reply_case{"empty_version", R"({"version":""})", true, ""},
                    reply_case{"no_version", R"({"build":"x"})", true, ""},
                    reply_case{"number", R"({"version":7})", true, ""},
                    reply_case{"array", R"(["version"])", true, ""},
                    reply_case{"trailing_text", R"({"version":"1.0"} x)", false, ""},
                    reply_case{"html", "<html>not found</html>", false, ""},
                    reply_case{"empty", "", false, ""},
                    reply_case{"oversized",
                               R"({"version":"1.0","pad":")" +
                                   std::string(mesos_version_reply::MAX_BODY_SIZE, 'a') + "\"}",
                               false, ""}),
    tvx_test::case_name());
} // namespace
