// The orchestrator document series as the inspector's event loop hands it
// out (ahead of captured events, one document per next), and the replay of
// stored Kubernetes and Mesos documents.
#include "capture/morv_codes.h"
#include "event_builder.h"
#include "events/morv_event.h"
#include "inspector/trovi.h"
#include "k8s/api/k8s.h"
#include "parser/trovi_parser.h"
#include "savefile/morv_dumper.h"
#include "savefile/morv_savefile_writer.h"
#include "test_files.h"
#include "trovi_log_lines.h"
#include "trovi_nodriver_inspector.h"
#include "trovi_thrown.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace
{
constexpr uint64_t SERIES_TS = 1700000000123456789ull;
constexpr uint16_t CAPTURED_TYPE = 5;
const char *const s_cancelled =
    "An event scheduled but no events available.All pending event requests for [3k8s] are "
    "cancelled.";

struct delivered
{
	uint16_t type;
	uint64_t tid;
	uint64_t ts;
	uint32_t len;
	uint32_t nparams;
	std::string text;
	uint16_t param_len;
};

class parser_orchestrator : public ::testing::Test
{
protected:
	parser_orchestrator() : m_dir(tvx_test::make_temp_dir("parser_orchestrator")) {}
	~parser_orchestrator() override { tvx_test::remove_tree(m_dir); }

	std::string write(std::vector<built_event> events)
	{
		const std::string path = m_dir + "/events.scap";
		trovi_nodriver_inspector writer;
		morv_dumper *dumper =
		    morv_dump_open(&writer->m_capture->m_file, path.c_str(), 0, true);
		EXPECT_NE(dumper, nullptr) << morv_getlasterr(writer->m_capture);
		for(built_event &e : events)
		{
			EXPECT_EQ(
			    morv_dump(&writer->m_capture->m_file, dumper, e.header(), e.m_cpu, 0),
			    MORV_SUCCESS);
		}
		morv_dump_close(dumper);
		return path;
	}

	// An inspector reading one captured event, taking the series the way live
	// capture does (no replay of its own documents), with a replay-only client.
	void open_with_client(trovi &inspector)
	{
		inspector.open(
		    write({build_event(CAPTURED_TYPE, SERIES_TS + 5, 100, 0, int64_t(0))}));
		inspector.m_mode = MORV_MODE_LIVE;
		inspector.m_last_event_ts = SERIES_TS;
		inspector.m_k8s_client.reset(new k8s());
	}

	// Every event next returns until the captured one (included).
	std::vector<delivered> drain(trovi &inspector)
	{
		std::vector<delivered> out;
		trovi_evt *evt = nullptr;
		for(int i = 0; i < 100 && inspector.next(&evt) == MORV_SUCCESS; i++)
		{
			zek_evt_hdr *hdr = evt->m_pevt;
			delivered d{evt->get_type(),
			            morv_event_get_tid(hdr),
			            morv_event_get_ts(hdr),
			            morv_event_getlen(hdr),
			            morv_event_get_nparams(hdr),
			            "",
			            0};
			if(d.type != CAPTURED_TYPE)
			{
				const uint8_t *p =
				    reinterpret_cast<const uint8_t *>(hdr) + sizeof(zek_evt_hdr);
				memcpy(&d.param_len, p, sizeof(d.param_len));
				d.text.assign(reinterpret_cast<const char *>(p + 2));
			}
			out.push_back(d);
			if(d.type == CAPTURED_TYPE)
			{
				break;
			}
		}
		return out;
	}

	std::string m_dir;
	trovi_log_lines m_log;
};

TEST_F(parser_orchestrator, queued_documents_come_one_per_next_ahead_of_captured_events)
{
	struct row
	{
		std::vector<size_t> sizes;
		// Indexes of the documents delivered, in order.
		std::vector<size_t> delivered;
		size_t refused;
	};
	const std::vector<row> rows = {
	    {{10, 20, 30}, {0, 1, 2}, 0},
	    {{7}, {0}, 0},
	    // Past the first record's room: the record grows.
	    {{4067, 4068, 20000, 12}, {0, 1, 2, 3}, 0},
	    // The 16-bit parameter length holds text and NUL up to 65,535 bytes.
	    {{65534, 65535, 9}, {0, 2}, 1},
	    {{70000, 5}, {1}, 1},
	    {{5, 70000}, {0}, 1},
	};
	for(const row &r : rows)
	{
		m_log.clear();
		trovi inspector;
		open_with_client(inspector);
		std::vector<std::string> docs;
		for(size_t i = 0; i < r.sizes.size(); i++)
		{
			std::string doc(r.sizes[i], static_cast<char>('a' + i));
			docs.push_back(doc);
			inspector.m_k8s_client->get_state().m_capture_events.push_back(doc);
		}
		inspector.m_parser->schedule_k8s_events();
		const std::vector<delivered> got = drain(inspector);
		ASSERT_EQ(r.delivered.size() + 1, got.size()) << r.sizes.size();
		for(size_t i = 0; i < r.delivered.size(); i++)
		{
			const std::string &doc = docs[r.delivered[i]];
			EXPECT_EQ(260, got[i].type);
			EXPECT_EQ(0u, got[i].tid);
			EXPECT_EQ(SERIES_TS, got[i].ts);
			EXPECT_EQ(1u, got[i].nparams);
			EXPECT_EQ(doc.size() + 29, got[i].len);
			EXPECT_EQ(static_cast<uint16_t>(doc.size() + 1), got[i].param_len);
			EXPECT_EQ(doc, got[i].text) << "document " << r.delivered[i];
		}
		EXPECT_EQ(CAPTURED_TYPE, got.back().type);
		EXPECT_EQ(0u, inspector.m_k8s_client->get_state().get_capture_events_count());
		EXPECT_EQ(r.refused, m_log.count("exceeds the event size limit"));
		EXPECT_EQ(0u, m_log.count(s_cancelled));
		EXPECT_EQ(nullptr, inspector.m_meta_event_callback);
		EXPECT_EQ(0u, inspector.m_parser->m_k8s_meta.pending_count);
	}
}

TEST_F(parser_orchestrator, nothing_is_scheduled_without_documents_or_client)
{
	for(bool with_client : {true, false})
	{
		trovi inspector;
		open_with_client(inspector);
		if(!with_client)
		{
			inspector.m_k8s_client.reset();
		}
		inspector.m_parser->schedule_k8s_events();
		inspector.m_parser->schedule_mesos_events();
		EXPECT_EQ(nullptr, inspector.m_meta_event);
		EXPECT_EQ(nullptr, inspector.m_meta_event_callback);
		const std::vector<delivered> got = drain(inspector);
		ASSERT_EQ(1u, got.size());
		EXPECT_EQ(CAPTURED_TYPE, got[0].type);
	}
}

TEST_F(parser_orchestrator, a_queue_emptied_during_the_series_ends_it_without_repeats)
{
	trovi inspector;
	open_with_client(inspector);
	std::deque<std::string> &queue = inspector.m_k8s_client->get_state().m_capture_events;
	queue = {"first", "second", "third"};
	inspector.m_parser->schedule_k8s_events();
	trovi_evt *evt = nullptr;
	ASSERT_EQ(MORV_SUCCESS, inspector.next(&evt));
	EXPECT_EQ(260, evt->get_type());
	// Someone else took the rest: the series ends with the document it has.
	queue.clear();
	queue.push_back("late");
	ASSERT_EQ(MORV_SUCCESS, inspector.next(&evt));
	EXPECT_EQ(260, evt->get_type());
	EXPECT_EQ(1u, m_log.count(s_cancelled));
	EXPECT_EQ(nullptr, inspector.m_meta_event_callback);
	const std::vector<delivered> rest = drain(inspector);
	ASSERT_EQ(1u, rest.size());
	EXPECT_EQ(CAPTURED_TYPE, rest[0].type);
	EXPECT_EQ(0u, inspector.m_parser->m_k8s_meta.pending_count);
}

TEST_F(parser_orchestrator, rescheduling_restarts_from_the_front_of_the_queue)
{
	trovi inspector;
	open_with_client(inspector);
	inspector.m_k8s_client->get_state().m_capture_events = {"one", "two"};
	inspector.m_parser->schedule_k8s_events();
	trovi_evt *evt = nullptr;
	ASSERT_EQ(MORV_SUCCESS, inspector.next(&evt));
	EXPECT_EQ("one", std::string(evt->get_param(0)->m_val));
	// Rescheduling counts the whole queue again and starts from its front.
	inspector.m_k8s_client->get_state().m_capture_events.push_back("three");
	inspector.m_parser->schedule_k8s_events();
	const std::vector<delivered> got = drain(inspector);
	ASSERT_EQ(3u, got.size());
	EXPECT_EQ("two", got[0].text);
	EXPECT_EQ("three", got[1].text);
	EXPECT_EQ(CAPTURED_TYPE, got[2].type);
}

TEST_F(parser_orchestrator, capture_version_is_detected_once)
{
	struct row
	{
		std::vector<std::string> docs;
		int32_t version;
		std::string error;
	};
	const std::vector<row> rows = {
	    {{R"({"items":[]})", R"({"object":{}})"}, 2, ""},
	    {{R"({"object":{"kind":"Pod"}})", R"({"items":[1]})"}, 1, ""},
	    {{R"({"items":null,"object":{}})"}, 1, ""},
	    {{R"({"kind":"Pod"})"}, -1, "Unrecognized K8s capture format."},
	    {{"[1,2]"}, -1, "Unrecognized K8s capture format."},
	    {{R"({"items":)"}, -1, "Invalid K8s capture JSON encountered ("},
	};
	for(const row &r : rows)
	{
		trovi inspector;
		for(const std::string &doc : r.docs)
		{
			if(r.error.empty())
			{
				EXPECT_EQ(r.version, inspector.m_parser->get_k8s_version(doc))
				    << doc;
			}
			else
			{
				EXPECT_NE(std::string::npos,
				          trovi_thrown_by(
				              [&] { inspector.m_parser->get_k8s_version(doc); })
				              .find(r.error))
				    << doc;
			}
		}
		EXPECT_EQ(r.version, inspector.m_parser->m_k8s_capture_version);
	}
}

TEST_F(parser_orchestrator, stored_documents_reach_a_replay_client)
{
	// A version 1 document adding a namespace, then a Mesos document with no
	// client to take it.
	const std::string ns =
	    R"({"apiVersion":"v1","type":"ADDED","kind":"Namespace","object":{"metadata":{"name":"prod","uid":"ns-1"}}})";
	trovi inspector;
	inspector.open(write({build_event(260, SERIES_TS, 0, 0, ns.c_str()),
	                      build_event(270, SERIES_TS, 0, 0, "{\"mesos_state\":{}}"),
	                      build_event(CAPTURED_TYPE, SERIES_TS + 1, 100, 0, int64_t(0))}));
	ASSERT_EQ(nullptr, inspector.m_k8s_client);
	trovi_evt *evt = nullptr;
	int events = 0;
	while(inspector.next(&evt) == MORV_SUCCESS)
	{
		events++;
	}
	EXPECT_EQ(3, events);
	ASSERT_NE(nullptr, inspector.m_k8s_client);
	EXPECT_EQ(nullptr, inspector.m_k8s_client->get_net());
	EXPECT_EQ(1, inspector.m_parser->m_k8s_capture_version);
	EXPECT_EQ(1u, inspector.m_k8s_client->count(k8s_component::K8S_NAMESPACE));
	EXPECT_EQ(1u, m_log.count("Mesos capture event skipped: no Mesos client"));
}
} // namespace
