// Program records on a capture-less inspector, the flush filter settings
// they are sorted by, and a process emitter over them with no custom-metric
// emitters but the JMX one a test sets; the settings come back at the end.
#pragma once

#include "config/yaml_configuration.h"
#include "inspector/trovi.h"
#include "jmx/jmx_emitter.h"
#include "process_emitter/environment_emitter.h"
#include "process_emitter/process_emitter.h"
#include "process_emitter/process_manager.h"
#include "procfs/procfs_parser.h"
#include "records/analyzer_thread.h"
#include "settings/env_hash_config.h"
#include "tavrix.pb.h"
#include "tracing/tracer_emitter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Tests describe programs with program(), adjust the returned records and the static settings, and
// then call emit(), which runs a newly built manager and emitter over them. The messages end up in
// m_metrics and the chosen records in the returned set. The records belong to m_threads, while
// m_progtable and m_by_container are filled with plain pointers to them. emit() clears neither the
// tables nor m_metrics, so a test that flushes twice has to clear them itself.
class emitter_fixture : public ::testing::Test
{
protected:
	emitter_fixture() : m_procfs(4, 1000000, false, 10, 10), m_tracer("test_flush")
	{
		m_inspector.m_mode = MORV_MODE_LIVE;
		set_rules("");
	}
	~emitter_fixture() override
	{
		// The settings are static and outlive the fixture, so a value left behind would reach
		// later tests in the same binary. The first four values are the defaults that the settings
		// test of process_manager checks.
		process_manager::c_process_limit.set(250);
		process_manager::c_top_processes_per_host.set(1);
		process_manager::c_top_processes_per_container.set(1);
		process_manager::c_always_send_app_checks.set(true);
		process_emitter::c_process_metrics_enabled->set(true);
		set_rules("");
	}

	// An empty text becomes "{}", an empty YAML mapping, so set_rules("") is the way back to no
	// configured rules.
	static void set_rules(const std::string &yaml)
	{
		process_manager::c_process_filter.init(
		    yaml_configuration(yaml.empty() ? std::string("{}") : yaml));
	}

	/** A program's representative: its own main thread, with an aggregate. */
	thread_analyzer_info *program(int64_t pid, bool custom_metrics = false)
	{
		auto thread = std::make_unique<thread_analyzer_info>(nullptr, nullptr, 4);
		thread->m_tid = thread->m_pid = pid;
		thread->m_program_hash = static_cast<uint64_t>(pid);
		thread->init();
		thread->m_comm = "prog" + std::to_string(pid);
		thread->m_exe = "/bin/prog";
		thread->m_has_custom_metrics = custom_metrics;
		thread->allocate_procinfo_if_not_present();
		thread->m_procinfo->m_program_pids = {pid};
		m_threads.push_back(std::move(thread));
		// Taken after the move, since the local pointer is empty by then. The address stays valid
		// when m_threads grows, because only the owning pointers are moved.
		thread_analyzer_info *raw = m_threads.back().get();
		m_progtable.insert(raw);
		return raw;
	}

	/** Runs one flush over the program table; the chosen records. */
	process_emitter::process_set emit(bool nodriver = false,
	                                  const std::vector<std::string> &containers = {})
	{
		process_manager manager;
		environment_emitter environment(0, m_env_config, m_metrics);
		process_emitter emitter(manager, m_inspector, false, nodriver, m_tracer,
		                        m_top_files, m_devices, false, false, m_top_devices,
		                        m_procfs, 1, 4, environment, m_jmx, nullptr, nullptr,
		                        nullptr);
		process_emitter::process_set emitted;
		emitter.emit_processes(analyzer_emitter::FLUSH_NORMAL, m_progtable, m_by_container,
		                       containers, m_metrics, m_uids, emitted);
		return emitted;
	}

	trovi m_inspector;
	trovi_procfs_parser m_procfs;
	tracer_emitter m_tracer;
	env_hash_config m_env_config;
	std::unordered_map<uint64_t, std::string> m_devices;
	uint32_t m_top_files = 0;
	uint32_t m_top_devices = 0;
	jmx_emitter *m_jmx = nullptr;
	// Declared before the tables, so the records are destroyed after the containers that point to
	// them.
	std::vector<std::unique_ptr<thread_analyzer_info>> m_threads;
	progtable_t m_progtable;
	progtable_by_container_t m_by_container;
	tavrixproto::metrics m_metrics;
	std::set<uint64_t> m_uids;
};
