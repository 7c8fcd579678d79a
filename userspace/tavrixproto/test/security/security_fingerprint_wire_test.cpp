// Wire form, reading rules and message handling of the process fingerprint.
#include "profiling.pb.h"
#include "security_wire.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using secure::profiling::container_fingerprint;
using secure::profiling::fingerprint;
using secure::profiling::program_fingerprint;
using secure::profiling::sub_category;
using security_wire::bytes;
using security_wire::hex;
using security_wire::serialized;
using security_wire::serialized_deterministic;

// An empty repeated element has no content but still costs a tag and a length, because the number
// of elements would otherwise be lost on the way. Tag 22 is field 4 with wire type 2 (4 * 8 + 2 =
// 0x22), and 00 is its length, so reading the two bytes back gives one program.
TEST(security_fingerprint_wire, default_report_is_zero_bytes_and_empty_elements_are_still_written)
{
	fingerprint fp;
	EXPECT_EQ(serialized(fp), "");
	fp.add_progs();
	EXPECT_EQ(hex(serialized(fp)), "22 00");
	fingerprint back;
	ASSERT_TRUE(back.ParseFromString(serialized(fp)));
	EXPECT_EQ(back.progs_size(), 1);
}

TEST(security_fingerprint_wire, sub_category_golden_bytes_and_defaults_not_written)
{
	sub_category sub;
	sub.set_name("r");
	sub.add_d("/tmp");
	sub.set_full(true);
	// Three records in field order: 0A 01 72 is the name "r", 12 04 followed by four bytes is
	// "/tmp", and 18 01 is the flag. Setting the flag back to false removes the last two bytes, so
	// a reader cannot tell false from a flag that was not set.
	EXPECT_EQ(hex(serialized(sub)), "0A 01 72 12 04 2F 74 6D 70 18 01");
	sub.set_full(false);
	EXPECT_EQ(hex(serialized(sub)), "0A 01 72 12 04 2F 74 6D 70");

	program_fingerprint prog;
	prog.set_user_id(0);
	prog.set_container_id("");
	prog.set_comm("sh");
	auto *cat = prog.add_cats();
	cat->set_name("files");
	cat->add_regular_subcats()->add_subcats()->set_name("r");
	// User id 0 and the empty container id leave no trace. The category is field 6 with 14 bytes:
	// 7 for the name "files" and 7 for 1A 05 0A 03 0A 01 72, in which each wrapper adds a tag and
	// a length around the innermost name "r".
	EXPECT_EQ(hex(serialized(prog)),
	          "0A 02 73 68 32 0E 0A 05 66 69 6C 65 73 1A 05 0A 03 0A 01 72");
}

TEST(security_fingerprint_wire, container_label_golden_bytes)
{
	container_fingerprint c;
	(*c.mutable_labels())["a"] = "b";
	// A map entry travels as a small message with the key in field 1 and the value in field 2.
	// Unlike a plain string field, an empty value inside an entry is still written, as 12 00,
	// which is why the second form is just one byte shorter.
	EXPECT_EQ(hex(serialized(c)), "2A 06 0A 01 61 12 01 62");
	(*c.mutable_labels())["a"] = "";
	EXPECT_EQ(hex(serialized(c)), "2A 05 0A 01 61 12 00");
}

TEST(security_fingerprint_wire, label_without_value_reads_empty_and_a_repeated_key_keeps_the_last)
{
	container_fingerprint c;
	// Three entries: "a" without a value record, then "b" with "1" and "b" with "2". Both records
	// for "b" fall on one key, which leaves two labels.
	ASSERT_TRUE(c.ParseFromString(
	    bytes("2A 03 0A 01 61 2A 06 0A 01 62 12 01 31 2A 06 0A 01 62 12 01 32")));
	ASSERT_EQ(c.labels().size(), 2u);
	EXPECT_EQ(c.labels().at("a"), "");
	EXPECT_EQ(c.labels().at("b"), "2");
}

TEST(security_fingerprint_wire, deterministic_output_sorts_the_kubernetes_labels)
{
	container_fingerprint c;
	auto &labels = *c.mutable_labels();
	const char *written[] = {"kubernetes.workload.type", "kubernetes.namespace.name",
	                         "kubernetes.container.name", "kubernetes.workload.name",
	                         "kubernetes.cluster.name"};
	for(const char *key : written)
	{
		labels[key] = "v";
	}
	const std::string wire = serialized_deterministic(c);
	const char *sorted[] = {"kubernetes.cluster.name", "kubernetes.container.name",
	                        "kubernetes.namespace.name", "kubernetes.workload.name",
	                        "kubernetes.workload.type"};
	size_t pos = 0;
	for(const char *key : sorted)
	{
		// The search starts at the previous hit, so a key that stands earlier in the bytes is not
		// found and ends the test.
		const size_t at = wire.find(key, pos);
		ASSERT_NE(at, std::string::npos) << key << " out of order";
		pos = at;
	}
}

TEST(security_fingerprint_wire, unknown_field_is_written_after_the_containers)
{
	fingerprint fp;
	// The input is out of order on purpose: field 9, which the schema does not know, then an empty
	// container (2A 00), then the timestamp (08 05). Parsing accepts this order; writing puts
	// known fields first by number and appends the kept unknown bytes.
	ASSERT_TRUE(fp.ParseFromString(bytes("48 01 2A 00 08 05")));
	EXPECT_EQ(fp.timestamp_ns(), 5u);
	EXPECT_EQ(fp.container_size(), 1);
	EXPECT_EQ(hex(serialized(fp)), "08 05 2A 00 48 01");
}

TEST(security_fingerprint_messages, merge_keeps_a_set_timestamp_and_appends_programs_and_containers)
{
	fingerprint target;
	target.set_timestamp_ns(100);
	target.add_progs()->set_comm("a");
	fingerprint source;
	source.set_machine_id("m");
	source.add_progs()->set_comm("b");
	source.add_container()->set_id("c1");
	// The source timestamp is 0, which counts as not set and so cannot overwrite 100. Lists are
	// joined with the target's elements first, which puts "b" at index 1.
	target.MergeFrom(source);
	EXPECT_EQ(target.timestamp_ns(), 100u);
	EXPECT_EQ(target.machine_id(), "m");
	ASSERT_EQ(target.progs_size(), 2);
	EXPECT_EQ(target.progs(1).comm(), "b");
	EXPECT_EQ(target.container_size(), 1);
}

TEST(security_fingerprint_messages, clear_keeps_elements_for_reuse_at_their_defaults)
{
	fingerprint fp;
	program_fingerprint *prog = fp.add_progs();
	prog->set_comm("x");
	prog->add_cats()->set_name("files");
	fp.Clear();
	EXPECT_EQ(serialized(fp), "");
	program_fingerprint *again = fp.add_progs();
	// Clear resets the elements but keeps their memory in the list, so the next add returns the
	// same pointer. The checks below matter because anything left over in that object would leak
	// into the next report.
	EXPECT_EQ(again, prog);
	EXPECT_EQ(again->ByteSizeLong(), 0u);
	EXPECT_EQ(again->cats_size(), 0);
}

TEST(security_fingerprint_messages, debug_string_prints_through_the_descriptor)
{
	fingerprint fp;
	fp.set_machine_id("m");
	fp.add_container()->set_id("c");
	EXPECT_EQ(fp.DebugString(), "machine_id: \"m\"\ncontainer {\n  id: \"c\"\n}\n");
}

} // namespace
