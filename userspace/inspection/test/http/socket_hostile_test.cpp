// The streaming handler against hostile servers: each case names the bound
// that must stop it (injected small), a generous limit on how long the read
// may take, and what the log must not carry.
#include "handler_fixture.h"
#include "hostile_peer.h"
#include "scripted_http_peer.h"
#include "trovi_log_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using tvx_test::hostile_peer;
namespace hostile_http = tvx_test::hostile_http;

namespace
{
const std::string c_secret = "hunter2-secret";

std::string url_of(const hostile_peer &peer)
{
	return "http://127.0.0.1:" + std::to_string(peer.port()) + "/";
}

std::string chunked(const std::string &body)
{
	return tvx_test::http_chunked_head() + tvx_test::http_chunk(body);
}

long seconds_since(std::chrono::steady_clock::time_point start)
{
	return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
	                             std::chrono::steady_clock::now() - start)
	                             .count());
}
} // namespace

TEST(socket_hostile, streams_are_bounded_and_documents_masked)
{
	struct row
	{
		const char *name;
		hostile_peer::behaviour how;
		std::string answer;
		std::chrono::milliseconds gap;
		handler_options options;
		long deadline_ms; // the response deadline, injected small
		bool blocking_read;
		std::string error; // in the log or the exception text
		long max_seconds;  // generous: the real bound is a fraction of it
		size_t delivered;  // documents the owner receives
	};
	handler_options small_buffer;
	small_buffer.max_blocking_bytes = 1 << 20;
	handler_options blocking;
	blocking.blocking = true;
	handler_options state;
	state.fetching_state = true;
	// A document with a pod's environment that no filter accepts (not JSON).
	const std::string broken = "{\"env\":[\"DB_PASSWORD=" + c_secret +
	                           "\"],\"name\":\"DB_PASSWORD\",\"value\":\"" + c_secret + "\"";
	const std::vector<row> rows = {
	    {"line without newline", hostile_peer::behaviour::respond,
	     hostile_http::endless_line(8 << 20), std::chrono::milliseconds(0), small_buffer, 0,
	     false, "bytes of unfinished data from", 60, 0},
	    {"trickle in blocking mode", hostile_peer::behaviour::trickle,
	     hostile_http::response(std::string(100000, ' ')), std::chrono::milliseconds(20),
	     blocking, 300, true, "not complete after 300 ms", 30, 0},
	    {"deep JSON line", hostile_peer::behaviour::respond,
	     chunked(hostile_http::deep_json(100000) + "\n"), std::chrono::milliseconds(0),
	     handler_options(), 0, false, ") JSON not handled, discarding:", 60, 0},
	    {"deep JSON state document", hostile_peer::behaviour::respond,
	     hostile_http::response(hostile_http::deep_json(100000) + "\n"),
	     std::chrono::milliseconds(0), state, 0, false, ") JSON not handled, discarding:", 60,
	     0},
	    {"secret in a broken line", hostile_peer::behaviour::respond, chunked(broken + "\n"),
	     std::chrono::milliseconds(0), handler_options(), 0, false,
	     "JSON not handled, discarding:\n{\"env\":[\"DB_PASSWORD=***\"]", 60, 0},
	};
	for(const row &r : rows)
	{
		SCOPED_TRACE(r.name);
		trovi_log_recorder log;
		hostile_peer peer(r.how, r.answer, r.gap);
		recording_owner owner;
		auto h = make_handler(owner, url_of(peer), r.options);
		if(r.deadline_ms > 0)
		{
			h->set_response_deadline(r.deadline_ms);
		}
		connect_handler(*h);
		h->send_request();
		const auto start = std::chrono::steady_clock::now();
		std::string thrown;
		if(r.blocking_read)
		{
			try
			{
				h->get_all_data();
			}
			catch(const trovi_exception &e)
			{
				thrown = e.what();
			}
			EXPECT_NE(thrown.find(r.error), std::string::npos) << thrown;
		}
		else
		{
			read_until(*h, [&] { return log.count(r.error) != 0; });
			EXPECT_NE(log.count(r.error), 0u);
		}
		EXPECT_LE(seconds_since(start), r.max_seconds);
		EXPECT_EQ(owner.documents.size(), r.delivered);
		EXPECT_EQ(log.count(c_secret), 0u);
		EXPECT_EQ(thrown.find(c_secret), std::string::npos);
		for(const auto &line : log.lines())
		{
			// Every line is cut: no document reaches the log whole.
			EXPECT_LT(line.first.size(), 4096u) << line.first.substr(0, 200);
		}
	}
}

TEST(socket_hostile, a_long_line_in_many_reads_arrives_once_and_whole)
{
	// 4 MiB in chunks of 1000 bytes, the newline in the last: every read
	// searches only what it added.
	const std::string line = "{\"pad\":\"" + std::string(4 << 20, 'p') + "\"}";
	std::string body;
	for(size_t at = 0; at < line.size(); at += 1000)
	{
		body += tvx_test::http_chunk(line.substr(at, 1000));
	}
	body += tvx_test::http_chunk("\n{\"n\":2}\n");
	hostile_peer peer(hostile_peer::behaviour::respond, tvx_test::http_chunked_head() + body);
	recording_owner owner;
	auto h = make_handler(owner, url_of(peer));
	connect_handler(*h);
	h->send_request();
	read_until(*h, [&] { return owner.documents.size() == 2; });
	ASSERT_EQ(owner.documents.size(), 2u);
	EXPECT_EQ(owner.documents[0], line);
	EXPECT_EQ(owner.documents[1], "{\"n\":2}");
}
