/*
 * Sends chunks through protocol_event_received and checks the transaction this leaves in the
 * descriptor's m_usrstate: its type, its parser and whether it is still active. The active flag
 * serves as the probe for update, which clears it when there is no connection. State builds up
 * across the calls within a test, so their order matters.
 */
#include "detection_fixture.h"
#include "protocols/trovi_http_parser.h"

#include <string>

namespace
{
class event_received : public detection_fixture
{
protected:
	// No connection record: update, when reached, only deactivates the transaction.
	void receive(const std::string &data, tr_t::direction dir)
	{
		protocol_manager::protocol_event_received(
		    &m_evt, 3, &m_fd, data.data(), static_cast<uint32_t>(data.size()),
		    static_cast<uint32_t>(data.size()), nullptr, dir, nullptr);
	}

	// The pointer is borrowed: m_usrstate owns the transaction, and resetting it makes an earlier
	// result dangle.
	tr_t *transaction() { return m_fd.m_usrstate.get(); }
};

TEST_F(event_received, creates_the_transaction_and_feeds_a_classified_one)
{
	ASSERT_EQ(nullptr, transaction());
	receive("GET / HTTP/1.1\r\n\r\n", tr_t::DIR_OUT);
	ASSERT_NE(nullptr, transaction());
	EXPECT_EQ(tr_t::TYPE_HTTP, transaction()->m_type);
	ASSERT_NE(nullptr, transaction()->m_protoparser);
	EXPECT_EQ(trovi_protocol_parser::PROTO_HTTP, transaction()->m_protoparser->get_type());
	// update ran (without a thread) and, lacking a connection, deactivated it.
	EXPECT_FALSE(transaction()->m_is_active);

	// Inactive and classified: the type and its parser stay, detection is not repeated.
	const trovi_protocol_parser *parser = transaction()->m_protoparser;
	receive("not http at all", tr_t::DIR_IN);
	EXPECT_EQ(tr_t::TYPE_HTTP, transaction()->m_type);
	EXPECT_EQ(parser, transaction()->m_protoparser);
}

TEST_F(event_received, unclassified_data_reaches_no_update)
{
	socket(9999, trovi_fdinfo_t::FLAGS_ROLE_CLIENT);
	receive("hello world", tr_t::DIR_OUT);
	ASSERT_NE(nullptr, transaction());
	EXPECT_EQ(tr_t::TYPE_UNKNOWN, transaction()->m_type);
	EXPECT_TRUE(transaction()->m_is_active);
}

TEST_F(event_received, disabled_protocol_stats_classify_nothing)
{
	// Just the manager's switch goes off. HTTP itself stays enabled, yet a plain GET on port 80
	// remains unclassified.
	protocol_manager::instance().set_enabled(false);
	for(const std::string &data : {std::string("GET / HTTP/1.1\r\n"),
	                               std::string("HTTP/1.1 200 OK\r\n"), std::string("x")})
	{
		receive(data, tr_t::DIR_OUT);
		EXPECT_EQ(tr_t::TYPE_UNKNOWN, transaction()->m_type);
		EXPECT_EQ(nullptr, transaction()->m_protoparser);
		EXPECT_TRUE(transaction()->m_is_active) << "update was called for " << data;
	}
}

TEST_F(event_received, detection_stops_after_eight_direction_switches)
{
	struct
	{
		uint32_t switches;
		tr_t::type type;
	} cases[] = {{7, tr_t::TYPE_HTTP}, {8, tr_t::TYPE_UNKNOWN}, {20, tr_t::TYPE_UNKNOWN}};
	for(const auto &c : cases)
	{
		// A new transaction per case keeps the type found at 7 switches from showing up in the
		// case with 8.
		m_fd.m_usrstate.reset(new tr_t());
		transaction()->mark_active_and_reset(tr_t::TYPE_UNKNOWN);
		// Set after the reset, so the reset cannot change the count that receive meets. At 7 the
		// POST line is still recognised, at 8 no longer, even on port 80.
		transaction()->m_n_direction_switches = c.switches;
		receive("POST /a HTTP/1.1\r\n", tr_t::DIR_OUT);
		EXPECT_EQ(c.type, transaction()->m_type) << c.switches;
	}
}
} // namespace
