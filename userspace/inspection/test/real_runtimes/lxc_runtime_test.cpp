// The LXC engine against a container of Debian's LXC 5 (its busybox template),
// and against the cgroups such a container's processes had, where no
// container can be started here.
#include "lxc_busybox.h"
#include "real_runtime_threads.h"

#include <gtest/gtest.h>

using namespace tvx_test::runtimes;

namespace
{
// The /proc/<pid>/cgroup of a process of LXC 5.0's container and of its
// monitor (a host process), as recorded on a cgroup v1 machine.
std::string recorded_cgroups(const std::string &leaf)
{
	std::string text;
	int n = 9;
	for(const char *hierarchy : {"name=systemd", "pids", "blkio", "freezer", "devices",
	                             "memory", "cpuset", "cpuacct", "cpu", ""})
	{
		text += std::to_string(n--) + ":" + hierarchy + ":/" + leaf + "\n";
	}
	return text;
}

TEST(lxc_runtime, cgroups_lxc_5_gives_its_container_and_monitor)
{
	const struct
	{
		std::string leaf, container;
	} cases[] = {
	    {"lxc.payload.c1", "c1"},
	    {"lxc.monitor.c1", ""},
	    {"lxc/c1", "c1"},
	    // Nested: the inner container's payload, and its monitor in the outer one.
	    {"lxc.payload.c1/lxc.payload.c2", "c2"},
	    {"lxc.payload.c1/lxc.monitor.c2", "c1"},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.leaf);
		engines_on_real_host host(engine_mask(CT_LXC));
		trovi_threadinfo tinfo(&host.inspector());
		tinfo.m_tid = tinfo.m_pid = 1;
		set_cgroups_of(tinfo, recorded_cgroups(c.leaf));
		host.manager().resolve_container(&tinfo, true);
		EXPECT_EQ(tinfo.m_container_id, c.container);
	}
}

TEST(lxc_runtime, container_of_the_busybox_template)
{
	lxc_busybox &lxc = lxc_busybox::shared();
	if(!lxc.ready())
	{
		GTEST_SKIP() << lxc.error();
	}
	engines_on_real_host host(engine_mask(CT_LXC));
	trovi_threadinfo tinfo(&host.inspector());
	const auto info = host.resolve(lxc.init_pid(), tinfo);
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->m_type, CT_LXC);
	EXPECT_EQ(info->m_id, lxc.name());
	EXPECT_EQ(info->m_name, lxc.name());
}

// LXC run inside a container puts its own containers' cgroups inside the
// outer one's; a process of the inner container belongs to the inner one,
// the outer container's own init still to the outer one.
TEST(lxc_runtime, nested_container_is_named_by_its_own_payload)
{
	lxc_busybox &lxc = lxc_busybox::shared();
	const std::string nested = lxc.nested_name();
	if(!lxc.ready())
	{
		GTEST_SKIP() << lxc.error();
	}
	const struct
	{
		pid_t pid;
		std::string container;
	} cases[] = {{lxc.nested_init_pid(), nested}, {lxc.init_pid(), lxc.name()}};
	engines_on_real_host host(engine_mask(CT_LXC));
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.container);
		trovi_threadinfo tinfo(&host.inspector());
		const auto info = host.resolve(c.pid, tinfo);
		ASSERT_NE(info, nullptr);
		EXPECT_EQ(info->m_type, CT_LXC);
		EXPECT_EQ(info->m_id, c.container);
		EXPECT_EQ(info->m_name, c.container);
	}
}
} // namespace
