/*
 * Pins the wire format and parse behaviour of the agent_promreap messages. Most tests set fields
 * through the generated setters and compare the serialized bytes with a hex string, while others
 * feed hand-written hex to the parser and check what it accepts, keeps or rejects. Samples that
 * must survive both directions go through round_trip. Each test builds its own messages, so the
 * tests share no state, and the last one checks the registered schema instead of bytes.
 */
#include "agent-prom.pb.h"
#include "proto_wire_hex.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using tvx_test::from_hex;
using tvx_test::to_hex;

namespace
{
agent_promreap::Sample round_trip(const agent_promreap::Sample &in)
{
	agent_promreap::Sample out;
	// A failed parse is recorded but does not stop the test, so the caller still gets a message to
	// compare.
	EXPECT_TRUE(out.ParseFromString(in.SerializeAsString()));
	return out;
}
} // namespace

TEST(scrape_messages, nan_value_survives)
{
	agent_promreap::Sample s;
	s.set_value(std::numeric_limits<double>::quiet_NaN());
	EXPECT_FALSE(s.SerializeAsString().empty());
	// NaN compares unequal even to itself, so the check needs isnan rather than EXPECT_EQ.
	EXPECT_TRUE(std::isnan(round_trip(s).value()));
}

// The 3.21 generator compares the bits of a double with zero, so -0.0 is
// written and keeps its sign; only +0.0 is left out.
TEST(scrape_messages, negative_zero_keeps_its_sign_zero_is_not_written)
{
	agent_promreap::Sample s;
	s.set_value(-0.0);
	// Tag 0x11 is field 2 with wire type 1 (2 * 8 + 1). The eight bytes are little-endian, so the
	// sign bit shows up as 80 in the last one.
	EXPECT_EQ("11 00 00 00 00 00 00 00 80", to_hex(s.SerializeAsString()));
	const agent_promreap::Sample back = round_trip(s);
	EXPECT_EQ(0.0, back.value());
	EXPECT_TRUE(std::signbit(back.value()));
	s.set_value(0.0);
	EXPECT_EQ("", to_hex(s.SerializeAsString()));
}

TEST(scrape_messages, legacy_type_two_is_kept_but_not_valid)
{
	agent_promreap::Sample s;
	s.set_legacy_metric_type(static_cast<agent_promreap::Sample_LegacyMetricType>(2));
	EXPECT_EQ(2, round_trip(s).legacy_metric_type());
	EXPECT_FALSE(agent_promreap::Sample_LegacyMetricType_IsValid(2));
	for(int valid : {0, 1, 3, 4})
	{
		EXPECT_TRUE(agent_promreap::Sample_LegacyMetricType_IsValid(valid)) << valid;
	}
	EXPECT_TRUE(agent_promreap::Sample_RawMetricType_IsValid(5));
	EXPECT_FALSE(agent_promreap::Sample_RawMetricType_IsValid(6));
}

TEST(scrape_messages, negative_enum_is_a_ten_byte_varint)
{
	agent_promreap::Config c;
	c.set_scrape_interval_sec(-1);
	// -1 is written as a 64-bit two's complement number: nine FF bytes carry 63 bits and the final
	// 01 carries the last.
	EXPECT_EQ("08 FF FF FF FF FF FF FF FF FF 01", to_hex(c.SerializeAsString()));
}

TEST(scrape_messages, oneof_members)
{
	agent_promreap::AuthCreds empty;
	EXPECT_EQ("", to_hex(empty.SerializeAsString()));

	agent_promreap::AuthCreds token;
	token.set_auth_token_path("");
	// A oneof member tracks presence, so an empty string that was set is still written, as a tag
	// and length 0.
	EXPECT_EQ("12 00", to_hex(token.SerializeAsString()));

	// Field 1 (user "u"), then field 3 (certificate "c"): the last member wins.
	agent_promreap::AuthCreds parsed;
	ASSERT_TRUE(parsed.ParseFromString(from_hex("0A 03 0A 01 75 1A 03 0A 01 63")));
	EXPECT_EQ(agent_promreap::AuthCreds::kAuthCert, parsed.auth_creds_case());
	EXPECT_FALSE(parsed.has_auth_user_passwd());
	EXPECT_EQ("c", parsed.auth_cert().auth_cert_path());
}

TEST(scrape_messages, empty_sub_message_is_written)
{
	agent_promreap::ScrapeConfig sc;
	sc.mutable_target();
	EXPECT_EQ("12 00", to_hex(sc.SerializeAsString()));
}

TEST(scrape_messages, cmap_entry_written_in_full)
{
	agent_promreap::ScrapeResult r;
	(*r.mutable_cmap())[0] = 0.0;
	// The length 0B is 11: two bytes for the key, one tag byte and eight bytes for the double. Map
	// entries write both halves even when they are zero.
	EXPECT_EQ("42 0B 08 00 11 00 00 00 00 00 00 00 00", to_hex(r.SerializeAsString()));
}

TEST(scrape_messages, fields_in_number_order)
{
	agent_promreap::ScrapeResult r;
	r.set_job_name("j");
	r.add_meta_samples()->set_metric_name("m");
	r.set_refresh_cache(true);
	// The setters ran in the order 7, 6, 9, yet the tags 32, 3A and 48 come out as fields 6, 7 and
	// 9.
	EXPECT_EQ("32 03 0A 01 6D 3A 01 6A 48 01", to_hex(r.SerializeAsString()));
}

TEST(scrape_messages, bad_utf8_label_fails_the_whole_result)
{
	// Label name 0xFF.
	agent_promreap::Label label;
	EXPECT_FALSE(label.ParseFromString(from_hex("0A 01 FF")));
	agent_promreap::ScrapeResult r;
	EXPECT_FALSE(r.ParseFromString(from_hex("22 03 0A 01 FF")));
	agent_promreap::ScrapeResult in_sample;
	// The bad label sits two levels down here, and the failure still reaches the outermost parse.
	EXPECT_FALSE(in_sample.ParseFromString(from_hex("2A 05 2A 03 0A 01 FF")));
}

TEST(scrape_messages, truncated_record_fails)
{
	agent_promreap::ScrapeResult r;
	// The record announces five bytes but only two follow.
	EXPECT_FALSE(r.ParseFromString(from_hex("2A 05 0A 01")));
}

TEST(scrape_messages, default_config_is_empty)
{
	agent_promreap::Config c;
	EXPECT_EQ(0u, c.ByteSizeLong());
	EXPECT_EQ("", c.SerializeAsString());
}

TEST(scrape_messages, unknown_fields_are_kept)
{
	agent_promreap::Label label;
	ASSERT_TRUE(label.ParseFromString(from_hex("0A 01 61 78 05")));
	EXPECT_EQ("a", label.name());
	EXPECT_EQ("0A 01 61 78 05", to_hex(label.SerializeAsString()));
}

// Descriptor indexes follow declaration order from 0, not field numbers: job_name has index 3
// although its tag 3A means number 7.
TEST(scrape_messages, service_and_descriptor)
{
	const google::protobuf::FileDescriptor *file =
	    agent_promreap::ScrapeResult::descriptor()->file();
	EXPECT_EQ("agent-prom.proto", file->name());
	EXPECT_EQ(0, file->dependency_count());
	EXPECT_EQ(11, file->message_type_count());
	ASSERT_EQ(1, file->service_count());
	const google::protobuf::ServiceDescriptor *service = file->service(0);
	EXPECT_EQ("agent_promreap.ScrapeService", service->full_name());
	ASSERT_EQ(2, service->method_count());
	EXPECT_EQ("ApplyConfig", service->method(0)->name());
	EXPECT_FALSE(service->method(0)->server_streaming());
	EXPECT_EQ("GetData", service->method(1)->name());
	EXPECT_TRUE(service->method(1)->server_streaming());
	EXPECT_EQ("Empty", service->method(1)->input_type()->name());
	// job_name is declared fourth.
	EXPECT_EQ("job_name", agent_promreap::ScrapeResult::descriptor()->field(3)->name());
}
