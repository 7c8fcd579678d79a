// The system-call table's kill signals one process only.
#include "platform/agent_platform.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace
{
TEST(agent_platform_kill, a_pid_below_one_is_refused)
{
	// Signal 0 only checks whether a signal could be sent: without the guard
	// each of these would succeed, naming the own group, every process, or
	// the group by number.
	for(const pid_t pid : {pid_t{0}, pid_t{-1}, -getpgrp()})
	{
		SCOPED_TRACE(pid);
		errno = 0;
		EXPECT_EQ(-1, tvagent::libc_agent_platform()->kill(pid, 0));
		EXPECT_EQ(EINVAL, errno);
		EXPECT_EQ(-1, tvagent::get_agent_platform()->kill(pid, 0));
	}
	EXPECT_EQ(0, tvagent::get_agent_platform()->kill(getpid(), 0)) << "one process still is";
}
} // namespace
