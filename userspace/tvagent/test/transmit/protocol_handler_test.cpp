// The protocol handler's entry points: message type, priority, compression,
// size lines, full queues, debug prints and the file copy of transmit.

#include "transmit/protocol_handler.h"

#include "case_names.h"
#include "log_capture.h"
#include "transmit_fixtures.h"

#include "config/type_config.h"
#include "transmit/metric_serializer.h"
#include "utils/trovi_utils.h"

#include "profiling.pb.h"
#include "secure.pb.h"
#include "tap.pb.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace
{
using google::protobuf::Message;
using transmit_test::setting_override;

// Feeds messages to the protocol handler and inspects what lands in the transmit queue, the log
// and the metrics directory. A table describes the queueing entry points, so the same tests run
// for each row: normal queueing, full queue, missing message and debug print. Separate cases cover
// the calls that hand their buffer back to the caller and the general transmit call with its file
// copy. Settings are changed through scoped overrides, because the handler's switches are static
// and shared between tests. Secrets are masked in what is printed or written to files, but the
// queued bytes keep them.
const uint64_t TS = 1700000000123456789ULL;
using transmit_test::CUSTOMER_KEY;

// The number of events shows up as ne in the size line. Timestamps, policy ids and container names
// differ per event, so a lost or repeated one changes the encoding.
std::unique_ptr<Message> policy_events(int n)
{
	auto msg = std::make_unique<tavrixproto::policy_events>();
	msg->set_machine_id("00:11:22:33:44:55");
	msg->set_customer_id(CUSTOMER_KEY);
	for(int i = 0; i < n; ++i)
	{
		auto *e = msg->add_events();
		e->set_timestamp_ns(TS + i);
		e->set_policy_id(100 + i);
		e->set_container_id("container-" + std::to_string(i));
	}
	return msg;
}

// Each event stands for 8 throttled hits, so five events make the total of 40 that the table
// passes separately.
std::unique_ptr<Message> throttled_events(int n)
{
	auto msg = std::make_unique<tavrixproto::throttled_policy_events>();
	msg->set_machine_id("00:11:22:33:44:55");
	for(int i = 0; i < n; ++i)
	{
		auto *e = msg->add_events();
		e->set_timestamp_ns(TS + i);
		e->set_policy_id(7);
		e->set_count(8);
	}
	return msg;
}

std::unique_ptr<Message> comp_results(int n)
{
	auto msg = std::make_unique<tavrixproto::comp_results>();
	msg->set_machine_id("00:11:22:33:44:55");
	for(int i = 0; i < n; ++i)
	{
		auto *r = msg->add_results();
		r->set_timestamp_ns(TS);
		r->set_task_name("task");
		r->set_mod_name("module");
	}
	return msg;
}

// The counts differ where they can, so a swapped counter would show: two starts, one exit, three
// connections and one environment give np=2, pe=1, c=3, e=1.
std::unique_ptr<Message> audit_log()
{
	auto msg = std::make_unique<tap::AuditLog>();
	msg->set_hostname("host");
	msg->add_newprocessevents()->set_pid(1);
	msg->add_newprocessevents()->set_pid(2);
	msg->add_processexitevents()->set_pid(3);
	for(int i = 0; i < 3; ++i)
	{
		msg->add_connectionevents()->set_clientport(1000 + i);
	}
	auto *env = msg->add_environmentvariables();
	env->set_hash("0123456789abcdef0123456789abcdef");
	// The value "hunter2" is what the print test searches the log for.
	env->add_variables("DB_PASSWORD=hunter2");
	return msg;
}

// One connection, two commands, one Kubernetes record and four file accesses give conn=1, cmd=2,
// ke=1, file=4.
std::unique_ptr<Message> secure_audit_message()
{
	auto msg = std::make_unique<secure::Audit>();
	msg->set_hostname("host");
	msg->add_connections()->set_client_port(1);
	msg->add_executed_commands()->set_comm("sh");
	msg->add_executed_commands()->set_comm("ls");
	msg->add_k8s_audits()->set_blob("{}");
	for(int i = 0; i < 4; ++i)
	{
		msg->add_file_accesses()->set_file_name("f" + std::to_string(i));
	}
	return msg;
}

std::unique_ptr<Message> fingerprint()
{
	auto msg = std::make_unique<secure::profiling::fingerprint>();
	msg->set_machine_id("m");
	msg->set_customer_id(CUSTOMER_KEY);
	msg->add_progs()->set_comm("nginx");
	msg->add_progs()->set_comm("redis");
	msg->add_container()->set_id("c1");
	return msg;
}

// Has no connection entries, as the size line for this type gives only the length.
std::unique_ptr<Message> netsec_summary()
{
	auto msg = std::make_unique<secure::K8SCommunicationSummary>();
	msg->set_hostname("host");
	msg->set_customer_id(CUSTOMER_KEY);
	msg->set_window_start_ns(1);
	msg->set_window_end_ns(2);
	return msg;
}

// An unchecked cast: a row's builder and its call must agree on the message type. Null passes
// through unchanged, which the missing-message test uses.
template <typename T> T *as(const Message *msg)
{
	return const_cast<T *>(static_cast<const T *>(msg));
}

// One queueing entry point, as a row of what it must do.
struct entry_case
{
	const char *name;
	std::function<std::unique_ptr<Message>()> make;
	// Takes the base message type so that entry points with different signatures fit one table.
	std::function<void(protocol_handler &, uint64_t, const Message *)> invoke;
	uint8_t type;
	transmit_queue::item_priority priority;
	// True where the message is compressed even with the compression setting off.
	bool always_gzip;
	// Points to the static switch itself, so a test can override it. Four rows share
	// c_print_protobuf and three have their own.
	type_config<bool> *print_setting;
	const char *print_prefix;
	// Builds the expected log text from the queued buffer's size, which is known only after the
	// call.
	std::function<std::string(size_t)> size_line;
	const char *queue_full_text;
	const char *conversion_failure_text;
};

// Found by GoogleTest through the argument's type; it makes a failing parameter print as its name
// instead of raw bytes.
void PrintTo(const entry_case &c, std::ostream *os)
{
	*os << c.name;
}

// With head "sec_evts len=", length 120 and tail ", ne=3" the result is "sec_evts len=120, ne=3".
std::string with_len(const char *head, size_t len, const std::string &tail)
{
	return head + std::to_string(len) + tail;
}

// The builder's argument and the count in the size line belong together: policy_events(3) needs
// ne=3. Throttled events and compliance results are the low-priority rows, and the last four rows
// are compressed regardless of the setting.
const entry_case ENTRY_CASES[] = {
    {"policy_events", [] { return policy_events(3); },
     [](protocol_handler &h, uint64_t ts, const Message *m)
     { h.security_mgr_policy_events_ready(ts, as<tavrixproto::policy_events>(m)); },
     14, transmit_queue::DEFAULT_PRIORITY, false, &protocol_handler::c_print_protobuf,
     "Security Events:", [](size_t len) { return with_len("sec_evts len=", len, ", ne=3"); },
     "Queue full, discarding sample", "NULL converting message to buffer"},
    {"throttled_events", [] { return throttled_events(5); },
     [](protocol_handler &h, uint64_t ts, const Message *m) {
	     // The total is an argument of its own: five events of 8 each make 40, logged as tcount,
	     // while nte counts the events.
	     h.security_mgr_throttled_events_ready(ts, as<tavrixproto::throttled_policy_events>(m),
	                                           40);
     },
     15, transmit_queue::LOW_PRIORITY, false, &protocol_handler::c_print_protobuf,
     "Throttled Security Events:",
     [](size_t len) { return with_len("sec_evts len=", len, ", nte=5, tcount=40"); },
     "Queue full, discarding sample", "NULL converting message to buffer"},
    {"comp_results", [] { return comp_results(2); },
     [](protocol_handler &h, uint64_t ts, const Message *m)
     { h.security_mgr_comp_results_ready(ts, as<tavrixproto::comp_results>(m)); },
     18, transmit_queue::LOW_PRIORITY, false, &protocol_handler::c_print_protobuf,
     "Compliance Results:",
     [](size_t len) { return with_len("sec_comp_results len=", len, ", ne=2"); },
     "Queue full, discarding sample", "NULL converting message to buffer"},
    {"audit_tap", audit_log,
     [](protocol_handler &h, uint64_t ts, const Message *m)
     { h.audit_tap_data_ready(ts, as<tap::AuditLog>(m)); },
     20, transmit_queue::DEFAULT_PRIORITY, true, &protocol_handler::c_print_protobuf,
     "Audit tap data:",
     [](size_t len) { return with_len("audit_tap len=", len, ", np=2, pe=1, c=3, e=1"); },
     "Queue full, discarding sample", "NULL converting audit_tap message to buffer"},
    {"secure_audit", secure_audit_message,
     [](protocol_handler &h, uint64_t ts, const Message *m)
     { h.secure_audit_data_ready(ts, as<secure::Audit>(m)); },
     23, transmit_queue::DEFAULT_PRIORITY, true, &protocol_handler::c_secure_audit_debug_enabled,
     "Secure Audit data:",
     [](size_t len) { return with_len("secure_audit len=", len, ", conn=1, cmd=2, ke=1, file=4"); },
     "Queue full, discarding sample", "NULL converting secure_audit message to buffer"},
    {"secure_profiling", fingerprint,
     [](protocol_handler &h, uint64_t ts, const Message *m)
     { h.secure_profiling_data_ready(ts, as<secure::profiling::fingerprint>(m)); },
     30, transmit_queue::DEFAULT_PRIORITY, true,
     &protocol_handler::c_secure_profiling_debug_enabled, "Secure Profiling Fingerprint data:",
     [](size_t len)
     { return with_len("secure_profiling_fingerprint len=", len, ", progs=2, container=1"); },
     "Queue full, discarding secure profiling fingerprint sample",
     "NULL converting secure_profiling_fingerprint message to buffer"},
    {"secure_netsec", netsec_summary,
     [](protocol_handler &h, uint64_t ts, const Message *m)
     { h.secure_netsec_data_ready(ts, as<secure::K8SCommunicationSummary>(m)); },
     31, transmit_queue::DEFAULT_PRIORITY, true, &protocol_handler::c_secure_netsec_debug_enabled,
     "Secure Network Communication data:",
     [](size_t len) { return with_len("secure_netsec_communication len=", len, ""); },
     "Queue full, discarding secure network communication sample",
     "NULL converting secure_netsec_communication message to buffer"},
};

class protocol_handler_entry : public ::testing::TestWithParam<entry_case>
{
protected:
	// Declared before the override below, so the capture is active while the setting changes and
	// is still there when it is restored.
	tvx_test::log_capture m_log;
	// The audit tap is sent only when not in debug-only mode.
	setting_override<bool> m_send_audit_tap{protocol_handler::c_audit_tap_debug_only, false};
};

TEST_P(protocol_handler_entry, queues_the_message_with_its_type_priority_and_compression)
{
	const entry_case &c = GetParam();
	// Both settings are tried because rows with always_gzip must ignore the switch while the
	// others must follow it.
	for(bool compression : {true, false})
	{
		SCOPED_TRACE(compression ? "compression on" : "compression off");
		setting_override<bool> compress(protocol_handler::c_compression_enabled,
		                                compression);
		transmit_queue queue(4);
		protocol_handler handler(queue);
		const std::unique_ptr<Message> msg = c.make();
		// The capture is shared by both passes, so it is emptied to keep the first pass's size
		// line from satisfying the second.
		m_log.clear();

		c.invoke(handler, TS, msg.get());

		// Looks at all three priorities, so a message queued twice or under the wrong one is
		// caught.
		for(auto p : {transmit_queue::HIGH_PRIORITY, transmit_queue::DEFAULT_PRIORITY,
		              transmit_queue::LOW_PRIORITY})
		{
			EXPECT_EQ(p == c.priority ? 1u : 0u, queue.size(p)) << "priority " << p;
		}
		std::shared_ptr<serialized_buffer> buffer;
		ASSERT_TRUE(queue.get(&buffer, 0));
		EXPECT_EQ(c.type, buffer->message_type);
		EXPECT_EQ(TS, buffer->ts_ns);
		// With compression off, policy events must be plain while the secure audit is still gzip.
		EXPECT_EQ(c.always_gzip || compression, transmit_test::is_gzip(buffer->buffer));
		// The queued bytes are the real message, nothing masked.
		EXPECT_EQ(msg->SerializeAsString(), transmit_test::encoding_of(*buffer));
		// The logged length is that of the queued buffer, so for a compressed message it is the
		// compressed size.
		EXPECT_TRUE(m_log.contains(c.size_line(buffer->buffer.size()))) << m_log.joined();
		EXPECT_FALSE(m_log.contains(c.print_prefix)) << "printed without being asked";
	}
}

TEST_P(protocol_handler_entry, a_full_priority_drops_the_message_with_its_text)
{
	const entry_case &c = GetParam();
	// Capacity zero makes the very first put fail, so no filling is needed.
	transmit_queue queue(0);
	protocol_handler handler(queue);
	const std::unique_ptr<Message> msg = c.make();
	c.invoke(handler, TS, msg.get());
	EXPECT_EQ(1u, m_log.count(c.queue_full_text)) << m_log.joined();
}

TEST_P(protocol_handler_entry, a_missing_message_is_logged_and_nothing_queued)
{
	const entry_case &c = GetParam();
	transmit_queue queue(4);
	protocol_handler handler(queue);
	// The null goes through the row's cast to the real entry point, which has to log the
	// conversion failure and return without queueing.
	c.invoke(handler, TS, nullptr);
	EXPECT_TRUE(m_log.contains(c.conversion_failure_text));
	EXPECT_EQ(0u, queue.size(c.priority));
}

TEST_P(protocol_handler_entry, its_print_setting_logs_the_masked_text_form)
{
	const entry_case &c = GetParam();
	// Switches on just this row's setting, and restores it at the end of the test even if an
	// assertion fails.
	setting_override<bool> print(*c.print_setting, true);
	transmit_queue queue(4);
	protocol_handler handler(queue);
	const std::unique_ptr<Message> msg = c.make();
	c.invoke(handler, TS, msg.get());
	ASSERT_EQ(1u, m_log.count(c.print_prefix)) << m_log.joined();
	const std::string text = m_log.joined();
	// Not every row carries the customer key, and only the audit tap row holds "hunter2"; for the
	// rest the search passes trivially.
	EXPECT_EQ(std::string::npos, text.find(CUSTOMER_KEY));
	EXPECT_EQ(std::string::npos, text.find("hunter2"));
}

// Seven rows times the four tests above give 28 test runs.
INSTANTIATE_TEST_SUITE_P(entries, protocol_handler_entry, ::testing::ValuesIn(ENTRY_CASES),
                         tvx_test::case_name());

class protocol_handler_test : public ::testing::Test
{
protected:
	tvx_test::log_capture m_log;
};

TEST_F(protocol_handler_test, audit_tap_by_default_logs_the_size_line_and_sends_nothing)
{
	// Checks the default first, because the rest of the case is meaningless if debug-only mode is
	// off.
	ASSERT_TRUE(protocol_handler::c_audit_tap_debug_only.get_value());
	transmit_queue queue(4);
	protocol_handler handler(queue);
	const std::unique_ptr<Message> msg = audit_log();
	handler.audit_tap_data_ready(TS, as<tap::AuditLog>(msg.get()));

	EXPECT_TRUE(m_log.contains("audit_tap len="));
	EXPECT_TRUE(m_log.contains(", np=2, pe=1, c=3, e=1"));
	// Environments stay out of the log unless printing is asked for.
	EXPECT_FALSE(m_log.contains("Audit tap data:"));
	// The size line needs the converted buffer, so the message is converted and measured but then
	// not queued.
	EXPECT_EQ(0u, queue.size(transmit_queue::DEFAULT_PRIORITY));
}

TEST_F(protocol_handler_test, printed_policy_events_mask_the_customer_key_but_send_it)
{
	setting_override<bool> print(protocol_handler::c_print_protobuf, true);
	transmit_queue queue(4);
	protocol_handler handler(queue);
	const std::unique_ptr<Message> msg = policy_events(1);
	handler.security_mgr_policy_events_ready(TS, as<tavrixproto::policy_events>(msg.get()));

	// The print prefix is followed directly by the debug text, without a space or line break.
	EXPECT_TRUE(m_log.contains(
	    "Security Events:machine_id: \"00:11:22:33:44:55\"\ncustomer_id: \"<redacted>\""))
	    << m_log.joined();
	EXPECT_FALSE(m_log.contains(CUSTOMER_KEY));
	std::shared_ptr<serialized_buffer> buffer;
	ASSERT_TRUE(queue.get(&buffer, 0));
	tavrixproto::policy_events sent;
	ASSERT_TRUE(sent.ParseFromString(transmit_test::encoding_of(*buffer)));
	// Masking works on what is printed; the receiver still gets the real key.
	EXPECT_EQ(CUSTOMER_KEY, sent.customer_id());
}

TEST_F(protocol_handler_test, throttled_and_compliance_results_leave_after_the_urgent_priorities)
{
	transmit_queue queue(4);
	protocol_handler handler(queue);
	const std::unique_ptr<Message> throttled = throttled_events(5);
	const std::unique_ptr<Message> results = comp_results(1);
	const std::unique_ptr<Message> events = policy_events(1);
	const std::unique_ptr<Message> netsec = netsec_summary();
	// The messages go in with the least urgent first, so the order of calls alone cannot produce
	// the expected result.
	handler.security_mgr_throttled_events_ready(
	    TS, as<tavrixproto::throttled_policy_events>(throttled.get()), 40);
	handler.security_mgr_comp_results_ready(TS, as<tavrixproto::comp_results>(results.get()));
	handler.security_mgr_policy_events_ready(TS, as<tavrixproto::policy_events>(events.get()));
	// The table's entry points use only default and low priority, so the general transmit call
	// supplies the high one.
	handler.transmit(tavrixproto::SECURE_NETSEC_SUMMARY, *netsec, transmit_queue::HIGH_PRIORITY,
	                 TS);

	std::vector<int> order;
	std::shared_ptr<serialized_buffer> buffer;
	while(queue.get(&buffer, 0))
	{
		order.push_back(buffer->message_type);
	}
	// High, default, then low. Types 15 and 18 share the low priority and leave in the order in
	// which they were queued.
	EXPECT_EQ((std::vector<int>{31, 14, 15, 18}), order);
}

TEST_F(protocol_handler_test, log_reports_follow_the_compression_setting_and_are_returned)
{
	tavrixproto::dirty_shutdown_report report;
	report.set_timestamp_ns(TS);
	report.set_machine_id("m");
	report.set_log("last words");
	for(bool compression : {true, false})
	{
		setting_override<bool> compress(protocol_handler::c_compression_enabled,
		                                compression);
		transmit_queue queue(4);
		protocol_handler handler(queue);
		// The buffer is returned to the caller, who has to send it; the empty queue below confirms
		// that the handler did not.
		std::shared_ptr<serialized_buffer> buffer = handler.handle_log_report(TS, report);
		ASSERT_NE(nullptr, buffer);
		EXPECT_EQ(tavrixproto::DIRTY_SHUTDOWN_REPORT, buffer->message_type);
		EXPECT_EQ(compression, transmit_test::is_gzip(buffer->buffer));
		EXPECT_EQ(report.SerializeAsString(), transmit_test::encoding_of(*buffer));
		EXPECT_EQ(0u, queue.size(transmit_queue::DEFAULT_PRIORITY));
	}
}

TEST_F(protocol_handler_test, a_sample_becomes_a_metrics_buffer_with_its_sample_value)
{
	transmit_queue queue(4);
	protocol_handler handler(queue);
	// Zero means that no sample has been handled yet.
	EXPECT_EQ(0u, handler.get_last_loop_ns());
	auto sample = std::make_shared<tavrixproto::metrics>();
	sample->set_timestamp_ns(TS);
	sample->set_machine_id("m");
	sample->set_customer_id(CUSTOMER_KEY);
	std::shared_ptr<protobuf_compressor> gzip =
	    protobuf_compressor_factory::get(PROTOCOL_COMPRESSION_GZIP);

	// Taken before the call, so that the recorded loop time can be checked without knowing the
	// exact clock value.
	const uint64_t before = trovi_utils::get_current_time_ns();
	std::shared_ptr<serialized_buffer> buffer =
	    handler.handle_uncompressed_sample(TS, sample, 77, gzip);
	ASSERT_NE(nullptr, buffer);
	EXPECT_GE(handler.get_last_loop_ns(), before);
	EXPECT_EQ(tavrixproto::METRICS, buffer->message_type);
	// The third argument travels unchanged into the buffer's sample value.
	EXPECT_EQ(77u, buffer->sample_value);
	EXPECT_EQ(TS, buffer->ts_ns);
	EXPECT_TRUE(transmit_test::is_gzip(buffer->buffer));
	EXPECT_EQ(sample->SerializeAsString(), transmit_test::encoding_of(*buffer));
	// Like a log report, a converted sample is handed back rather than queued; the serializer does
	// the queueing.
	EXPECT_EQ(0u, queue.size(transmit_queue::DEFAULT_PRIORITY));
}

TEST_F(protocol_handler_test, a_failed_sample_conversion_still_records_the_loop_time)
{
	transmit_queue queue(4);
	protocol_handler handler(queue);
	auto sample = std::make_shared<tavrixproto::metrics>();
	// A null compressor makes the conversion fail although the sample itself exists.
	std::shared_ptr<protobuf_compressor> none;
	const uint64_t before = trovi_utils::get_current_time_ns();
	EXPECT_EQ(nullptr, handler.handle_uncompressed_sample(TS, sample, 1, none));
	// The loop time is updated even though no buffer came out, so a failing conversion does not
	// look like a stalled loop.
	EXPECT_GE(handler.get_last_loop_ns(), before);

	// The other failure: a null sample with a working compressor also gives a null buffer.
	std::shared_ptr<tavrixproto::metrics> missing;
	std::shared_ptr<protobuf_compressor> gzip =
	    protobuf_compressor_factory::get(PROTOCOL_COMPRESSION_GZIP);
	EXPECT_EQ(nullptr, handler.handle_uncompressed_sample(TS, missing, 1, gzip));
}

TEST_F(protocol_handler_test, a_printed_sample_masks_the_customer_key)
{
	setting_override<bool> print(protocol_handler::c_print_protobuf, true);
	transmit_queue queue(4);
	protocol_handler handler(queue);
	auto sample = std::make_shared<tavrixproto::metrics>();
	sample->set_timestamp_ns(TS);
	sample->set_machine_id("m");
	sample->set_customer_id(CUSTOMER_KEY);
	// The uncompressed form is asked for by name here; the print works on the message, not on the
	// buffer.
	std::shared_ptr<protobuf_compressor> plain =
	    protobuf_compressor_factory::get(PROTOCOL_COMPRESSION_NONE);
	ASSERT_NE(nullptr, handler.handle_uncompressed_sample(TS, sample, 1, plain));
	EXPECT_TRUE(m_log.contains("customer_id: \"<redacted>\""));
	EXPECT_FALSE(m_log.contains(CUSTOMER_KEY));
}

struct transmit_case
{
	const char *name;
	bool compression;
	// Zero asks for the current time; any other value is kept as given.
	uint64_t ts;
	transmit_queue::item_priority priority;
};

void PrintTo(const transmit_case &c, std::ostream *os)
{
	*os << c.name;
}

class protocol_handler_transmit : public ::testing::TestWithParam<transmit_case>
{
protected:
	tvx_test::log_capture m_log;
};

TEST_P(protocol_handler_transmit, queues_at_the_given_priority_with_the_setting_s_compression)
{
	const transmit_case &c = GetParam();
	// Unlike the entry points with forced gzip, transmit follows the setting for every row.
	setting_override<bool> compress(protocol_handler::c_compression_enabled, c.compression);
	transmit_queue queue(4);
	protocol_handler handler(queue);
	const std::unique_ptr<Message> msg = policy_events(2);

	// The two clock readings enclose the call, so a timestamp filled in by transmit must fall
	// between them.
	const uint64_t before = trovi_utils::get_current_time_ns();
	handler.transmit(tavrixproto::POLICY_EVENTS, *msg, c.priority, c.ts);
	const uint64_t after = trovi_utils::get_current_time_ns();

	ASSERT_EQ(1u, queue.size(c.priority));
	std::shared_ptr<serialized_buffer> buffer;
	ASSERT_TRUE(queue.get(&buffer, 0));
	EXPECT_EQ(tavrixproto::POLICY_EVENTS, buffer->message_type);
	// The exact value is unknown when the handler picks the time, so only the range is checked.
	if(c.ts == 0)
	{
		EXPECT_GE(buffer->ts_ns, before);
		EXPECT_LE(buffer->ts_ns, after);
	}
	else
	{
		EXPECT_EQ(c.ts, buffer->ts_ns);
	}
	EXPECT_EQ(c.compression, transmit_test::is_gzip(buffer->buffer));
	EXPECT_EQ(msg->SerializeAsString(), transmit_test::encoding_of(*buffer));
}

// The four rows cover each priority, both ways to get a timestamp and both compression settings,
// without trying every combination.
INSTANTIATE_TEST_SUITE_P(
    cases, protocol_handler_transmit,
    ::testing::Values(transmit_case{"now_gzip_high", true, 0, transmit_queue::HIGH_PRIORITY},
                      transmit_case{"kept_ts_plain_default", false, TS,
                                    transmit_queue::DEFAULT_PRIORITY},
                      transmit_case{"kept_ts_gzip_low", true, TS, transmit_queue::LOW_PRIORITY},
                      transmit_case{"now_plain_low", false, 0, transmit_queue::LOW_PRIORITY}),
    tvx_test::case_name());

TEST_F(protocol_handler_test, transmit_refuses_a_priority_outside_the_three)
{
	transmit_queue queue(4);
	protocol_handler handler(queue);
	const std::unique_ptr<Message> msg = policy_events(1);
	// The casts make values on either side of the valid range, 3 above and -1 below, so a check of
	// only one bound would fail.
	handler.transmit(tavrixproto::POLICY_EVENTS, *msg,
	                 static_cast<transmit_queue::item_priority>(3), TS);
	handler.transmit(tavrixproto::POLICY_EVENTS, *msg,
	                 static_cast<transmit_queue::item_priority>(-1), TS);
	EXPECT_EQ(2u, m_log.count("Invalid queue priority")) << m_log.joined();
	std::shared_ptr<serialized_buffer> buffer;
	// A refused message must not turn up under some other priority; get looks through the whole
	// queue.
	EXPECT_FALSE(queue.get(&buffer, 0));
}

class protocol_handler_files : public protocol_handler_test
{
protected:
	transmit_test::scratch_dir m_root;
	// The leading slash is deliberate: the location must still end up below the scratch root, not
	// at the top of the file system.
	setting_override<std::string> m_location{tvagent::metric_serializer::c_metrics_dir,
	                                         "/metrics"};
};

TEST_F(protocol_handler_files, transmit_copies_the_message_after_a_successful_put)
{
	transmit_queue queue(4);
	protocol_handler handler(queue);
	// Setting the root is what turns the file copy on; it joins the root and the configured
	// location and adds the final slash.
	handler.set_root_dir(m_root.path());
	EXPECT_EQ(m_root / "metrics/", handler.get_metrics_directory());
	const std::unique_ptr<Message> msg = policy_events(1);

	// The copy is named by the clock, not by TS, so the second is known only as a range around the
	// call.
	const uint64_t before_s = trovi_utils::get_current_time_ns() / 1000000000ULL;
	handler.transmit(tavrixproto::POLICY_EVENTS, *msg, transmit_queue::DEFAULT_PRIORITY, TS);
	const uint64_t after_s = trovi_utils::get_current_time_ns() / 1000000000ULL;

	transmit_test::scratch_dir &root = m_root;
	std::vector<std::string> files;
	for(const auto &entry : std::filesystem::directory_iterator(root / "metrics"))
	{
		files.push_back(entry.path().filename().string());
	}
	ASSERT_EQ(1u, files.size());
	const std::string name = files[0];
	// Takes the digits before the dash, for example 1700000000 from "1700000000-132.vorps".
	const uint64_t seconds = std::stoull(name.substr(0, name.find('-')));
	EXPECT_GE(seconds, before_s);
	EXPECT_LE(seconds, after_s);
	// Rebuilding the whole name rules out extra characters. The suffix is 132 although the message
	// was sent as type 14, so the copy's name does not tell the type.
	EXPECT_EQ(std::to_string(seconds) + "-132.vorps", name);
	const std::string content = transmit_test::read_file(root / ("metrics/" + name));
	EXPECT_NE(std::string::npos, content.find("customer_id: \"<redacted>\""));
	EXPECT_EQ(std::string::npos, content.find(CUSTOMER_KEY));
}

TEST_F(protocol_handler_files, a_full_queue_logs_the_type_and_writes_no_copy)
{
	// With no room the put fails, and the copy is made only after a successful put, so not even
	// the metrics directory may appear.
	transmit_queue queue(0);
	protocol_handler handler(queue);
	handler.set_root_dir(m_root.path());
	const std::unique_ptr<Message> msg = policy_events(1);
	handler.transmit(tavrixproto::POLICY_EVENTS, *msg, transmit_queue::DEFAULT_PRIORITY, TS);
	// The number in the text is the message type, 14 for policy events.
	EXPECT_TRUE(m_log.contains("Queue is full, discarding message 14")) << m_log.joined();
	EXPECT_TRUE(m_root.entries().empty());
}

TEST_F(protocol_handler_files, no_copy_without_a_root_directory_given)
{
	transmit_queue queue(4);
	protocol_handler handler(queue);
	const std::unique_ptr<Message> msg = policy_events(1);
	handler.transmit(tavrixproto::POLICY_EVENTS, *msg, transmit_queue::DEFAULT_PRIORITY, TS);
	// The message is still queued; only the copy depends on the root directory.
	EXPECT_EQ(1u, queue.size(transmit_queue::DEFAULT_PRIORITY));
	// The location setting alone, "/metrics" here, must not be used as an absolute path.
	EXPECT_EQ("", handler.get_metrics_directory());
	EXPECT_TRUE(m_root.entries().empty());
}

struct root_case
{
	const char *root;
	const char *location;
	const char *expected;
};

TEST(protocol_handler_root, the_location_always_lands_under_the_root)
{
	// A leading slash in the location does not replace the root, as it would when joining
	// std::filesystem paths, and slashes at the seam are not doubled. An empty location gives an
	// empty directory, which means no files, rather than the root itself.
	const root_case cases[] = {
	    {"/opt/x", "metrics", "/opt/x/metrics/"},
	    {"/opt/x", "/metrics", "/opt/x/metrics/"},
	    {"/opt/x/", "a/b", "/opt/x/a/b/"},
	    {"/", "/metrics/", "/metrics/"},
	    {"/opt/x", "", ""},
	};
	for(const root_case &c : cases)
	{
		// Lives for one row, so each location is undone before the next one is set.
		setting_override<std::string> location(tvagent::metric_serializer::c_metrics_dir,
		                                       c.location);
		transmit_queue queue(1);
		protocol_handler handler(queue);
		handler.set_root_dir(c.root);
		EXPECT_EQ(c.expected, handler.get_metrics_directory())
		    << c.root << " + " << c.location;
	}
}
} // namespace
