/*
 * Checks the vxc_internal messages on several levels: exact wire bytes, required fields, merging,
 * enum ranges, and the order of declarations in the schema. A table of wire_case rows drives one
 * parameterised test that serialises a built message, compares the hex text and parses that text
 * back; the remaining tests build messages in place or loop over local tables. The wire cases use
 * the Partial calls because some of them leave required fields unset, while the required-field
 * tests show what the checking calls refuse. Tests share no mutable state, so they can run in any
 * order.
 */
#include "case_names.h"
#include "companion_requests.h"
#include "proto_wire_hex.h"
#include "tavrix.pb.h"
#include "vxc_internal.pb.h"

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using tvx_test::from_hex;
using tvx_test::to_hex;

namespace
{
// The entry the agent always puts last in a request.
vxc_internal::container_info host_entry()
{
	// Sets all four fields, so the entry is complete as it stands. Cases further down copy it and
	// then clear or overwrite a single field, which ties the result to that field alone.
	vxc_internal::container_info c;
	c.set_id("host");
	c.set_pid(1);
	c.set_vpid(1);
	c.set_root("/");
	return c;
}

// A container with one file system that has the three required fields.
vxc_internal::container_mounts one_mount(const std::string &id)
{
	// The new mount lives inside c, which owns it; fs is only a borrowed pointer and must not be
	// used once c has been returned.
	vxc_internal::container_mounts c;
	c.set_container_id(id);
	tavrixproto::mounted_fs *fs = c.add_mounts();
	fs->set_device("d");
	fs->set_mount_dir("/");
	fs->set_type("t");
	return c;
}
} // namespace

// One row of the wire table. The builder returns a base class pointer so that rows of unrelated
// message types fit in one table, and it runs inside the test, so each run works on a fresh
// message.
struct wire_case
{
	const char *name;
	std::function<std::unique_ptr<google::protobuf::Message>()> build;
	// Compared as plain text with the output of to_hex(), so the spelling matters: two upper-case
	// digits for each byte and one space between bytes.
	const char *hex;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// wire_case. Without it a failing row would be reported as a dump of the struct's raw bytes.
void PrintTo(const wire_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "hex", c.hex);
}

class companion_wire : public ::testing::TestWithParam<wire_case>
{
};

// Both directions are checked against the written-out hex rather than against each other. An
// encoder and a decoder that had changed in the same way would still agree with one another, but
// not with the table.
TEST_P(companion_wire, encodes_and_reads_back)
{
	std::unique_ptr<google::protobuf::Message> m = GetParam().build();
	std::string bytes;
	// The partial call skips the required-field check; the pong row, for one, sets nothing but its
	// pid and would fail the checked call.
	ASSERT_TRUE(m->SerializePartialToString(&bytes));
	EXPECT_EQ(GetParam().hex, to_hex(bytes));
	// New() makes an empty message of the same concrete type as m and hands over ownership, so the
	// test never needs to know which type the row built.
	std::unique_ptr<google::protobuf::Message> back(m->New());
	ASSERT_TRUE(back->ParsePartialFromString(from_hex(GetParam().hex)));
	// The text form lists set fields only, so this also catches a field that lost its presence on
	// the way, not just a changed value.
	EXPECT_EQ(m->ShortDebugString(), back->ShortDebugString());
}

// To read the hex: a tag byte is (field number << 3) | wire type, with 0 for a varint and 2 for
// length-prefixed data. So 08 is field 1 as a varint, 12 is field 2 with a length, 1A is field 3
// and 22 is field 4, both with a length.
INSTANTIATE_TEST_SUITE_P(
    messages, companion_wire,
    ::testing::Values(
        wire_case{"stop_result_true",
                  []
                  {
	                  auto m = std::make_unique<vxc_internal::comp_stop_result>();
	                  m->set_successful(true);
	                  return m;
                  },
                  "08 01"},
        wire_case{"stop_result_false_with_error",
                  []
                  {
	                  auto m = std::make_unique<vxc_internal::comp_stop_result>();
	                  // An explicitly set false is still written, as 08 00, because these fields
	                  // track presence. A reader can therefore tell "failed" from "not set".
	                  m->set_successful(false);
	                  m->set_errstr("x");
	                  return m;
                  },
                  "08 00 12 01 78"},
        wire_case{"module_status_bool_between_strings",
                  []
                  {
	                  auto m = std::make_unique<vxc_internal::comp_module_status>();
	                  m->set_mod_name("m");
	                  // The bool is field 2 and comes out as 10 01 between the two strings, since
	                  // fields are written in order of their numbers.
	                  m->set_running(true);
	                  m->set_errstr("e");
	                  return m;
                  },
                  "0A 01 6D 10 01 1A 01 65"},
        wire_case{"audit_start",
                  []
                  {
	                  auto m = std::make_unique<vxc_internal::k8s_audit_server_start>();
	                  m->set_url("a");
	                  m->set_port(7);
	                  m->set_tls_enabled(true);
	                  return m;
                  },
                  "0A 01 61 10 07 18 01"},
        wire_case{"audit_event_starts_at_field_two",
                  []
                  {
	                  auto m = std::make_unique<vxc_internal::k8s_audit_event>();
	                  // The first tag is 10, which is (2 << 3) | 0. Field 1 is not declared in
	                  // this message, and renumbering the id to 1 would break peers that already
	                  // use 2.
	                  m->set_evt_id(5);
	                  m->set_evt_json("{}");
	                  return m;
                  },
                  "10 05 1A 02 7B 7D"},
        wire_case{"lease_wait_result",
                  []
                  {
	                  auto m = std::make_unique<vxc_internal::lease_pool_wait_result>();
	                  m->set_successful(false);
	                  m->set_reason("x");
	                  return m;
                  },
                  "08 00 12 01 78"},
        wire_case{"pong_negative_pid_ten_byte_varint",
                  []
                  {
	                  auto m = std::make_unique<vxc_internal::pong>();
	                  // A negative value is sign-extended to 64 bits before encoding. Nine bytes
	                  // of seven bits carry 63 of them and the tenth, 01, carries the last, so -1
	                  // takes ten bytes after the tag 10.
	                  m->set_pid(-1);
	                  return m;
                  },
                  "10 FF FF FF FF FF FF FF FF FF 01"},
        wire_case{"empty_swarm_request",
                  [] { return std::make_unique<vxc_internal::swarm_state_command>(); }, ""},
        wire_case{"empty_lease_null",
                  [] { return std::make_unique<vxc_internal::lease_pool_null>(); }, ""},
        wire_case{"mounted_fs_request_for_the_host",
                  []
                  {
	                  // The nested entry is prefixed with its length, 0D or 13 bytes: 6 for the id
	                  // "host", 2 for each of the two pids and 3 for the root "/".
	                  auto m = std::make_unique<vxc_internal::mounted_fs_request>();
	                  *m->add_containers() = host_entry();
	                  return m;
                  },
                  "0A 0D 0A 04 68 6F 73 74 10 01 18 01 22 01 2F"},
        wire_case{"container_info_with_wide_pids",
                  []
                  {
	                  auto m = std::make_unique<vxc_internal::container_info>();
	                  m->set_id("c");
	                  // 300 needs two varint bytes, low seven bits first: 300 = 2 * 128 + 44,
	                  // which gives 44 | 0x80 = AC and then 02.
	                  m->set_pid(300);
	                  m->set_vpid(1);
	                  m->set_root("/r");
	                  return m;
                  },
                  "0A 01 63 10 AC 02 18 01 22 02 2F 72"},
        wire_case{"mounted_fs_response_with_one_mount_and_its_device",
                  []
                  {
	                  auto m = std::make_unique<vxc_internal::mounted_fs_response>();
	                  *m->add_containers() = one_mount("c");
	                  // Containers are field 1 and devices field 2 of the reply, each with its own
	                  // length. Here both happen to be 14 bytes (0E): 3 + 2 + 9 for the container
	                  // with its mount, 3 + 11 for the device.
	                  vxc_internal::mounted_device *d = m->add_devices();
	                  // As a varint 2049 is 16 * 128 + 1, hence 81 10.
	                  d->set_number(2049); // 8:1
	                  d->set_name("/dev/sda1");
	                  return m;
                  },
                  "0A 0E 0A 01 63 12 09 0A 01 64 12 01 2F 1A 01 74 "
                  "12 0E 08 81 10 12 09 2F 64 65 76 2F 73 64 61 31"},
        wire_case{"mounted_device_number_uses_all_32_bits",
                  []
                  {
	                  auto m = std::make_unique<vxc_internal::mounted_device>();
	                  // Four bytes carry 28 bits and the fifth, 0F, the top four. A signed 32-bit
	                  // field with the same bits would be sign-extended to ten bytes, so this row
	                  // pins the unsigned type.
	                  m->set_number(0xFFFFFFFFu);
	                  m->set_name("");
	                  return m;
                  },
                  "08 FF FF FF FF 0F 12 00"},
        wire_case{"empty_mounted_fs_request",
                  [] { return std::make_unique<vxc_internal::mounted_fs_request>(); }, ""},
        wire_case{"mounted_fs_response_answering_nothing",
                  [] { return std::make_unique<vxc_internal::mounted_fs_response>(); }, ""},
        wire_case{"option_command",
                  []
                  {
	                  auto m = std::make_unique<vxc_internal::k8s_option_command>();
	                  m->set_key("events");
	                  m->set_value("stop");
	                  return m;
                  },
                  "0A 06 65 76 65 6E 74 73 12 04 73 74 6F 70"}),
    tvx_test::case_name());

// An enum value the schema does not know must not fail the parse or be lost. It moves to the
// unknown fields, which are written after the known ones.
TEST(companion_wire_unknown, out_of_range_command_kept_after_known_fields)
{
	vxc_internal::docker_command m;
	// Field 1 holds 9, outside the command range of 1 to 4, and field 2 holds "c".
	ASSERT_TRUE(m.ParsePartialFromString(from_hex("08 09 12 01 63")));
	EXPECT_FALSE(m.has_cmd());
	// The getter falls back to the default, STOP, although no valid command arrived. Code that
	// acts on a command has to ask has_cmd() first.
	EXPECT_EQ(vxc_internal::STOP, m.cmd());
	EXPECT_EQ("c", m.container_id());
	// The same five bytes come back, but the unknown pair 08 09 has moved behind the container id.
	EXPECT_EQ("12 01 63 08 09", to_hex(m.SerializePartialAsString()));
}

// A field number that the message does not declare survives a parse and a new serialisation, so
// data from a peer with more fields passes through. In the audit event row field 1 is the
// undeclared one, so 08 03 ends up behind the known 10 05.
TEST(companion_wire_unknown, undeclared_numbers_travel_along)
{
	struct
	{
		std::function<std::unique_ptr<google::protobuf::Message>()> make;
		const char *in;
		const char *out;
	} cases[] = {
	    {[] { return std::make_unique<vxc_internal::swarm_state_command>(); }, "0A 01 61",
	     "0A 01 61"},
	    {[] { return std::make_unique<vxc_internal::k8s_audit_event>(); }, "08 03 10 05",
	     "10 05 08 03"},
	    {[] { return std::make_unique<vxc_internal::comp_stop>(); }, "08 01", "08 01"},
	};
	for(const auto &c : cases)
	{
		auto m = c.make();
		// The checked parse is used here, so each of these inputs must also satisfy the required
		// fields of its message.
		ASSERT_TRUE(m->ParseFromString(from_hex(c.in))) << c.in;
		EXPECT_EQ(c.out, to_hex(m->SerializePartialAsString())) << c.in;
	}
}

// Pins both the field number and the type. The tag value is 289, which as a varint is 0x21 | 0x80
// = A1 followed by 02; a float or a varint field would change the low three bits.
TEST(companion_wire_types, per_node_delay_is_a_fixed64_double_under_36)
{
	vxc_internal::K8sResourcesStreamRequest r;
	r.set_per_node_conn_delay(0.25);
	// Tag (36 << 3) | 1 as a varint, then 0.25 as little-endian IEEE bytes.
	EXPECT_EQ("A1 02 00 00 00 00 00 00 D0 3F", to_hex(r.SerializePartialAsString()));
}

// Guards against a change of these fields to an unsigned type, where -3 would come back as a large
// positive number.
TEST(companion_wire_types, signed_fields_keep_negative_values)
{
	vxc_internal::K8sResourcesStreamRequest r;
	r.set_startup_gc(-3);
	r.set_delegated_num(-1);
	vxc_internal::K8sResourcesStreamRequest back;
	// Only two fields are set, so the request is incomplete and both directions need the partial
	// calls.
	ASSERT_TRUE(back.ParsePartialFromString(r.SerializePartialAsString()));
	EXPECT_EQ(-3, back.startup_gc());
	EXPECT_EQ(-1, back.delegated_num());
}

// Each row builds one message and states whether IsInitialized() accepts it. That check looks at
// presence, never at content, and descends into nested and repeated messages, so one incomplete
// child makes the whole parent incomplete.
TEST(companion_required, completeness_table)
{
	struct
	{
		const char *name;
		std::function<std::unique_ptr<google::protobuf::Message>()> make;
		bool complete;
	} cases[] = {
	    {"full resources request",
	     []
	     {
		     return std::make_unique<vxc_internal::K8sResourcesStreamRequest>(
		         tvx_test::complete_resources_request());
	     },
	     true},
	    {"kubelet without port",
	     []
	     {
		     auto r = std::make_unique<vxc_internal::K8sResourcesStreamRequest>(
		         tvx_test::complete_resources_request());
		     // Clears a required field one level down; the request itself still has all of its own
		     // fields.
		     r->mutable_kubelet()->clear_port();
		     return r;
	     },
	     false},
	    {"resources request without url",
	     []
	     {
		     auto r = std::make_unique<vxc_internal::K8sResourcesStreamRequest>(
		         tvx_test::complete_resources_request());
		     r->clear_url();
		     return r;
	     },
	     false},
	    {"persistent state with ts alone",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::persistent_state>();
		     m->set_ts(1);
		     return m;
	     },
	     true},
	    {"persistent state without ts",
	     [] { return std::make_unique<vxc_internal::persistent_state>(); }, false},
	    {"comp_start with an empty calendar",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::comp_start>();
		     // Calling the mutable getter is enough to mark the calendar as present. It has no
		     // required fields of its own, so an empty one satisfies comp_start.
		     m->mutable_calendar();
		     return m;
	     },
	     true},
	    {"comp_start without calendar",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::comp_start>();
		     // Other fields do not make up for the absent calendar.
		     m->set_customer_id("c");
		     m->set_include_desc(true);
		     return m;
	     },
	     false},
	    {"comp_start with a task lacking its id",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::comp_start>();
		     // A calendar may hold no tasks, but a task that is present must have its id; name and
		     // module name are not enough.
		     auto *t = m->mutable_calendar()->add_tasks();
		     t->set_name("n");
		     t->set_mod_name("m");
		     return m;
	     },
	     false},
	    {"cri command with empty socket path",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::cri_command>();
		     m->set_cmd(vxc_internal::KILL);
		     // Setting the field makes it present whatever the text is, so the check does not
		     // prove that the path is usable.
		     m->set_cri_socket_path("");
		     return m;
	     },
	     true},
	    {"cri command without socket path",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::cri_command>();
		     m->set_cmd(vxc_internal::KILL);
		     return m;
	     },
	     false},
	    {"user event whose object lacks uid",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::k8s_user_event>();
		     // The object is created by this call and then lacks only its uid, which is what the
		     // row is about.
		     auto *o = m->mutable_obj();
		     o->set_kind("Pod");
		     o->set_namespace_("ns"); // a C++ keyword: the generator appends "_"
		     o->set_name("n");
		     return m;
	     },
	     false},
	    {"audit start with a half certificate pair",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::k8s_audit_server_start>();
		     m->set_url("a");
		     m->set_port(1);
		     m->set_tls_enabled(false);
		     // The list of pairs may stay empty, but an entry that is added needs more than its
		     // certificate file.
		     m->add_x509()->set_x509_cert_file("c");
		     return m;
	     },
	     false},
	    {"lease init with an incomplete command",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::lease_pool_init>();
		     m->set_id("i");
		     m->set_lease_name("l");
		     m->set_lease_num(1);
		     // Marks the command as present while leaving it empty. Unlike the calendar above,
		     // this message has required fields, so being present is not enough.
		     m->mutable_cmd();
		     return m;
	     },
	     false},
	    {"task event with false init flag",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::comp_task_event>();
		     m->set_task_name("t");
		     // False is a set value like any other; a failed init can be reported without making
		     // the event incomplete.
		     m->set_init_successful(false);
		     return m;
	     },
	     true},
	    {"task event whose events lack machine id",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::comp_task_event>();
		     m->set_task_name("t");
		     m->set_init_successful(true);
		     // Creates the events message without a machine id, so the row fails because of the
		     // nested message and not because of the task event's own fields.
		     m->mutable_events();
		     return m;
	     },
	     false},
	    {"empty events stream request",
	     [] { return std::make_unique<vxc_internal::k8sEventsStreamRequest>(); }, true},
	    {"host entry",
	     [] { return std::make_unique<vxc_internal::container_info>(host_entry()); }, true},
	    {"container entry with an empty root",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::container_info>(host_entry());
		     // Compare with the next row: overwriting the root keeps it present, clear_root()
		     // removes it, and only the latter makes the entry incomplete.
		     m->set_root("");
		     return m;
	     },
	     true},
	    {"container entry that never set its root",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::container_info>(host_entry());
		     m->clear_root();
		     return m;
	     },
	     false},
	    {"container entry without vpid",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::container_info>(host_entry());
		     m->clear_vpid();
		     return m;
	     },
	     false},
	    {"request with the host entry",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::mounted_fs_request>();
		     *m->add_containers() = host_entry();
		     return m;
	     },
	     true},
	    {"request with an entry lacking its pid",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::mounted_fs_request>();
		     *m->add_containers() = host_entry();
		     // The first entry is complete and the second is not. One bad element anywhere in the
		     // list is enough to fail the request.
		     vxc_internal::container_info *c = m->add_containers();
		     *c = host_entry();
		     c->clear_pid();
		     return m;
	     },
	     false},
	    {"container mounts with an id and no mounts",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::container_mounts>();
		     // Repeated fields are never required, so a container with no mounts is a valid
		     // answer.
		     m->set_container_id("c");
		     return m;
	     },
	     true},
	    {"container mounts without an id",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::container_mounts>(one_mount("c"));
		     m->clear_container_id();
		     return m;
	     },
	     false},
	    {"container mounts whose first mount lacks its type",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::container_mounts>(one_mount("c"));
		     m->mutable_mounts(0)->clear_type();
		     return m;
	     },
	     false},
	    {"reply holding a mount without its type",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::mounted_fs_response>();
		     *m->add_containers() = one_mount("c");
		     // The missing type sits two levels below the reply, which shows that the check goes
		     // all the way down.
		     m->mutable_containers(0)->mutable_mounts(0)->clear_type();
		     return m;
	     },
	     false},
	    {"device with number and name",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::mounted_device>();
		     m->set_number(1);
		     m->set_name("/dev/x");
		     return m;
	     },
	     true},
	    {"device without a name",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::mounted_device>();
		     m->set_number(1);
		     return m;
	     },
	     false},
	    {"device without a number",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::mounted_device>();
		     m->set_name("/dev/x");
		     return m;
	     },
	     false},
	    {"reply holding a device without a name",
	     []
	     {
		     auto m = std::make_unique<vxc_internal::mounted_fs_response>();
		     *m->add_containers() = one_mount("c");
		     // The container is complete, so the device without its name is the only reason for
		     // the failure.
		     m->add_devices()->set_number(1);
		     return m;
	     },
	     false},
	    {"reply answering no entry",
	     [] { return std::make_unique<vxc_internal::mounted_fs_response>(); }, true},
	};
	for(const auto &c : cases)
	{
		// The row name is added to the message because the check itself would print only two
		// booleans.
		EXPECT_EQ(c.complete, c.make()->IsInitialized()) << c.name;
	}
}

// Shows the two ways to read an incomplete pong: the checked parse reports failure, while the
// partial parse succeeds and leaves it to the caller to test IsInitialized().
TEST(companion_required, pong_without_memory_only_parses_partially)
{
	vxc_internal::pong full;
	full.set_token(1);
	full.set_pid(2);
	full.set_ready(true);
	const std::string bytes = full.SerializePartialAsString();
	vxc_internal::pong whole;
	EXPECT_FALSE(whole.ParseFromString(bytes));
	vxc_internal::pong partial;
	ASSERT_TRUE(partial.ParsePartialFromString(bytes));
	EXPECT_FALSE(partial.IsInitialized());
	EXPECT_EQ(2, partial.pid());
	EXPECT_FALSE(partial.has_delegation());
	// Reading an absent submessage returns its default instance and does not create it, so the
	// status reads NOT_DELEGATED while has_delegation() stays false.
	EXPECT_EQ(vxc_internal::NOT_DELEGATED, partial.delegation().status());
}

// Both ends read a queue message with the whole-message parse, which refuses
// an entry that lacks a required field.
TEST(companion_required, mounted_fs_messages_with_a_missing_field_are_refused_whole)
{
	vxc_internal::mounted_fs_request request;
	*request.add_containers() = host_entry();
	// Removes one required field inside the only entry; nothing else in the request is wrong.
	request.mutable_containers(0)->clear_root();
	const std::string request_bytes = request.SerializePartialAsString();
	vxc_internal::mounted_fs_request read_request;
	EXPECT_FALSE(read_request.ParseFromArray(request_bytes.data(),
	                                         static_cast<int>(request_bytes.size())));
	// Each parse call clears the target first, so reusing read_request after the failed parse
	// leaves nothing behind from it.
	ASSERT_TRUE(read_request.ParsePartialFromString(request_bytes));
	EXPECT_EQ("host", read_request.containers(0).id());
	EXPECT_FALSE(read_request.containers(0).has_root());

	vxc_internal::mounted_fs_response reply;
	*reply.add_containers() = one_mount("c");
	// The same check for the reply, with the gap one level deeper, in a mount of the container.
	reply.mutable_containers(0)->mutable_mounts(0)->clear_device();
	const std::string reply_bytes = reply.SerializePartialAsString();
	vxc_internal::mounted_fs_response read_reply;
	EXPECT_FALSE(
	    read_reply.ParseFromArray(reply_bytes.data(), static_cast<int>(reply_bytes.size())));

	// Complete, both come back as they were sent.
	*request.mutable_containers(0) = host_entry();
	const std::string whole = request.SerializeAsString();
	ASSERT_TRUE(read_request.ParseFromArray(whole.data(), static_cast<int>(whole.size())));
	EXPECT_EQ(request.ShortDebugString(), read_request.ShortDebugString());
	// Repairs the mount cleared above and adds a complete device, so that the round trip covers
	// both lists of the reply.
	reply.mutable_containers(0)->mutable_mounts(0)->set_device("d");
	reply.add_devices()->set_number(2049);
	reply.mutable_devices(0)->set_name("/dev/sda1");
	const std::string whole_reply = reply.SerializeAsString();
	ASSERT_TRUE(
	    read_reply.ParseFromArray(whole_reply.data(), static_cast<int>(whole_reply.size())));
	EXPECT_EQ(reply.ShortDebugString(), read_reply.ShortDebugString());
}

// Merging overwrites a scalar only if the source has it set, merges nested messages field by field
// and appends repeated fields. Neither pong is complete alone: the target lacks ready and the
// source lacks token, pid and memory.
TEST(companion_merge, pong_fields_and_delegated_nodes_combine)
{
	vxc_internal::pong target;
	target.set_token(1);
	target.set_pid(2);
	target.set_memory_used(3);
	target.mutable_delegation()->add_delegated_nodes("a");
	vxc_internal::pong source;
	source.set_ready(true);
	source.mutable_delegation()->add_delegated_nodes("b");
	target.MergeFrom(source);
	EXPECT_TRUE(target.IsInitialized());
	EXPECT_TRUE(target.ready());
	EXPECT_EQ(1, target.token());
	// The nodes of the source are added after those of the target. Merging the same source twice
	// would list "b" twice, as nothing removes duplicates.
	ASSERT_EQ(2, target.delegation().delegated_nodes_size());
	EXPECT_EQ("a", target.delegation().delegated_nodes(0));
	EXPECT_EQ("b", target.delegation().delegated_nodes(1));
}

// Tests each enum just outside both ends as well as inside. For the range 1 to 4 the loop runs
// from -1 to 6 and expects false for -1, 0, 5 and 6.
TEST(companion_enums, validity_and_names)
{
	struct
	{
		std::function<bool(int)> valid;
		int low;
		int high;
	} ranges[] = {
	    {vxc_internal::corvell_message_type_IsValid, 1, 14},
	    {vxc_internal::container_cmd_type_IsValid, 1, 4},
	    {vxc_internal::delegation_status_IsValid, 1, 2},
	};
	for(const auto &r : ranges)
	{
		for(int v = -1; v <= r.high + 2; v++)
		{
			EXPECT_EQ(v >= r.low && v <= r.high, r.valid(v)) << v;
		}
	}
	EXPECT_EQ("CRI_COMMAND",
	          vxc_internal::corvell_message_type_Name(vxc_internal::CRI_COMMAND));
	// Ties the name to the number 7, so renumbering the enum fails here even if the names stay the
	// same.
	EXPECT_EQ("K8S_RESOURCES_STREAM_REQUEST",
	          vxc_internal::corvell_message_type_descriptor()->FindValueByNumber(7)->name());
}

// Pins positions in the schema file. Inserting, removing or moving a message shifts the index of
// those after it, so the anchors spread over the file show roughly where a change was made.
TEST(companion_schema, declaration_order_and_counts)
{
	const google::protobuf::FileDescriptor *file = vxc_internal::ping::descriptor()->file();
	EXPECT_EQ("vxc_internal", file->package());
	// Fatal on mismatch because the lookups below go up to index 43, and a shorter file would make
	// them read out of range.
	ASSERT_EQ(44, file->message_type_count());
	EXPECT_EQ(3, file->enum_type_count());
	EXPECT_EQ(4, file->service_count());
	const std::vector<std::pair<int, std::string>> anchors = {
	    {0, "container_mounts"},        {5, "delegation"},
	    {14, "leader_election_conf"},   {17, "K8sResourcesStreamRequest"},
	    {18, "k8sEventsStreamRequest"}, {19, "array_congroup_update_event"},
	    {25, "comp_module_status"},     {34, "k8s_audit_server_X509"},
	    {43, "persistent_state"},
	};
	for(const auto &a : anchors)
	{
		EXPECT_EQ(a.second, file->message_type(a.first)->name()) << a.first;
	}
	// The mounted-file-system messages lead the file, in this order.
	const std::vector<std::string> first_five = {"container_mounts", "mounted_device",
	                                             "mounted_fs_response", "container_info",
	                                             "mounted_fs_request"};
	for(size_t i = 0; i < first_five.size(); i++)
	{
		EXPECT_EQ(first_five[i], file->message_type(static_cast<int>(i))->name()) << i;
	}
	const std::vector<std::string> services = {"Corvell", "ComplianceModuleMgr", "K8sAudit",
	                                           "LeasePoolManager"};
	for(size_t i = 0; i < services.size(); i++)
	{
		EXPECT_EQ(services[i], file->service(static_cast<int>(i))->name());
	}
}
