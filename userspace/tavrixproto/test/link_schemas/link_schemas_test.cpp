// Wire forms of the handshake, common and error messages that the collector
// relies on: golden bytes, required fields and proto2 unknown-value rules.

#include "aggregation_context.pb.h"
#include "common.pb.h"
#include "handshake.pb.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string bytes(std::initializer_list<int> values)
{
	std::string out;
	for(int v : values)
	{
		out.push_back(static_cast<char>(v));
	}
	return out;
}

bool contains(const std::string &haystack, const std::string &needle)
{
	return haystack.find(needle) != std::string::npos;
}
} // namespace

TEST(handshake_schema, protocol_init_versions_are_one_tag_per_value)
{
	tavrixproto::protocol_init init;
	init.set_timestamp_ns(1);
	init.set_machine_id("m");
	init.add_supported_protocol_versions(5);
	EXPECT_EQ(init.SerializeAsString(), bytes({0x08, 0x01, 0x12, 0x01, 'm', 0x20, 0x05}));
}

TEST(handshake_schema, handshake_v1_lists_encode_as_the_collector_expects)
{
	tavrixproto::handshake_v1 hs;
	hs.set_timestamp_ns(1);
	hs.set_machine_id("m");
	hs.add_supported_compressions(tavrixproto::COMPRESSION_GZIP);
	hs.add_supported_compressions(tavrixproto::COMPRESSION_NONE);
	hs.add_supported_agg_intervals(1);
	hs.add_supported_agg_intervals(10);
	const std::string wire = hs.SerializeAsString();
	EXPECT_TRUE(contains(wire, bytes({0x20, 0x02, 0x20, 0x01})));
	// Field 5 is the file's only packed field.
	EXPECT_TRUE(contains(wire, bytes({0x2A, 0x02, 0x01, 0x0A})));
}

TEST(handshake_schema, response_without_agg_interval_is_incomplete)
{
	tavrixproto::handshake_v1_response resp;
	resp.set_timestamp_ns(1);
	resp.set_machine_id("m");
	resp.set_last_acked_gen_num(0);
	resp.set_last_acked_seq_num(0);
	resp.set_compression(tavrixproto::COMPRESSION_GZIP);
	EXPECT_FALSE(resp.IsInitialized());
	std::vector<std::string> missing;
	resp.FindInitializationErrors(&missing);
	EXPECT_EQ(missing, std::vector<std::string>{"agg_interval"});
	EXPECT_FALSE(resp.ParseFromString(resp.SerializePartialAsString()));
	resp.set_agg_interval(10);
	EXPECT_TRUE(resp.IsInitialized());
}

TEST(handshake_schema, absent_optional_enum_reads_first_value)
{
	tavrixproto::handshake_v1_response resp;
	EXPECT_EQ(resp.raw_prometheus(), tavrixproto::PROMREAP_NO_SUPPORT);
	EXPECT_EQ(tavrixproto::raw_prometheus_support_Name(resp.raw_prometheus()),
	          "PROMREAP_NO_SUPPORT");
}

TEST(handshake_schema, unknown_compression_value_goes_to_unknown_fields)
{
	// Field 6 (compression) carrying 7.
	tavrixproto::handshake_v1_response resp;
	ASSERT_TRUE(resp.ParsePartialFromString(bytes({0x30, 0x07})));
	EXPECT_FALSE(resp.has_compression());
	EXPECT_EQ(resp.compression(), tavrixproto::COMPRESSION_NONE);
	EXPECT_EQ(resp.SerializePartialAsString(), bytes({0x30, 0x07}));
}

TEST(handshake_schema, incomplete_aggregation_context_fails_the_reply)
{
	tavrixproto::handshake_v1_response resp;
	resp.set_timestamp_ns(1);
	resp.set_machine_id("m");
	resp.set_last_acked_gen_num(0);
	resp.set_last_acked_seq_num(0);
	resp.set_compression(tavrixproto::COMPRESSION_GZIP);
	resp.set_agg_interval(1);
	resp.mutable_agg_context()->set_timestamp_ns(1);
	EXPECT_FALSE(resp.IsInitialized());
	resp.mutable_agg_context()->set_machine_id("m");
	EXPECT_TRUE(resp.IsInitialized());
}

TEST(aggregation_context_schema, weight_alone_is_one_fixed64_field)
{
	tavrixproto::metrics_limits limits;
	limits.set_prom_metrics_weight(1.0);
	const std::string wire = limits.SerializeAsString();
	ASSERT_EQ(wire.size(), 1u + 8u + 1u); // two-byte tag for number 31
	EXPECT_EQ(static_cast<uint8_t>(wire[0]),
	          0xF9); // (31 << 3) | 1, low seven bits with continuation
	EXPECT_EQ(static_cast<uint8_t>(wire[1]), 0x01);
}

TEST(aggregation_context_schema, unknown_numbers_survive_a_round_trip)
{
	tavrixproto::aggregation_context ctx;
	ctx.set_timestamp_ns(1);
	ctx.set_machine_id("m");
	const std::string wire =
	    ctx.SerializeAsString() + bytes({0xA0, 0x06, 0x2A}); // field 100 = 42
	tavrixproto::aggregation_context parsed;
	ASSERT_TRUE(parsed.ParseFromString(wire));
	EXPECT_EQ(parsed.SerializeAsString(), wire);
}

TEST(common_schema, aggregation_without_sum_is_incomplete)
{
	tavrixproto::aggregations_double agg;
	agg.set_weight(1);
	agg.set_max(2);
	agg.set_min(0);
	EXPECT_FALSE(agg.IsInitialized());
	tavrixproto::app_metric_bucket bucket;
	bucket.set_label("b");
	*bucket.mutable_aggr_count() = agg;
	EXPECT_FALSE(bucket.IsInitialized());
	agg.set_sum(3);
	EXPECT_TRUE(agg.IsInitialized());
}

TEST(common_schema, percentile_lists_are_packed_and_read_either_way)
{
	tavrixproto::counter_percentile_data data;
	data.add_means(1);
	data.add_means(2);
	EXPECT_EQ(data.SerializeAsString(), bytes({0x2A, 0x02, 0x01, 0x02}));
	tavrixproto::counter_percentile_data unpacked;
	ASSERT_TRUE(unpacked.ParseFromString(bytes({0x28, 0x01, 0x28, 0x02})));
	EXPECT_EQ(unpacked.means_size(), 2);
}

TEST(common_schema, feature_status_writes_mode_before_variant)
{
	tavrixproto::feature_status status;
	status.set_variant(tavrixproto::variant_bantam);
	status.set_mode(tavrixproto::bantam);
	EXPECT_EQ(status.SerializeAsString(), bytes({0x08, 0x06, 0xC0, 0x01, 0x02}));
}

TEST(common_schema, mode_outside_range_is_not_stored)
{
	tavrixproto::feature_status status;
	ASSERT_TRUE(status.ParseFromString(bytes({0x08, 0x0C})));
	EXPECT_FALSE(status.has_mode());
}

TEST(error_message_schema, type_without_description_is_two_bytes)
{
	tavrixproto::error_message msg;
	msg.set_type(tavrixproto::ERR_DUPLICATE_AGENT);
	EXPECT_EQ(msg.SerializeAsString(), bytes({0x08, 0x03}));
}

TEST(error_message_schema, unknown_type_reads_default_and_is_written_back)
{
	tavrixproto::error_message msg;
	ASSERT_TRUE(msg.ParseFromString(bytes({0x08, 0x09})));
	EXPECT_FALSE(msg.has_type());
	EXPECT_EQ(msg.type(), tavrixproto::ERR_CONN_LIMIT);
	EXPECT_EQ(msg.SerializeAsString(), bytes({0x08, 0x09}));
}

TEST(message_type_schema, codes_are_one_to_forty_six_without_five)
{
	for(int code = 0; code <= 47; ++code)
	{
		EXPECT_EQ(tavrixproto::message_type_IsValid(code),
		          code >= 1 && code <= 46 && code != 5)
		    << code;
	}
	const auto *desc = tavrixproto::message_type_descriptor();
	ASSERT_EQ(desc->value_count(), 45);
	// Declared 1, 2, 4, 3, then rising.
	EXPECT_EQ(desc->value(2)->number(), 4);
	EXPECT_EQ(desc->value(3)->number(), 3);
	EXPECT_EQ(tavrixproto::message_type_Name(tavrixproto::PROTOCOL_HANDSHAKE_V1_RESP),
	          "PROTOCOL_HANDSHAKE_V1_RESP");
	EXPECT_EQ(tavrixproto::PROTOCOL_HANDSHAKE_V1_RESP, 27);
}
