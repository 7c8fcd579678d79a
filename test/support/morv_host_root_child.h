// Checks of readers that take their files below the host root. The host
// root is read once per process, so each check runs in a process of its own.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "morv_temp_tree.h"
#include "proc/morv_scan_state.h"

// Runs check with a fresh scan state in a child process whose host root is a
// new tree made by setup; check returns what is wrong, empty when nothing is,
// and the child's exit code carries the verdict.
inline void morv_expect_under_host_root(const std::function<void(const morv_temp_tree &)> &setup,
                                        const std::function<std::string(morv_scan_state *)> &check)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
	    {
		    morv_temp_tree tree;
		    setup(tree);
		    setenv("VELMOR_HOST_ROOT", tree.root().c_str(), 1);
		    char lasterr[MORV_LASTERR_LEN];
		    morv_scan_state state;
		    morv_scan_state_init(&state, lasterr);
		    std::string problem = check(&state);
		    if(!problem.empty())
		    {
			    fprintf(stderr, "%s\n", problem.c_str());
		    }
		    morv_scan_state_free(&state);
		    fflush(stderr);
		    _exit(problem.empty() ? 0 : 1);
	    },
	    ::testing::ExitedWithCode(0), "");
}
