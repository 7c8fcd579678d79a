// Security policies, events, baselines and compliance messages: exact
// encodings, the two action forms reading each other, enumeration numbers
// out of range, map entries and required fields.
#include "message_makers.h"
#include "proto_wire_hex.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>

#include <functional>
#include <memory>
#include <string>

namespace
{

using namespace tavrixproto;
using google::protobuf::Message;

using tvx_test::hex_of;

// One row of the encoding table: a message, its exact bytes, and whether its required fields are
// all set. Rows with initialized false still list bytes, because an incomplete message can be
// written in partial form.
struct encoding_case
{
	const char *name;
	// Builds the message when the row is run, so the static table holds no messages and each run
	// starts from a new one.
	std::function<std::unique_ptr<Message>()> build;
	const char *hex;
	bool initialized;
};

// The smallest complete policy_event, 08 01 10 02. Rows that call it differ from the minimal case
// just by the fields they add.
void base_event(policy_event &e)
{
	e.set_timestamp_ns(1);
	e.set_policy_id(2);
}

// The smallest complete comp_task. The id is set first but is field 7, so it is written after the
// name and mod_name.
void base_task(comp_task &t)
{
	t.set_id(9);
	t.set_name("n");
	t.set_mod_name("m");
}

// To read the bytes: a tag is field number * 8 + wire type, where 0 is a varint and 2 is a length
// followed by that many bytes. So 08 is field 1 as a varint, and 22 is 34 = 4 * 8 + 2, field 4
// with a length. Fields come out by number, whatever order the row sets them in; several rows set
// them out of order to show this.
const encoding_case s_encodings[] = {
    {"action_stop", [] { return make<action>([](action &a) { a.set_type(ACTION_STOP); }); },
     "08 01", true},
    {"new_action_lacks_type", [] { return make<action>([](action &) {}); }, "", false},
    {"v2action_explicit_unknown",
     [] { return make<v2action>([](v2action &a) { a.set_type(V2ACTION_UNKNOWN); }); }, "08 00",
     true},
    {"action_pause_with_two_parts",
     []
     {
	     return make<action>(
	         [](action &a)
	         {
		         // The capture, stop and type fields are independent, not a oneof: a pause may
		         // carry both other parts. The capture takes four bytes, 08 01 10 00, because its
		         // zero is set explicitly, and the untouched stop is written as 12 00.
		         a.mutable_capture()->set_before_event_ns(1);
		         a.mutable_capture()->set_after_event_ns(0);
		         a.mutable_stop();
		         a.set_type(ACTION_PAUSE);
	         });
     },
     "08 02 12 00 22 04 08 01 10 00", true},
    {"capture_without_after_span",
     []
     {
	     return make<action>(
	         [](action &a)
	         {
		         a.set_type(ACTION_CAPTURE);
		         // The missing after_event_ns makes the whole action incomplete, although the
		         // action's own required type is set.
		         a.mutable_capture()->set_before_event_ns(1);
	         });
     },
     "08 03 22 02 08 01", false},
    {"action_result_unsuccessful",
     []
     {
	     return make<action_result>(
	         [](action_result &r)
	         {
		         r.set_type(ACTION_STOP);
		         // An explicit false is present: it is written as 10 00 and satisfies the required
		         // field.
		         r.set_successful(false);
	         });
     },
     "08 01 10 00", true},
    {"output_detail_pelvo",
     []
     {
	     return make<output_event_detail>([](output_event_detail &d)
	                                      { d.set_output_type(PTYPE_PELVO); });
     },
     "08 06", true},
    {"output_detail_entry_with_empty_value_is_written",
     []
     {
	     return make<output_event_detail>(
	         [](output_event_detail &d)
	         {
		         // A map entry is written with both its key and its value even when the value is
		         // empty: 0A 01 6B for "k", then 12 00, five bytes in all.
		         d.set_output_type(PTYPE_PROCESS);
		         (*d.mutable_output_fields())["k"] = "";
	         });
     },
     "08 01 22 05 0A 01 6B 12 00", true},
    {"pelvo_detail_rule_and_empty_output",
     []
     {
	     return make<pelvo_event_detail>(
	         [](pelvo_event_detail &d)
	         {
		         d.set_rule("a");
		         // Setting the required output to "" is enough; the next row leaves it out and is
		         // incomplete.
		         d.set_output("");
	         });
     },
     "0A 01 61 12 00", true},
    {"pelvo_detail_without_output",
     [] { return make<pelvo_event_detail>([](pelvo_event_detail &d) { d.set_rule("a"); }); },
     "0A 01 61", false},
    {"event_detail_default_false",
     [] { return make<event_detail>([](event_detail &d) { d.set_on_default(false); }); }, "18 00",
     true},
    {"event_detail_with_output",
     []
     {
	     return make<event_detail>(
	         [](event_detail &d)
	         {
		         d.set_on_default(true);
		         d.mutable_output_details()->set_output_type(PTYPE_PROCESS);
	         });
     },
     "0A 02 08 01 18 01", true},
    {"policy_event_minimal", [] { return make<policy_event>(base_event); }, "08 01 10 02", true},
    {"policy_event_vendor_written_last",
     []
     {
	     return make<policy_event>(
	         [](policy_event &e)
	         {
		         // The vendor is field 13 (6A is 13 * 8 + 2), so it follows the container id
		         // although it is set before everything else.
		         e.set_policy_vendor("v");
		         base_event(e);
		         e.set_container_id("c");
	         });
     },
     "08 01 10 02 1A 01 63 6A 01 76", true},
    {"policy_event_results_before_flag",
     []
     {
	     return make<policy_event>(
	         [](policy_event &e)
	         {
		         base_event(e);
		         e.set_policy_version(3);
		         // The flag is field 8 (tag 40), so it lands between the results in field 7 and
		         // the version in field 10, as the bytes 3A, 40 and 50 show.
		         e.set_trovi_events_dropped(true);
		         action_result *r = e.add_action_results();
		         r->set_type(ACTION_STOP);
		         r->set_successful(true);
	         });
     },
     "08 01 10 02 3A 04 08 01 10 01 40 01 50 03", true},
    {"policy_event_empty_v2_result",
     []
     {
	     return make<policy_event>(
	         [](policy_event &e)
	         {
		         base_event(e);
		         // A v2 result has no required fields, so an empty one is complete. The v1 result
		         // in the next row needs successful as well as a type.
		         e.add_v2action_results();
	         });
     },
     "08 01 10 02 62 00", true},
    {"policy_event_v1_result_without_successful",
     []
     {
	     return make<policy_event>(
	         [](policy_event &e)
	         {
		         base_event(e);
		         e.add_action_results()->set_type(ACTION_STOP);
	         });
     },
     "08 01 10 02 3A 02 08 01", false},
    {"policy_event_label_with_empty_value",
     []
     { return make<policy_event>([](policy_event &e) { (*e.mutable_event_labels())["k"] = ""; }); },
     "5A 05 0A 01 6B 12 00", false},
    {"policy_events_batch",
     []
     {
	     return make<policy_events>(
	         [](policy_events &b)
	         {
		         // The event is field 3 and the machine id field 1, so the id is written first.
		         // Leaving it out, as the next row does, makes the batch incomplete even though
		         // its event is complete.
		         base_event(*b.add_events());
		         b.set_machine_id("m");
	         });
     },
     "0A 01 6D 1A 04 08 01 10 02", true},
    {"policy_events_without_machine",
     [] { return make<policy_events>([](policy_events &b) { base_event(*b.add_events()); }); },
     "1A 04 08 01 10 02", false},
    {"throttled_event_zero_count",
     []
     {
	     return make<throttled_policy_event>(
	         [](throttled_policy_event &t)
	         {
		         // The count is field 4, and its explicit zero is written as 20 00 after the two
		         // fields set later.
		         t.set_count(0);
		         t.set_policy_id(7);
		         t.set_timestamp_ns(5);
	         });
     },
     "08 05 10 07 20 00", true},
    {"scope_predicate_eq",
     []
     {
	     return make<scope_predicate>(
	         [](scope_predicate &p)
	         {
		         p.set_op(EQ);
		         p.add_values("b");
		         p.set_key("a");
	         });
     },
     "0A 01 61 12 01 62 18 01", true},
    {"scope_predicate_values_in_order",
     []
     {
	     return make<scope_predicate>(
	         [](scope_predicate &p)
	         {
		         p.set_key("k");
		         // Values keep the order in which they were added; the list is neither sorted nor
		         // checked for duplicates.
		         p.add_values("x");
		         p.add_values("y");
		         p.set_op(IN_SET);
	         });
     },
     "0A 01 6B 12 01 78 12 01 79 18 03", true},
    {"match_list_deny",
     [] { return make<match_list>([](match_list &m) { m.set_on_match(EFFECT_DENY); }); }, "10 02",
     true},
    {"inoutbound_next",
     []
     {
	     return make<inoutbound>(
	         [](inoutbound &i)
	         {
		         i.set_on_default(EFFECT_NEXT);
		         i.add_output_field_keys("x");
	         });
     },
     "08 03 12 01 78", true},
    {"matchlist_detail_empty_process_lists",
     []
     { return make<matchlist_detail>([](matchlist_detail &d) { d.mutable_process_details(); }); },
     "0A 00", false},
    {"baseline_with_empty_match_lists",
     []
     {
	     return make<baselines>(
	         [](baselines &b)
	         {
		         baseline *one = b.add_baseline_list();
		         one->set_id("1");
		         one->set_hash("h");
		         // Touching the sub-message makes it present, which adds 22 00. With three bytes
		         // each for the id and the hash, the baseline's length is 3 + 3 + 2 = 8.
		         one->mutable_matchlist_details();
	         });
     },
     "0A 08 0A 01 31 12 01 68 22 00", true},
    {"baseline_detail_wanted_key",
     []
     {
	     return make<baseline_detail>(
	         [](baseline_detail &d)
	         {
		         d.add_baselines_wanted()->set_key("k");
		         d.set_process_enabled(true);
	         });
     },
     "0A 03 0A 01 6B 10 01", true},
    {"rules_variant_zero_version",
     []
     {
	     return make<pelvo_rules_variant>([](pelvo_rules_variant &v)
	                                      { v.set_required_engine_version(0); });
     },
     "08 00", true},
    {"rules_group_empty_defaults",
     []
     { return make<pelvo_rules_group>([](pelvo_rules_group &g) { g.mutable_default_files(); }); },
     "0A 00", true},
    {"policy_severity_300", [] { return make<policy>([](policy &p) { p.set_severity(300); }); },
     "90 01 AC 02", false},
    {"policy_required_fields_in_number_order",
     []
     {
	     return make<policy>(
	         [](policy &p)
	         {
		         // Set in reverse to show that enabled (field 8), host_scope (9) and
		         // container_scope (10) are still written in that order. These five fields are all
		         // that a policy requires.
		         p.set_container_scope(true);
		         p.set_enabled(true);
		         p.set_host_scope(false);
		         p.set_name("p");
		         p.set_id(1);
	         });
     },
     "08 01 12 01 70 40 01 48 00 50 01", true},
    {"policy_v2_enabled_before_v2actions",
     []
     {
	     return make<policy_v2>(
	         [](policy_v2 &p)
	         {
		         // An empty v2action is complete, so it does not hold up the policy. Here enabled
		         // is field 7 and the actions are field 8, hence 38 00 before 42 00.
		         p.add_v2actions();
		         p.set_enabled(false);
		         p.set_name("");
		         p.set_id(1);
	         });
     },
     "08 01 12 00 38 00 42 00", true},
    {"policies_v2_constructed_by_collector",
     []
     {
	     return make<policies_v2>(
	         [](policies_v2 &l)
	         {
		         policy_v2 *p = l.add_policy_list();
		         p->set_id(1);
		         p->set_name("");
		         p->set_enabled(false);
		         // The constructor is field 4 and follows the list in field 1. The policy takes
		         // six bytes: two for the id, two for the empty name and two for the false flag.
		         l.set_constructed_by(COLLECTOR);
	         });
     },
     "0A 06 08 01 12 00 38 00 20 02", true},
    {"engine_type_fast_k8s_audit",
     []
     {
	     return make<policy_engine_type>(
	         [](policy_engine_type &e)
	         {
		         e.set_engine(policy_engine_type::PE_FAST_ENGINE);
		         e.set_events_sources(policy_engine_type::PES_K8S_AUDIT);
	         });
     },
     "08 02 10 02", true},
    {"comp_task_id_goes_last", [] { return make<comp_task>(base_task); }, "0A 01 6E 12 01 6D 38 09",
     true},
    {"comp_task_full",
     []
     {
	     return make<comp_task>(
	         [](comp_task &t)
	         {
		         base_task(t);
		         t.set_enabled(true);
		         // The empty schedule still appears, as 2A 00, because it was set.
		         t.set_schedule("");
		         comp_task_param *p = t.add_task_params();
		         p->set_key("a");
		         p->set_val("b");
	         });
     },
     "0A 01 6E 12 01 6D 18 01 2A 00 32 06 0A 01 61 12 01 62 38 09", true},
    {"comp_run_unpacked",
     []
     {
	     return make<comp_run>(
	         [](comp_run &r)
	         {
		         r.add_task_ids(1);
		         // 300 needs two bytes: the low seven bits are 44, stored with the continuation
		         // bit as AC, then 02 for 2 * 128, and 44 + 256 = 300. Each element repeats the
		         // tag 08 because this list is written unpacked.
		         r.add_task_ids(300);
	         });
     },
     "08 01 08 AC 02", true},
    {"comp_result_mod_name_last",
     []
     {
	     return make<comp_result>(
	         [](comp_result &r)
	         {
		         r.set_mod_name("m");
		         r.set_task_name("a");
		         r.set_timestamp_ns(5);
	         });
     },
     "08 05 12 01 61 4A 01 6D", true},
    {"comp_results_without_machine",
     []
     {
	     return make<comp_results>(
	         [](comp_results &b)
	         {
		         // The result itself is complete in eight bytes; what the batch lacks is its
		         // machine id.
		         comp_result *r = b.add_results();
		         r->set_timestamp_ns(5);
		         r->set_task_name("a");
		         r->set_mod_name("m");
	         });
     },
     "1A 08 08 05 12 01 61 4A 01 6D", false},
    {"comp_event_entry_with_empty_value",
     [] { return make<comp_event>([](comp_event &e) { (*e.mutable_output_fields())["x"] = ""; }); },
     "2A 05 0A 01 78 12 00", false},
    {"baseline_status_network_scores",
     []
     {
	     return make<secure_baseline_status_network>(
	         [](secure_baseline_status_network &n)
	         {
		         n.set_tcp_score(1);
		         n.set_udp_score(2);
		         n.set_inbound_score(3);
		         n.set_outbound_score(4);
	         });
     },
     "08 01 10 02 18 03 20 04", true},
    {"baseline_status_syscall_status_only",
     []
     {
	     // A status without a score leaves the message incomplete.
	     return make<secure_baseline_status_syscall>([](secure_baseline_status_syscall &s)
	                                                 { s.set_status(7); });
     },
     "10 07", false},
    {"life_tracker_two_to_the_63",
     []
     {
	     // The highest bit of a 64-bit value needs the longest varint: nine bytes of 80 for the 63
	     // zero bits below it, then 01. The ull suffix matters, since shifting a plain int by 63
	     // is undefined.
	     return make<secure_baseline_life_tracker>([](secure_baseline_life_tracker &t)
	                                               { t.set_first_seen_us(1ull << 63); });
     },
     "08 80 80 80 80 80 80 80 80 80 01", true},
};

// Checks each row both ways: the built message must give the listed bytes, and those bytes, read
// into an empty message of the same type, must be written back unchanged.
TEST(policy_encodings, exact_bytes_and_initialization)
{
	for(const encoding_case &c : s_encodings)
	{
		SCOPED_TRACE(c.name);
		std::unique_ptr<Message> m = c.build();
		EXPECT_EQ(hex_of(*m), c.hex);
		EXPECT_EQ(m->IsInitialized(), c.initialized) << m->InitializationErrorString();
		// New() makes an empty message of the same concrete type and hands over ownership, which
		// is why the raw pointer is wrapped at once.
		std::unique_ptr<Message> back(m->New());
		// The partial parse is needed because many rows are incomplete on purpose; ParseFromString
		// would return false for them.
		ASSERT_TRUE(back->ParsePartialFromString(tvx_test::from_hex(c.hex)));
		EXPECT_EQ(hex_of(*back), c.hex);
	}
}

// One row of the reading table: bytes to read, whether the checked parse accepts them, and what
// the message writes back afterwards.
struct reading_case
{
	const char *name;
	std::function<std::unique_ptr<Message>()> make;
	const char *input;
	// Expected result of ParseFromString, which is false when a required field is missing. The
	// partial parse has to succeed for every row.
	bool checked_ok;
	// Equal to the input when nothing is normalized. It differs where fields are reordered,
	// booleans become 1, packed lists are unpacked or map entries are rebuilt.
	const char *rewritten;
};

// An undeclared enumeration number leaves its field unset and is kept as unknown. If the field is
// required the checked parse fails, as for action type 4; if not, it passes, as for v2action type
// 6. Unknown fields are written last, so the retired type 18 04 moves behind 50 01. A boolean sent
// as 2 is stored as true and written as 1. For maps, the later entry with the same key wins, and
// an entry without a key gets the empty key, written as 0A 00.
const reading_case s_readings[] = {
    {"action_type_4_is_unknown", of<action>(), "08 04", false, "08 04"},
    {"v2action_type_6_is_unknown_but_initialized", of<v2action>(), "08 06", true, "08 06"},
    {"v2action_negative_type", of<v2action>(), "08 FF FF FF FF FF FF FF FF FF 01", true,
     "08 FF FF FF FF FF FF FF FF FF 01"},
    {"v2action_kill_read_as_action", of<action>(), "08 04 2A 00", false, "08 04 2A 00"},
    {"v2action_capture_read_as_action", of<action>(), "08 03 22 04 08 01 10 02", true,
     "08 03 22 04 08 01 10 02"},
    {"v2action_result_warning_read_as_v1", of<action_result>(), "08 01 10 01 2A 01 77", true,
     "08 01 10 01 2A 01 77"},
    {"output_subtype_9_kept", of<output_event_detail>(), "08 01 10 09", true, "08 01 10 09"},
    {"output_type_0_leaves_it_unset", of<output_event_detail>(), "08 00", false, "08 00"},
    {"on_default_varint_2", of<event_detail>(), "18 02", true, "18 01"},
    {"match_list_effect_4_kept", of<match_list>(), "10 04", false, "10 04"},
    {"match_list_access_3_kept_but_initialized", of<match_list>(), "10 01 18 03", true,
     "10 01 18 03"},
    {"policy_retired_type_4_after_known_fields", of<policy>(),
     "08 01 12 01 70 18 04 40 01 48 00 50 01", true, "08 01 12 01 70 40 01 48 00 50 01 18 04"},
    {"policy_host_scope_varint_2", of<policy>(), "08 01 12 00 40 01 48 02 50 00", true,
     "08 01 12 00 40 01 48 01 50 00"},
    {"policy_v2_declared_order_input", of<policy_v2>(), "08 01 12 00 42 00 38 00", true,
     "08 01 12 00 38 00 42 00"},
    {"policy_v2_origin_7_kept", of<policy_v2>(), "08 01 12 00 38 00 68 07", true,
     "08 01 12 00 38 00 68 07"},
    {"policies_v2_constructor_4_kept", of<policies_v2>(), "20 04", true, "20 04"},
    {"engine_3_leaves_required_unset", of<policy_engine_type>(), "08 03", false, "08 03"},
    {"comp_run_packed", of<comp_run>(), "0A 03 01 AC 02", true, "08 01 08 AC 02"},
    {"rules_variant_content_as_varint_kept", of<pelvo_rules_variant>(), "10 05", true, "10 05"},
    {"labels_same_key_later_wins", of<policy_event>(),
     "08 01 10 02 5A 06 0A 01 6B 12 01 31 5A 06 0A 01 6B 12 01 32", true,
     "08 01 10 02 5A 06 0A 01 6B 12 01 32"},
    {"output_entry_value_only", of<output_event_detail>(), "08 01 22 03 12 01 76", true,
     "08 01 22 05 0A 00 12 01 76"},
    {"output_entry_value_before_key", of<output_event_detail>(), "08 01 22 06 12 01 76 0A 01 6B",
     true, "08 01 22 06 0A 01 6B 12 01 76"},
    {"comp_event_same_key_later_wins", of<comp_event>(),
     "08 01 12 01 61 2A 06 0A 01 78 12 01 31 2A 06 0A 01 78 12 01 32", true,
     "08 01 12 01 61 2A 06 0A 01 78 12 01 32"},
};

TEST(policy_readings, out_of_range_numbers_maps_and_packed_lists)
{
	for(const reading_case &c : s_readings)
	{
		SCOPED_TRACE(c.name);
		const std::string input = tvx_test::from_hex(c.input);
		// The checked and the partial parse each get their own message, so neither can see what
		// the other left behind.
		std::unique_ptr<Message> checked = c.make();
		{
			// Several rows are expected to fail and would log an error; the silence covers just
			// this block.
			google::protobuf::LogSilencer quiet;
			EXPECT_EQ(checked->ParseFromString(input), c.checked_ok);
		}
		std::unique_ptr<Message> partial = c.make();
		ASSERT_TRUE(partial->ParsePartialFromString(input));
		EXPECT_EQ(hex_of(*partial), c.rewritten);
	}
}

TEST(policy_forms, each_action_form_reads_the_other)
{
	action first;
	first.set_type(ACTION_CAPTURE);
	first.mutable_capture()->set_before_event_ns(10);
	first.mutable_capture()->set_after_event_ns(20);
	v2action second;
	// The two forms give the type and the capture the same field numbers, so one parses the
	// other's bytes directly and writes the same bytes back.
	ASSERT_TRUE(second.ParseFromString(first.SerializePartialAsString()));
	EXPECT_EQ(second.type(), V2ACTION_CAPTURE);
	EXPECT_EQ(second.capture().after_event_ns(), 20u);
	EXPECT_EQ(second.SerializePartialAsString(), first.SerializePartialAsString());

	v2action kill;
	kill.set_type(V2ACTION_KILL);
	kill.mutable_kill()->set_msg("k");
	action as_first;
	{
		google::protobuf::LogSilencer quiet;
		// The kill type is number 4, which the first form does not declare, so its required type
		// stays unset and the checked parse fails.
		EXPECT_FALSE(as_first.ParseFromString(kill.SerializePartialAsString()));
	}
	ASSERT_TRUE(as_first.ParsePartialFromString(kill.SerializePartialAsString()));
	EXPECT_FALSE(as_first.has_type());
	// The getter falls back to the first value, so a kill read through the first form looks like a
	// stop. Code that reads an action parsed this way has to ask has_type() before it trusts
	// type().
	EXPECT_EQ(as_first.type(), ACTION_STOP);
	// Both the type number and the kill part are held as unknown fields in the order they arrived,
	// so nothing is lost when the message is passed on.
	EXPECT_EQ(as_first.SerializePartialAsString(), kill.SerializePartialAsString());

	v2action_result result;
	result.set_type(V2ACTION_STOP);
	result.set_successful(true);
	action_result as_v1;
	ASSERT_TRUE(as_v1.ParseFromString(result.SerializePartialAsString()));
	// Stop has the same number in both enumerations, so a v2 result can be read as a v1 result as
	// long as its type is one that v1 declares.
	EXPECT_EQ(as_v1.type(), ACTION_STOP);
	EXPECT_TRUE(as_v1.successful());
}

TEST(policy_forms, defaults_and_enumeration_ranges)
{
	EXPECT_EQ(action().type(), ACTION_STOP);
	EXPECT_EQ(v2action().type(), V2ACTION_UNKNOWN);
	EXPECT_EQ(output_event_detail().output_type(), PTYPE_PROCESS);
	EXPECT_EQ(output_event_detail().output_subtype(), PSTYPE_NOSUBTYPE);
	EXPECT_EQ(match_list().on_match(), EFFECT_ACCEPT);
	EXPECT_EQ(scope_predicate().op(), EQ);
	EXPECT_EQ(policy().retired_type(), POLICY_BASELINE);
	EXPECT_EQ(policy_v2().origin(), ORIGIN_UNSPECIFIED);
	// The declared numbers of one enumeration, both ends included and without gaps; a new value at
	// either end means changing its row.
	struct range
	{
		bool (*is_valid)(int);
		int first;
		int last;
	};
	const range ranges[] = {
	    {action_type_IsValid, 1, 3},
	    {v2action_type_IsValid, 0, 5},
	    {policy_type_IsValid, 1, 7},
	    {policy_subtype_IsValid, 0, 8},
	    {match_effect_IsValid, 1, 3},
	    {path_access_type_IsValid, 1, 2},
	    {net_proto_IsValid, 1, 2},
	    {scope_operator_IsValid, 1, 7},
	    {retired_policy_type_IsValid, 1, 3},
	    {policy_origin_IsValid, 0, 6},
	    {policies_v2_msg_constructor_IsValid, 0, 3},
	    {policy_engine_type::engine_type_IsValid, 0, 2},
	    {policy_engine_type::events_source_type_IsValid, 0, 2},
	};
	for(const range &r : ranges)
	{
		// Tries two numbers beyond each end. For 1 to 3 that is -1 to 5, and exactly 1, 2 and 3
		// must be accepted.
		for(int v = r.first - 2; v <= r.last + 2; ++v)
		{
			EXPECT_EQ(r.is_valid(v), v >= r.first && v <= r.last) << v;
		}
	}
}

TEST(policy_maps, deterministic_order_and_merge_by_key)
{
	policy_event event;
	base_event(event);
	// Added out of order on purpose, so the sorted output cannot come from the order of insertion.
	for(const char *key : {"b", "a", "ab"})
	{
		(*event.mutable_event_labels())[key] = "";
	}
	std::string out;
	{
		// The streams live in their own block because the coded stream buffers: its destructor
		// hands the last bytes to the sink, and out may be read only after that. It is declared
		// second so that it is destroyed before the sink.
		google::protobuf::io::StringOutputStream sink(&out);
		google::protobuf::io::CodedOutputStream coded(&sink);
		// Map order is otherwise unspecified. This setting sorts entries by key, here "a", "ab",
		// "b", and has to be made before the event is written.
		coded.SetSerializationDeterministic(true);
		event.SerializePartialToCodedStream(&coded);
	}
	EXPECT_EQ(tvx_test::to_hex(out),
	          "08 01 10 02 5A 05 0A 01 61 12 00 5A 06 0A 02 61 62 12 00 5A 05 0A 01 62 12 00");

	output_event_detail target;
	(*target.mutable_output_fields())["k"] = "y";
	(*target.mutable_output_fields())["j"] = "z";
	output_event_detail source;
	(*source.mutable_output_fields())["k"] = "x";
	// Merging goes key by key: "k" takes the source's "x" and "j" stays. The copy that follows
	// clears the target first, so "j" disappears and one entry is left.
	target.MergeFrom(source);
	EXPECT_EQ(target.output_fields().at("k"), "x");
	EXPECT_EQ(target.output_fields().at("j"), "z");
	target.CopyFrom(source);
	EXPECT_EQ(target.output_fields().size(), 1u);

	// One entry's bytes read as an output_field, and the other way round.
	output_field field;
	// On the wire a map entry is a small message with the key as field 1 and the value as field 2.
	// output_field uses the same numbers, so either type can read the other's bytes.
	ASSERT_TRUE(field.ParseFromString(tvx_test::from_hex("0A 01 6B 12 01 76")));
	EXPECT_EQ(field.output_key(), "k");
	EXPECT_EQ(field.output_value(), "v");
	output_event_detail detail;
	detail.set_output_type(PTYPE_NETWORK);
	// Builds the entry by hand: 22 is the tag of field 4 and 06 the length of the six bytes behind
	// it, so a field of another size would need another length. Merging keeps the output_type set
	// above, whereas ParseFromString would clear it and then fail the required check.
	ASSERT_TRUE(detail.MergeFromString(std::string("\x22\x06", 2) + field.SerializeAsString()));
	EXPECT_EQ(detail.output_fields().at("k"), "v");
}

TEST(policy_required, missing_fields_reach_every_enclosing_batch)
{
	policies list;
	policy *p = list.add_policy_list();
	p->set_id(1);
	p->set_name("p");
	p->set_host_scope(true);
	p->set_container_scope(false);
	p->mutable_pelvo_details()->add_output_field_keys("k");
	// The policy's own gap comes before the one inside pelvo_details, which is checked only
	// because that part was created.
	EXPECT_EQ(list.InitializationErrorString(),
	          "policy_list[0].enabled, policy_list[0].pelvo_details.rule_filter");

	policies_v2 list_v2;
	policy_v2 *v2 = list_v2.add_policy_list();
	v2->set_id(1);
	v2->set_name("");
	v2->set_enabled(true);
	// Creating the part is enough to make its required engine count as missing; a policy without
	// the part would not be asked for it.
	v2->mutable_engine_type();
	v2->add_v2actions()->mutable_capture()->set_before_event_ns(1);
	EXPECT_EQ(list_v2.InitializationErrorString(),
	          "policy_list[0].v2actions[0].capture.after_event_ns, "
	          "policy_list[0].engine_type.engine");

	comp_calendar calendar;
	comp_task *task = calendar.add_tasks();
	// Completes the task itself, so the text below lists nothing but the gaps in the predicate and
	// the parameter.
	base_task(*task);
	task->add_scope_predicates()->set_key("k");
	task->add_task_params()->set_key("a");
	EXPECT_EQ(calendar.InitializationErrorString(),
	          "tasks[0].scope_predicates[0].op, tasks[0].task_params[0].val");

	secure_baseline_index index;
	index.set_base(1);
	index.mutable_status()->set_name("s");
	index.mutable_status()->mutable_fs()->set_r_score(1);
	EXPECT_EQ(index.InitializationErrorString(), "status.fs.rw_score");

	secure_baseline_item item;
	item.set_id("i");
	item.set_aggregator_id(1);
	EXPECT_EQ(item.InitializationErrorString(), "life_tracker");
	// The tracker is required but has no required fields of its own, so an empty one completes the
	// item.
	item.mutable_life_tracker();
	// The explicit length keeps the leading zero byte; without it the string would end there and
	// be empty. FF is not valid text either, so the round trip shows that the field carries raw
	// bytes.
	item.set_processes_configuration(std::string("\0\xFF\x01", 3));
	ASSERT_TRUE(item.IsInitialized());
	secure_baseline_item back;
	ASSERT_TRUE(back.ParseFromString(item.SerializeAsString()));
	EXPECT_EQ(back.processes_configuration(), std::string("\0\xFF\x01", 3));
}

TEST(policy_merge, lists_append_and_present_fields_replace)
{
	scope_predicate target;
	target.set_key("t");
	target.add_values("1");
	scope_predicate source;
	source.set_op(NOT_EQ);
	source.add_values("2");
	source.add_values("3");
	target.MergeFrom(source);
	// The target's "1" comes first, then "2" and "3" in source order, and the operator the target
	// lacked is filled in as 18 02.
	EXPECT_EQ(hex_of(target), "0A 01 74 12 01 31 12 01 32 12 01 33 18 02");

	comp_run run;
	run.add_task_ids(1);
	run.add_task_ids(2);
	comp_run more;
	more.add_task_ids(3);
	run.MergeFrom(more);
	EXPECT_EQ(hex_of(run), "08 01 08 02 08 03");

	baseline_detail switches;
	switches.set_process_enabled(true);
	baseline_detail off;
	off.set_process_enabled(false);
	// A present false replaces true. Merging is not a logical "or", so a switch can be turned off
	// this way.
	switches.MergeFrom(off);
	EXPECT_FALSE(switches.process_enabled());
	EXPECT_TRUE(switches.has_process_enabled());

	policy_v2 with_engine;
	with_engine.mutable_engine_type()->set_engine(policy_engine_type::PE_PELVO);
	policy_v2 with_source;
	with_source.mutable_engine_type()->set_events_sources(policy_engine_type::PES_SYSCALL);
	// Each side sets a different half of engine_type, and the result holds both: engine 08 01 and
	// source 10 01.
	with_engine.MergeFrom(with_source);
	EXPECT_EQ(hex_of(with_engine.engine_type()), "08 01 10 01");
}

// One merge per row: the source's present singular fields replace, absent ones
// leave the target's, sub-messages merge recursively and lists append.
struct merge_case
{
	const char *name;
	// Receives two empty messages of the row's type and sets up both sides of the merge.
	std::function<void(Message &target, Message &source)> fill;
	// Called twice per row, so that target and source are separate objects.
	std::function<std::unique_ptr<Message>()> make;
	const char *merged;
};

// Turns a fill function for a concrete type into one for plain messages. T has to be named at each
// call, because the compiler cannot deduce it from a lambda.
template <typename T>
merge_case merge_row(const char *name, std::function<void(T &, T &)> fill, const char *merged)
{
	// The casts are unchecked and hold because the maker in the same row creates a T; the two must
	// stay tied to the same type. The fill function is captured by value because the parameter is
	// gone once this returns.
	return {name,
	        [fill](Message &t, Message &s) { fill(static_cast<T &>(t), static_cast<T &>(s)); },
	        [] { return std::make_unique<T>(); }, merged};
}

// Most rows leave required fields out to keep the bytes short; merging does not check them.
const merge_case s_merges[] = {
    merge_row<action>(
        "action_stop_text_replaced",
        [](action &t, action &s)
        {
	        t.set_type(ACTION_STOP);
	        t.mutable_stop()->set_msg("a");
	        s.mutable_stop()->set_msg("b");
        },
        "08 01 12 03 0A 01 62"),
    merge_row<action>(
        "action_source_without_stop_keeps_the_part",
        [](action &t, action &s)
        {
	        t.set_type(ACTION_STOP);
	        t.mutable_stop()->set_msg("a");
	        // The source changes the type but has no stop part, so the result is a pause that
	        // still carries the old stop text. Changing the type does not remove parts belonging
	        // to another one.
	        s.set_type(ACTION_PAUSE);
        },
        "08 02 12 03 0A 01 61"),
    merge_row<policy_events>(
        "event_batch_appends_and_keeps_customer",
        [](policy_events &t, policy_events &s)
        {
	        t.set_machine_id("m");
	        t.set_customer_id("c");
	        for(int i = 1; i <= 3; ++i)
	        {
		        // Each event holds just its timestamp, so it is written as 1A 02 08 and the
		        // number, which makes the order 1 to 5 easy to read in the result.
		        t.add_events()->set_timestamp_ns(i);
	        }
	        s.add_events()->set_timestamp_ns(4);
	        s.add_events()->set_timestamp_ns(5);
        },
        "0A 01 6D 12 01 63 1A 02 08 01 1A 02 08 02 1A 02 08 03 1A 02 08 04 1A 02 08 05"),
    merge_row<comp_results>(
        "result_batch_appends_and_keeps_customer",
        [](comp_results &t, comp_results &s)
        {
	        t.set_customer_id("c");
	        t.add_results()->set_timestamp_ns(1);
	        // Each side has one of the two ids, and the result holds both.
	        s.set_machine_id("m");
	        s.add_results()->set_timestamp_ns(2);
        },
        "0A 01 6D 12 01 63 1A 02 08 01 1A 02 08 02"),
    merge_row<pelvo_rules_files>(
        "rules_files_tag_kept_when_source_has_none",
        [](pelvo_rules_files &t, pelvo_rules_files &s)
        {
	        t.set_tag("t");
	        t.add_files()->set_filename("a");
	        s.add_files()->set_filename("b");
        },
        "0A 01 74 12 03 0A 01 61 12 03 0A 01 62"),
    merge_row<pelvo_rules_files>(
        "rules_files_tag_replaced_when_present",
        [](pelvo_rules_files &t, pelvo_rules_files &s)
        {
	        t.set_tag("t");
	        s.set_tag("u");
        },
        "0A 01 75"),
    merge_row<pelvo_rules_group>(
        "rules_group_sets_merge_or_are_created",
        [](pelvo_rules_group &t, pelvo_rules_group &s)
        {
	        t.mutable_default_files()->set_tag("t");
	        // The default set exists on both sides and is merged into one of 3 + 5 = 8 bytes: the
	        // tag "t" and the file "b". The custom set exists only in the source and is created in
	        // the target.
	        s.mutable_default_files()->add_files()->set_filename("b");
	        s.mutable_custom_files()->set_tag("c");
        },
        "0A 08 0A 01 74 12 03 0A 01 62 12 03 0A 01 63"),
    merge_row<pelvo_rules_group>(
        "rules_group_absent_set_left_alone",
        [](pelvo_rules_group &t, pelvo_rules_group &) { t.mutable_custom_files()->set_tag("c"); },
        "12 03 0A 01 63"),
    merge_row<fastengine_rules_file>(
        "fast_engine_file_present_fields_replace",
        [](fastengine_rules_file &t, fastengine_rules_file &s)
        {
	        t.set_filename("a");
	        t.set_json_content("j");
	        s.set_json_content("k");
        },
        "0A 01 61 12 01 6B"),
    merge_row<pelvo_rules_variant>(
        "rules_variant_present_fields_replace",
        [](pelvo_rules_variant &t, pelvo_rules_variant &s)
        {
	        t.set_required_engine_version(1);
	        t.set_content("x");
	        s.set_required_engine_version(2);
        },
        "08 02 12 01 78"),
    merge_row<comp_calendar>(
        "calendar_appends_after_the_target_tasks",
        [](comp_calendar &t, comp_calendar &s)
        {
	        t.add_tasks()->set_name("a");
	        t.add_tasks()->set_name("b");
	        t.add_tasks()->set_name("c");
	        // Tasks are appended by position; neither their names nor their ids are compared.
	        s.add_tasks()->set_name("d");
	        s.add_tasks()->set_name("e");
        },
        "0A 03 0A 01 61 0A 03 0A 01 62 0A 03 0A 01 63 0A 03 0A 01 64 0A 03 0A 01 65"),
    merge_row<comp_task>(
        "task_schedule_replaced_enabled_kept_lists_appended",
        [](comp_task &t, comp_task &s)
        {
	        t.set_enabled(true);
	        t.set_schedule("s");
	        t.add_scope_predicates()->set_key("a");
	        // The schedule is field 5 and so follows both predicates in field 4, although the
	        // target set it before adding any.
	        s.set_schedule("t");
	        s.add_scope_predicates()->set_key("b");
        },
        "18 01 22 03 0A 01 61 22 03 0A 01 62 2A 01 74"),
    merge_row<secure_baseline_status>(
        "baseline_status_fs_merged_field_by_field",
        [](secure_baseline_status &t, secure_baseline_status &s)
        {
	        t.mutable_fs()->set_r_score(1);
	        t.mutable_fs()->set_rw_score(2);
	        s.mutable_fs()->set_r_status(3);
        },
        "1A 06 08 01 10 02 18 03"),
    merge_row<secure_baseline_item>(
        "item_keys_appended_and_count_set_when_present",
        [](secure_baseline_item &t, secure_baseline_item &s)
        {
	        t.add_main_keys_values("a");
	        s.add_main_keys_values("b");
	        // "a" is already in the target and is added again: the list is not a set, so the
	        // result is a, b, a.
	        s.add_main_keys_values("a");
	        // A present zero is carried over and written as 60 00. In the next row the source has
	        // no count, and the target keeps its 5.
	        s.set_count_new(0);
        },
        "12 01 61 12 01 62 12 01 61 60 00"),
    merge_row<secure_baseline_item>(
        "item_count_kept_when_source_lacks_it",
        [](secure_baseline_item &t, secure_baseline_item &) { t.set_count_new(5); }, "60 05"),
};

TEST(policy_merge, merge_table)
{
	for(const merge_case &c : s_merges)
	{
		SCOPED_TRACE(c.name);
		std::unique_ptr<Message> target = c.make();
		std::unique_ptr<Message> source = c.make();
		c.fill(*target, *source);
		// Merging through the base class needs both messages to be of the same type, which the
		// shared maker ensures.
		target->MergeFrom(*source);
		EXPECT_EQ(hex_of(*target), c.merged);
	}
}

TEST(policy_merge, compliance_event_map_merges_by_key_and_copy_replaces)
{
	comp_event target;
	(*target.mutable_output_fields())["k1"] = "x";
	(*target.mutable_output_fields())["k2"] = "y";
	comp_event source;
	(*source.mutable_output_fields())["k2"] = "z";
	(*source.mutable_output_fields())["k3"] = "w";
	target.MergeFrom(source);
	// Two entries on each side with "k2" in common make three, not four.
	ASSERT_EQ(target.output_fields_size(), 3);
	EXPECT_EQ(target.output_fields().at("k1"), "x");
	EXPECT_EQ(target.output_fields().at("k2"), "z");
	EXPECT_EQ(target.output_fields().at("k3"), "w");
	target.CopyFrom(source);
	// After the copy "k1" is gone, because copying replaces the whole map instead of merging into
	// it.
	ASSERT_EQ(target.output_fields_size(), 2);
	EXPECT_EQ(target.output_fields().at("k2"), "z");
	EXPECT_EQ(target.output_fields().at("k3"), "w");
}

TEST(policy_merge, cleared_baseline_status_has_no_field_and_is_incomplete)
{
	secure_baseline_status status;
	status.set_name("s");
	status.mutable_fs()->set_r_score(1);
	status.mutable_fs()->set_rw_score(1);
	ASSERT_TRUE(status.IsInitialized());
	// Clearing removes the presence of every field and not just the values, so a status that was
	// complete lacks its required fields again and writes no bytes.
	status.Clear();
	EXPECT_FALSE(status.has_name());
	EXPECT_FALSE(status.has_fs());
	EXPECT_FALSE(status.IsInitialized());
	EXPECT_EQ(hex_of(status), "");
}

} // namespace
