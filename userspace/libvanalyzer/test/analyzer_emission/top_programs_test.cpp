#include "analyzer/trovi_analyzer.h"
#include "inspector/trovi.h"
#include "process_emitter/deprecated_program_emission.h"
#include "process_emitter/environment_emitter.h"
#include "process_emitter/process_emitter.h"
#include "process_emitter/process_manager.h"
#include "procfs/procfs_parser.h"
#include "records/analyzer_thread.h"
#include "records/trovi_procinfo.h"
#include "settings/env_hash_config.h"
#include "tracing/tracer_emitter.h"
#include "trovi_analyzer_test_access.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
struct figures
{
	double aggregate_cpu;
	double own_cpu;
	uint32_t own_vmsize_kb;
	uint32_t rss_kb;
	uint32_t file_bytes;
	uint32_t net_bytes;
	uint16_t role_flags;
};

class top_programs_test : public testing::Test
{
protected:
	top_programs_test() : m_analyzer(&m_inspector) {}

	void add(const figures &f)
	{
		std::unique_ptr<thread_analyzer_info> t(
		    new thread_analyzer_info(&m_inspector, &m_analyzer, 1));
		t->allocate_procinfo_if_not_present();
		t->m_procinfo->m_excluded = true;
		t->m_procinfo->m_cpuload = f.aggregate_cpu;
		t->m_cpuload = f.own_cpu;
		t->m_vmsize_kb = f.own_vmsize_kb;
		t->m_procinfo->m_vmrss_kb = f.rss_kb;
		t->m_procinfo->m_proc_metrics.m_io_file.add_in(1, 0, f.file_bytes);
		t->m_procinfo->m_proc_metrics.m_io_net.add_in(1, 0, f.net_bytes);
		t->m_analysis_flags = f.role_flags;
		m_programs.push_back(t.get());
		m_owned.push_back(std::move(t));
	}

	std::vector<bool> kept() const
	{
		std::vector<bool> out;
		for(const auto &t : m_owned)
		{
			out.push_back(!t->m_procinfo->m_excluded);
		}
		return out;
	}

	void normal(bool cs_only, uint32_t howmany)
	{
		std::vector<thread_analyzer_info *> copy = m_programs;
		m_analyzer.programs()
		    .deprecated_programs()
		    .filter_top_programs_normaldriver_deprecated(copy.begin(), copy.end(), cs_only,
		                                                 howmany);
	}
	void simple(bool cs_only, uint32_t howmany)
	{
		std::vector<thread_analyzer_info *> copy = m_programs;
		m_analyzer.programs()
		    .deprecated_programs()
		    .filter_top_programs_simpledriver_deprecated(copy.begin(), copy.end(), cs_only,
		                                                 howmany);
	}

	trovi m_inspector;
	trovi_analyzer m_analyzer;
	std::vector<std::unique_ptr<thread_analyzer_info>> m_owned;
	std::vector<thread_analyzer_info *> m_programs;
};

TEST_F(top_programs_test, an_empty_range_changes_nothing)
{
	normal(false, 3);
	simple(true, 3);
	EXPECT_TRUE(kept().empty());
}

TEST_F(top_programs_test, no_more_candidates_than_howmany_keeps_them_all_even_idle)
{
	add({0, 0, 0, 0, 0, 0, 0});
	add({0, 0, 0, 0, 0, 0, 0});
	normal(false, 2);
	EXPECT_EQ((std::vector<bool>{true, true}), kept());
}

TEST_F(top_programs_test, howmany_zero_keeps_nothing)
{
	add({5, 5, 100, 100, 100, 100, 0});
	normal(false, 0);
	EXPECT_EQ((std::vector<bool>{false}), kept());
}

TEST_F(top_programs_test, a_head_program_without_own_cpu_ends_the_cpu_list)
{
	// Ordered by aggregate CPU, the first has no CPU of its own: the list ends
	// there although the second would pass.
	add({90, 0, 0, 0, 0, 0, 0});
	add({50, 10, 0, 0, 0, 0, 0});
	add({10, 5, 0, 0, 0, 0, 0});
	normal(false, 2);
	EXPECT_EQ((std::vector<bool>{false, false, false}), kept());
}

TEST_F(top_programs_test, each_list_keeps_its_top_programs)
{
	add({90, 9, 0, 0, 0, 0, 0});   // CPU
	add({0, 0, 10, 900, 0, 0, 0}); // memory
	add({0, 0, 0, 0, 800, 0, 0});  // file I/O
	add({0, 0, 0, 0, 0, 700, 0});  // network
	add({0, 0, 0, 0, 0, 0, 0});    // nothing
	normal(false, 1);
	EXPECT_EQ((std::vector<bool>{true, true, true, true, false}), kept());
}

TEST_F(top_programs_test, client_server_only_takes_programs_with_an_ipv4_role)
{
	add({90, 9, 0, 0, 0, 0, 0});
	add({10, 1, 0, 0, 0, 0, thread_analyzer_info::TAF_LOCAL_IPV4_SERVER});
	add({5, 1, 0, 0, 0, 0, thread_analyzer_info::TAF_REMOTE_IPV4_CLIENT});
	normal(true, 2);
	EXPECT_EQ((std::vector<bool>{false, true, true}), kept());
}

TEST_F(top_programs_test, the_simple_driver_events_list_needs_network_bytes)
{
	add({0, 0, 0, 0, 0, 0, 0});
	add({0, 0, 0, 0, 0, 0, 0});
	add({0, 0, 0, 0, 0, 0, 0});
	// Event counts without network bytes: the events list keeps none.
	for(const auto &t : m_owned)
	{
		t->m_procinfo->m_proc_metrics.m_other.add(3, 1000);
	}
	simple(false, 1);
	EXPECT_EQ((std::vector<bool>{false, false, false}), kept());
}
TEST_F(top_programs_test, the_older_emission_writes_every_program_at_or_below_the_limit)
{
	trovi_analyzer_test_access access(m_analyzer);
	progtable_t progtable;
	for(int i = 0; i < 25; i++)
	{
		add({0, 0, 0, 0, 0, 0, 0});
		m_owned.back()->m_tid = m_owned.back()->m_pid = 100 + i;
		m_owned.back()->m_program_hash = 1000 + i;
		progtable.insert(m_owned.back().get());
	}
	ASSERT_EQ(25u, progtable.size());
	std::set<uint64_t> uids;
	tracer_emitter span("test");
	env_hash_config env_config;
	environment_emitter environment(0, env_config, access.metrics());
	process_manager manager;
	trovi_procfs_parser procfs(4, 1000000, false, 10, 10);
	const std::unordered_map<uint64_t, std::string> devices;
	process_emitter processes(manager, m_inspector, false, false, span, 0, devices, false,
	                          false, 0, procfs, 1, 4, environment, nullptr, nullptr, nullptr,
	                          nullptr);
	const progtable_by_container_t by_container;
	const std::vector<std::string> containers;
	access.emit_processes_deprecated(uids, analyzer_emitter::FLUSH_NORMAL, progtable,
	                                 by_container, containers, span, environment, processes);
	EXPECT_EQ(25, access.metrics().programs_size());
}
} // namespace
