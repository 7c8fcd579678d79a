#include "event_types.h"
#include "infrastructure_state/infrastructure_state.h"
#include "parser/trovi_parser.h"
#include "parsers_fixture.h"
#include "test_files.h"

#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using namespace parsers_test;

constexpr uint16_t INTERACTIVE = thread_analyzer_info::TAF_INTERACTIVE;
constexpr uint16_t INIT_DESCENDANT = thread_analyzer_info::TAF_CONTAINER_INIT_DESCENDANT;

trovi_configuration capturing(trovi_configuration::command_capture_mode_t mode)
{
	trovi_configuration configuration;
	configuration.set_executed_commands_capture_enabled(true);
	configuration.set_command_lines_capture_mode(mode);
	return configuration;
}

class parsers_execve : public parsers_fixture
{
protected:
	explicit parsers_execve(
	    trovi_configuration::command_capture_mode_t mode = trovi_configuration::CM_TTY)
	    : parsers_fixture(capturing(mode))
	{
	}

	trovi_configuration &settings() { return *m_analyzer.get_configuration(); }

	bool exec(int64_t tid, int64_t result = 0)
	{
		return feed(EXECVE_X, 7 * S, tid, int64_t(result));
	}
};

class parsers_execve_all : public parsers_execve
{
protected:
	parsers_execve_all() : parsers_execve(trovi_configuration::CM_ALL) {}
};

class parsers_execve_shell : public parsers_execve
{
protected:
	parsers_execve_shell() : parsers_execve(trovi_configuration::CM_SHELL_ANCESTOR) {}
};

TEST_F(parsers_execve, a_terminal_command_is_recorded_whole)
{
	add_thread(40, 40, 1, "bash");
	thread_analyzer_info *thread = add_thread(50, 50, 40, "grep");
	thread->m_exe = "/bin/grep";
	thread->m_args = {"-v", "x"};
	thread->m_tty = 34816;
	thread->m_user.uid = 1000;
	thread->m_cwd = "/home/dev/";
	EXPECT_TRUE(exec(50));

	ASSERT_EQ(1u, commands().size());
	const trovi_executed_command &cmd = commands()[0];
	EXPECT_EQ(0u, cmd.m_flags);
	EXPECT_EQ(7 * S, cmd.m_ts) << "no clone time: the event's";
	EXPECT_EQ("/bin/grep", cmd.m_exe);
	EXPECT_EQ("grep -v x", cmd.m_cmdline);
	EXPECT_EQ("grep", cmd.m_comm);
	EXPECT_EQ(40u, cmd.m_shell_id);
	EXPECT_EQ(1u, cmd.m_login_shell_distance);
	EXPECT_EQ(1, cmd.m_count);
	EXPECT_EQ(50u, cmd.m_pid);
	EXPECT_EQ(40u, cmd.m_ppid);
	EXPECT_EQ(1000u, cmd.m_uid);
	EXPECT_EQ("/home/dev/", cmd.m_cwd);
	EXPECT_EQ(34816u, cmd.m_tty);
	EXPECT_EQ(tavrixproto::CAT_NONE, cmd.m_category);
	EXPECT_EQ("bash", cmd.m_parent_comm);
	EXPECT_TRUE(thread->m_called_execve);
	EXPECT_NE(0, thread->m_analysis_flags & INTERACTIVE);

	thread->m_clone_ts = 3 * S;
	EXPECT_TRUE(exec(50));
	ASSERT_EQ(2u, commands().size());
	EXPECT_EQ(3 * S, commands()[1].m_ts);
}

struct pipeline_case
{
	uint32_t thread_flags;
	uint32_t position;
};

class parsers_pipeline : public parsers_execve, public ::testing::WithParamInterface<pipeline_case>
{
};

TEST_P(parsers_pipeline, the_replaced_standard_streams_give_the_position)
{
	add_thread(40, 40, 1, "bash");
	thread_analyzer_info *thread = add_thread(50, 50, 40, "sort");
	thread->m_tty = 1;
	thread->m_flags |= GetParam().thread_flags;
	EXPECT_TRUE(exec(50));
	ASSERT_EQ(1u, commands().size());
	EXPECT_EQ(GetParam().position, commands()[0].m_flags);
}

INSTANTIATE_TEST_SUITE_P(
    streams, parsers_pipeline,
    ::testing::Values(pipeline_case{trovi_parser::STDOUT_REPLACED, 1},
                      pipeline_case{trovi_parser::STDOUT_REPLACED | trovi_parser::STDIN_REPLACED,
                                    2},
                      pipeline_case{trovi_parser::STDIN_REPLACED, 4}, pipeline_case{0, 0}));

TEST_F(parsers_execve, without_a_terminal_or_a_valid_ancestor_nothing_is_recorded)
{
	add_chain({"init", "sshd", "cron", "backup"}, 100);
	EXPECT_TRUE(exec(103));
	EXPECT_TRUE(commands().empty());

	settings().set_command_lines_valid_ancestors({"sshd"});
	EXPECT_TRUE(exec(103));
	EXPECT_EQ(1u, commands().size());

	// The thread's own name is no ancestor.
	settings().set_command_lines_valid_ancestors({"backup"});
	EXPECT_TRUE(exec(103));
	EXPECT_EQ(1u, commands().size());
}

TEST_F(parsers_execve, failed_or_uncaptured_executions)
{
	thread_analyzer_info *thread = add_thread(50, 50, 1, "ls");
	thread->m_tty = 1;
	EXPECT_TRUE(exec(50, -2));
	EXPECT_FALSE(thread->m_called_execve);
	EXPECT_TRUE(exec(999)) << "no thread";

	settings().set_executed_commands_capture_enabled(false);
	EXPECT_TRUE(exec(50));
	EXPECT_TRUE(thread->m_called_execve);
	EXPECT_TRUE(commands().empty());

	built_event short_exit = build_event(EXECVE_X, 7 * S, 50, 0);
	thread->m_called_execve = false;
	EXPECT_TRUE(feed(short_exit));
	EXPECT_FALSE(thread->m_called_execve) << "no return value, nothing read";
}

TEST_F(parsers_execve_shell, the_farthest_shell_is_the_login_shell)
{
	// ls (0) <- make (1) <- bash (2) <- python (3) <- sh (4) <- init (5)
	add_chain({"init", "sh", "python", "bash", "make", "ls"}, 100);
	EXPECT_TRUE(exec(105));
	ASSERT_EQ(1u, commands().size());
	EXPECT_EQ(101u, commands()[0].m_shell_id);
	EXPECT_EQ(4u, commands()[0].m_login_shell_distance);
}

TEST_F(parsers_execve_shell, a_shell_without_shell_ancestors_is_its_own)
{
	add_chain({"init", "sshd", "zsh"}, 100);
	EXPECT_TRUE(exec(102));
	ASSERT_EQ(1u, commands().size());
	EXPECT_EQ(102u, commands()[0].m_shell_id);
	EXPECT_EQ(0u, commands()[0].m_login_shell_distance);

	add_chain({"init", "cron", "job"}, 200);
	EXPECT_TRUE(exec(202));
	EXPECT_EQ(1u, commands().size()) << "no shell at all";
}

TEST_F(parsers_execve_all, a_parent_loop_leaves_no_shell)
{
	add_thread(60, 60, 61, "bash");
	add_thread(61, 61, 60, "sh");
	add_thread(62, 62, 60, "ls");
	EXPECT_TRUE(exec(62));
	ASSERT_EQ(1u, commands().size());
	EXPECT_EQ(0u, commands()[0].m_shell_id);
	EXPECT_EQ(0u, commands()[0].m_login_shell_distance);
}

TEST_F(parsers_execve, a_command_entering_a_container_is_captured_in_any_mode)
{
	thread_analyzer_info *entered = add_thread(300, 300, 1, "cat");
	entered->m_container_id = "c1";
	entered->m_vpid = 7;
	EXPECT_TRUE(exec(300));
	EXPECT_EQ(1u, commands("c1").size());

	// The container's own processes descend from its init.
	thread_analyzer_info *init = add_thread(290, 290, 1, "init");
	init->m_container_id = "c1";
	init->m_vpid = 1;
	thread_analyzer_info *child = add_thread(291, 291, 290, "cat");
	child->m_container_id = "c1";
	child->m_vpid = 8;
	EXPECT_TRUE(exec(291));
	thread_analyzer_info *marked = add_thread(292, 292, 1, "cat");
	marked->m_container_id = "c1";
	marked->m_vpid = 9;
	marked->m_analysis_flags |= INIT_DESCENDANT;
	EXPECT_TRUE(exec(292));
	EXPECT_EQ(1u, commands("c1").size());
}

class parsers_probes : public parsers_execve_all
{
protected:
	parsers_probes()
	{
		infrastructure_state::parameters params;
		params.root_dir = m_dir.path();
		m_state = std::make_unique<infrastructure_state>(
		    std::move(params), &m_state_inspector, nullptr, nullptr, false);
		m_analyzer.set_infra_state(m_state.get());
		m_probe = add_thread(400, 400, 1, "probe.sh");
		m_probe->m_container_id = "c1";
		m_probe->m_exe = "/usr/bin/probe.sh";
		m_probe->m_args = {"--ok", ""};
	}

	void tag(const std::string &kind, const std::string &command)
	{
		auto group = m_state->store().add_or_get_write({"container", "c1"});
		group->mutable_uid()->set_kind("container");
		group->mutable_uid()->set_id("c1");
		(*group->mutable_tags())["kubernetes.pod.probe." + kind + ".c1"] = command;
	}

	tvx_test::temp_dir m_dir{"parsers_probes"};
	trovi m_state_inspector;
	std::unique_ptr<infrastructure_state> m_state;
	thread_analyzer_info *m_probe;
};

TEST_F(parsers_probes, a_liveness_probe_differing_by_directory_and_blanks)
{
	tag("liveness", "probe --ok");
	settings().set_command_lines_include_container_healthchecks(true);
	EXPECT_TRUE(exec(400));
	EXPECT_EQ(trovi_threadinfo::CAT_LIVENESS_PROBE, m_probe->m_category);
	ASSERT_EQ(1u, commands("c1").size());
	EXPECT_EQ(tavrixproto::CAT_LIVENESS_PROBE, commands("c1")[0].m_category);
	EXPECT_EQ(0, m_probe->m_analysis_flags & INTERACTIVE) << "a probe is not interactive";
}

TEST_F(parsers_probes, excluded_health_checks_are_not_recorded)
{
	tag("liveness", "probe --ok");
	settings().set_command_lines_include_container_healthchecks(false);
	EXPECT_TRUE(exec(400));
	EXPECT_EQ(trovi_threadinfo::CAT_LIVENESS_PROBE, m_probe->m_category);
	EXPECT_TRUE(commands("c1").empty());
}

TEST_F(parsers_probes, readiness_wins_when_both_match)
{
	tag("liveness", "/bin/probe.sh --ok");
	tag("readiness", "probe --ok   ");
	settings().set_command_lines_include_container_healthchecks(true);
	EXPECT_TRUE(exec(400));
	EXPECT_EQ(trovi_threadinfo::CAT_READINESS_PROBE, m_probe->m_category);
}

TEST_F(parsers_probes, another_command_is_no_probe)
{
	tag("liveness", "probe --fail");
	EXPECT_TRUE(exec(400));
	EXPECT_EQ(trovi_threadinfo::CAT_NONE, m_probe->m_category);
	ASSERT_EQ(1u, commands("c1").size());
	EXPECT_NE(0, m_probe->m_analysis_flags & INTERACTIVE);
}

TEST_F(parsers_execve, categories_convert_and_unknown_ones_are_none)
{
	for(uint32_t value = 0; value <= 4; ++value)
	{
		auto category = static_cast<trovi_threadinfo::command_category>(value);
		EXPECT_EQ(static_cast<int>(value),
		          static_cast<int>(trovi_analyzer_parsers::convert_category(category)));
	}
	EXPECT_FALSE(m_log.contains("Unknown command category"));
	auto unknown = static_cast<trovi_threadinfo::command_category>(7);
	EXPECT_EQ(tavrixproto::CAT_NONE, trovi_analyzer_parsers::convert_category(unknown));
	EXPECT_TRUE(m_log.contains("Unknown command category 7, using CAT_NONE"));
	EXPECT_EQ(Poco::Message::PRIO_ERROR, m_log.priority_of("Unknown command category 7"));
}

class parsers_clone : public parsers_execve
{
protected:
	bool cloned(int64_t tid) { return feed(CLONE_X, 7 * S, tid, int64_t(0)); }
};

TEST_F(parsers_clone, processes_of_a_container_init_are_marked)
{
	thread_analyzer_info *init = add_thread(500, 500, 1, "init");
	init->m_container_id = "c1";
	init->m_vpid = 1;
	thread_analyzer_info *child = add_thread(501, 501, 500, "app");
	EXPECT_TRUE(cloned(501));
	EXPECT_NE(0, child->m_analysis_flags & INIT_DESCENDANT);

	thread_analyzer_info *grandchild = add_thread(502, 502, 501, "worker");
	EXPECT_TRUE(cloned(502));
	EXPECT_NE(0, grandchild->m_analysis_flags & INIT_DESCENDANT) << "copied from the parent";

	// A process started by a thread takes the mark of that thread's process.
	add_thread(503, 501, 500, "app");
	thread_analyzer_info *from_thread = add_thread(504, 504, 503, "helper");
	EXPECT_TRUE(cloned(504));
	EXPECT_NE(0, from_thread->m_analysis_flags & INIT_DESCENDANT);
}

TEST_F(parsers_clone, new_threads_and_host_processes_are_not_marked)
{
	thread_analyzer_info *init = add_thread(500, 500, 1, "init");
	init->m_container_id = "c1";
	init->m_vpid = 1;
	thread_analyzer_info *thread = add_thread(511, 510, 500, "app");
	EXPECT_TRUE(cloned(511));
	EXPECT_EQ(0, thread->m_analysis_flags & INIT_DESCENDANT) << "a thread, not a process";

	add_thread(1, 1, 0, "systemd");
	thread_analyzer_info *host_child = add_thread(600, 600, 1, "sshd");
	EXPECT_TRUE(cloned(600));
	EXPECT_EQ(0, host_child->m_analysis_flags & INIT_DESCENDANT);

	settings().set_executed_commands_capture_enabled(false);
	thread_analyzer_info *uncaptured = add_thread(520, 520, 500, "app");
	EXPECT_TRUE(cloned(520));
	EXPECT_EQ(0, uncaptured->m_analysis_flags & INIT_DESCENDANT);
}

} // namespace
