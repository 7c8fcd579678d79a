#pragma once
// Stand-ins of the activity audit's neighbours (a recording counters sink, a
// fixed cloud source, a recording report handler), settings written as YAML
// and analyzer thread records in an inspector without capture.

#include "config/configuration_manager.h"
#include "config/yaml_configuration.h"
#include "inspector/trovi.h"
#include "records/analyzer_thread.h"
#include "security/aws_metadata_refresher.h"
#include "security/secure_audit.h"
#include "security/secure_audit_handler.h"
#include "security/secure_audit_internal_metrics.h"

#include <gtest/gtest.h>
#include <secure.pb.h>

#include <array>
#include <string>
#include <vector>

namespace tvx_test
{

inline void load_settings(const std::string &yaml)
{
	configuration_manager::instance()->init_config(yaml_configuration(yaml));
}

class recording_metrics : public secure_audit_internal_metrics
{
public:
	void set_secure_audit_internal_metrics(int sent, uint64_t flush_ms) override
	{
		m_internal.push_back({sent, flush_ms});
	}
	void set_secure_audit_sent_counters(int a, int b, int c, int d, int e, int f, int g, int h,
	                                    int i, int j, int k) override
	{
		m_counters.push_back({a, b, c, d, e, f, g, h, i, j, k});
	}

	std::vector<std::pair<int, uint64_t>> m_internal;
	std::vector<std::array<int, 11>> m_counters;
};

class fixed_cloud : public aws_metadata_refresher
{
public:
	std::string get_instance_id() const override { return "i-1"; }
	std::string get_account_id() const override { return "acct"; }
	std::string get_region() const override { return "eu-west-1"; }
	std::string get_availability_zone() const override { return "eu-west-1a"; }
	std::string get_fargate_task_arn() const override { return ""; }
	std::string get_fargate_cluster_arn() const override { return "arn:c"; }
};

class recording_audit_handler : public secure_audit_handler
{
public:
	void secure_audit_data_ready(uint64_t ts, const secure::Audit *audit) override
	{
		m_reports.emplace_back(ts, *audit);
	}

	std::vector<std::pair<uint64_t, secure::Audit>> m_reports;
};

/** Settings reset and features off around each test; threads in a capture-less inspector. */
class security_test : public ::testing::Test
{
protected:
	void SetUp() override
	{
		load_settings("");
		secure_audit_feature.set_enabled(true);
	}
	void TearDown() override
	{
		secure_audit_feature.set_enabled(false);
		load_settings("");
	}

	/** A thread of a process, in the inspector's table; the main thread when tid == pid. */
	thread_analyzer_info *add_thread(int64_t tid, int64_t pid, const std::string &comm = "bash",
	                                 const std::string &container = "")
	{
		auto *thread = new thread_analyzer_info(&m_inspector, nullptr, 1);
		thread->init();
		thread->m_tid = tid;
		thread->m_pid = pid;
		thread->m_comm = comm;
		thread->m_exe = "/bin/" + comm;
		thread->m_container_id = container;
		EXPECT_TRUE(m_inspector.add_thread(thread));
		return thread;
	}

	std::shared_ptr<trovi_threadinfo> ref(int64_t tid)
	{
		return m_inspector.get_thread_ref(tid, false, true, false);
	}

	trovi m_inspector;
};

} // namespace tvx_test
