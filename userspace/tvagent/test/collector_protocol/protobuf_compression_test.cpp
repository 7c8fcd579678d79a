// Plain and gzip compressors and the factory.

#include "protocol/protobuf_compression.h"

#include "collector_frames.h"
#include "log_capture.h"

#include "config/type_config.h"

#include "handshake.pb.h"

#include <gtest/gtest.h>

namespace
{
tavrixproto::handshake_v1 sample_message()
{
	tavrixproto::handshake_v1 hs;
	hs.set_timestamp_ns(123456789);
	hs.set_machine_id("00:11:22:33:44:55-test");
	hs.set_customer_id("customer");
	for(int i = 0; i < 50; ++i)
	{
		hs.add_supported_agg_intervals(i);
	}
	return hs;
}

std::string compress_with(protobuf_compressor &compressor, const google::protobuf::MessageLite &msg)
{
	std::string out;
	{
		google::protobuf::io::StringOutputStream stream(&out);
		EXPECT_TRUE(compressor.compress(msg, stream));
	}
	return out;
}
} // namespace

TEST(protobuf_compression, plain_output_is_the_encoding)
{
	null_protobuf_compressor plain;
	const auto msg = sample_message();
	EXPECT_EQ(compress_with(plain, msg), msg.SerializeAsString());
	EXPECT_EQ(plain.get_method(), PROTOCOL_COMPRESSION_NONE);
}

TEST(protobuf_compression, gzip_output_inflates_to_the_encoding)
{
	for(int level : {-1, 0, 1, 9})
	{
		gzip_protobuf_compressor gzip(level);
		EXPECT_EQ(gzip.get_level(), level);
		const auto msg = sample_message();
		const std::string out = compress_with(gzip, msg);
		ASSERT_GE(out.size(), 2u);
		EXPECT_EQ(tvx_test::hex(out.substr(0, 2)), "1F 8B") << level;
		EXPECT_EQ(tvx_test::inflate_bytes(out), msg.SerializeAsString()) << level;
	}
}

TEST(protobuf_compression, message_missing_required_fields_is_still_written)
{
	tavrixproto::handshake_v1 incomplete;
	incomplete.set_customer_id("customer");
	ASSERT_FALSE(incomplete.IsInitialized());
	const std::string encoding = incomplete.SerializePartialAsString();

	null_protobuf_compressor plain;
	EXPECT_EQ(compress_with(plain, incomplete), encoding);
	gzip_protobuf_compressor gzip(-1);
	EXPECT_EQ(tvx_test::inflate_bytes(compress_with(gzip, incomplete)), encoding);
}

TEST(protobuf_compression, gzip_level_out_of_range_is_clamped_with_warning)
{
	struct
	{
		int given;
		int used;
	} cases[] = {{12, 9}, {-5, -1}, {10, 9}, {-2, -1}};
	for(const auto &c : cases)
	{
		tvx_test::log_capture logs;
		gzip_protobuf_compressor gzip(c.given);
		EXPECT_EQ(gzip.get_level(), c.used);
		EXPECT_TRUE(
		    logs.contains("Invalid gzip compression level: " + std::to_string(c.given)));
	}
}

TEST(protobuf_compression, empty_message_gives_empty_payload_or_empty_gzip_stream)
{
	tavrixproto::ack_v1 ack;
	null_protobuf_compressor plain;
	EXPECT_TRUE(compress_with(plain, ack).empty());
	gzip_protobuf_compressor gzip(-1);
	const std::string out = compress_with(gzip, ack);
	EXPECT_EQ(tvx_test::hex(out.substr(0, 2)), "1F 8B");
	EXPECT_TRUE(tvx_test::inflate_bytes(out).empty());
}

TEST(protobuf_compression, factory_by_method)
{
	auto none = protobuf_compressor_factory::get(PROTOCOL_COMPRESSION_NONE);
	ASSERT_TRUE(none);
	EXPECT_EQ(none->get_method(), PROTOCOL_COMPRESSION_NONE);
	auto gzip = protobuf_compressor_factory::get(PROTOCOL_COMPRESSION_GZIP);
	ASSERT_TRUE(gzip);
	EXPECT_EQ(gzip->get_method(), PROTOCOL_COMPRESSION_GZIP);
	EXPECT_EQ(std::static_pointer_cast<gzip_protobuf_compressor>(gzip)->get_level(), -1);
	EXPECT_FALSE(protobuf_compressor_factory::get(static_cast<protocol_compression_method>(2)));
	EXPECT_NE(protobuf_compressor_factory::get(PROTOCOL_COMPRESSION_GZIP), gzip);
}

TEST(protobuf_compression, default_follows_the_setting)
{
	c_compression_enabled.set(true);
	EXPECT_EQ(protobuf_compressor_factory::get_default(), PROTOCOL_COMPRESSION_GZIP);
	EXPECT_EQ(protobuf_compressor_factory::get_default_compressor()->get_method(),
	          PROTOCOL_COMPRESSION_GZIP);
	c_compression_enabled.set(false);
	EXPECT_EQ(protobuf_compressor_factory::get_default(), PROTOCOL_COMPRESSION_NONE);
	auto plain = protobuf_compressor_factory::get_default_compressor();
	const auto msg = sample_message();
	EXPECT_EQ(compress_with(*plain, msg), msg.SerializeAsString());
	c_compression_enabled.set(c_compression_enabled.get_default());
}
