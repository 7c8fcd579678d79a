// Copy, merge and clear rules that producers and the infrastructure state
// rely on: presence over value, lists appended, children and list elements
// kept across Clear and reused afterwards.
#include "case_names.h"
#include "proto_wire_hex.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

using namespace tavrixproto;

struct rule_case
{
	const char *name;
	std::function<void()> run;
};

void PrintTo(const rule_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "name", c.name);
}

using tvx_test::hex_of;

app_metric named_metric(const std::string &name)
{
	app_metric m;
	m.set_name(name);
	return m;
}

// Replaces a stored list by an event's, the way the infrastructure state
// does it: clear every element, then merge the event's in.
void replace_metrics(google::protobuf::RepeatedPtrField<app_metric> &stored,
                     const google::protobuf::RepeatedPtrField<app_metric> &incoming)
{
	stored.Clear();
	stored.MergeFrom(incoming);
}

const rule_case s_rules[] = {
    {"copy_from_self_changes_nothing",
     []
     {
	     counter_time c;
	     c.set_count(3);
	     c.add_percentile()->set_percentile(50);
	     const std::string before = hex_of(c);
	     c.CopyFrom(c);
	     EXPECT_EQ(hex_of(c), before);
     }},
    {"merge_copies_a_present_zero_and_keeps_what_source_lacks",
     []
     {
	     counter_bytes d;
	     d.set_count_in(7);
	     d.set_bytes_in(9);
	     counter_bytes s;
	     s.set_count_in(0);
	     d.MergeFrom(s);
	     EXPECT_TRUE(d.has_count_in());
	     EXPECT_EQ(d.count_in(), 0u);
	     EXPECT_EQ(d.bytes_in(), 9u);
	     counter_bytes absent;
	     absent.set_count_in(5);
	     absent.MergeFrom(counter_bytes());
	     EXPECT_EQ(absent.count_in(), 5u);
	     EXPECT_FALSE(absent.has_bytes_out());
     }},
    {"merge_appends_lists_every_time",
     []
     {
	     counter_syscall_errors d;
	     d.add_top_error_codes(3);
	     counter_syscall_errors s;
	     s.add_top_error_codes(1);
	     s.add_top_error_codes(2);
	     d.MergeFrom(s);
	     d.MergeFrom(s);
	     EXPECT_EQ(hex_of(d), "10 03 10 01 10 02 10 01 10 02");
     }},
    {"merge_into_child_keeps_its_other_fields",
     []
     {
	     time_categories d;
	     d.mutable_net()->set_count(1);
	     time_categories s;
	     s.mutable_net()->set_time_ns(2);
	     d.MergeFrom(s);
	     EXPECT_EQ(d.net().count(), 1u);
	     EXPECT_EQ(d.net().time_ns(), 2u);
     }},
    {"merge_appends_unknown_fields",
     []
     {
	     counter_time d;
	     d.ParsePartialFromString(tvx_test::from_hex("48 01"));
	     counter_time s;
	     s.ParsePartialFromString(tvx_test::from_hex("48 02"));
	     d.MergeFrom(s);
	     EXPECT_EQ(hex_of(d), "48 01 48 02");
     }},
    {"clear_drops_presence_and_resets_enums_to_first_value",
     []
     {
	     statsd_metric s;
	     s.set_name("n");
	     s.set_type(STATSD_GAUGE);
	     s.add_tags()->set_key("k");
	     s.mutable_aggr_value()->set_weight(1);
	     jmx_attribute j;
	     j.set_type(JMX_METRIC_TYPE_GAUGE);
	     app_metric a;
	     a.set_type(APP_METRIC_TYPE_RATE);
	     s.Clear();
	     j.Clear();
	     a.Clear();
	     EXPECT_FALSE(s.has_name());
	     EXPECT_TRUE(s.name().empty());
	     EXPECT_FALSE(s.has_type());
	     EXPECT_EQ(s.type(), STATSD_COUNT);
	     EXPECT_EQ(s.tags_size(), 0);
	     EXPECT_FALSE(s.has_aggr_value());
	     EXPECT_EQ(j.type(), JMX_METRIC_TYPE_COUNTER);
	     EXPECT_EQ(a.type(), APP_METRIC_TYPE_GAUGE);
	     EXPECT_EQ(hex_of(s), "");
     }},
    {"clear_keeps_the_child_object_for_the_next_mutable_access",
     []
     {
	     counter_time c;
	     aggregations64 *child = c.mutable_aggr_count();
	     child->set_weight(4);
	     c.Clear();
	     EXPECT_FALSE(c.has_aggr_count());
	     EXPECT_EQ(c.mutable_aggr_count(), child);
	     EXPECT_FALSE(child->has_weight());
	     statsd_metric s;
	     aggregations_double *twin = s.mutable_aggr_sum();
	     s.clear_aggr_sum();
	     EXPECT_EQ(s.mutable_aggr_sum(), twin);
     }},
    {"copy_of_a_cleared_child_is_absent",
     []
     {
	     counter_time c;
	     c.mutable_aggr_count()->set_weight(1);
	     c.clear_aggr_count();
	     counter_time copy(c);
	     EXPECT_FALSE(copy.has_aggr_count());
	     EXPECT_EQ(copy.GetCachedSize(), 0);
     }},
    {"replacing_three_metrics_by_two_reuses_elements_and_keeps_a_spare",
     []
     {
	     app_info stored;
	     for(const char *n : {"a", "b", "c"})
	     {
		     stored.add_metrics()->CopyFrom(named_metric(n));
	     }
	     app_metric *first = stored.mutable_metrics(0);
	     app_metric *third = stored.mutable_metrics(2);
	     app_info event;
	     event.add_metrics()->CopyFrom(named_metric("x"));
	     event.add_metrics()->CopyFrom(named_metric("y"));
	     replace_metrics(*stored.mutable_metrics(), event.metrics());
	     ASSERT_EQ(stored.metrics_size(), 2);
	     EXPECT_EQ(stored.metrics(0).name(), "x");
	     EXPECT_EQ(stored.metrics(1).name(), "y");
	     EXPECT_EQ(stored.mutable_metrics(0), first);
	     EXPECT_EQ(stored.metrics().ClearedCount(), 1);
	     // The spare serves the next addition, already emptied.
	     app_metric *next = stored.add_metrics();
	     EXPECT_EQ(next, third);
	     EXPECT_FALSE(next->has_name());
     }},
    {"replacing_two_metrics_by_three_reuses_both_and_adds_one",
     []
     {
	     app_info stored;
	     stored.add_metrics()->CopyFrom(named_metric("a"));
	     stored.add_metrics()->CopyFrom(named_metric("b"));
	     app_metric *second = stored.mutable_metrics(1);
	     app_info event;
	     for(const char *n : {"x", "y", "z"})
	     {
		     event.add_metrics()->CopyFrom(named_metric(n));
	     }
	     replace_metrics(*stored.mutable_metrics(), event.metrics());
	     ASSERT_EQ(stored.metrics_size(), 3);
	     EXPECT_EQ(stored.mutable_metrics(1), second);
	     EXPECT_EQ(stored.metrics(2).name(), "z");
	     EXPECT_EQ(stored.metrics().ClearedCount(), 0);
     }},
    {"swap_exchanges_unknown_fields_and_self_swap_is_harmless",
     []
     {
	     counter_time a;
	     a.ParsePartialFromString(tvx_test::from_hex("08 01 48 07"));
	     counter_time b;
	     b.set_count(2);
	     a.Swap(&b);
	     EXPECT_EQ(hex_of(a), "08 02");
	     EXPECT_EQ(hex_of(b), "08 01 48 07");
	     b.Swap(&b);
	     EXPECT_EQ(hex_of(b), "08 01 48 07");
     }},
    {"cached_size_is_stale_until_the_next_size_computation",
     []
     {
	     counter_time c;
	     c.set_count(1);
	     EXPECT_EQ(c.ByteSizeLong(), 2u);
	     c.set_time_ns(1);
	     EXPECT_EQ(c.GetCachedSize(), 2);
	     EXPECT_EQ(c.ByteSizeLong(), 4u);
	     EXPECT_EQ(c.GetCachedSize(), 4);
     }},
    {"copy_of_a_sample_deep_copies_twins",
     []
     {
	     metrics m;
	     m.set_timestamp_ns(1);
	     m.set_machine_id("m");
	     m.mutable_aggr_sampling_ratio()->set_weight(2);
	     m.add_containers()->set_id("c");
	     metrics copy(m);
	     m.mutable_aggr_sampling_ratio()->set_weight(3);
	     m.mutable_containers(0)->set_id("d");
	     EXPECT_EQ(copy.aggr_sampling_ratio().weight(), 2u);
	     EXPECT_EQ(copy.containers(0).id(), "c");
     }},
    {"reflection_merge_of_the_same_type_matches_the_generated_merge",
     []
     {
	     resource_categories s;
	     s.set_cpu_pct(5);
	     s.mutable_aggr_working_set_memory_usage_kb()->set_sum(3);
	     resource_categories generated;
	     generated.MergeFrom(s);
	     resource_categories through_base;
	     static_cast<google::protobuf::Message &>(through_base)
	         .MergeFrom(static_cast<const google::protobuf::Message &>(s));
	     EXPECT_EQ(hex_of(generated), hex_of(through_base));
	     EXPECT_EQ(hex_of(generated), hex_of(s));
     }},
};

class metrics_merge_clear : public ::testing::TestWithParam<rule_case>
{
};

TEST_P(metrics_merge_clear, follows_the_rule)
{
	GetParam().run();
}

INSTANTIATE_TEST_SUITE_P(rules, metrics_merge_clear, ::testing::ValuesIn(s_rules),
                         tvx_test::case_name());

} // namespace
