// A baseliner's report through the analyzer into the real protocol handler:
// queued as a fingerprint message and parsed back from the queued bytes.
#include "baseliner_fixture.h"
#include "security/security_counter_sink.h"
#include "transmit/protocol_handler.h"
#include "transmit_fixtures.h"

#include <gtest/gtest.h>

namespace
{
using namespace baseliner_test;

// Opens a file in a simulated process, lets the baseliner report it, and follows the report
// through the analyzer's security counters into a real protocol handler. The queued bytes are then
// decoded and compared with what was opened.
class fingerprint_transmit : public baseliner_fixture
{
};

TEST_F(fingerprint_transmit, a_report_reaches_the_queue_as_message_type_30)
{
	process(100, "srv");
	open_file(100, 3, "/etc/passwd", 1, at(1));
	trovi_baseliner &baseliner = run();
	transmit_queue queue(4);
	protocol_handler handler(queue);
	// The counters need the handler and profiling must be enabled before the report is emitted.
	m_analyzer->security_counters().set_secure_profiling_handler(&handler);
	m_analyzer->enable_secure_profiling();

	baseliner.emit_as_protobuf(0);
	baseliner.flush(at(5));

	std::shared_ptr<serialized_buffer> buffer;
	ASSERT_TRUE(queue.get(&buffer, 0));
	EXPECT_EQ(buffer->message_type, 30);
	// The buffer carries the flush time at(5), not the time of the open, at(1).
	EXPECT_EQ(buffer->ts_ns, at(5));
	secure::profiling::fingerprint sent;
	ASSERT_TRUE(sent.ParseFromString(transmit_test::encoding_of(*buffer)));
	EXPECT_EQ(sent.machine_id(), "00:11:22:33:44:55");
	EXPECT_EQ(sent.customer_id(), "customer");
	EXPECT_EQ(values(sent, "srv", "files", true, "r"), std::vector<std::string>{"/etc/passwd"});
	EXPECT_EQ(values(sent, "srv", "dirs", true, "r"), std::vector<std::string>{"/etc/"});
	EXPECT_EQ(m_analyzer->security_counters().get_secure_profiling_sent(), 1);
}
} // namespace
