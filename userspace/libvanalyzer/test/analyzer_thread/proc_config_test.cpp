/*
 * Checks where a process's app checks come from and how thread records share their process's data.
 * The configuration text can stand in the process's own environment, in that of a parent or in its
 * container, and the tests set these against each other to show which one wins. A further test
 * ties a worker thread to its main thread through one descriptor table and adds up the metrics of
 * both. The last one parses texts directly and checks what is kept and what is logged.
 */
#include "analyzer/trovi_analyzer.h"
#include "containers/trovi_container_info.h"
#include "events/zek_flag_names.h"
#include "fd/trovi_fdinfo.h"
#include "fd/trovi_fdtable.h"
#include "records/analyzer_thread.h"
#include "trovi_log_recorder.h"
#include "trovi_nodriver_inspector.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
// The two texts name different checks, so the resulting name tells which source was used.
const std::string CHECKS = "app_checks:\n  - name: redis\n    check_module: redisdb\n";
const std::string OTHER = "app_checks:\n  - name: nginx\n";

class proc_config_fixture : public ::testing::Test
{
protected:
	proc_config_fixture() : m_analyzer(m_inspector.get()) {}

	// A thread record in the inspector's table; parent 0 means none.
	thread_analyzer_info *add(int64_t pid, int64_t ppid, const std::string &container,
	                          const std::string &conf)
	{
		auto *thread = new thread_analyzer_info(m_inspector.get(), &m_analyzer, 2);
		thread->m_tid = pid;
		thread->m_pid = pid;
		thread->m_ptid = ppid;
		thread->m_container_id = container;
		// With no conf the variable is left out altogether, so the text has to come from an
		// ancestor or the container.
		if(!conf.empty())
		{
			thread->m_env = {"VELMOR_AGENT_CONF=" + conf};
		}
		thread->init();
		EXPECT_TRUE(m_inspector->add_thread(thread));
		return thread;
	}

	void container(const std::string &id, const std::string &conf)
	{
		auto info = std::make_shared<trovi_container_info>();
		info->m_id = id;
		info->m_velmor_agent_conf = conf;
		m_inspector->m_container_manager.add_container(info);
	}

	static std::vector<std::string> names(proc_config *config)
	{
		std::vector<std::string> out;
		for(const app_check &check : config->m_app_checks)
		{
			out.push_back(check.name());
		}
		return out;
	}

	trovi_nodriver_inspector m_inspector;
	trovi_analyzer m_analyzer;
};

TEST_F(proc_config_fixture, parent_in_the_same_container_supplies_the_text)
{
	add(9001, 0, "c1", CHECKS);
	thread_analyzer_info *child = add(9002, 9001, "c1", "");
	EXPECT_EQ(std::vector<std::string>{"redis"}, names(child->get_proc_config()));
	// Repeated calls return the same object instead of parsing the text again.
	EXPECT_EQ(child->get_proc_config(), child->get_proc_config());
}

TEST_F(proc_config_fixture, ancestor_in_another_container_yields_to_the_container)
{
	container("c2", OTHER);
	add(9001, 0, "", CHECKS);
	// The parent has a text but is in no container, so the child takes that of its own container
	// c2.
	thread_analyzer_info *child = add(9002, 9001, "c2", "");
	EXPECT_EQ(std::vector<std::string>{"nginx"}, names(child->get_proc_config()));

	thread_analyzer_info *own = add(9003, 9001, "c2", CHECKS);
	// A text in the process's own environment wins over that of its container.
	EXPECT_EQ(std::vector<std::string>{"redis"}, names(own->get_proc_config()));

	thread_analyzer_info *bare = add(9004, 0, "", "");
	// Even with no source at all the pointer is valid; the configuration is just empty.
	EXPECT_TRUE(bare->get_proc_config()->m_app_checks.empty());
}

TEST_F(proc_config_fixture, threads_reach_their_main_threads_process_data)
{
	thread_analyzer_info *main = add(9001, 0, "", "");
	auto *worker =
	    static_cast<thread_analyzer_info *>(m_analyzer.build_threadinfo(m_inspector.get()));
	worker->m_tid = 9002;
	worker->m_pid = 9001;
	// This flag makes the worker use the main thread's descriptor table, on which the port scan
	// below relies.
	worker->m_flags = ZEK_CL_CLONE_FILES;
	ASSERT_TRUE(m_inspector->add_thread(worker));
	EXPECT_EQ(main->main_thread_ainfo(), worker->main_thread_ainfo());
	// The worker's own pointer stays null even after the call above; the data is reached through
	// the main thread.
	EXPECT_EQ(nullptr, worker->m_main_thread_ainfo);

	trovi_fdinfo_t v4;
	v4.m_type = MORV_FD_IPV4_SERVER;
	v4.m_sockinfo.m_ipv4serverinfo.port = 8080;
	trovi_fdinfo_t v6;
	v6.m_type = MORV_FD_IPV6_SERVER;
	v6.m_sockinfo.m_ipv6serverinfo.port = 8443;
	trovi_fdinfo_t local;
	local.m_type = MORV_FD_UNIX;
	main->m_fdtable.writable_records()[3] = v4;
	main->m_fdtable.writable_records()[4] = v6;
	main->m_fdtable.writable_records()[5] = local;
	// The records were put into the main thread's table but are scanned through the worker. The
	// Unix socket has no port and adds nothing.
	worker->scan_listening_ports(false);
	EXPECT_EQ((std::set<uint16_t>{8080, 8443}), *worker->m_listening_ports)
	    << "the shared descriptor table";

	main->add_all_metrics(main);
	main->add_all_metrics(worker);
	// The three shared descriptors count once for each of the two threads, hence 6, while the
	// process is counted once.
	EXPECT_EQ(6u, main->m_procinfo->m_fd_count);
	EXPECT_EQ(1, main->m_procinfo->m_proc_count);
	EXPECT_EQ(2u, main->m_procinfo->m_threads_count);
}

TEST(proc_config, bad_texts_are_logged_by_length_only)
{
	struct conf_case
	{
		const char *name;
		std::string text;
		size_t checks;
		const char *reason;
	};
	// A null reason means that nothing may be logged. In the first case two of the three entries
	// are valid but only one is kept, so a bad entry costs a valid one too.
	const conf_case cases[] = {
	    {"second check without name",
	     "app_checks:\n  - name: a\n  - check_module: b\n  - name: c\n", 1,
	     "reason=Wrong fields"},
	    {"not YAML", "app_checks: [a, {b", 0, "reason=Wrong YAML syntax"},
	    {"scalar root", "password=secret", 0, "reason=Root YAML is not a Map"},
	    {"empty document", "# nothing", 0, "reason=Root YAML is not a Map"},
	    {"map without checks", "other: 1", 0, nullptr},
	    {"checks as a map", "app_checks: {name: a}", 0, nullptr},
	    {"two checks", "app_checks:\n  - name: a\n  - name: b\n", 2, nullptr},
	    {"empty", "", 0, nullptr},
	};
	for(const auto &c : cases)
	{
		// The recorder must exist before the configuration, whose constructor parses the text and
		// logs.
		trovi_log_recorder recorder;
		proc_config config(c.text);
		EXPECT_EQ(c.checks, config.m_app_checks.size()) << c.name;
		const auto lines = recorder.lines();
		if(c.reason == nullptr)
		{
			EXPECT_TRUE(lines.empty())
			    << c.name << ": " << (lines.empty() ? "" : lines[0].first);
			continue;
		}
		ASSERT_EQ(1u, lines.size()) << c.name;
		EXPECT_EQ(trovi_logger::SEV_WARNING, lines[0].second) << c.name;
		EXPECT_NE(std::string::npos, lines[0].first.find(c.reason)) << lines[0].first;
		EXPECT_NE(std::string::npos,
		          lines[0].first.find("(" + std::to_string(c.text.size()) + " bytes)"))
		    << lines[0].first;
		// The text may hold passwords, so the log gives only its length, such as 15 bytes for the
		// scalar root. An empty text could not be tested this way, since find matches an empty
		// string everywhere.
		EXPECT_EQ(std::string::npos, lines[0].first.find(c.text)) << lines[0].first;
	}
}
} // namespace
