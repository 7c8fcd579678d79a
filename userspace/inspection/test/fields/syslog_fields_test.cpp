/*
 * Feeds opens and writes through the parser and checks the syslog.* fields, which a syslog decoder
 * fills from data written to /dev/log. Looking up such a field, or asking the inspector for the
 * decoder, makes it once, and later requests return the same object. The decoder keeps the last
 * message for the checks to read, so it has to be reset between events.
 */
#include "../parser/parser_fixture.h"
#include "event_types.h"
#include "filter/trovi_filter_check_list.h"
#include "filter/trovi_filter_check_syslog.h"
#include "inspector/trovi.h"
#include "protodecoders/trovi_decoder_syslog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
constexpr int64_t SYSLOG_PID = 40;

class syslog_fields : public parser_fixture
{
protected:
	// Null from the lookup is passed on without a recorded failure, so a caller that needs the
	// check has to test for it. The lookup also has the side effect of making the decoder.
	std::unique_ptr<trovi_filter_check> check_for(const std::string &name)
	{
		std::unique_ptr<trovi_filter_check> check(
		    m_list.new_filter_check_from_fldname(name, m_inspector.get(), true));
		if(check != nullptr)
		{
			check->parse_field_name(name.c_str(), true, false);
		}
		return check;
	}

	trovi_evt &write(int64_t fd, const std::string &data)
	{
		// Emptied first, so that after the write the list holds only what these two events put
		// there and the caller can reset exactly those decoders.
		m_inspector->m_decoders_to_reset.clear();
		feed(build_event(WRITE_E, next_ts(), SYSLOG_PID, 0, fd, uint32_t(data.size())));
		return feed(build_event(WRITE_X, next_ts(), SYSLOG_PID, 0, int64_t(data.size()),
		                        event_bytes(data)));
	}

	trovi_filter_check_list m_list;
};
} // namespace

TEST_F(syslog_fields, a_lookup_makes_the_decoder_and_writes_to_the_log_are_read)
{
	add_process(SYSLOG_PID);
	std::unique_ptr<trovi_filter_check> checks[] = {
	    check_for("syslog.facility.str"), check_for("syslog.facility"),
	    check_for("syslog.severity.str"), check_for("syslog.severity"),
	    check_for("syslog.message")};
	// Five lookups, but a single decoder shared by all of them.
	ASSERT_EQ(m_inspector->m_parser->m_decoders.size(), 1u);
	feed(build_event(OPEN_E, next_ts(), SYSLOG_PID, 0, "/dev/log", 1u, 0u));
	feed(build_event(OPEN_X, next_ts(), SYSLOG_PID, 0, int64_t(6), "/dev/log", 1u, 0u, 0u));
	feed(build_event(OPEN_X, next_ts(), SYSLOG_PID, 0, int64_t(7), "/tmp/plain", 1u, 0u, 0u));
	// 13 is 1 * 8 + 5, so facility 1 (user) and severity 5 (notice); 191 is 23 * 8 + 7, so local7
	// and debug. Text without a priority in front yields no values, and neither does a well-formed
	// message on descriptor 7, which is not the log.
	const struct
	{
		int64_t fd;
		std::string data;
		const char *texts[5];
	} rows[] = {
	    {6, "<13>hello", {"user", "1", "notice", "5", "hello"}},
	    {6, "<191>up", {"local7", "23", "debug", "7", "up"}},
	    {6,
	     "no priority",
	     {"<no value>", "<no value>", "<no value>", "<no value>", "<no value>"}},
	    {7,
	     "<13>elsewhere",
	     {"<no value>", "<no value>", "<no value>", "<no value>", "<no value>"}},
	};
	for(const auto &r : rows)
	{
		trovi_evt &evt = write(r.fd, r.data);
		for(size_t j = 0; j < 5; ++j)
		{
			const char *text = checks[j]->tostring(&evt);
			EXPECT_STREQ(text == nullptr ? "<no value>" : text, r.texts[j])
			    << r.data << " field " << j;
		}
		// The decoder forgets the message before the next event.
		for(trovi_protodecoder *decoder : m_inspector->m_decoders_to_reset)
		{
			// The test does the reset itself. Without it, "up" from the second row could still be
			// read in the rows that expect no value.
			decoder->on_reset(nullptr);
		}
	}
}

TEST_F(syslog_fields, the_inspector_hands_out_one_decoder_and_generic_checks)
{
	trovi_protodecoder *first = m_inspector->require_protodecoder("syslog");
	EXPECT_EQ(m_inspector->require_protodecoder("syslog"), first);
	std::unique_ptr<trovi_filter_check> generic(m_inspector->new_generic_filtercheck());
	ASSERT_NE(generic, nullptr);
	EXPECT_EQ(generic->get_fields()->m_shortdesc, "All event types");
	// 7 is the length of evt.num, so the generic check uses the whole name.
	EXPECT_EQ(generic->parse_field_name("evt.num", true, true), 7);
}

TEST_F(syslog_fields, the_inspector_adds_its_decoders_once)
{
	add_process(SYSLOG_PID);
	EXPECT_TRUE(m_inspector->m_parser->m_decoders.empty());
	m_inspector->add_protodecoders();
	// The second call must add nothing, which the size check below confirms.
	m_inspector->add_protodecoders();
	ASSERT_EQ(m_inspector->m_parser->m_decoders.size(), 1u);
	// The parser keeps ownership; this pointer only serves to compare identity.
	trovi_protodecoder *made = m_inspector->m_parser->m_decoders[0].get();
	EXPECT_EQ(made->m_name, "syslog");
	EXPECT_EQ(m_inspector->require_protodecoder("syslog"), made);
	// The field lookup finds that decoder, and it reads writes to the log.
	std::unique_ptr<trovi_filter_check> message = check_for("syslog.message");
	ASSERT_NE(message, nullptr);
	// The field lookup must reuse the decoder that is already there instead of adding a second
	// one.
	EXPECT_EQ(m_inspector->m_parser->m_decoders.size(), 1u);
	feed(build_event(OPEN_E, next_ts(), SYSLOG_PID, 0, "/dev/log", 1u, 0u));
	feed(build_event(OPEN_X, next_ts(), SYSLOG_PID, 0, int64_t(6), "/dev/log", 1u, 0u, 0u));
	trovi_evt &evt = write(6, "<13>hello");
	const char *text = message->tostring(&evt);
	ASSERT_NE(text, nullptr);
	EXPECT_STREQ(text, "hello");
}
