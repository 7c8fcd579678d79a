// A master's state answer read through its connection, in steps, gives the
// document the whole text parsed at once gives, and fails as that fails.
#include "mesos/cut_document_reader.h"
#include "mesos/mesos_collector.h"
#include "mesos/mesos_http.h"

#include "fake_k8s_api.h"
#include "mesos_state_documents.h"
#include "recording_mesos_owner.h"
#include "trovi_log_recorder.h"

#include <json/value.h>
#include <json/writer.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using tvx_test::fake_k8s_api;
using tvx_test::http_sized_response;

// Named: the test programs are compiled in unity batches.
namespace master_answers
{
constexpr int TIMEOUT_MS = 5000;
const std::string STATE_PATH = mesos_http::STATE_API;

std::string compact(const Json::Value &value)
{
	Json::StreamWriterBuilder builder;
	builder["indentation"] = "";
	return Json::writeString(builder, value);
}

struct whole_parse
{
	bool parsed;
	Json::Value document;
	std::string errors;
};

whole_parse parsed_whole(const std::string &text)
{
	whole_parse whole;
	whole.parsed = mesos_http::parse_json(text, whole.document, whole.errors);
	return whole;
}

// The connection's discovery fetches a document that parses; its answers after that are the
// document.
std::shared_ptr<mesos_http> connect(fake_k8s_api &master, recording_owner &owner,
                                    const std::string &document)
{
	master.answer(STATE_PATH, {http_sized_response(tvx_test::master_state(1)),
	                           http_sized_response(document)});
	return std::make_shared<mesos_http>(owner, uri(master.url() + STATE_PATH), false, false,
	                                    TIMEOUT_MS, "");
}

bool readable(int fd)
{
	pollfd pfd{fd, POLLIN, 0};
	return poll(&pfd, 1, 0) > 0;
}

// The answer streamed, a collector's pass at a time with no time per pass: the
// passes that found nothing to receive and left the answer still unread.
size_t stream(mesos_http &conn, mesos_collector &collector, recording_owner &owner)
{
	conn.set_parse_callback(&mesos_http_owner::set_state_json);
	conn.set_slice_ms(0);
	const int fd = conn.get_socket();
	conn.send_request();
	size_t reading_passes = 0;
	for(int passes = 0; owner.m_deliveries.empty() && passes < 5000; passes++)
	{
		if(!conn.has_pending())
		{
			pollfd pfd{fd, POLLIN, 0};
			poll(&pfd, 1, 100);
		}
		const bool had_data = readable(fd);
		collector.get_data();
		if(!had_data && owner.m_deliveries.empty() && conn.has_pending())
		{
			reading_passes++;
		}
	}
	return reading_passes;
}
} // namespace master_answers

TEST(mesos_state_read, a_large_answer_is_read_over_passes_into_the_whole_document)
{
	const std::string document = tvx_test::master_state(5000);
	const master_answers::whole_parse whole = master_answers::parsed_whole(document);
	ASSERT_TRUE(whole.parsed) << whole.errors;
	// Many runs of tasks, and slaves past one step's head.
	ASSERT_LT(8 * cut_document_reader::c_run_bytes, document.size());
	ASSERT_LT(2 * cut_document_reader::c_run_bytes,
	          master_answers::compact(whole.document["slaves"]).size());
	fake_k8s_api master;
	recording_owner owner;
	auto conn = master_answers::connect(master, owner, document);
	mesos_collector collector(false, master_answers::TIMEOUT_MS);
	collector.add(conn);
	const size_t reading_passes = master_answers::stream(*conn, collector, owner);
	ASSERT_EQ(1u, owner.m_deliveries.size());
	ASSERT_TRUE(owner.m_deliveries[0].json);
	EXPECT_FALSE(conn->has_pending());
	// The frameworks' tasks in runs, a pass each, and the slaves.
	EXPECT_LE(8u, reading_passes);
	EXPECT_TRUE(master_answers::compact(whole.document) ==
	            master_answers::compact(*owner.m_deliveries[0].json));
	EXPECT_TRUE(whole.document == *owner.m_deliveries[0].json);
	// The blocking fetch reads it to its end, the same document.
	owner.m_deliveries.clear();
	ASSERT_TRUE(conn->get_all_data(&mesos_http_owner::parse_state));
	ASSERT_EQ(1u, owner.m_deliveries.size());
	ASSERT_TRUE(owner.m_deliveries[0].json);
	EXPECT_TRUE(master_answers::compact(whole.document) ==
	            master_answers::compact(*owner.m_deliveries[0].json));
}

TEST(mesos_state_read, a_fault_in_a_list_fails_as_the_whole_parse_does)
{
	const std::string document = tvx_test::master_state(5000);
	// Balanced, so the cuts take them; the faults are in late runs.
	const struct
	{
		const char *name;
		std::string document;
	} cases[] = {
	    {"in a large framework's tasks",
	     tvx_test::spliced(document, R"("task-2500")", R"(,"name")", R"( "x")")},
	    {"in the slaves",
	     tvx_test::spliced(document, R"("agent-1000")", R"(,"hostname")", "7")},
	    {"beside the lists", document.substr(0, document.size() - 2) + "tru]}"},
	};
	for(const auto &c : cases)
	{
		const master_answers::whole_parse whole = master_answers::parsed_whole(c.document);
		ASSERT_FALSE(whole.parsed) << c.name;
		fake_k8s_api master;
		recording_owner owner;
		auto conn = master_answers::connect(master, owner, c.document);
		mesos_collector collector(false, master_answers::TIMEOUT_MS);
		collector.add(conn);
		trovi_log_recorder log;
		master_answers::stream(*conn, collector, owner);
		ASSERT_EQ(1u, owner.m_deliveries.size()) << c.name;
		EXPECT_FALSE(owner.m_deliveries[0].json) << c.name;
		EXPECT_EQ(1u, log.count("mesos_http::try_parse could not parse json (" +
		                        whole.errors + ")"))
		    << c.name << ": " << whole.errors;
		owner.m_deliveries.clear();
		EXPECT_TRUE(conn->get_all_data(&mesos_http_owner::parse_state)) << c.name;
		EXPECT_TRUE(owner.m_deliveries.empty()) << c.name;
		EXPECT_EQ(1u,
		          log.count_starting("mesos_http: Mesos or Marathon Invalid JSON received "
		                             "from ["))
		    << c.name;
		EXPECT_EQ(1u, log.count("]: " + whole.errors)) << c.name;
	}
}
