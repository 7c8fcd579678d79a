/*
 * Checks how a container id is cut out of a cgroup path by a table of prefix and suffix pairs that
 * ends with a null entry. Single paths go through match_container_id, one pair alone through
 * match_one_container_id, and a thread's whole cgroup list through matches_runc_cgroups. An id is
 * a run of 64 hex digits, of which the first 12 are reported. Failed matches are checked for their
 * outputs too, which must stay as they were.
 */
#include "case_names.h"
#include "containers/runc.h"
#include "threads/trovi_threadinfo.h"

#include <gtest/gtest.h>

#include <string>

using libtrovi::runc::cgroup_layout;

namespace
{
// Docker's layouts followed by those of the other runc runtimes.
const cgroup_layout s_layouts[] = {
    {"/", ""},
    {"/docker-", ".scope"},
    {"/crio-", ""},
    {"/cri-containerd-", ".scope"},
    {":cri-containerd:", ""},
    {nullptr, nullptr},
};

// Each later digit follows from its position, so hex_id(12) is "a123456789ab". Another first digit
// gives an id that differs within the 12 reported characters.
std::string hex_id(size_t length, char first = 'a')
{
	const std::string digits = "0123456789abcdef";
	std::string id(1, first);
	while(id.size() < length)
	{
		id += digits[id.size() % digits.size()];
	}
	return id.substr(0, length);
}

struct match_case
{
	const char *what;
	std::string cgroup;
	std::string expected; // empty: no match
};

void PrintTo(const match_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "what", c.what, "cgroup", c.cgroup, "expected", c.expected);
}

class runc_match : public ::testing::TestWithParam<match_case>
{
};

TEST_P(runc_match, finds_the_reported_id_or_leaves_the_output)
{
	const match_case &c = GetParam();
	// A preset text shows whether a failed match wrote to the output, which an empty string could
	// not.
	std::string id = "untouched";
	const bool matched = libtrovi::runc::match_container_id(c.cgroup, s_layouts, id);
	if(c.expected.empty())
	{
		EXPECT_FALSE(matched) << c.cgroup;
		EXPECT_EQ("untouched", id);
	}
	else
	{
		EXPECT_TRUE(matched) << c.cgroup;
		EXPECT_EQ(c.expected, id);
	}
}

const std::string s_id = hex_id(64);
// Ten characters and 54 more make the full 64, with upper and lower case mixed.
const std::string s_upper = "ABCDEF0123" + hex_id(54, 'F');

// The run has to fill the space between prefix and suffix exactly, so 63 and 65 digits both fail.
// In "later scope defeats the id" the last ".scope" belongs to "init.scope", and the text up to it
// is no plain id. "id alone" lacks the "/" that even the shortest prefix asks for, and in "run
// running into the prefix" an "x" stands between the two.
INSTANTIATE_TEST_SUITE_P(
    layouts, runc_match,
    ::testing::Values(
        match_case{"last segment", "/docker/" + s_id, s_id.substr(0, 12)},
        match_case{"scope", "/system.slice/docker-" + s_id + ".scope", s_id.substr(0, 12)},
        match_case{"63 digits", "/system.slice/docker-" + hex_id(63) + ".scope", ""},
        match_case{"63 digits at the end", "/docker/" + hex_id(63), ""},
        match_case{"65 digits at the end", "/docker/" + hex_id(65), ""},
        match_case{"not hex in the middle", "/docker/" + s_id.substr(0, 30) + "g" + s_id.substr(31),
                   ""},
        match_case{"not hex in a scope", "/system.slice/docker-" + s_id.substr(0, 63) + "z.scope",
                   ""},
        match_case{"upper case kept", "/kubepods/" + s_upper, s_upper.substr(0, 12)},
        match_case{"unknown suffix", "/docker/" + s_id + ".slice", ""},
        match_case{"later scope defeats the id", "/docker-" + s_id + ".scope/init.scope", ""},
        match_case{"innermost runtime segment", "/docker/" + hex_id(64, '1') + "/docker/" + s_id,
                   s_id.substr(0, 12)},
        match_case{"crio last segment", "/kubepods/pod1/crio-" + s_id, s_id.substr(0, 12)},
        match_case{"containerd scope", "/kubepods.slice/cri-containerd-" + s_id + ".scope",
                   s_id.substr(0, 12)},
        match_case{"containerd systemd form",
                   "/system.slice/containerd.service:cri-containerd:" + s_id, s_id.substr(0, 12)},
        match_case{"id alone", s_id, ""},
        match_case{"id below the root", "/" + s_id, s_id.substr(0, 12)},
        match_case{"longer run before the prefix", "/" + hex_id(70) + "/crio-" + s_id,
                   s_id.substr(0, 12)},
        match_case{"run running into the prefix", "/x" + hex_id(64), ""},
        match_case{"root", "/", ""}, match_case{"empty", "", ""}),
    tvx_test::case_name());

TEST(runc_match_offsets, an_id_is_found_wherever_it_stands_in_a_long_path)
{
	// Paths are looked at in steps of an id's length: put the id at every
	// phase of those steps, after plain, hex and mixed text.
	for(const std::string &fill : {std::string("x"), std::string("a"), std::string("a-")})
	{
		for(size_t offset = 0; offset <= 2 * libtrovi::runc::CONTAINER_ID_LENGTH + 1;
		    ++offset)
		{
			std::string before;
			while(before.size() < offset)
			{
				before += fill;
			}
			// The filler is added whole and may overshoot: for offset 3, "a-a-" is cut back to
			// "a-a".
			before.resize(offset);
			std::string id = "untouched";
			EXPECT_TRUE(libtrovi::runc::match_container_id(
			    "/" + before + "/docker-" + s_id + ".scope", s_layouts, id))
			    << fill << " " << offset;
			EXPECT_EQ(s_id.substr(0, 12), id);
			// One digit short nowhere matches, wherever the run stands.
			id = "untouched";
			// With the filler "a" and offset 64 the middle segment is itself 64 hex digits long.
			// It must not be taken, because more path follows it.
			EXPECT_FALSE(libtrovi::runc::match_container_id(
			    "/" + before + "/docker/" + hex_id(63), s_layouts, id))
			    << fill << " " << offset;
			EXPECT_EQ("untouched", id);
		}
	}
}

TEST(runc_one, suffix_before_the_id_never_matches)
{
	// The last ".scope" lies before the prefix: the id's end is unknown.
	std::string id;
	// The suffix starts at index 2 and the id at 16, so an end taken from the suffix would lie
	// before the start.
	EXPECT_FALSE(libtrovi::runc::match_one_container_id("/a.scope/libpod-" + s_id, "/libpod-",
	                                                    ".scope", id));
	EXPECT_TRUE(id.empty());
}

TEST(runc_threads, first_matching_cgroup_in_the_threads_order_wins)
{
	trovi_threadinfo tinfo;
	const std::string scoped = "/system.slice/docker-" + hex_id(64, 'b') + ".scope";
	// The root path is passed over and "cpu" wins over "memory". The two ids start with different
	// digits, so the result tells which was used.
	tinfo.m_cgroups = {{"cpuset", "/"}, {"cpu", scoped}, {"memory", "/docker/" + s_id}};
	std::string id;
	std::string path;
	ASSERT_TRUE(libtrovi::runc::matches_runc_cgroups(&tinfo, s_layouts, id, path));
	EXPECT_EQ(hex_id(64, 'b').substr(0, 12), id);
	EXPECT_EQ(scoped, path);
}

TEST(runc_threads, host_thread_matches_nothing)
{
	trovi_threadinfo tinfo;
	tinfo.m_cgroups = {{"cpu", "/user.slice"}, {"memory", "/user.slice/" + hex_id(32)}};
	std::string id;
	std::string path;
	EXPECT_FALSE(libtrovi::runc::matches_runc_cgroups(&tinfo, s_layouts, id, path));
	EXPECT_TRUE(id.empty());
	EXPECT_TRUE(path.empty());
}
} // namespace
