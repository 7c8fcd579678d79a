#include "test_files.h"
#include "trovi_log_recorder.h"
#include "trovi_platform_scope.h"
#include "utils/trovi_container_image.h"
#include "utils/trovi_env.h"
#include "utils/trovi_host.h"
#include "utils/trovi_json.h"

#include <json/json.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
struct image_case
{
	std::string image;
	bool split_repo;
	std::string hostname, port, name, tag, digest;
};

TEST(container_image, splits_registry_name_tag_and_digest)
{
	const image_case cases[] = {
	    {"nginx", true, "", "", "nginx", "", ""},
	    {"nginx:1.25", true, "", "", "nginx", "1.25", ""},
	    {"nginx@sha256:abc", true, "", "", "nginx", "", "sha256:abc"},
	    {"reg:5000/app:1.0", true, "reg", "5000", "app", "1.0", ""},
	    {"reg/library/nginx:1.2", true, "reg", "", "library/nginx", "1.2", ""},
	    {"reg/library/nginx:1.2", false, "reg", "", "reg/library/nginx", "1.2", ""},
	    {"library/nginx", true, "library", "", "nginx", "", ""},
	    {"a/b:1@sha256:x", true, "a", "", "b", "1", "sha256:x"},
	    {"reg:5000/app", false, "reg", "5000", "reg:5000/app", "", ""},
	    {"", true, "", "", "", "", ""},
	};
	for(const image_case &c : cases)
	{
		SCOPED_TRACE(c.image);
		std::string hostname = "x", port = "x", name = "x", tag = "x", digest = "x";
		trovi_utils::split_container_image(c.image, hostname, port, name, tag, digest,
		                                   c.split_repo);
		EXPECT_EQ(hostname, c.hostname);
		EXPECT_EQ(port, c.port);
		EXPECT_EQ(name, c.name);
		EXPECT_EQ(tag, c.tag);
		EXPECT_EQ(digest, c.digest);
	}
}

TEST(environment, first_wanted_name_present_wins)
{
	const std::vector<std::string> env = {"PATHX=1", "HOME=/root", "PATH=/bin",
	                                      "EMPTY=",  "NOEQUALS",   "A=b=c"};
	const struct
	{
		std::vector<std::string> names;
		bool found;
		std::string value;
	} cases[] = {
	    {{"PATH"}, true, "/bin"},
	    {{"HOME", "PATH"}, true, "/root"},
	    {{"PATH", "HOME"}, true, "/bin"},
	    {{"MISSING", "HOME"}, true, "/root"},
	    {{"EMPTY"}, true, ""},
	    {{"A"}, true, "b=c"},
	    {{"NOEQUALS"}, false, "untouched"},
	    {{"PAT"}, false, "untouched"},
	    {{}, false, "untouched"},
	};
	for(const auto &c : cases)
	{
		std::string value = "untouched";
		EXPECT_EQ(trovi_utils::find_first_env(value, env, c.names), c.found);
		EXPECT_EQ(value, c.value);
	}
	std::string one = "untouched";
	EXPECT_TRUE(trovi_utils::find_env(one, env, "HOME"));
	EXPECT_EQ(one, "/root");
}

TEST(json_string, members_as_text)
{
	Json::Value object;
	Json::Reader().parse(
	    R"({"s":"text","i":-3,"u":7,"d":1.5,"b":true,"n":null,"a":[1],"o":{"k":1}})", object);
	const struct
	{
		const char *key;
		std::string text;
	} cases[] = {{"s", "text"}, {"i", "-3"}, {"u", "7"}, {"b", "true"},
	             {"n", ""},     {"a", ""},   {"o", ""},  {"missing", ""}};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.key);
		EXPECT_EQ(get_json_string(object, c.key), c.text);
	}
	EXPECT_EQ(get_json_string(object, "d"), object["d"].asString());
	EXPECT_EQ(get_json_string(Json::Value(Json::arrayValue), "s"), "");
	EXPECT_EQ(get_json_string(Json::Value(5), "s"), "");
}

TEST(host, host_name_is_the_systems)
{
	char expected[257] = {};
	ASSERT_EQ(gethostname(expected, sizeof(expected) - 1), 0);
	EXPECT_EQ(trovi_gethostname(), expected);
}

TEST(host, a_cut_host_name_is_still_terminated)
{
	trovi_platform_scope scope;
	scope.change(
	    [](libtrovi::trovi_platform &p)
	    {
		    p.gethostname = [](char *name, size_t size)
		    {
			    memset(name, 'h', size);
			    return 0;
		    };
	    });
	const std::string name = trovi_gethostname();
	EXPECT_EQ(name.size(), 256u);
	EXPECT_EQ(name.find_first_not_of('h'), std::string::npos);

	scope.change([](libtrovi::trovi_platform &p)
	             { p.gethostname = [](char *, size_t) { return -1; }; });
	EXPECT_EQ(trovi_gethostname(), "");
}

TEST(host, possible_cpus_from_the_system_file)
{
	unsigned first = 0, last = 0;
	FILE *file = fopen("/sys/devices/system/cpu/possible", "r");
	ASSERT_NE(file, nullptr);
	const bool range = fscanf(file, "%u-%u", &first, &last) == 2;
	fclose(file);
	EXPECT_EQ(read_num_possible_cpus(), range && first == 0 ? last + 1 : 0);
}

std::string s_possible_text;

TEST(host, possible_cpus_forms)
{
	trovi_platform_scope scope;
	scope.change(
	    [](libtrovi::trovi_platform &p)
	    {
		    p.read_file = [](const char *path, char *buffer, size_t size) -> ssize_t
		    {
			    if(strcmp(path, "/sys/devices/system/cpu/possible") != 0)
			    {
				    return -1;
			    }
			    const size_t n = std::min(size, s_possible_text.size());
			    memcpy(buffer, s_possible_text.data(), n);
			    return static_cast<ssize_t>(n);
		    };
	    });
	const struct
	{
		std::string text;
		uint32_t cpus;
	} cases[] = {{"0-7\n", 8}, {"0-127\n", 128}, {"0\n", 0},      {"2-5\n", 0},
	             {"", 0},      {"x\n0-3\n", 4},  {"0-1,4-7\n", 2}};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.text);
		s_possible_text = c.text;
		EXPECT_EQ(read_num_possible_cpus(), c.cpus);
	}
	scope.change([](libtrovi::trovi_platform &p)
	             { p.read_file = [](const char *, char *, size_t) -> ssize_t { return -1; }; });
	EXPECT_EQ(read_num_possible_cpus(), 0u);
}

TEST(host, backtrace_and_capture_debug_lines_reach_the_logger)
{
	trovi_log_recorder logged;
	trovi_utils::bt();
	trovi_morv_debug_log_fn("from the capture library");
	const auto lines = logged.lines();
	ASSERT_GE(lines.size(), 4u);
	EXPECT_EQ(lines.front(),
	          (trovi_log_recorder::line{"BACKTRACE ------------", trovi_logger::SEV_INFO}));
	EXPECT_EQ(lines[lines.size() - 2],
	          (trovi_log_recorder::line{"----------------------", trovi_logger::SEV_INFO}));
	EXPECT_EQ(lines.back(),
	          (trovi_log_recorder::line{"from the capture library", trovi_logger::SEV_DEBUG}));
	for(size_t i = 1; i + 2 < lines.size(); ++i)
	{
		EXPECT_EQ(lines[i].second, trovi_logger::SEV_INFO);
		EXPECT_FALSE(lines[i].first.empty());
	}
}
} // namespace
