// Wire form, reading rules and message handling of the activity audit report.
#include "secure.pb.h"
#include "security_wire.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using security_wire::bytes;
using security_wire::hex;
using security_wire::serialized;

TEST(security_audit_wire, empty_report_is_zero_bytes_and_header_fields_alone_are_written)
{
	secure::Audit audit;
	EXPECT_EQ(serialized(audit), "");
	audit.set_timestamp(1);
	audit.set_hostname("h");
	// Tag 08 is field 1 as a varint, and tag 12 is field 2 as length-delimited data, here one
	// byte, 68 for "h".
	EXPECT_EQ(hex(serialized(audit)), "08 01 12 01 68");
}

TEST(security_audit_wire, addresses_are_fixed32_with_the_first_octet_most_significant)
{
	struct address_case
	{
		uint32_t address;
		const char *wire;
	};
	const address_case cases[] = {
	    {0x0A000001, "0D 01 00 00 0A"}, // 10.0.0.1
	    {0x7F000001, "0D 01 00 00 7F"}, // 127.0.0.1
	};
	for(const auto &c : cases)
	{
		secure::Connection conn;
		conn.set_client_ipv4(c.address);
		EXPECT_EQ(hex(serialized(conn)), c.wire);
	}
}

TEST(security_audit_wire, connection_record_fields_in_number_order)
{
	secure::Connection conn;
	conn.set_client_ipv4(0x0A000001);
	conn.set_client_port(40000);
	conn.set_client_pid(12);
	conn.set_server_ipv4(0x0A000002);
	conn.set_server_port(80);
	conn.set_l4_protocol(6);
	conn.set_status(secure::CONNECTION_STATUS_FAILED);
	conn.set_error_code(111);
	conn.set_timestamp(5);
	conn.set_comm("curl");
	conn.set_tty(34816);
	// Varints carry seven bits per byte, lowest group first: C0 B8 02 is 64 + 56 * 128 + 2 * 16384
	// = 40000. Fields 6, 11, 13 and 14 were not set and leave no bytes.
	EXPECT_EQ(hex(serialized(conn)),
	          "0D 01 00 00 0A 10 C0 B8 02 18 0C 25 02 00 00 0A 28 50 38 06"
	          " 40 03 48 6F 50 05 62 04 63 75 72 6C 78 80 90 02");
}

TEST(security_audit_wire, closed_status_and_no_error_are_not_written_and_read_back_as_defaults)
{
	secure::Connection conn;
	conn.set_server_pid(9);
	conn.set_status(secure::CONNECTION_STATUS_CLOSED);
	conn.set_error_code(0);
	// Only server_pid (field 6) remains. CLOSED is the enum's zero value, so a reader cannot tell
	// an explicit CLOSED from a status that was never set.
	EXPECT_EQ(hex(serialized(conn)), "30 09");
	secure::Connection back;
	ASSERT_TRUE(back.ParseFromString(serialized(conn)));
	EXPECT_EQ(back.status(), secure::CONNECTION_STATUS_CLOSED);
	EXPECT_EQ(back.error_code(), 0u);
}

TEST(security_audit_wire, undeclared_enum_values_are_kept)
{
	struct enum_case
	{
		const char *wire;
		int value;
	};
	// Proto3 enums are open: an unknown number stays in the field itself and is written back
	// unchanged, so code that switches on the status must expect values outside the declared
	// names.
	for(const auto &c : {enum_case{"40 09", 9}, enum_case{"40 07", 7}})
	{
		secure::Connection conn;
		ASSERT_TRUE(conn.ParseFromString(bytes(c.wire)));
		EXPECT_EQ(static_cast<int>(conn.status()), c.value);
		EXPECT_EQ(hex(serialized(conn)), c.wire);
	}
	secure::ExecutedCommand cmd;
	ASSERT_TRUE(cmd.ParseFromString(bytes("60 05")));
	EXPECT_EQ(static_cast<int>(cmd.category()), 5);
	EXPECT_EQ(hex(serialized(cmd)), "60 05");
}

TEST(security_audit_wire, label_entry_with_empty_key_and_value_writes_both)
{
	secure::Connection conn;
	(*conn.mutable_audit_labels())[""] = "";
	// Tag 72 is field 14, followed by four bytes: an empty key (0A 00) and an empty value (12 00).
	// The usual omission of defaults does not apply inside a map entry.
	EXPECT_EQ(hex(serialized(conn)), "72 04 0A 00 12 00");
}

TEST(security_audit_wire, pcomm_takes_a_two_byte_key_and_comes_after_the_labels)
{
	secure::ExecutedCommand cmd;
	cmd.set_pcomm("bash");
	cmd.set_comm("ls");
	cmd.set_username("");
	(*cmd.mutable_audit_labels())["k"] = "v";
	// Field numbers up to 15 fit a one-byte tag. For pcomm, 16 * 8 + 2 = 130 needs two bytes, 82
	// 01. The empty username (field 14) leaves nothing behind.
	EXPECT_EQ(hex(serialized(cmd)), "22 02 6C 73 7A 06 0A 01 6B 12 01 76 82 01 04 62 61 73 68");
}

TEST(security_audit_wire, mismatched_wire_type_goes_to_unknown_fields_and_is_written_last)
{
	// client_ipv4 sent as a varint, then tty (15)
	secure::Connection conn;
	// client_ipv4 is a fixed32, whose tag would be 0D. Tag 08 has the same number but another wire
	// type, so the parser does not convert the value.
	ASSERT_TRUE(conn.ParseFromString(bytes("08 05 78 01")));
	EXPECT_EQ(conn.client_ipv4(), 0u);
	EXPECT_EQ(conn.tty(), 1u);
	EXPECT_EQ(hex(serialized(conn)), "78 01 08 05");
}

TEST(security_audit_wire, malformed_input_fails_the_parse)
{
	// In the third input the record's own length of 3 is correct, but the fixed32 inside has two
	// of its four bytes. The varint case fails because its tenth byte still asks for another.
	const char *inputs[] = {
	    "12 05 68",                         // length past the end
	    "08 FF FF FF FF FF FF FF FF FF FF", // over-long varint
	    "1A 03 0D 01 00",                   // truncated fixed32 inside a record
	    "0D 01 00",                         // truncated fixed32
	};
	for(const char *input : inputs)
	{
		secure::Audit audit;
		EXPECT_FALSE(audit.ParseFromString(bytes(input))) << input;
	}
}

TEST(security_audit_messages, merge_keeps_target_values_for_source_defaults_and_appends_records)
{
	secure::Connection target;
	target.set_comm("nginx");
	secure::Connection source;
	source.set_server_port(80);
	target.MergeFrom(source);
	// The source's empty comm counts as unset, so a merge cannot reset a scalar to its default.
	EXPECT_EQ(target.comm(), "nginx");
	EXPECT_EQ(target.server_port(), 80u);

	secure::Audit a;
	a.set_timestamp(10);
	a.add_connections()->set_comm("a");
	a.add_file_accesses()->set_file_name("x");
	secure::Audit b;
	b.add_connections()->set_comm("b");
	b.add_executed_commands()->set_comm("ls");
	b.add_k8s_audits()->set_blob("{}");
	b.add_file_accesses()->set_file_name("y");
	a.MergeFrom(b);
	EXPECT_EQ(a.timestamp(), 10u);
	ASSERT_EQ(a.connections_size(), 2);
	// Records of b follow those of a, so b's first connection lands at index 1.
	EXPECT_EQ(a.connections(1).comm(), "b");
	EXPECT_EQ(a.executed_commands_size(), 1);
	EXPECT_EQ(a.k8s_audits_size(), 1);
	ASSERT_EQ(a.file_accesses_size(), 2);
	EXPECT_EQ(a.file_accesses(1).file_name(), "y");
}

TEST(security_audit_messages, cleared_report_hands_out_records_without_leftovers)
{
	secure::Audit audit;
	secure::Connection *client_side = audit.add_connections();
	client_side->set_client_pid(42);
	(*client_side->mutable_audit_labels())["a"] = "b";
	// Clear may keep the old record allocated for reuse, so the next add_connections can return
	// the same object. Its scalars and labels must therefore be reset, and client_side must not be
	// used after this point.
	audit.Clear();
	EXPECT_EQ(audit.connections_size(), 0);

	secure::Connection *server_side = audit.add_connections();
	EXPECT_EQ(server_side->client_pid(), 0u);
	EXPECT_TRUE(server_side->audit_labels().empty());
}

TEST(security_audit_messages, swap_exchanges_every_field)
{
	secure::Audit a;
	a.set_hostname("a");
	a.add_connections()->set_tty(1);
	secure::Audit b;
	b.set_timestamp(3);
	// Unlike a merge, a swap also carries over empty fields: a ends up without connections because
	// b had none.
	a.Swap(&b);
	EXPECT_EQ(a.timestamp(), 3u);
	EXPECT_EQ(a.connections_size(), 0);
	EXPECT_EQ(b.hostname(), "a");
	EXPECT_EQ(b.connections_size(), 1);
}

} // namespace
