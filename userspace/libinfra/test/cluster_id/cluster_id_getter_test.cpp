#include "agent_platform_scope.h"
#include "cluster_id/cluster_id_getter.h"
#include "log_capture.h"
#include "scripted_http_peer.h"
#include "test_files.h"
#include "test_peers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace
{
using tvx_test::peer_step;

const char TOKEN[] = "s3cr3t-token";
const char ABC_REPLY[] =
    "{\"kind\":\"Namespace\",\"metadata\":{\"name\":\"default\",\"uid\":\"abc\"}}";
const char GAVE_UP[] = "[K8S_BE_PUSH] Unable to retrieve kubernetes cluster id after ";

std::atomic<int> s_sleeps{0};
void count_sleep(uint64_t)
{
	++s_sleeps;
}

// One connection answering status with body, then closing.
std::vector<peer_step> answer(int status, const std::string &body = "")
{
	const std::string reason = status == 200 ? "OK" : "Refused";
	return {peer_step::write("HTTP/1.1 " + std::to_string(status) + " " + reason +
	                         "\r\nConnection: close\r\nContent-Length: " +
	                         std::to_string(body.size()) + "\r\n\r\n" + body),
	        peer_step::close()};
}

class cluster_id_getter_test : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		s_dir = new tvx_test::temp_dir("cluster_id_getter_test");
		s_certs = new tvx_test::test_certs(s_dir->path());
	}
	static void TearDownTestSuite()
	{
		delete s_certs;
		delete s_dir;
	}

	cluster_id_getter_test()
	{
		m_table.sleep_ns = count_sleep;
		s_sleeps = 0;
		tvx_test::write_file(token_path(), std::string(TOKEN) + "\n");
	}
	~cluster_id_getter_test() override
	{
		cluster_id_getter::c_max_retry.set(5);
		cluster_id_getter::c_max_delay.set(5);
	}

	std::string token_path() const { return s_dir->path() + "/token"; }

	std::unique_ptr<tvx_test::scripted_http_peer>
	serve(std::vector<std::vector<peer_step>> connections, bool trusted = true)
	{
		return std::make_unique<tvx_test::scripted_http_peer>(
		    std::move(connections), trusted ? s_certs->leaf_cert : s_certs->self_cert,
		    trusted ? s_certs->leaf_key : s_certs->self_key);
	}

	std::string ask(const std::string &url)
	{
		agent_platform_scope scope(m_table);
		return cluster_id_getter(url, token_path(), s_certs->ca_cert).get_cluster_id();
	}

	static std::string url(const std::string &scheme, uint16_t port)
	{
		return scheme + "://127.0.0.1:" + std::to_string(port);
	}

	static tvx_test::temp_dir *s_dir;
	static tvx_test::test_certs *s_certs;
	tvx_test::log_capture m_log;
	tvagent::agent_platform m_table{};
};

tvx_test::temp_dir *cluster_id_getter_test::s_dir = nullptr;
tvx_test::test_certs *cluster_id_getter_test::s_certs = nullptr;
} // namespace

TEST_F(cluster_id_getter_test, every_refused_attempt_is_waited_for_and_retried)
{
	std::vector<std::vector<peer_step>> five(5, answer(403));
	auto peer = serve(five);
	EXPECT_EQ("", ask(url("https", peer->port())));
	EXPECT_EQ(5u, peer->requests().size());
	EXPECT_EQ(5, s_sleeps);
	EXPECT_TRUE(m_log.contains(std::string(GAVE_UP) + "5 attemps")) << m_log.joined();
}

TEST_F(cluster_id_getter_test, the_uid_of_the_default_namespace_is_the_id)
{
	auto peer = serve({answer(500), answer(200, ABC_REPLY)});
	EXPECT_EQ("abc", ask(url("https", peer->port())));
	const auto requests = peer->requests();
	ASSERT_EQ(2u, requests.size());
	for(const auto &request : requests)
	{
		EXPECT_EQ(0u, request.find("GET /api/v1/namespaces/default HTTP/1.1\r\n"))
		    << request;
		// The token's final line break stays out of the header.
		EXPECT_NE(std::string::npos,
		          request.find("\r\nAuthorization: Bearer " + std::string(TOKEN) + "\r\n"))
		    << request;
	}
	EXPECT_TRUE(m_log.contains("[K8S_BE_PUSH] kubernetes cluster id is: abc"));
	EXPECT_FALSE(m_log.contains(TOKEN)) << "no line holds the token";
}

TEST_F(cluster_id_getter_test, an_http_url_is_asked_over_tls_all_the_same)
{
	auto peer = serve({answer(200, ABC_REPLY)});
	EXPECT_EQ("abc", ask(url("http", peer->port()) + "/ignored?watch=0"));
	ASSERT_EQ(1u, peer->requests().size());
	EXPECT_EQ(0u, peer->requests()[0].find("GET /api/v1/namespaces/default?watch=0 HTTP/1.1"));
}

TEST_F(cluster_id_getter_test, without_a_usable_token_nothing_is_sent)
{
	for(const std::string &content : {std::string(), std::string("first\nsecond\n")})
	{
		m_log.clear();
		auto peer = serve({answer(200, ABC_REPLY)});
		if(content.empty())
		{
			std::remove(token_path().c_str());
		}
		else
		{
			tvx_test::write_file(token_path(), content);
		}
		EXPECT_EQ("", ask(url("https", peer->port())));
		EXPECT_TRUE(m_log.contains("[K8S_BE_PUSH] Unable to get the cluster id"))
		    << m_log.joined();
		EXPECT_TRUE(peer->requests().empty());
		EXPECT_FALSE(m_log.contains("second"));
	}
	EXPECT_TRUE(m_log.contains("[K8S_BE_PUSH] The token file " + token_path() +
	                           " holds more than one line"));
}

TEST_F(cluster_id_getter_test, failures_that_end_the_attempts)
{
	struct
	{
		const char *what;
		bool trusted;
		std::string reply;
		const char *logged;
	} cases[] = {
	    {"a reply without metadata", true, "{\"kind\":\"Namespace\"}",
	     "[K8S_BE_PUSH] Error parsing json {\"kind\":\"Namespace\"}. Error: "},
	    {"a server the CA did not sign", false, ABC_REPLY,
	     "[K8S_BE_PUSH] Got exception while trying to get the kubernetes cluster id: "},
	};
	for(const auto &c : cases)
	{
		m_log.clear();
		auto peer = serve({answer(200, c.reply), answer(200, c.reply)}, c.trusted);
		EXPECT_EQ("", ask(url("https", peer->port()))) << c.what;
		EXPECT_TRUE(m_log.contains(c.logged)) << c.what << "\n" << m_log.joined();
		EXPECT_TRUE(m_log.contains(std::string(GAVE_UP) + "5 attemps")) << c.what;
		EXPECT_LE(peer->requests().size(), 1u) << c.what;
		EXPECT_EQ(1, s_sleeps.exchange(0)) << c.what;
	}
}

TEST_F(cluster_id_getter_test, a_refused_connection_ends_the_attempts_at_once)
{
	EXPECT_EQ("", ask(url("https", tvx_test::free_port())));
	EXPECT_EQ(1u, m_log.count("Got exception while trying to get the kubernetes cluster id"));
	EXPECT_TRUE(m_log.contains(std::string(GAVE_UP) + "5 attemps"));
	EXPECT_EQ(1, s_sleeps);
}

TEST_F(cluster_id_getter_test, no_attempt_is_made_when_no_retry_is_allowed)
{
	cluster_id_getter::c_max_retry.set(0);
	cluster_id_getter::c_max_delay.set(0);
	auto peer = serve({answer(200, ABC_REPLY)});
	EXPECT_EQ("", ask(url("https", peer->port())));
	EXPECT_TRUE(m_log.contains(std::string(GAVE_UP) + "0 attemps"));
	EXPECT_TRUE(peer->requests().empty());
	EXPECT_EQ(0, s_sleeps);
}

TEST_F(cluster_id_getter_test, the_reply_is_read_only_up_to_its_limit)
{
	const std::string huge = "{\"metadata\":{\"uid\":\"" +
	                         std::string(cluster_id_getter::MAX_REPLY_BYTES, 'a') + "\"}}";
	auto peer = serve({answer(200, huge)});
	EXPECT_EQ("", ask(url("https", peer->port())));
	EXPECT_TRUE(m_log.contains("reply exceeds")) << m_log.joined();
}

TEST(cluster_id_json, the_uid_must_be_a_string_under_metadata)
{
	tvx_test::log_capture log;
	EXPECT_EQ("abc", cluster_id_getter::get_cluster_id_from_json(ABC_REPLY));
	EXPECT_EQ("", cluster_id_getter::get_cluster_id_from_json("{\"metadata\":{\"uid\":7}}"));
	EXPECT_EQ("", cluster_id_getter::get_cluster_id_from_json("not json"));
	EXPECT_EQ(2u, log.count("[K8S_BE_PUSH] Error parsing json"));
	const std::string long_text(1000, 'x');
	cluster_id_getter::get_cluster_id_from_json(long_text);
	EXPECT_FALSE(log.contains(long_text)) << "a reply is logged cut";
}

namespace
{
// The platform's clock, a hundred times the real one: an attempt's 30 s are
// 0.3 s of the test, while a peer's pauses stay real.
uint64_t fast_clock()
{
	const auto real = std::chrono::steady_clock::now().time_since_epoch();
	return 100 * static_cast<uint64_t>(
	                 std::chrono::duration_cast<std::chrono::nanoseconds>(real).count());
}

// The reply, all of it after head_bytes bytes written one by one with pauses.
std::vector<peer_step> trickled(const std::string &reply, size_t from, size_t bytes)
{
	std::vector<peer_step> steps{peer_step::write(reply.substr(0, from))};
	for(size_t i = from; i < from + bytes; i++)
	{
		steps.push_back(peer_step::write(reply.substr(i, 1)));
		steps.push_back(peer_step::pause(150));
	}
	steps.push_back(peer_step::write(reply.substr(from + bytes)));
	steps.push_back(peer_step::close());
	return steps;
}
} // namespace

TEST_F(cluster_id_getter_test, a_trickling_reply_is_cut_at_the_attempt_deadline)
{
	cluster_id_getter::c_max_retry.set(1);
	cluster_id_getter::c_max_delay.set(0);
	m_table.monotonic_ns = fast_clock;
	const std::string reply = answer(200, ABC_REPLY)[0].data;
	const size_t head = reply.find("\r\n\r\n") + 4;
	struct
	{
		const char *what;
		size_t from;
	} cases[] = {{"the head trickles", 4}, {"the body trickles", head}};
	for(const auto &c : cases)
	{
		m_log.clear();
		// Twenty bytes, 3 s of the test: 300 s of the platform's clock.
		auto peer = serve({trickled(reply, c.from, 20)});
		const uint64_t start = fast_clock();
		EXPECT_EQ("", ask(url("https", peer->port()))) << c.what;
		const uint64_t took = fast_clock() - start;
		EXPECT_LT(took, cluster_id_getter::ATTEMPT_DEADLINE_NS + 30ULL * 1000000000ULL)
		    << c.what << ": " << took / 1000000000ULL << " s of the platform's clock";
		EXPECT_TRUE(m_log.contains("took too long")) << c.what << m_log.joined();
	}
}

// A reply a peer shaped to break or forge log lines: whatever it holds, each
// line is short and carries no control byte, and an id longer than a uid is
// none.
TEST_F(cluster_id_getter_test, a_hostile_reply_reaches_no_log_line_raw)
{
	// CR, an OSC title and BEL, then a screen clear: raw, and as JSON escapes.
	const std::string controls = "\r\x1b]0;forged\x07\x1b[2J";
	const std::string escaped = "\\r\\u001b]0;forged\\u0007\\u001b[2J";
	const auto uid_reply = [](const std::string &uid)
	{ return "{\"metadata\":{\"uid\":\"" + uid + "\"}}"; };
	const size_t huge = 900 * 1024;
	struct
	{
		const char *what;
		std::string reply;
		std::string logged;
	} cases[] = {
	    {"not json", controls + std::string(1000000, 'x'), "[K8S_BE_PUSH] Error parsing json"},
	    {"a huge uid", uid_reply(escaped + std::string(huge, 'u')),
	     "[K8S_BE_PUSH] The uid in the reply is " + std::to_string(controls.size() + huge) +
	         " bytes, longer than a uid"},
	    {"a uid one byte too long",
	     uid_reply(std::string(cluster_id_getter::MAX_UID_BYTES + 1, 'u')),
	     "[K8S_BE_PUSH] The uid in the reply is 37 bytes, longer than a uid"},
	};
	for(const auto &c : cases)
	{
		m_log.clear();
		auto peer = serve({answer(200, c.reply)});
		EXPECT_EQ("", ask(url("https", peer->port()))) << c.what;
		EXPECT_TRUE(m_log.contains(c.logged)) << c.what << "\n"
		                                      << m_log.joined().substr(0, 2000);
		EXPECT_TRUE(m_log.contains(std::string(GAVE_UP) + "5 attemps")) << c.what;
		EXPECT_EQ("", m_log.unsafe_line(1024).substr(0, 300)) << c.what;
	}
	// A uid as long as a real one is the id, its control bytes escaped in the line.
	m_log.clear();
	const std::string tail(cluster_id_getter::MAX_UID_BYTES - 5, 'a');
	auto peer = serve({answer(200, uid_reply("\\u001b[31m" + tail))});
	EXPECT_EQ("\x1b[31m" + tail, ask(url("https", peer->port())));
	EXPECT_TRUE(m_log.contains("kubernetes cluster id is: \\x1b[31maaa")) << m_log.joined();
	EXPECT_EQ("", m_log.unsafe_line(1024).substr(0, 300));
}
