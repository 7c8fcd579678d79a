// The streamed request of a connection: request text, socket, and the
// documents collected from responses however the reads split them.
#include "mesos/mesos_http.h"

#include "fake_k8s_api.h"
#include "recording_mesos_owner.h"
#include "scripted_http_peer.h"
#include "trovi_exception.h"
#include "trovi_log_recorder.h"

#include <curl/curl.h>
#include <json/value.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using tvx_test::http_chunk;
using tvx_test::http_chunked_head;
using tvx_test::http_sized_response;
using tvx_test::peer_step;
using tvx_test::scripted_http_peer;

namespace
{
constexpr int STREAM_TIMEOUT_MS = 5000;
const std::string DOC = "{\"a\":[1,2,{\"b\":\"c\"}],\"d\":\"x\"}";

// Reads until the owner holds want documents, the connection is dropped, or
// the peer has gone quiet; returns what the last on_data said.
bool pump(mesos_http &conn, recording_owner &owner, size_t want)
{
	const int fd = conn.get_socket();
	bool ok = true;
	for(int idle = 0; idle < 100 && owner.m_deliveries.size() < want;)
	{
		pollfd pfd{fd, POLLIN, 0};
		if(poll(&pfd, 1, 20) <= 0)
		{
			idle++;
			continue;
		}
		ok = conn.on_data();
		if(!ok)
		{
			break;
		}
	}
	return ok;
}

std::vector<peer_step> split(const std::string &response, std::vector<size_t> cuts)
{
	std::vector<peer_step> steps;
	size_t from = 0;
	for(size_t cut : cuts)
	{
		steps.push_back(peer_step::write(response.substr(from, cut - from)));
		steps.push_back(peer_step::pause(60));
		from = cut;
	}
	steps.push_back(peer_step::write(response.substr(from)));
	return steps;
}

std::string chunked(const std::vector<std::string> &parts)
{
	std::string text = http_chunked_head();
	for(const std::string &p : parts)
	{
		text += http_chunk(p);
	}
	return text + "0\r\n\r\n";
}

struct stream_fixture
{
	explicit stream_fixture(std::vector<peer_step> script, const std::string &user_info = "")
	    : peer(std::move(script)),
	      conn(owner,
	           uri("http://" + user_info + "127.0.0.1:" + std::to_string(peer.port()) +
	               "/v2/groups"),
	           false, false, STREAM_TIMEOUT_MS, "")
	{
		conn.set_parse_callback(&mesos_http_owner::set_marathon_groups_json);
		conn.get_socket(STREAM_TIMEOUT_MS);
		conn.send_request();
	}

	recording_owner owner;
	scripted_http_peer peer;
	mesos_http conn;
};
} // namespace

// One Authorization field: the token where there is one, the credentials otherwise.
TEST(mesos_http_request, request_text_carries_what_the_url_and_token_say)
{
	const curl_version_info_data *version = curl_version_info(CURLVERSION_NOW);
	const std::string agent =
	    std::string("User-Agent: pelvosecurity-libs (curl ") + version->version + ")\r\n";
	const struct
	{
		const char *url;
		const char *token;
		std::string expected;
	} cases[] = {
	    {"http://u:p@m:5050/master/state.json", "tk",
	     "GET /master/state.json HTTP/1.1\r\nConnection: Keep-Alive\r\n" + agent +
	         "Host: m:5050\r\nAccept: */*\r\nAuthorization: token=tk\r\n\r\n"},
	    {"http://u:p@m:5050/master/state.json", "",
	     "GET /master/state.json HTTP/1.1\r\nConnection: Keep-Alive\r\n" + agent +
	         "Host: m:5050\r\nAccept: */*\r\nAuthorization: Basic dTpw\r\n\r\n"},
	    {"http://m:8080/v2/apps?embed=apps.tasks", "",
	     "GET /v2/apps?embed=apps.tasks HTTP/1.1\r\nConnection: Keep-Alive\r\n" + agent +
	         "Host: m:8080\r\nAccept: */*\r\n\r\n"},
	    {"http://user:@m:1/x", "",
	     "GET /x HTTP/1.1\r\nConnection: Keep-Alive\r\n" + agent +
	         "Host: m:1\r\nAccept: */*\r\nAuthorization: Basic dXNlcjo=\r\n\r\n"},
	    {"zz://m/x", "",
	     "GET /x HTTP/1.1\r\nConnection: Keep-Alive\r\n" + agent +
	         "Host: m\r\nAccept: */*\r\n\r\n"},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.expected, mesos_http::make_request(uri(c.url), version, c.token))
		    << c.url;
	}
}

TEST(mesos_http_request, new_token_reaches_the_stream_but_not_the_fetches)
{
	tvx_test::fake_k8s_api api;
	api.answer("/v2/groups", {http_sized_response("{}")});
	recording_owner owner;
	mesos_http conn(owner, uri(api.url() + "/v2/groups"), false, false, STREAM_TIMEOUT_MS,
	                "old");
	conn.set_token("new");
	EXPECT_NE(std::string::npos, conn.get_request().find("\r\nAuthorization: token=new\r\n"));
	EXPECT_EQ(std::string::npos, conn.get_request().find("token=old"));
	EXPECT_TRUE(conn.get_all_data(&mesos_http_owner::parse_groups));
	EXPECT_NE(std::string::npos,
	          api.requests().at(0).head.find("\r\nAuthorization: token=old\r\n"));
	trovi_log_recorder log;
	conn.get_socket(STREAM_TIMEOUT_MS);
	EXPECT_EQ(0u, log.count("token=new"));
}

TEST(mesos_http_stream, documents_arrive_whole_however_reads_split_them)
{
	const std::string sized = http_sized_response(DOC);
	const std::string chunks = chunked({DOC.substr(0, 10), DOC.substr(10)});
	const size_t head_end = sized.find("\r\n\r\n");
	const size_t length_at = sized.find("Content-Length:");
	const struct
	{
		const char *name;
		std::string response;
		std::vector<size_t> cuts;
	} cases[] = {
	    {"sized whole", sized, {}},
	    {"sized head apart from body", sized, {head_end + 4}},
	    {"sized inside the length line", sized, {length_at + 17}},
	    {"sized inside the blank line", sized, {head_end + 2}},
	    {"sized body byte by byte", sized, {head_end + 4, head_end + 5, sized.size() - 1}},
	    {"chunked whole", chunks, {}},
	    {"chunked end brace apart from its marker", chunks, {chunks.rfind("}") + 1}},
	    {"chunked size line split", chunks, {chunks.find("\r\n\r\n") + 5}},
	    {"chunked head split", chunks, {10, 30}},
	};
	for(const auto &c : cases)
	{
		stream_fixture f(split(c.response, c.cuts));
		EXPECT_TRUE(pump(f.conn, f.owner, 1)) << c.name;
		ASSERT_EQ(1u, f.owner.m_deliveries.size()) << c.name;
		ASSERT_TRUE(f.owner.m_deliveries[0].json) << c.name;
		EXPECT_EQ("c", (*f.owner.m_deliveries[0].json)["a"][2]["b"].asString()) << c.name;
		EXPECT_EQ("groups_json", f.owner.m_deliveries[0].receiver);
	}
}

TEST(mesos_http_stream, bytes_after_the_final_marker_do_not_reach_the_next_response)
{
	const std::string second = "{\"n\":2}";
	stream_fixture f({peer_step::write(chunked({DOC})), peer_step::pause(60),
	                  peer_step::write(chunked({second}))});
	EXPECT_TRUE(pump(f.conn, f.owner, 2));
	ASSERT_EQ(2u, f.owner.m_deliveries.size());
	ASSERT_TRUE(f.owner.m_deliveries[1].json);
	EXPECT_EQ(2, (*f.owner.m_deliveries[1].json)["n"].asInt());
}

TEST(mesos_http_stream, unusable_content_length_gives_an_empty_document)
{
	for(const char *length : {"0", "abc", "-5", "99999999999999999999999"})
	{
		const std::string response =
		    std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + length + "\r\n\r\n" + DOC;
		trovi_log_recorder log;
		stream_fixture f({peer_step::write(response)});
		pump(f.conn, f.owner, 1);
		ASSERT_EQ(1u, f.owner.m_deliveries.size()) << length;
		EXPECT_FALSE(f.owner.m_deliveries[0].json) << length;
		EXPECT_EQ(1u, log.count_starting(
		                  "Invalid HTTP content length from [: http://127.0.0.1:"));
	}
}

TEST(mesos_http_stream, closed_peer_drops_the_connection_with_a_masked_url)
{
	stream_fixture f({peer_step::close()}, "u:secret@");
	trovi_log_recorder log;
	EXPECT_FALSE(pump(f.conn, f.owner, 1));
	EXPECT_FALSE(f.conn.is_connected());
	EXPECT_EQ(1u,
	          log.count_starting("mesos_http: Mesos or Marathon API connection [http://***:***@"
	                             "127.0.0.1:" +
	                             std::to_string(f.peer.port()) + "/v2/groups] closed."));
	EXPECT_EQ(0u, log.count("secret"));
}

TEST(mesos_http_stream, invalid_json_and_stray_markers_give_empty_documents)
{
	const struct
	{
		const char *name;
		std::string response;
		const char *logged;
	} cases[] = {
	    {"not json", http_sized_response("{nope"),
	     "mesos_http::try_parse could not parse json ("},
	    {"two responses counted as one", http_sized_response("{}") + http_sized_response("{}"),
	     "mesos_http::try_parse could not parse json ("},
	    {"unmatched CR LF in a chunk", chunked({"{\"a\":\r\n1}"}),
	     "mesos_http: Invalid Mesos or Marathon JSON data detected (chunked transfer)."},
	};
	for(const auto &c : cases)
	{
		trovi_log_recorder log;
		stream_fixture f({peer_step::write(c.response)});
		pump(f.conn, f.owner, 1);
		ASSERT_LE(1u, f.owner.m_deliveries.size()) << c.name;
		EXPECT_FALSE(f.owner.m_deliveries[0].json) << c.name;
		EXPECT_EQ(1u, log.count_starting(c.logged)) << c.name;
	}
}

TEST(mesos_http_stream, socket_and_callback_preconditions)
{
	recording_owner owner;
	scripted_http_peer peer({});
	mesos_http conn(owner, uri("http://127.0.0.1:" + std::to_string(peer.port()) + "/v2/x"),
	                false, false, STREAM_TIMEOUT_MS, "");
	try
	{
		conn.on_data();
		ADD_FAILURE();
	}
	catch(const trovi_exception &e)
	{
		EXPECT_STREQ("mesos_http: Cannot parse data (parse function null).", e.what());
	}
	try
	{
		conn.send_request();
		ADD_FAILURE();
	}
	catch(const trovi_exception &e)
	{
		EXPECT_STREQ("mesos_http: Mesos send invalid socket.", e.what());
	}
	const int fd = conn.get_socket(-1);
	EXPECT_GT(fd, 0);
	EXPECT_EQ(fd, conn.get_socket(-1));
	EXPECT_TRUE(conn.is_connected());
	conn.on_error("boom", true);
	EXPECT_FALSE(conn.is_connected());
}

TEST(mesos_http_stream, purge_chunked_markers_cases)
{
	const struct
	{
		const char *in;
		bool ok;
		const char *out;
	} cases[] = {
	    {"{\"a\":1}", true, "{\"a\":1}"},
	    {"{\"a\"\r\n5\r\n:1}", true, "{\"a\":1}"},
	    {"{\r\n1\r\n\"\r\n2\r\na\"}", true, "{\"a\"}"},
	    {"{\"a\"\r\n5", false, "{\"a\"\r\n5"},
	    {"\r\n\r\n", true, ""},
	    // A CR LF made where a marker went is the next marker's start.
	    {"a\r\r\n5\r\n\nb\r\nc", true, "ac"},
	    {"a\r\r\n5\r\n\nb", false, "a\r\nb"},
	    {"{\"a\"\r\n3\r\n:1,\r\n4\r\n\"b\":2}\r\n0\r\n", true, "{\"a\":1,\"b\":2}"},
	};
	for(const auto &c : cases)
	{
		std::string data = c.in;
		EXPECT_EQ(c.ok, purge_chunked_markers(data)) << c.in;
		// A failed text is logged as the markers before the fault left it.
		EXPECT_EQ(c.out, data) << c.in;
	}
}

TEST(mesos_http_stream, response_past_the_bound_is_a_data_error)
{
	std::string body(mesos_http::MAX_DATA_SIZE + 4096, ' ');
	body[0] = '{';
	trovi_log_recorder log;
	stream_fixture f({peer_step::write(http_chunked_head() + http_chunk(body))});
	EXPECT_FALSE(pump(f.conn, f.owner, 1));
	EXPECT_TRUE(f.owner.m_deliveries.empty());
	EXPECT_EQ(1u, log.count_starting("mesos_http: Data receive error [http://127.0.0.1:"));
}
