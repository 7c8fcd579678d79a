#include "handler_fixture.h"
#include "scripted_http_peer.h"
#include "trovi_log_recorder.h"
#include "trovi_platform_scope.h"

#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

using tvx_test::http_chunk;
using tvx_test::http_chunked_head;
using tvx_test::peer_step;
using tvx_test::scripted_http_peer;

namespace
{
class response_test : public testing::Test
{
protected:
	void SetUp() override
	{
		m_saved = g_logger.get_severity();
		g_logger.set_severity(trovi_logger::SEV_TRACE);
	}
	void TearDown() override { g_logger.set_severity(m_saved); }

	std::shared_ptr<test_handler> start(scripted_http_peer &peer,
	                                    const handler_options &options = handler_options())
	{
		auto h = make_handler(
		    m_owner, "http://127.0.0.1:" + std::to_string(peer.port()) + "/", options);
		connect_handler(*h);
		h->send_request();
		return h;
	}

	recording_owner m_owner;
	trovi_log_recorder m_log;
	trovi_logger::severity m_saved = trovi_logger::SEV_INFO;
};

std::string object_of(size_t size)
{
	return "{\"pad\":\"" + std::string(size, 'p') + "\"}";
}
} // namespace

TEST_F(response_test, lines_cut_across_chunks_and_reads_arrive_whole_and_in_order)
{
	const std::string big = object_of(3000); // spans several 1024-byte reads
	const std::string lines = "{\"n\":1}\n" + big + "\n{\"n\":2}\r\n{\"n\":3}\n{\"n\":4}\n";
	// Chunks cut inside lines, in the middle of the CR LF, and writes cut inside chunks.
	const std::string body =
	    http_chunk(lines.substr(0, 3)) + http_chunk(lines.substr(3, 2000)) +
	    http_chunk(lines.substr(2003, 1018)) + http_chunk(lines.substr(3021)) + "0\r\n\r\n";
	const std::string all = http_chunked_head() + body;
	std::vector<peer_step> script;
	for(size_t at = 0; at < all.size(); at += 700)
	{
		script.push_back(peer_step::write(all.substr(at, 700)));
		script.push_back(peer_step::pause(2));
	}
	scripted_http_peer peer(script);
	const auto h = start(peer);
	EXPECT_EQ(read_to_end(*h), -1); // the end of the response ends the handler
	const std::vector<std::string> expected = {"{\"n\":1}", big, "{\"n\":2}", "{\"n\":3}",
	                                           "{\"n\":4}"};
	EXPECT_EQ(m_owner.documents, expected);
	EXPECT_EQ(m_owner.ids, std::vector<std::string>(5, "h1"));
	EXPECT_TRUE(0 != m_log.count("Socket handler (h1) chunked response ended"));
	EXPECT_EQ(h->get_http_response(), 200);
}

TEST_F(response_test, carriage_return_stays_and_empty_line_is_discarded)
{
	// Fed straight to the parser: the queued texts are what the body held.
	const auto h = make_handler(m_owner, "http://127.0.0.1:80/");
	h->set_close_on_chunked_end(false);
	const std::string response =
	    http_chunked_head() + http_chunk("{\"a\":1}\r\n\n{\"b\":2}\n") + "0\r\n\r\n";
	EXPECT_EQ(h->process(response.data(), response.size(), true), 0);
	EXPECT_EQ(m_owner.documents, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));
	EXPECT_EQ(m_log.count(") JSON not handled, discarding:\n"), 1u);
	EXPECT_TRUE(0 != m_log.count("Socket handler: (h1) JSON not handled, discarding:\n"));
	EXPECT_TRUE(h->wants_send());
}

TEST_F(response_test, error_status_delivers_the_body_then_ends)
{
	scripted_http_peer peer(
	    {peer_step::write(http_chunked_head(404, "Not Found") +
	                      http_chunk("{\"kind\":\"Status\"}\n") + "0\r\n\r\n")});
	const auto h = start(peer);
	EXPECT_EQ(read_to_end(*h), -1);
	EXPECT_EQ(m_owner.documents, std::vector<std::string>{"{\"kind\":\"Status\"}"});
	EXPECT_TRUE(0 != m_log.count("Socket handler (h1) response 404 (Not Found) received, "
	                             "disconnecting ... "));
	EXPECT_EQ(h->get_http_response(), 404);
}

TEST_F(response_test, data_limit_stops_a_read_after_exactly_the_limit)
{
	const std::string lines = "{\"x\":1}\n{\"x\":2}\n{\"x\":3}\n";
	const std::string all = http_chunked_head() + http_chunk(lines + lines + lines);
	scripted_http_peer peer({peer_step::write(all)});
	handler_options options;
	options.data_limit = 100;
	const auto h = start(peer, options);
	// Wait until everything is in the socket, then read once.
	const auto end = deadline_in();
	while(!peer.finished() && std::chrono::steady_clock::now() < end)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	int pending = 0;
	do
	{
		ioctl(h->get_socket(), FIONREAD, &pending);
	} while(pending < static_cast<int>(all.size()) && std::chrono::steady_clock::now() < end);
	EXPECT_EQ(h->on_data(), 0);
	EXPECT_TRUE(0 != m_log.count("Socket handler (h1) 100 bytes of data received"));
	ioctl(h->get_socket(), FIONREAD, &pending);
	EXPECT_EQ(pending, static_cast<int>(all.size()) - 100);
}

TEST_F(response_test, state_fetch_takes_the_whole_document)
{
	const auto h = [&](bool newline)
	{
		handler_options options;
		options.fetching_state = true;
		auto handler = make_handler(m_owner, "http://127.0.0.1:80/", options);
		handler->set_close_on_chunked_end(false);
		const std::string doc = newline ? "{\"items\":\r\n[1,\n2]}\n" : "{\"items\":[]}";
		const std::string response = tvx_test::http_sized_response(doc);
		// Fed in small pieces, as reads would bring it.
		for(size_t at = 0; at < response.size(); at += 7)
		{
			EXPECT_EQ(handler->process(response.data() + at,
			                           std::min<size_t>(7, response.size() - at), true),
			          0);
		}
		return handler;
	};
	const auto with_newline = h(true);
	EXPECT_EQ(m_owner.documents, std::vector<std::string>{"{\"items\":[1,2]}"});
	EXPECT_FALSE(with_newline->is_fetching_state());
	EXPECT_TRUE(with_newline->wants_send());

	m_owner.documents.clear();
	const auto without = h(false);
	EXPECT_TRUE(m_owner.documents.empty());
	EXPECT_TRUE(0 != m_log.count("Initial state fetch completed, but no newline found!"));
	EXPECT_TRUE(0 != m_log.count("Socket handler (h1) response ended with unprocessed data"));
}

TEST_F(response_test, parse_failure_ends_the_handler)
{
	scripted_http_peer peer({peer_step::write("NOT HTTP AT ALL\r\n\r\n")});
	const auto h = start(peer);
	EXPECT_EQ(read_to_end(*h), -1);
	EXPECT_TRUE(0 != m_log.count("Socket handler (h1) data receive error [http://127.0.0.1:"));
	EXPECT_TRUE(0 != m_log.count("an error occurred during http parsing. processed="));
}

TEST_F(response_test, callback_that_throws_blocks_nothing_after_it)
{
	m_owner.throw_on = "{\"n\":2}";
	const auto h = make_handler(m_owner, "http://127.0.0.1:80/");
	const std::string response =
	    http_chunked_head() + http_chunk("{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n");
	EXPECT_EQ(h->process(response.data(), response.size(), true), 0);
	EXPECT_EQ(m_owner.documents, (std::vector<std::string>{"{\"n\":1}", "{\"n\":3}"}));
	EXPECT_TRUE(0 != m_log.count("owner refused {\"n\":2}"));
	// Not tried again with the next data.
	const std::string more = http_chunk("{\"n\":4}\n");
	EXPECT_EQ(h->process(more.data(), more.size(), true), 0);
	EXPECT_EQ(m_owner.documents.back(), "{\"n\":4}");
	EXPECT_EQ(m_owner.documents.size(), 3u);
}

TEST_F(response_test, unfinished_data_is_bounded)
{
	handler_options options;
	options.max_blocking_bytes = 4096;
	const auto h = make_handler(m_owner, "http://127.0.0.1:80/", options);
	std::string response = http_chunked_head();
	EXPECT_EQ(h->process(response.data(), response.size(), true), 0);
	const std::string piece = http_chunk(std::string(1000, 'x')); // a line without end
	int result = 0;
	int pieces = 0;
	while(result == 0 && pieces < 10)
	{
		result = h->process(piece.data(), piece.size(), true);
		pieces++;
	}
	EXPECT_EQ(result, -1);
	EXPECT_EQ(pieces, 5);
	EXPECT_TRUE(0 !=
	            m_log.count("Socket handler (h1) more than 4096 bytes of unfinished data"));
}

TEST_F(response_test, missing_callback_throws_before_reading)
{
	auto h = std::make_shared<test_handler>(m_owner, "h1", "http://127.0.0.1:80/", "/", "1.1",
	                                        1000, nullptr, nullptr, true, false, 524288, false,
	                                        104857600, 1000);
	EXPECT_EQ(thrown_by([&] { h->on_data(); }),
	          "Socket handler (h1): cannot parse data (callback is null).");
}

TEST_F(response_test, blocking_read_takes_one_whole_response)
{
	const std::string doc = "{\"items\":[" + object_of(5000) + "],\"kind\":\"List\"}\n";
	const std::string all = tvx_test::http_sized_response(doc);
	scripted_http_peer peer({peer_step::write(all.substr(0, 100)), peer_step::pause(20),
	                         peer_step::write(all.substr(100))});
	handler_options options;
	options.fetching_state = true;
	options.blocking = true;
	const auto h = start(peer, options);
	h->set_close_on_chunked_end(false);
	EXPECT_EQ(h->get_all_data(), all.size());
	ASSERT_EQ(m_owner.documents.size(), 1u);
	EXPECT_EQ(m_owner.documents[0], doc.substr(0, doc.size() - 1));
}

TEST_F(response_test, blocking_read_sees_a_closed_peer_and_gives_up_on_silence)
{
	scripted_http_peer closing(
	    {peer_step::write("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{"),
	     peer_step::close()});
	const auto h = start(closing);
	EXPECT_EQ(thrown_by([&] { h->get_all_data(); }), "Socket handler (h1): Connection closed.");

	scripted_http_peer silent({});
	handler_options options;
	options.timeout_ms = 30;
	const auto quiet = start(silent, options);
	static std::atomic<uint64_t> s_now_ns{0};
	trovi_platform_scope scope;
	scope.change(
	    [](libtrovi::trovi_platform &p)
	    {
		    p.monotonic_ns = [] { return s_now_ns.load(); };
		    p.sleep_us = [](uint64_t us) { s_now_ns += us * 1000; };
	    });
	EXPECT_EQ(thrown_by([&] { quiet->get_all_data(); }),
	          "Socket handler (h1): no data for 30 ms from http://127.0.0.1:" +
	              std::to_string(silent.port()) + "//stream, giving up");
}

TEST_F(response_test, blocking_read_refuses_more_than_its_limit)
{
	scripted_http_peer peer({});
	const auto h = start(peer);
	// A peer that would send 200 MB: served by the table's recv, 1 MB at a time.
	static size_t s_sent;
	s_sent = 0;
	trovi_platform_scope scope;
	scope.change(
	    [](libtrovi::trovi_platform &p)
	    {
		    p.ioctl = [](int, unsigned long, void *arg) -> int
		    {
			    *static_cast<int *>(arg) = 1 << 20;
			    return 0;
		    };
		    p.recv = [](int, void *data, size_t size, int) -> ssize_t
		    {
			    const std::string head =
			        "HTTP/1.1 200 OK\r\nContent-Length: 200000000\r\n\r\n";
			    memset(data, 'x', size);
			    if(s_sent == 0)
			    {
				    memcpy(data, head.data(), head.size());
			    }
			    s_sent += size;
			    return static_cast<ssize_t>(size);
		    };
		    p.sleep_us = [](uint64_t) {};
	    });
	handler_options options;
	const std::string error = thrown_by([&] { h->get_all_data(); });
	EXPECT_EQ(error,
	          "Socket handler (h1): read more than 100 MB of data from http://127.0.0.1:" +
	              std::to_string(peer.port()) +
	              "//stream (105906176 bytes, 101 reads). "
	              "Giving up");
}
