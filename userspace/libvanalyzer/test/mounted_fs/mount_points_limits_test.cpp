#include "mounted_fs/mount_points_limits.h"

#include "log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
struct mount
{
	std::string device;
	std::string type;
	std::string dir;
};
const mount s_tmpfs{"tmpfs", "tmpfs", "/run"};
const mount s_disk{"/dev/sda1", "ext4", "/"};
const mount s_overlay{"overlay", "overlay", "/var/lib/docker/overlay2/x/merged"};

bool allows(const mount_points_limits &limits, const mount &m)
{
	return limits.allow(m.device, m.type, m.dir);
}
} // namespace

TEST(mount_points_limits, no_rules_allow_everything)
{
	const mount_points_limits limits({}, 15);
	EXPECT_TRUE(allows(limits, s_tmpfs));
	EXPECT_TRUE(allows(limits, s_disk));
}

TEST(mount_points_limits, first_matching_rule_decides)
{
	const mount_points_limits exclude_first({{"*|tmpfs|*", false}, {"*|*|*", true}}, 15);
	EXPECT_FALSE(allows(exclude_first, s_tmpfs));
	EXPECT_TRUE(allows(exclude_first, s_disk));

	const mount_points_limits include_first({{"*|*|*", true}, {"*|tmpfs|*", false}}, 15);
	EXPECT_TRUE(allows(include_first, s_tmpfs));
	EXPECT_TRUE(allows(include_first, s_disk));
}

TEST(mount_points_limits, patterns_are_extended_globs_over_whole_paths)
{
	const mount_points_limits limits(
	    {{"*|!(tmpfs)|/", false}, {"overlay|overlay|/var/lib/*", false}}, 15);
	EXPECT_FALSE(allows(limits, s_disk))
	    << "extended group (a '|' inside one would split the rule)";
	EXPECT_FALSE(allows(limits, s_overlay)) << "'*' crosses '/'";
	EXPECT_TRUE(allows(limits, s_tmpfs));
}

TEST(mount_points_limits, rules_without_three_patterns_are_dropped_with_a_warning)
{
	tvx_test::log_capture log;
	const mount_points_limits limits(
	    {{"*|tmpfs", false}, {"a|b|c|d", false}, {"*|tmpfs|", false}, {"*||*", false}}, 15);
	EXPECT_EQ(3u, log.count("Mount points limits: exactly three patterns are required."));
	ASSERT_EQ(1u, limits.filters().size());
	EXPECT_EQ("*||*", limits.filters()[0].pattern);
	EXPECT_FALSE(limits.allow("x", "", "/y")) << "an empty pattern matches the empty type";
	EXPECT_TRUE(allows(limits, s_tmpfs));
}

TEST(mount_points_limits, counter_limit_and_reset)
{
	tvx_test::log_capture log;
	mount_points_limits limits({}, 2);
	limits.increase();
	EXPECT_FALSE(limits.limit_is_reached());
	limits.log_if_max_mount_limit_reached();
	EXPECT_EQ(0u, log.count("Max mount points limit reached."));
	limits.increase();
	EXPECT_TRUE(limits.limit_is_reached());
	limits.log_if_max_mount_limit_reached();
	EXPECT_EQ(1u, log.count("Max mount points limit reached."));
	limits.reset();
	EXPECT_EQ(0u, limits.current_size());
	EXPECT_FALSE(limits.limit_is_reached());

	const mount_points_limits none({}, 0);
	EXPECT_TRUE(none.limit_is_reached());
}
