// The handshake against the test collector: transcripts, reply forms and faults.

#include "e2e_fixture.h"

using tvx_test::make_frame;
using tvx_test::reply_of;
using tvx_test::scripted_reply;
using tvx_test::stream_format;

namespace
{
class handshake : public e2e::linkprobe_test
{
protected:
	tvx_test::program_result run_against(std::vector<scripted_reply> script)
	{
		tvx_test::test_collector collector(std::move(script));
		return run(plain_to(collector.port()));
	}
};

scripted_reply init_reply(uint8_t version = 4, stream_format format = stream_format::gzip)
{
	return reply_of(version, tavrixproto::PROTOCOL_INIT_RESP, tvx_test::default_init_response(),
	                format);
}

scripted_reply handshake_reply(uint8_t version = 5, stream_format format = stream_format::gzip)
{
	return reply_of(version, tavrixproto::PROTOCOL_HANDSHAKE_V1_RESP,
	                tvx_test::default_handshake_response(), format);
}

scripted_reply error_reply(int type, const char *description)
{
	tavrixproto::error_message err;
	if(type > 5)
	{
		// Not a value of the enum: written as a raw varint field 1.
		const std::string raw = std::string("\x08", 1) + static_cast<char>(type);
		return scripted_reply{
		    make_frame(4, tavrixproto::ERROR_MESSAGE,
		               tvx_test::deflate_bytes(raw, stream_format::gzip))};
	}
	if(type > 0)
	{
		err.set_type(static_cast<tavrixproto::error_type>(type));
	}
	if(description != nullptr)
	{
		err.set_description(description);
	}
	return reply_of(4, tavrixproto::ERROR_MESSAGE, err);
}

const char *const SUCCESS_STDOUT_TAIL =
    "Connection established!\n"
    "Waiting for handshake phase 1 response...\n"
    "\tHandshake phase 1 result: negotiated protocol version 5\n"
    "\tHandshake phase 2 result:\n"
    "\t\tcompression: COMPRESSION_GZIP\n"
    "\t\taggregation interval: 10\n"
    "\t\traw prometheus support: PROMREAP_V2_SUPPORT\n"
    "\t\tfastproto support: FASTPROTO_SUPPORT\n"
    "\t\tk8s state be push support: K8S_STATE_BE_PUSH_V1_SUPPORT\n"
    "\t\tcustom metric limit: CUSTOM_METRIC_20k\n"
    "Handshake succeeded! Your connection is working!\n";
} // namespace

TEST_F(handshake, full_success_transcript)
{
	tvx_test::test_collector collector;
	const std::string port = std::to_string(collector.port());
	const auto result = run({"-c", "127.0.0.1", "-p", port, "--nossl", "-k", "key",
	                         "--certpath", "/etc/ssl/certs"});
	EXPECT_EQ(result.status, 0);
	EXPECT_EQ(result.out, "Using settings:\n"
	                      "\tcustomer key: <redacted>\n"
	                      "\tcollector hostname: 127.0.0.1\n"
	                      "\tcollector port: " +
	                          port +
	                          "\n"
	                          "\tcollector ssl: false\n"
	                          "\tcollector cert: \n"
	                          "\tcollector cert path: /etc/ssl/certs\n"
	                          "\tverify collector cert: true\n"
	                          "\tproxy hostname: \n"
	                          "\tproxy port: 0\n"
	                          "\tproxy username: \n"
	                          "\tproxy password: \n"
	                          "\tproxy ssl: false\n"
	                          "\tproxy cert: \n"
	                          "\tverify proxy cert: true\n" +
	                          std::string(SUCCESS_STDOUT_TAIL));
	EXPECT_EQ(result.err, "Waiting for handshake phase 2 response...\n");
}

TEST_F(handshake, both_streams_together_keep_the_transcript_order)
{
	tvx_test::test_collector collector;
	// One file for both streams: the phase 2 wait line (standard error) sits
	// between the phase 1 result and the phase 2 result (standard output).
	const auto result = tvx_test::run_program(
	    {"/bin/sh", "-c", "exec \"$0\" -c 127.0.0.1 -p \"$1\" --nossl 2>&1", LINKPROBE_PATH,
	     std::to_string(collector.port())},
	    m_dir);
	EXPECT_EQ(result.status, 0) << result.out;
	const size_t settings_end = result.out.find("\tverify proxy cert: true\n");
	ASSERT_NE(settings_end, std::string::npos) << result.out;
	const std::string tail = result.out.substr(settings_end + 25);
	EXPECT_EQ(tail, "Connection established!\n"
	                "Waiting for handshake phase 1 response...\n"
	                "\tHandshake phase 1 result: negotiated protocol version 5\n"
	                "Waiting for handshake phase 2 response...\n"
	                "\tHandshake phase 2 result:\n"
	                "\t\tcompression: COMPRESSION_GZIP\n"
	                "\t\taggregation interval: 10\n"
	                "\t\traw prometheus support: PROMREAP_V2_SUPPORT\n"
	                "\t\tfastproto support: FASTPROTO_SUPPORT\n"
	                "\t\tk8s state be push support: K8S_STATE_BE_PUSH_V1_SUPPORT\n"
	                "\t\tcustom metric limit: CUSTOM_METRIC_20k\n"
	                "Handshake succeeded! Your connection is working!\n");
	EXPECT_EQ(result.err, "");
}

TEST_F(handshake, frames_the_agent_sends)
{
	tvx_test::test_collector collector;
	ASSERT_EQ(run(plain_to(collector.port())).status, 0);
	const auto frames = collector.frames();
	ASSERT_EQ(frames.size(), 2u);
	EXPECT_EQ(frames[0].version, 4);
	EXPECT_EQ(frames[0].type, tavrixproto::PROTOCOL_INIT);
	EXPECT_EQ(frames[1].version, 5);
	EXPECT_EQ(frames[1].type, tavrixproto::PROTOCOL_HANDSHAKE_V1);
	EXPECT_EQ(frames[1].generation, 0u);
	EXPECT_EQ(frames[1].sequence, 0u);
	// Both payloads are gzip streams.
	EXPECT_EQ(tvx_test::hex(frames[0].payload.substr(0, 2)), "1F 8B");
	EXPECT_EQ(tvx_test::hex(frames[1].payload.substr(0, 2)), "1F 8B");

	tavrixproto::protocol_init init;
	ASSERT_TRUE(collector.received_init(init));
	ASSERT_EQ(init.supported_protocol_versions_size(), 1);
	EXPECT_EQ(init.supported_protocol_versions(0), 5u);
	EXPECT_FALSE(init.has_features());
	EXPECT_GT(init.timestamp_ns(), 1600000000000000000ull);

	tavrixproto::handshake_v1 hs;
	ASSERT_TRUE(collector.received_handshake(hs));
	const std::string wire = hs.SerializeAsString();
	EXPECT_NE(wire.find(std::string("\x20\x02\x20\x01", 4)), std::string::npos);
	EXPECT_NE(wire.find(std::string("\x2A\x02\x01\x0A", 4)), std::string::npos);
	EXPECT_EQ(hs.supported_custom_metric_limits_size(), 4);
	EXPECT_EQ(hs.supported_custom_metric_limits(0), tavrixproto::CUSTOM_METRIC_10k);
	EXPECT_EQ(hs.prom_scraper_version_size(), 3);
	EXPECT_EQ(hs.prom_optimized_size(), 2);
	EXPECT_EQ(hs.supported_k8s_state_be_push_size(), 0);
	EXPECT_FALSE(hs.has_cluster_id());
}

TEST_F(handshake, reply_forms_that_work)
{
	struct
	{
		const char *name;
		std::vector<scripted_reply> script;
	} cases[] = {
	    {"zlib replies",
	     {init_reply(4, stream_format::zlib), handshake_reply(5, stream_format::zlib)}},
	    {"version 5 phase 1 reply", {init_reply(5), handshake_reply(5)}},
	    {"version 4 phase 2 reply", {init_reply(4), handshake_reply(4)}},
	};
	for(auto &c : cases)
	{
		const auto result = run_against(c.script);
		EXPECT_EQ(result.status, 0) << c.name << result.err;
		EXPECT_NE(result.out.find(SUCCESS_STDOUT_TAIL), std::string::npos) << c.name;
	}
}

TEST_F(handshake, replies_cut_into_small_pieces)
{
	auto first = init_reply();
	first.chunk_size = 3;
	auto second = handshake_reply();
	second.chunk_size = 5;
	const auto result = run_against({first, second});
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_NE(result.out.find(SUCCESS_STDOUT_TAIL), std::string::npos);
}

TEST_F(handshake, tls_replies_cut_into_records)
{
	auto first = init_reply();
	first.chunk_size = 4;
	auto second = handshake_reply();
	second.chunk_size = 7;
	tvx_test::test_collector collector({first, second}, e2e::certs().leaf_cert,
	                                   e2e::certs().leaf_key);
	const auto result = run({"-c", "localhost", "-p", std::to_string(collector.port()),
	                         "--cert", e2e::certs().ca_cert});
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_NE(result.out.find(SUCCESS_STDOUT_TAIL), std::string::npos);
}

TEST_F(handshake, collector_error_replies)
{
	struct
	{
		int phase;
		int type;
		const char *description;
		const char *line;
	} cases[] = {
	    {1, 2, "bad key", "Received error message: ERR_INVALID_CUSTOMER_KEY (bad key)"},
	    {1, 4, "", "Received error message: ERR_SERVER_BUSY"},
	    // No type at all, and a number no schema version names.
	    {1, 0, nullptr, "Received error message: unknown"},
	    {1, 9, nullptr, "Received error message: 9"},
	    {2, 5, "speak v5", "Received error message: ERR_PROTO_MISMATCH (speak v5)"},
	};
	for(const auto &c : cases)
	{
		std::vector<scripted_reply> script;
		if(c.phase == 2)
		{
			script.push_back(init_reply());
		}
		script.push_back(error_reply(c.type, c.description));
		const auto result = run_against(script);
		EXPECT_EQ(result.status, 253) << c.line;
		EXPECT_NE(result.err.find(std::string(c.line) + "\nFailure in handshake\n"),
		          std::string::npos)
		    << c.line << "\n"
		    << result.err;
		EXPECT_EQ(result.out.find("Handshake succeeded"), std::string::npos);
	}
}

TEST_F(handshake, faults_fail_the_handshake)
{
	const std::string good_init = init_reply().bytes;
	struct
	{
		const char *name;
		std::vector<scripted_reply> script;
		const char *line; // expected before "Failure in handshake", or empty
	} cases[] = {
	    {"phase 2 reply in phase 1",
	     {handshake_reply(4)},
	     "Unexpected message type received: 27\n"},
	    {"empty payload",
	     {scripted_reply{make_frame(4, tavrixproto::PROTOCOL_INIT_RESP, "")}},
	     "Error reading first handshake message payload\n"},
	    {"empty payload in phase 2",
	     {init_reply(),
	      scripted_reply{make_frame(5, tavrixproto::PROTOCOL_HANDSHAKE_V1_RESP, "")}},
	     "Error reading second handshake message payload\n"},
	    {"frame larger than the receive buffer",
	     {scripted_reply{
	         make_frame(4, tavrixproto::PROTOCOL_INIT_RESP, std::string(70000, 'x'))}},
	     "Error reading first handshake message payload\n"},
	    {"total length below the header",
	     {scripted_reply{make_frame(5, tavrixproto::PROTOCOL_INIT_RESP, "abcdef", 0, 0, 10)}},
	     "Error reading first handshake message payload\n"},
	    {"short header then close", {scripted_reply{good_init.substr(0, 3)}}, ""},
	    {"version 5 header cut short",
	     {scripted_reply{make_frame(5, tavrixproto::PROTOCOL_INIT_RESP, "").substr(0, 12)}},
	     "Error reading additional header bytes from socket\n"},
	    {"payload cut short",
	     {scripted_reply{good_init.substr(0, good_init.size() - 4)}},
	     "Error reading first handshake message payload\n"},
	    {"collector closes", {scripted_reply{"", 0, true}}, ""},
	    {"payload is not compressed",
	     {scripted_reply{make_frame(4, tavrixproto::PROTOCOL_INIT_RESP,
	                                tvx_test::default_init_response().SerializeAsString())}},
	     ""},
	    {"reply lacks a required field",
	     {init_reply(),
	      []
	      {
		      auto resp = tvx_test::default_handshake_response();
		      resp.clear_agg_interval();
		      return scripted_reply{
		          make_frame(5, tavrixproto::PROTOCOL_HANDSHAKE_V1_RESP,
		                     tvx_test::deflate_bytes(resp.SerializePartialAsString(),
		                                             stream_format::gzip))};
	      }()},
	     ""},
	    {"error payload does not decode",
	     {scripted_reply{make_frame(4, tavrixproto::ERROR_MESSAGE, "not a stream")}},
	     ""},
	};
	for(const auto &c : cases)
	{
		const auto result = run_against(c.script);
		EXPECT_EQ(result.status, 253) << c.name;
		EXPECT_NE(result.err.find(std::string(c.line) + "Failure in handshake\n"),
		          std::string::npos)
		    << c.name << "\n"
		    << result.err;
		EXPECT_EQ(result.err.find("Received error message"), std::string::npos) << c.name;
		EXPECT_EQ(result.err.find("AddressSanitizer"), std::string::npos) << c.name;
	}
}

TEST_F(handshake, decode_failure_is_logged_in_verbose_mode)
{
	auto resp = tvx_test::default_handshake_response();
	resp.clear_agg_interval();
	tvx_test::test_collector collector(
	    {init_reply(),
	     scripted_reply{make_frame(
	         5, tavrixproto::PROTOCOL_HANDSHAKE_V1_RESP,
	         tvx_test::deflate_bytes(resp.SerializePartialAsString(), stream_format::gzip))}});
	auto args = plain_to(collector.port());
	args.push_back("-v");
	const auto result = run(args);
	EXPECT_EQ(result.status, 253);
	EXPECT_NE(result.err.find(
	              "Error parsing incoming gzip stream for tavrixproto.handshake_v1_response "
	              "protobuf:*> agg_interval <*"),
	          std::string::npos)
	    << result.err;
}

// A collector that refuses the connection is named with its port and why,
// plain or with TLS, as a proxy that refuses is.
TEST_F(handshake, refused_port)
{
	const uint16_t port = tvx_test::free_port();
	const std::vector<std::string> tls = {"-c", "127.0.0.1", "-p", std::to_string(port),
	                                      "--noverify"};
	for(const auto &args : {plain_to(port), tls})
	{
		const auto result = run(args);
		EXPECT_EQ(result.status, 253);
		EXPECT_TRUE(e2e::has_line(result.out, "Connection failed!"));
		EXPECT_EQ(result.out.find("Connection established!"), std::string::npos);
		EXPECT_EQ(result.err, "Error while connecting to collector: 127.0.0.1:" +
		                          std::to_string(port) + " (Connection refused)\n");
	}
}

TEST_F(handshake, collector_without_port_is_tried_on_port_zero)
{
	const auto result = run({"-c", "127.0.0.1", "--nossl"});
	EXPECT_EQ(result.status, 253);
	EXPECT_TRUE(e2e::has_line(result.out, "\tcollector port: 0"));
	EXPECT_TRUE(e2e::has_line(result.out, "Connection failed!"));
}

TEST_F(handshake, unresolvable_host_in_an_empty_network_namespace)
{
	// A namespace of its own has no route to any name server, so nothing leaves the machine.
	const auto probe = tvx_test::run_program({"/usr/bin/unshare", "-rn", "/bin/true"}, m_dir);
	if(probe.status != 0)
	{
		GTEST_SKIP() << "no user and network namespaces here: " << probe.err;
	}
	const auto result = tvx_test::run_program({"/usr/bin/unshare", "-rn", LINKPROBE_PATH, "-c",
	                                           "collector.invalid", "-p", "6443", "--nossl"},
	                                          m_dir);
	EXPECT_EQ(result.status, 253);
	EXPECT_EQ(result.err, "Connection failed: could not resolve host collector.invalid\n");
	EXPECT_TRUE(e2e::has_line(result.out, "Connection failed!"));
}
