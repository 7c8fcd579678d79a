// Masked text and JSON forms of collector messages.

#include "transmit/message_printing.h"

#include "tap.pb.h"
#include "tavrix.pb.h"

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <string>

namespace
{
using message_printing::audience;

// Checks which fields are masked when collector messages are turned into text or JSON, depending
// on whether a file or a log will hold them. The builders fill in known secrets, and the expected
// output is made by masking a copy by hand and printing it with protobuf's own printers. Comparing
// whole outputs also catches a field that was masked or dropped by mistake.
tavrixproto::ssh_open_channel ssh_request()
{
	tavrixproto::ssh_open_channel msg;
	msg.set_timestamp_ns(1);
	msg.set_machine_id("m");
	msg.set_customer_id("the-customer-key");
	msg.set_token("t");
	msg.set_user("root");
	msg.set_password("the-password");
	msg.set_key("the-private-key");
	msg.set_passphrase("the-passphrase");
	return msg;
}

// Two variables in one environment let a test see that each entry of the repeated field is masked,
// not just the first.
tap::AuditLog audit_with_environment()
{
	tap::AuditLog msg;
	msg.set_hostname("host");
	auto *env = msg.add_environmentvariables();
	env->set_hash("h");
	env->add_variables("HOME=/root");
	env->add_variables("API_TOKEN=abc");
	msg.add_newprocessevents()->set_name("sh");
	return msg;
}

TEST(message_printing, the_customer_key_and_secrets_are_masked_for_every_audience)
{
	const tavrixproto::ssh_open_channel msg = ssh_request();
	tavrixproto::ssh_open_channel expected = msg;
	expected.set_customer_id("<redacted>");
	expected.set_password("<redacted>");
	expected.set_key("<redacted>");
	expected.set_passphrase("<redacted>");
	for(audience who : {audience::file, audience::log})
	{
		EXPECT_EQ(expected.DebugString(), message_printing::text(msg, who));
		std::string json;
		ASSERT_TRUE(message_printing::json(msg, who, json));
		std::string expected_json;
		// The expected JSON comes from the same standard printer, so its escaping of the angle
		// brackets matches.
		ASSERT_TRUE(
		    google::protobuf::util::MessageToJsonString(expected, &expected_json).ok());
		EXPECT_EQ(expected_json, json);
	}
	// The caller's message is untouched.
	EXPECT_EQ("the-password", msg.password());
	EXPECT_EQ("the-customer-key", msg.customer_id());
}

TEST(message_printing, process_environments_are_masked_in_logs_only)
{
	const tap::AuditLog msg = audit_with_environment();
	tap::AuditLog masked = msg;
	masked.mutable_environmentvariables(0)->set_variables(0, "<redacted>");
	masked.mutable_environmentvariables(0)->set_variables(1, "<redacted>");
	EXPECT_EQ(masked.DebugString(), message_printing::text(msg, audience::log));
	// The file form equals the unmasked debug text, so environments do reach files.
	EXPECT_EQ(msg.DebugString(), message_printing::text(msg, audience::file));
}

TEST(message_printing, environments_inside_a_sample_are_masked_and_plain_messages_print_unchanged)
{
	tavrixproto::metrics sample;
	sample.set_timestamp_ns(5);
	sample.set_machine_id("m");
	auto *env = sample.add_environments();
	env->add_variables("PATH=/bin");
	const std::string log_text = message_printing::text(sample, audience::log);
	// The customer key was never set, so masking must not create the field; otherwise a made-up
	// key line would be printed.
	EXPECT_EQ(std::string::npos, log_text.find("customer_id"));
	EXPECT_EQ(std::string::npos, log_text.find("PATH=/bin"));
	EXPECT_NE(std::string::npos, log_text.find("variables: \"<redacted>\""));

	tavrixproto::dirty_shutdown_report plain;
	plain.set_timestamp_ns(1);
	plain.set_machine_id("m");
	plain.set_log("text");
	EXPECT_EQ(plain.DebugString(), message_printing::text(plain, audience::log));
}
} // namespace
