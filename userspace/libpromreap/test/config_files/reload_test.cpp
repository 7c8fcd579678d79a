// The periodic update: which changes ask the companion to reload, and
// which parents may be signalled.
#include "agent_platform_scope.h"
#include "config_fixture.h"
#include "test_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

using namespace config_test;

namespace
{
volatile sig_atomic_t s_hangups = 0;

void count_hangup(int)
{
	s_hangups = s_hangups + 1;
}

class reload_fixture : public config_fixture
{
protected:
	reload_fixture()
	{
		struct sigaction action;
		std::memset(&action, 0, sizeof(action));
		action.sa_handler = count_hangup;
		sigaction(SIGHUP, &action, &m_saved);
		s_hangups = 0;
	}
	~reload_fixture() override { sigaction(SIGHUP, &m_saved, nullptr); }

	// Runs update_files in a child, whose parent is this test; the hang-ups
	// this process received.
	int update_in_child()
	{
		tvx_test::test_child::fork_work(
		    [&]
		    {
			    m_manager->update_files();
			    return 0;
		    })
		    .wait();
		return s_hangups;
	}

	struct sigaction m_saved;
};

pid_t s_parent;
std::vector<std::pair<pid_t, int>> s_kills;
std::string s_status_file;

pid_t fake_getppid()
{
	return s_parent;
}

int record_kill(pid_t pid, int sig)
{
	s_kills.emplace_back(pid, sig);
	return 0;
}

// /proc/self/status from the test's own file.
int redirect_status(const char *p, int flags, mode_t mode)
{
	if(std::string(p) == "/proc/self/status")
	{
		return open(s_status_file.c_str(), flags, mode);
	}
	return open(p, flags, mode);
}
} // namespace

TEST_F(reload_fixture, a_cluster_only_change_sends_no_hangup)
{
	ASSERT_EQ(1, push("c.yaml", "groups: [c]\n", 5, tavrixproto::PROM_CLUSTER_CONFIG));
	EXPECT_EQ(0, update_in_child());
	EXPECT_TRUE(std::filesystem::exists(path("var/run/promcc_conf.yaml")));
}

TEST_F(reload_fixture, a_local_change_sends_a_hangup_even_when_the_write_fails)
{
	ASSERT_EQ(1, push("jobs.yaml", job("a")));
	// A directory where the merged file goes makes its rename fail.
	std::filesystem::create_directories(path("etc/promreap.yaml/blocked"));
	EXPECT_EQ(1, update_in_child());
}

TEST_F(reload_fixture, no_change_sends_nothing)
{
	EXPECT_EQ(0, update_in_child());
}

TEST_F(reload_fixture, parents_outside_the_namespace_or_the_host_init_are_not_signalled)
{
	s_status_file = path("status");
	struct
	{
		pid_t parent;
		std::string nspid;
		bool signalled;
	} cases[] = {{0, "NSpid:\t12\t1\n", false},
	             {-1, "NSpid:\t4242\n", false},
	             {1, "NSpid:\t4242\n", false},
	             {1, "NSpid:\t4242\t7\n", true},
	             {77, "NSpid:\t4242\n", true}};
	tvagent::agent_platform table{};
	table.getppid = fake_getppid;
	table.kill = record_kill;
	table.open = redirect_status;
	agent_platform_scope scope(table);
	int round = 0;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.parent);
		round++;
		tvx_test::write_file(s_status_file, "Name:\tagent\n" + c.nspid);
		s_parent = c.parent;
		s_kills.clear();
		ASSERT_EQ(1, push("jobs.yaml", job("a" + std::to_string(round))));
		m_manager->update_files();
		const std::vector<std::pair<pid_t, int>> expected =
		    c.signalled ? std::vector<std::pair<pid_t, int>>{{c.parent, SIGHUP}}
		                : std::vector<std::pair<pid_t, int>>();
		EXPECT_EQ(expected, s_kills);
	}
	EXPECT_TRUE(m_log.contains("Not signalling promreap to reload config: parent 0"));
	EXPECT_TRUE(m_log.contains("Not signalling promreap to reload config: parent -1"));
	EXPECT_TRUE(m_log.contains("Signalling promreap (through parent 77) to reload config"));
}
