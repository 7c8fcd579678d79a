// The security components end to end: what the activity audit and the audit
// tap hand over reaches the transmit queue as frames of their types and
// parses back to what was recorded.
#include "transmit/protocol_handler.h"

#include "log_capture.h"
#include "transmit_fixtures.h"

#include "config/configuration_manager.h"
#include "config/yaml_configuration.h"
#include "inspector/trovi.h"
#include "records/analyzer_thread.h"
#include "security/audit_tap.h"
#include "security/secure_audit.h"
#include "settings/env_hash_config.h"

#include "secure.pb.h"
#include "tap.pb.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using transmit_test::setting_override;

constexpr uint64_t REPORT_TS = 1700000000000000000ULL;

class security_reports : public ::testing::Test
{
protected:
	void SetUp() override
	{
		configuration_manager::instance()->init_config(
		    yaml_configuration(std::string("secure_audit_streams:\n  file_writes: true\n"
		                                   "  file_writes_only_interactive: false\n")));
		secure_audit_feature.set_enabled(true);
		m_thread = new thread_analyzer_info(&m_inspector, nullptr, 1);
		m_thread->init();
		m_thread->m_tid = m_thread->m_pid = 42;
		m_thread->m_comm = "vi";
		m_thread->m_exe = "/usr/bin/vi";
		m_thread->m_env = {"EDITOR=vi"};
		ASSERT_TRUE(m_inspector.add_thread(m_thread));
	}
	void TearDown() override
	{
		secure_audit_feature.set_enabled(false);
		configuration_manager::instance()->init_config(yaml_configuration(std::string()));
	}

	std::shared_ptr<serialized_buffer> take(transmit_queue::item_priority priority)
	{
		std::shared_ptr<serialized_buffer> buffer;
		EXPECT_EQ(1u, m_queue.size(priority));
		EXPECT_TRUE(m_queue.get(&buffer, 0));
		return buffer;
	}

	tvx_test::log_capture m_log;
	transmit_queue m_queue{4};
	protocol_handler m_handler{m_queue};
	trovi m_inspector;
	thread_analyzer_info *m_thread = nullptr;
};

TEST_F(security_reports, activity_audit_report_is_a_type_23_frame)
{
	secure_audit audit(nullptr, &m_handler);
	audit.emit_file_access_async(m_thread, REPORT_TS - 5, "/etc/hosts", 0x2);
	audit.flush(REPORT_TS);
	const auto buffer = take(transmit_queue::DEFAULT_PRIORITY);
	ASSERT_TRUE(buffer);
	EXPECT_EQ(23, buffer->message_type);
	EXPECT_EQ(REPORT_TS, buffer->ts_ns);
	secure::Audit parsed;
	ASSERT_TRUE(parsed.ParseFromString(transmit_test::encoding_of(*buffer)));
	EXPECT_EQ(REPORT_TS, parsed.timestamp());
	ASSERT_EQ(1, parsed.file_accesses_size());
	EXPECT_EQ("/etc/", parsed.file_accesses(0).directory());
	EXPECT_EQ("hosts", parsed.file_accesses(0).file_name());
	EXPECT_EQ("vi", parsed.file_accesses(0).comm());
	EXPECT_EQ(0, audit.get_batch().file_accesses_size()) << "cleared after the hand-over";
	EXPECT_TRUE(m_log.contains("secure_audit len="));
}

TEST_F(security_reports, audit_tap_batch_is_a_type_20_frame)
{
	setting_override<bool> send(protocol_handler::c_audit_tap_debug_only, false);
	env_hash_config config;
	config.m_envs_per_flush = 10;
	config.m_send_audit_tap = true;
	config.m_track_environment = true;
	audit_tap tap(&config, "mac-7", false);
	tap.emit_process(m_thread, nullptr, nullptr);
	const tap::AuditLog *batch = tap.get_events();
	ASSERT_NE(nullptr, batch);
	m_handler.audit_tap_data_ready(REPORT_TS, batch);
	tap.clear();
	const auto buffer = take(transmit_queue::DEFAULT_PRIORITY);
	ASSERT_TRUE(buffer);
	EXPECT_EQ(20, buffer->message_type);
	tap::AuditLog parsed;
	ASSERT_TRUE(parsed.ParseFromString(transmit_test::encoding_of(*buffer)));
	EXPECT_EQ("mac-7", parsed.hostmac());
	ASSERT_EQ(1, parsed.newprocessevents_size());
	EXPECT_EQ(42u, parsed.newprocessevents(0).pid());
	EXPECT_EQ("/usr/bin/vi", parsed.newprocessevents(0).name());
	ASSERT_EQ(1, parsed.environmentvariables_size());
	EXPECT_EQ("EDITOR=vi", parsed.environmentvariables(0).variables(0))
	    << "the wire carries the environment unmasked";
	EXPECT_EQ(parsed.newprocessevents(0).envvariableshash(),
	          parsed.environmentvariables(0).hash());
}
} // namespace
