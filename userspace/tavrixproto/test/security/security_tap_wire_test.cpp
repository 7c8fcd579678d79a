// Wire form, reading rules and message handling of the audit tap's batch.
#include "security_wire.h"
#include "tap.pb.h"

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

using security_wire::bytes;
using security_wire::hex;
using security_wire::serialized;

constexpr uint32_t c_10_0_0_1 = 0x0A000001;

TEST(security_tap_wire, empty_batch_is_zero_bytes_and_an_empty_present_sub_message_is_written)
{
	tap::AuditLog batch;
	EXPECT_EQ(serialized(batch), "");
	batch.mutable_filesaudit();
	// Presence of a sub-message is tracked apart from its content, so an audit without any entries
	// can still be told from an absent one after reading.
	EXPECT_EQ(hex(serialized(batch)), "4A 00");
}

TEST(security_tap_wire, connection_addresses_are_fixed32_with_the_first_octet_most_significant)
{
	tap::Connection conn;
	conn.set_clientipv4(c_10_0_0_1);
	conn.set_clientpid(0); // not a local process: not written
	EXPECT_EQ(hex(serialized(conn)), "0D 01 00 00 0A");

	conn.set_serveripv4(0x7F000001);
	conn.set_serverport(443);
	conn.set_status(tap::FAILED);
	conn.set_errorcode(111);
	// After the two fixed32 addresses come varints: 28 BB 03 is port 443, 38 03 is the status as
	// its enum number and 40 6F is error code 111. The client pid of 0 is still missing between
	// them.
	EXPECT_EQ(hex(serialized(conn)), "0D 01 00 00 0A 25 01 00 00 7F 28 BB 03 38 03 40 6F");
}

TEST(security_tap_wire, totals_carry_their_counters_as_sub_messages)
{
	tap::Connection conn;
	conn.mutable_requestcounts()->set_total(3);
	conn.mutable_requestcounts()->set_in(1);
	conn.mutable_requestcounts()->set_out(2);
	// The 64-bit literal matters, as the shift would not fit a 32-bit int. 2^32 takes a five-byte
	// varint, 80 80 80 80 10, in which the last group adds 16 * 2^28.
	conn.mutable_bytecounts()->set_total(1ULL << 32);
	conn.set_errorcount(1);
	EXPECT_EQ(hex(serialized(conn)), "52 06 08 03 10 01 18 02 5A 06 08 80 80 80 80 10 60 01");
}

TEST(security_tap_wire, unknown_status_is_kept_and_written_back)
{
	tap::Connection conn;
	// Enums are open in this schema: a number without a name is stored in the field itself instead
	// of being refused. Code that switches on the status must therefore expect values that IsValid
	// rejects.
	ASSERT_TRUE(conn.ParseFromString(bytes("38 07")));
	EXPECT_EQ(static_cast<int>(conn.status()), 7);
	EXPECT_FALSE(tap::ConnectionStatus_IsValid(conn.status()));
	EXPECT_EQ(hex(serialized(conn)), "38 07");
}

TEST(security_tap_wire,
     label_with_empty_value_writes_both_records_and_a_repeated_key_keeps_the_last)
{
	tap::NewProcess process;
	(*process.mutable_event_labels())["k"] = "";
	EXPECT_EQ(hex(serialized(process)), "52 05 0A 01 6B 12 00");

	tap::NewProcess back;
	// Both records name the key "k", and the second replaces the value "a" with "b" rather than
	// adding an entry.
	ASSERT_TRUE(back.ParseFromString(bytes("52 06 0A 01 6B 12 01 61 52 06 0A 01 6B 12 01 62")));
	ASSERT_EQ(back.event_labels().size(), 1u);
	EXPECT_EQ(back.event_labels().at("k"), "b");
}

TEST(security_tap_wire, parent_chain_reads_within_the_nesting_limit_only)
{
	struct depth_case
	{
		int parents;
		bool parses;
	};
	// Every parent is one more nested message, and protobuf by default stops reading at 100
	// levels. A chain of 50 fits and one of 150 does not. Writing has no such limit, so a sender
	// can produce bytes that the reader refuses.
	for(const depth_case c : {depth_case{50, true}, depth_case{150, false}})
	{
		tap::NewProcess process;
		tap::NewProcess *cur = &process;
		for(int i = 0; i < c.parents; ++i)
		{
			cur->set_pid(i + 1);
			// Moving on through the mutable accessor also creates the next level, so the chain
			// ends in a parent that is present but empty.
			cur = cur->mutable_parent();
		}
		std::string wire;
		ASSERT_TRUE(process.SerializeToString(&wire)) << c.parents;
		tap::NewProcess back;
		security_wire::log_capture quiet;
		EXPECT_EQ(back.ParseFromString(wire), c.parses) << c.parents;
	}
}

TEST(security_tap_wire, repeated_records_of_singular_fields_merge_or_keep_the_last)
{
	// timestamp 1 then 2; filesAudit {skipped 4} then filesAudit {fileAccess {pid 9}}
	tap::AuditLog batch;
	// A repeated scalar record keeps the last value, here timestamp 2, but a repeated sub-message
	// record is merged into the first one. That is why the skipped count from one filesAudit and
	// the file access from the other both survive.
	ASSERT_TRUE(batch.ParseFromString(bytes("18 01 18 02 4A 02 08 04 4A 04 12 02 10 09")));
	EXPECT_EQ(batch.timestamp(), 2u);
	EXPECT_EQ(batch.filesaudit().skipped(), 4u);
	ASSERT_EQ(batch.filesaudit().fileaccess_size(), 1);
	EXPECT_EQ(batch.filesaudit().fileaccess(0).pid(), 9u);
}

TEST(security_tap_messages, sizing_caches_the_size_of_every_visited_sub_message)
{
	tap::AuditLog batch;
	tap::FileAccess *open = batch.mutable_filesaudit()->add_fileaccess();
	open->set_path("/etc/hosts");
	open->set_write(true);
	// Cached sizes are filled in by this call and hold until a field changes, so it must come
	// before the reads below. The file access needs 12 bytes for the path and 2 for the flag, 14
	// in all; each enclosing message adds a tag and a length, giving 16 and then 18.
	const size_t total = batch.ByteSizeLong();
	EXPECT_EQ(static_cast<size_t>(batch.GetCachedSize()), total);
	EXPECT_EQ(batch.filesaudit().GetCachedSize(), 16);
	EXPECT_EQ(open->GetCachedSize(), 14);
	EXPECT_EQ(total, 18u);
}

TEST(security_tap_messages, default_instance_parent_is_unset_and_reads_as_itself)
{
	const tap::NewProcess &def = tap::NewProcess::default_instance();
	EXPECT_FALSE(def.has_parent());
	// An unset sub-message reads as the default instance of its type, and the parent has the same
	// type as its holder. A walk up the chain must stop on has_parent(), because parent() leads
	// back to this same object without end.
	EXPECT_EQ(&def.parent(), &def);
	EXPECT_EQ(tap::AuditLog::default_instance().filesaudit().fileaccess_size(), 0);
}

TEST(security_tap_messages, clear_empties_the_batch_and_reused_elements_start_at_defaults)
{
	tap::AuditLog batch;
	batch.set_hostname("h");
	tap::NewProcess *first = nullptr;
	for(int i = 0; i < 3; ++i)
	{
		tap::NewProcess *p = batch.add_newprocessevents();
		// The first element's address is remembered so that its reuse after Clear can be checked.
		// Each element gets a scalar, a list, a map and a parent, one of each kind that could
		// leave something behind.
		first = first ? first : p;
		p->set_pid(100 + i);
		p->add_commandline("-x");
		(*p->mutable_event_labels())["a"] = "b";
		p->mutable_parent()->set_pid(1);
	}
	batch.mutable_connectionaudit()->set_connectioncounttotal(2);
	batch.mutable_filesaudit();
	batch.Clear();
	EXPECT_EQ(serialized(batch), "");
	EXPECT_FALSE(batch.has_connectionaudit());
	EXPECT_FALSE(batch.has_filesaudit());

	tap::NewProcess *again = batch.add_newprocessevents();
	EXPECT_EQ(again, first) << "cleared elements are handed out again";
	EXPECT_EQ(again->ByteSizeLong(), 0u);
	EXPECT_FALSE(again->has_parent());
	EXPECT_TRUE(again->event_labels().empty());
}

TEST(security_tap_messages, merge_keeps_set_scalars_and_appends_lists)
{
	tap::Connection target;
	target.set_clientport(443);
	tap::Connection source;
	source.set_serverport(80);
	target.MergeFrom(source);
	EXPECT_EQ(target.clientport(), 443u);
	EXPECT_EQ(target.serverport(), 80u);

	tap::NewProcess one;
	one.add_commandline("a");
	one.mutable_parent()->set_pid(7);
	tap::NewProcess two;
	two.add_commandline("b");
	two.add_commandline("c");
	two.mutable_parent()->set_name("init");
	// Sub-messages merge field by field: the parent keeps pid 7, because the other parent's pid is
	// unset, and gains the name. The command line grows to "a", "b", "c".
	one.MergeFrom(two);
	ASSERT_EQ(one.commandline_size(), 3);
	EXPECT_EQ(one.commandline(2), "c");
	EXPECT_EQ(one.parent().pid(), 7u);
	EXPECT_EQ(one.parent().name(), "init");
}

TEST(security_tap_messages, copy_is_deep_and_copy_onto_itself_changes_nothing)
{
	tap::NewProcess process;
	process.set_name("sh");
	process.mutable_parent()->mutable_parent()->set_name("init");
	tap::NewProcess copy(process);
	// The change is made two levels down in the original, where a copy that shared its parents
	// would show it.
	process.mutable_parent()->mutable_parent()->set_name("changed");
	EXPECT_EQ(copy.parent().parent().name(), "init");

	const std::string before = serialized(copy);
	// Copying clears the target first, so without the check for the same object the message would
	// wipe its own source.
	copy.CopyFrom(copy);
	EXPECT_EQ(serialized(copy), before);
}

TEST(security_tap_messages, unknown_fields_of_a_batch_are_written_back_after_the_known_ones)
{
	// field 3 (timestamp 5), field 20 varint 1, field 1 (hostName "h")
	tap::AuditLog batch;
	ASSERT_TRUE(batch.ParseFromString(bytes("18 05 A0 01 01 0A 01 68")));
	EXPECT_EQ(batch.hostname(), "h");
	// Tag A0 01 is field 20 as a two-byte varint (20 * 8 = 160). The host name came last in the
	// input but is written first, and the unknown record moves to the end.
	EXPECT_EQ(hex(serialized(batch)), "0A 01 68 18 05 A0 01 01");
}

TEST(security_tap_messages, json_and_text_forms_print_through_the_descriptor)
{
	tap::AuditLog batch;
	batch.set_hostname("h");
	batch.set_timestamp(5);
	(*batch.add_newprocessevents()->mutable_event_labels())["a"] = "b";
	std::string json;
	ASSERT_TRUE(google::protobuf::util::MessageToJsonString(batch, &json).ok());
	// JSON turns event_labels into eventLabels and writes the 64-bit timestamp as a quoted string,
	// as the protobuf mapping requires. The text form below keeps the schema's spelling and a bare
	// number.
	EXPECT_EQ(
	    json,
	    R"({"hostName":"h","timestamp":"5","newProcessEvents":[{"eventLabels":{"a":"b"}}]})");
	EXPECT_EQ(
	    batch.ShortDebugString(),
	    R"(hostName: "h" timestamp: 5 newProcessEvents { event_labels { key: "a" value: "b" } })");
}

} // namespace
