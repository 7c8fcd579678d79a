/*
 * Checks that the host root prefix comes from the environment, is kept after the first read and
 * can be replaced for a while by morv_platform_scope. Each child exits with 0 on success, and its
 * environment changes end with it. Keep the in-process test last: a forked child inherits a prefix
 * that its parent has already read.
 */
#include "morv_host_root.h"
#include "morv_platform_scope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// libc's prefix is read once per process, so each of its cases runs in a child.
TEST(host_root, unset_is_empty)
{
	EXPECT_EXIT(
	    {
		    unsetenv("VELMOR_HOST_ROOT");
		    std::exit(std::string(morv_get_host_root()).empty() ? 0 : 1);
	    },
	    ::testing::ExitedWithCode(0), "");
}

TEST(host_root, first_value_is_kept_and_long_values_cut)
{
	EXPECT_EXIT(
	    {
		    setenv("VELMOR_HOST_ROOT", "/host", 1);
		    std::string first = morv_get_host_root();
		    setenv("VELMOR_HOST_ROOT", "/other", 1);
		    std::exit(first == "/host" && std::string(morv_get_host_root()) == "/host" ? 0
		                                                                               : 1);
	    },
	    ::testing::ExitedWithCode(0), "");
	EXPECT_EXIT(
	    {
		    setenv("VELMOR_HOST_ROOT", std::string(2000, 'a').c_str(), 1);
		    std::exit(std::string(morv_get_host_root()).size() == 1024 ? 0 : 1);
	    },
	    ::testing::ExitedWithCode(0), "");
}

TEST(host_root, a_test_sets_and_resets_the_prefix_in_process)
{
	// Copied into a string, so later changes of the prefix can't alter it.
	std::string before = morv_get_host_root();
	{
		morv_platform_scope platform;
		platform.set_host_root("/tmp/fake-host");
		EXPECT_STREQ(morv_get_host_root(), "/tmp/fake-host");
		{
			// Scopes nest: an empty prefix replaces the outer one, which returns when the inner
			// scope ends.
			morv_platform_scope inner;
			inner.set_host_root("");
			EXPECT_STREQ(morv_get_host_root(), "");
		}
		EXPECT_STREQ(morv_get_host_root(), "/tmp/fake-host");
	}
	EXPECT_EQ(morv_get_host_root(), before);
}
