#include "handler_fixture.h"
#include "scripted_http_peer.h"
#include "trovi_log_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tvx_test::http_chunk;
using tvx_test::http_chunked_head;

namespace
{
class filters_test : public testing::Test
{
protected:
	void SetUp() override
	{
		m_saved = g_logger.get_severity();
		g_logger.set_severity(trovi_logger::SEV_TRACE);
		m_handler = make_handler(m_owner, "http://127.0.0.1:80/");
		m_handler->set_close_on_chunked_end(false);
		const std::string head = http_chunked_head();
		m_handler->process(head.data(), head.size(), true);
	}
	void TearDown() override { g_logger.set_severity(m_saved); }

	void feed(const std::string &lines)
	{
		const std::string chunk = http_chunk(lines);
		EXPECT_EQ(m_handler->process(chunk.data(), chunk.size(), true), 0);
	}

	recording_owner m_owner;
	trovi_log_recorder m_log;
	std::shared_ptr<test_handler> m_handler;
	trovi_logger::severity m_saved = trovi_logger::SEV_INFO;
};
} // namespace

TEST_F(filters_test, identity_is_added_when_no_program_is_set)
{
	feed("{\"a\":[1,2]}\n");
	EXPECT_EQ(m_handler->get_json_filters(), std::vector<std::string>{"."});
	EXPECT_EQ(m_owner.documents, std::vector<std::string>{"{\"a\":[1,2]}"});
}

TEST_F(filters_test, first_program_with_a_result_wins)
{
	m_handler->add_json_filter("{type: .type, name: .object.metadata.name}");
	m_handler->add_json_filter(".b // empty");
	m_handler->add_json_filter("{kind: \"fallback\"}");
	struct row
	{
		std::string line;
		std::string delivered;
	};
	const std::vector<row> rows = {
	    // The first program yields an object for anything that is an object.
	    {"{\"type\":\"ADDED\",\"object\":{\"metadata\":{\"name\":\"p\"}}}",
	     "{\"name\":\"p\",\"type\":\"ADDED\"}"},
	    // Not an object: the first fails at run time, the second yields nothing for
	    // a missing member, the third is used.
	    {"[1]", "{\"kind\":\"fallback\"}"},
	    {"\"text\"", "{\"kind\":\"fallback\"}"},
	};
	for(const auto &r : rows)
	{
		m_owner.documents.clear();
		feed(r.line + "\n");
		EXPECT_EQ(m_owner.documents, std::vector<std::string>{r.delivered}) << r.line;
	}
}

TEST_F(filters_test, programs_that_yield_nothing_discard_the_text)
{
	m_handler->add_json_filter("empty");
	feed("{\"a\":1}\nnot json\n");
	EXPECT_TRUE(m_owner.documents.empty());
	EXPECT_EQ(m_log.count(") JSON not handled, discarding:"), 2u);
	EXPECT_NE(m_log.count("filter processing error \"json_query filtering result invalid.\""),
	          0u);
	EXPECT_NE(m_log.count("filter processing error \"JSON parse error.\""), 0u);
}

TEST_F(filters_test, a_program_that_does_not_compile_is_skipped)
{
	m_handler->add_json_filter(".[ |");
	m_handler->add_json_filter(".");
	feed("{\"a\":1}\n");
	EXPECT_EQ(m_owner.documents, std::vector<std::string>{"{\"a\":1}"});
	EXPECT_NE(m_log.count("filter processing error \"Filter parsing failed.\""), 0u);
}

TEST_F(filters_test, null_output_is_delivered)
{
	m_handler->add_json_filter(".missing");
	feed("{\"a\":1}\n");
	EXPECT_EQ(m_owner.documents, std::vector<std::string>{"null"});
}

TEST_F(filters_test, editing_the_chain)
{
	m_handler->add_json_filter("A");
	m_handler->add_json_filter("B");
	m_handler->add_json_filter("C", "A");
	EXPECT_EQ(m_handler->get_json_filters(), (std::vector<std::string>{"C", "A", "B"}));
	// Adding again moves.
	m_handler->add_json_filter("C");
	EXPECT_EQ(m_handler->get_json_filters(), (std::vector<std::string>{"A", "B", "C"}));
	m_handler->add_json_filter("D", "absent");
	EXPECT_EQ(m_handler->get_json_filters(), (std::vector<std::string>{"A", "B", "C", "D"}));
	EXPECT_NE(m_log.count("attempt to insert filter before a non-existing filter"), 0u);
	m_handler->remove_json_filter("B");
	m_handler->remove_json_filter("absent");
	EXPECT_EQ(m_handler->get_json_filters(), (std::vector<std::string>{"A", "C", "D"}));
	EXPECT_TRUE(m_handler->has_json_filter("D"));
	EXPECT_FALSE(m_handler->has_json_filter("B"));
	try
	{
		m_handler->add_json_filter("");
		FAIL() << "no exception";
	}
	catch(const trovi_exception &e)
	{
		EXPECT_STREQ(
		    e.what(),
		    "Socket handler (h1), [http://127.0.0.1:80/] attempt to add empty filter");
	}
}
