// Frame headers, buffers and the decode-failure report of the collector protocol.

#include "protocol/protocol.h"

#include "collector_frames.h"
#include "log_capture.h"

#include "handshake.pb.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
std::string header_bytes(const tvagent_protocol_header_v5 &hdr, uint8_t version)
{
	return std::string(reinterpret_cast<const char *>(&hdr),
	                   tvagent_protocol::header_len(version));
}

std::shared_ptr<serialized_buffer> payload_of(size_t size, uint8_t type)
{
	auto buf = std::make_shared<serialized_buffer>();
	buf->buffer.assign(size, 'x');
	buf->message_type = type;
	return buf;
}

// Writes nothing: lets a 96 MB message be size-checked without a copy.
class discarding_compressor : public protobuf_compressor
{
public:
	discarding_compressor() : protobuf_compressor(PROTOCOL_COMPRESSION_NONE) {}
	bool compress(const google::protobuf::MessageLite &,
	              google::protobuf::io::StringOutputStream &) override
	{
		return true;
	}
};

// A message whose encoding is exactly size bytes (size above 2^21 + 5).
tavrixproto::error_message message_of_encoded_size(size_t size)
{
	tavrixproto::error_message msg;
	// One tag byte and a four-byte length prefix.
	msg.mutable_description()->resize(size - 5, 'd');
	return msg;
}
} // namespace

TEST(protocol_frames, v4_header_golden_bytes)
{
	auto buf = payload_of(100, 24);
	tvagent_protocol_header_v5 hdr{};
	ASSERT_TRUE(tvagent_protocol::build_header(buf, 4, hdr, 1, 2));
	EXPECT_EQ(tvx_test::hex(header_bytes(hdr, 4)), "00 00 00 6A 04 18");
}

TEST(protocol_frames, v5_header_golden_bytes)
{
	auto buf = payload_of(100, 24);
	tvagent_protocol_header_v5 hdr{};
	ASSERT_TRUE(tvagent_protocol::build_header(buf, 5, hdr, 1, 2));
	EXPECT_EQ(tvx_test::hex(header_bytes(hdr, 5)),
	          "00 00 00 7A 05 18 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02");
}

TEST(protocol_frames, build_header_refuses_empty_buffer)
{
	std::shared_ptr<serialized_buffer> none;
	tvagent_protocol_header_v5 hdr{};
	EXPECT_FALSE(tvagent_protocol::build_header(none, 4, hdr, 0, 0));
}

TEST(protocol_frames, header_lengths_and_versions)
{
	struct
	{
		uint8_t version;
		uint32_t len;
		bool valid;
	} cases[] = {{3, 0, false}, {4, 6, true}, {5, 22, true}, {6, 0, false}, {0, 0, false}};
	for(const auto &c : cases)
	{
		EXPECT_EQ(tvagent_protocol::header_len(c.version), c.len) << int(c.version);
		EXPECT_EQ(tvagent_protocol::version_is_valid(c.version), c.valid) << int(c.version);
		tvagent_protocol_header_v4 hdr{0, c.version, 0};
		EXPECT_EQ(tvagent_protocol::header_len(hdr), c.len);
	}
}

TEST(protocol_frames, parse_header_round_trips_built_headers)
{
	const std::string v5 = tvx_test::make_frame(5, 27, "abc", 0x0102030405060708ull, 9);
	tvagent_protocol_header_v5 hdr5{};
	ASSERT_TRUE(tvagent_protocol::parse_header(reinterpret_cast<const uint8_t *>(v5.data()), 22,
	                                           &hdr5));
	// Copies: the packed fields cannot bind to references.
	const uint32_t len5 = hdr5.hdr.len;
	const uint64_t generation = hdr5.generation;
	const uint64_t sequence = hdr5.sequence;
	EXPECT_EQ(len5, 25u);
	EXPECT_EQ(hdr5.hdr.version, 5);
	EXPECT_EQ(hdr5.hdr.messagetype, 27);
	EXPECT_EQ(generation, 0x0102030405060708ull);
	EXPECT_EQ(sequence, 9u);

	tvagent_protocol_header_v4 hdr4{};
	ASSERT_TRUE(
	    tvagent_protocol::parse_header(reinterpret_cast<const uint8_t *>(v5.data()), 6, &hdr4));
	const uint32_t len4 = hdr4.len;
	EXPECT_EQ(len4, 25u);
	EXPECT_EQ(hdr4.version, 5);
}

TEST(protocol_frames, parse_header_refuses_short_or_null_input)
{
	const std::string frame = tvx_test::make_frame(5, 27, "");
	const auto *bytes = reinterpret_cast<const uint8_t *>(frame.data());
	tvagent_protocol_header_v4 hdr4{7, 7, 7};
	EXPECT_FALSE(tvagent_protocol::parse_header(bytes, 5, &hdr4));
	EXPECT_FALSE(tvagent_protocol::parse_header(nullptr, 6, &hdr4));
	const uint32_t kept_len = hdr4.len;
	EXPECT_EQ(kept_len, 7u);
	EXPECT_EQ(hdr4.version, 7);
	tvagent_protocol_header_v5 hdr5{};
	hdr5.generation = 42;
	EXPECT_FALSE(tvagent_protocol::parse_header(bytes, 21, &hdr5));
	const uint64_t kept_generation = hdr5.generation;
	EXPECT_EQ(kept_generation, 42u);
}

TEST(protocol_frames, ids_of_a_framed_v5_buffer)
{
	auto buf = std::make_shared<serialized_buffer>();
	buf->buffer = tvx_test::make_frame(5, 1, "payload");
	tvagent_protocol::populate_ids(buf, 0x1122334455667788ull, 3);
	uint64_t gen = 0;
	uint64_t seq = 0;
	ASSERT_TRUE(tvagent_protocol::get_ids(buf, gen, seq));
	EXPECT_EQ(gen, 0x1122334455667788ull);
	EXPECT_EQ(seq, 3u);
	EXPECT_EQ(tvx_test::hex(buf->buffer.substr(6, 8)), "11 22 33 44 55 66 77 88");
	EXPECT_EQ(buf->buffer.substr(22), "payload");
}

TEST(protocol_frames, ids_refused_for_down_rev_buffer)
{
	tvx_test::log_capture logs;
	auto buf = std::make_shared<serialized_buffer>();
	buf->buffer = tvx_test::make_frame(4, 1, std::string(30, 'p'));
	const std::string before = buf->buffer;
	tvagent_protocol::populate_ids(buf, 1, 2);
	EXPECT_EQ(buf->buffer, before);
	EXPECT_TRUE(logs.contains(
	    "Error sending message: Attempting to populate IDs for down-rev message"));
	uint64_t gen = 5;
	uint64_t seq = 6;
	EXPECT_FALSE(tvagent_protocol::get_ids(buf, gen, seq));
	EXPECT_EQ(gen, 5u);
	EXPECT_EQ(seq, 6u);
}

TEST(protocol_frames, message_to_buffer_keeps_type_timestamp_and_encoding)
{
	tavrixproto::protocol_init init;
	init.set_timestamp_ns(7);
	init.set_machine_id("m");
	auto compressor = protobuf_compressor_factory::get(PROTOCOL_COMPRESSION_NONE);
	auto buf =
	    tvagent_protocol::message_to_buffer(99, tavrixproto::PROTOCOL_INIT, init, compressor);
	ASSERT_TRUE(buf);
	EXPECT_EQ(buf->ts_ns, 99u);
	EXPECT_EQ(buf->message_type, tavrixproto::PROTOCOL_INIT);
	EXPECT_EQ(buf->sample_value, 0u);
	EXPECT_EQ(buf->buffer, init.SerializeAsString());
}

TEST(protocol_frames, message_to_buffer_needs_a_compressor)
{
	tvx_test::log_capture logs;
	tavrixproto::ack_v1 ack;
	std::shared_ptr<protobuf_compressor> none;
	EXPECT_FALSE(tvagent_protocol::message_to_buffer(1, tavrixproto::PROTOCOL_ACK, ack, none));
	EXPECT_TRUE(logs.contains("Cannot compress buffer due to null compressor"));
}

TEST(protocol_frames, message_to_buffer_size_limit)
{
	tvx_test::log_capture logs;
	std::shared_ptr<protobuf_compressor> compressor = std::make_shared<discarding_compressor>();
	{
		const auto msg = message_of_encoded_size(95999999);
		ASSERT_EQ(msg.ByteSizeLong(), 95999999u);
		EXPECT_TRUE(tvagent_protocol::message_to_buffer(1, tavrixproto::ERROR_MESSAGE, msg,
		                                                compressor));
		EXPECT_FALSE(logs.contains("Message too big. Dropping it."));
	}
	{
		const auto msg = message_of_encoded_size(96000000);
		ASSERT_EQ(msg.ByteSizeLong(), 96000000u);
		EXPECT_FALSE(tvagent_protocol::message_to_buffer(1, tavrixproto::ERROR_MESSAGE, msg,
		                                                 compressor));
		EXPECT_TRUE(logs.contains("Message too big. Dropping it."));
	}
}

TEST(protocol_frames, decode_failure_names_missing_fields_and_throws)
{
	tvx_test::log_capture logs;
	tavrixproto::handshake_v1_response resp;
	resp.set_timestamp_ns(1);
	resp.set_machine_id("m");
	resp.set_last_acked_gen_num(0);
	resp.set_last_acked_seq_num(0);
	resp.set_compression(tavrixproto::COMPRESSION_GZIP);
	try
	{
		tvagent_protocol::buffer_to_protobuf_error(&resp, PROTOCOL_COMPRESSION_GZIP);
		FAIL() << "no exception";
	}
	catch(const tvagent_protocol::protocol_error &ex)
	{
		EXPECT_STREQ(ex.what(),
		             "Failed to parse message to type: tavrixproto.handshake_v1_response");
	}
	EXPECT_TRUE(logs.contains("Error parsing incoming gzip stream for "
	                          "tavrixproto.handshake_v1_response protobuf:*> agg_interval <*"));
}

TEST(protocol_frames, decode_failure_text_without_gzip)
{
	const std::string text = tvagent_protocol::protobuf_error_text(
	    {"protocol_version", "machine_id"}, "tavrixproto.protocol_init_response",
	    PROTOCOL_COMPRESSION_NONE);
	EXPECT_EQ(text, "Error parsing incoming stream for tavrixproto.protocol_init_response "
	                "protobuf:*> protocol_version <*, "
	                "*> machine_id <*");
}

TEST(protocol_frames, decode_failure_without_logger_still_throws)
{
	g_log.reset();
	tavrixproto::error_message msg;
	EXPECT_THROW(tvagent_protocol::buffer_to_protobuf_error(&msg, PROTOCOL_COMPRESSION_GZIP),
	             tvagent_protocol::protocol_error);
}
