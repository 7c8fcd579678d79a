// Reading the wire form: what the runtime keeps, what it rejects, and how
// required fields decide between the checked and the partial parse.
#include "case_names.h"
#include "message_makers.h"
#include "proto_wire_hex.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <google/protobuf/stubs/logging.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace tavrixproto;
using google::protobuf::Message;

struct read_case
{
	const char *name;
	std::function<std::unique_ptr<Message>()> make;
	const char *input;
	bool partial_ok;
	bool checked_ok;
	// Written again after a partial parse; unused when the partial parse fails.
	const char *rewritten;
	std::function<bool(const Message &)> holds;
};

void PrintTo(const read_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "input", c.input, "partial_ok", c.partial_ok, "checked_ok",
	                       c.checked_ok, "rewritten", c.rewritten);
}

template <typename T> std::function<bool(const Message &)> check(std::function<bool(const T &)> f)
{
	return [f](const Message &m) { return f(static_cast<const T &>(m)); };
}

const read_case s_read_cases[] = {
    {"declared_number_with_other_wire_type_is_kept_unknown", of<aggregations64>(), "0A 01 00 10 02",
     true, false, "10 02 0A 01 00",
     check<aggregations64>([](const aggregations64 &a)
                           { return !a.has_weight() && a.max() == 2; })},
    {"undeclared_sql_statement_type_leaves_required_type_unset", of<sql_query_type_details>(),
     "08 0E 12 00", true, false, "12 00 08 0E",
     check<sql_query_type_details>([](const sql_query_type_details &d)
                                   { return !d.has_type() && d.has_counters(); })},
    {"undeclared_jmx_unit_kept_and_optional_so_still_initialized", of<jmx_attribute>(), "40 07",
     true, true, "40 07",
     check<jmx_attribute>([](const jmx_attribute &j)
                          { return !j.has_unit() && j.unit() == UNIT_NONE; })},
    {"statsd_type_outside_range_reads_default", of<statsd_metric>(), "18 05", true, true, "18 05",
     check<statsd_metric>([](const statsd_metric &s)
                          { return !s.has_type() && s.type() == STATSD_COUNT; })},
    {"negative_enum_number_is_kept_unknown", of<mongodb_op_type_details>(),
     "08 FF FF FF FF FF FF FF FF FF 01 12 00", true, false,
     "12 00 08 FF FF FF FF FF FF FF FF FF 01",
     check<mongodb_op_type_details>([](const mongodb_op_type_details &d) { return !d.has_op(); })},
    {"container_type_zero_is_kept_unknown", of<container>(), "0A 01 61 10 00", true, true,
     "0A 01 61 10 00",
     check<container>([](const container &c) { return !c.has_type() && c.type() == DOCKER; })},
    {"undeclared_error_code_is_kept_unknown", of<ipv4_connection>(), "50 29", true, false, "50 29",
     check<ipv4_connection>([](const ipv4_connection &c) { return !c.has_error_code(); })},
    {"repeated_max_mixes_tagged_and_packed_elements", of<aggregations64_repeated>(),
     "08 01 10 01 12 03 02 03 04 10 05", true, true, "08 01 10 01 10 02 10 03 10 04 10 05",
     check<aggregations64_repeated>(
         [](const aggregations64_repeated &a)
         { return a.max_size() == 5 && a.max(0) == 1 && a.max(3) == 4 && a.max(4) == 5; })},
    {"config_percentiles_packed_read_as_list", of<metrics>(), "08 01 12 01 6D F2 01 03 32 5F 64",
     true, true, "08 01 12 01 6D F0 01 32 F0 01 5F F0 01 64",
     check<metrics>(
         [](const metrics &m)
         { return m.config_percentiles_size() == 3 && m.config_percentiles(2) == 100; })},
    {"top_error_codes_packed_read_as_list", of<counter_syscall_errors>(), "12 02 02 0D", true, true,
     "10 02 10 0D",
     check<counter_syscall_errors>([](const counter_syscall_errors &e)
                                   { return e.top_error_codes_size() == 2; })},
    {"host_cpu_list_packed_appends_after_tagged", of<host>(), "18 01 1A 02 02 03", true, true,
     "18 01 18 02 18 03",
     check<host>([](const host &h) { return h.cpu_loads_size() == 3 && h.cpu_loads(2) == 3; })},
    {"program_pids_packed", of<program>(), "0A 00 12 02 07 09", true, true, "0A 00 10 07 10 09",
     check<program>([](const program &p) { return p.pids_size() == 2 && p.pids(1) == 9; })},
    {"reserved_number_is_kept_and_written_after_known_fields", of<counter_proto_entry>(),
     "70 05 08 01", true, true, "08 01 70 05",
     check<counter_proto_entry>([](const counter_proto_entry &c) { return c.ncalls() == 1; })},
    {"transaction_breakdown_field_one_is_unknown", of<transaction_breakdown_categories>(),
     "08 01 90 01 01", true, true, "90 01 01 08 01",
     check<transaction_breakdown_categories>([](const transaction_breakdown_categories &t)
                                             { return t.is_null(); })},
    {"bool_varint_two_reads_true_and_writes_one", of<custom_metric_status>(), "08 02", true, true,
     "08 01",
     check<custom_metric_status>([](const custom_metric_status &c)
                                 { return c.statsd_over_limit(); })},
    {"uint32_keeps_low_32_bits", of<counter_time>(), "08 85 80 80 80 10", true, true, "08 05",
     check<counter_time>([](const counter_time &c) { return c.count() == 5; })},
    {"singular_scalar_last_occurrence_wins", of<counter_time>(), "08 01 08 02", true, true, "08 02",
     check<counter_time>([](const counter_time &c) { return c.count() == 2; })},
    {"singular_message_occurrences_merge", of<counter_percentile>(),
     "08 01 1A 04 08 01 18 03 1A 04 10 02 20 04", true, true, "08 01 1A 08 08 01 10 02 18 03 20 04",
     check<counter_percentile>([](const counter_percentile &p)
                               { return p.aggr_value().sum() == 4; })},
    {"empty_twin_is_present_and_incomplete", of<counter_time>(), "22 00", true, false, "22 00",
     check<counter_time>([](const counter_time &c) { return c.has_aggr_count(); })},
    {"group_is_kept_whole", of<counter_time>(), "4B 08 01 4C 08 03", true, true,
     "08 03 4B 08 01 4C",
     check<counter_time>([](const counter_time &c) { return c.count() == 3; })},
    {"string_bytes_are_not_checked_as_utf8", of<statsd_tag>(), "0A 02 FF FE", true, true,
     "0A 02 FF FE",
     check<statsd_tag>([](const statsd_tag &t) { return t.key() == std::string("\xFF\xFE"); })},
    {"negative_prometheus_timestamp", of<prom_metrics>(), "08 FF FF FF FF FF FF FF FF FF 01", true,
     true, "08 FF FF FF FF FF FF FF FF FF 01",
     check<prom_metrics>([](const prom_metrics &p) { return p.timestamp() == -1; })},
    {"length_past_the_end_fails", of<statsd_tag>(), "0A 05 61", false, false, "", nullptr},
    {"eleven_byte_varint_fails", of<counter_time>(), "08 FF FF FF FF FF FF FF FF FF FF 01", false,
     false, "", nullptr},
    {"end_group_without_start_fails", of<counter_time>(), "0C", false, false, "", nullptr},
    {"wire_type_seven_fails", of<counter_time>(), "0F", false, false, "", nullptr},
    {"child_length_past_limit_fails", of<time_categories>(), "0A 05 08 01", false, false, "",
     nullptr},
};

class metrics_wire_read : public ::testing::TestWithParam<read_case>
{
};

TEST_P(metrics_wire_read, partial_and_checked_parse)
{
	const read_case &c = GetParam();
	const std::string input = tvx_test::from_hex(c.input);
	std::unique_ptr<Message> partial = c.make();
	ASSERT_EQ(partial->ParsePartialFromString(input), c.partial_ok);
	std::unique_ptr<Message> checked = c.make();
	{
		google::protobuf::LogSilencer quiet;
		EXPECT_EQ(checked->ParseFromString(input), c.checked_ok);
	}
	if(!c.partial_ok)
	{
		return;
	}
	std::string out;
	ASSERT_TRUE(partial->SerializePartialToString(&out));
	EXPECT_EQ(tvx_test::to_hex(out), c.rewritten);
	if(c.holds)
	{
		EXPECT_TRUE(c.holds(*partial));
	}
}

INSTANTIATE_TEST_SUITE_P(cases, metrics_wire_read, ::testing::ValuesIn(s_read_cases),
                         tvx_test::case_name());

// A chain of sub-attributes as deep as the runtime's limit reads; one level
// deeper fails instead of exhausting the stack.
std::string nested_attribute(int depth)
{
	jmx_attribute top;
	jmx_attribute *at = &top;
	for(int i = 0; i < depth; ++i)
	{
		at = at->add_subattributes();
	}
	at->set_name("leaf");
	std::string out;
	top.SerializePartialToString(&out);
	return out;
}

TEST(metrics_wire_depth, nesting_past_the_limit_fails_cleanly)
{
	jmx_attribute parsed;
	EXPECT_TRUE(parsed.ParseFromString(nested_attribute(3)));
	EXPECT_EQ(parsed.subattributes(0).subattributes(0).subattributes(0).name(), "leaf");
	EXPECT_TRUE(parsed.ParseFromString(nested_attribute(100)));
	google::protobuf::LogSilencer quiet;
	EXPECT_FALSE(parsed.ParseFromString(nested_attribute(101)));
	EXPECT_FALSE(parsed.ParsePartialFromString(nested_attribute(1000)));
}

struct required_case
{
	const char *name;
	std::function<void(metrics &)> fill;
	const char *missing;
};

void PrintTo(const required_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "missing", c.missing);
}

void complete_aggregation(aggregations64 &a)
{
	a.set_weight(1);
	a.set_max(1);
	a.set_min(1);
	a.set_sum(1);
}

const required_case s_required[] = {
    {"empty_sample", [](metrics &) {}, "timestamp_ns, machine_id"},
    {"server_port_without_port",
     [](metrics &m) { m.mutable_hostinfo()->add_network_by_serverports()->mutable_counters(); },
     "hostinfo.network_by_serverports[0].port"},
    {"server_port_counter_with_incomplete_twin",
     [](metrics &m)
     {
	     network_by_port *p = m.mutable_hostinfo()->add_network_by_serverports();
	     p->set_port(80);
	     p->mutable_counters()->mutable_server()->mutable_aggr_count_in()->set_weight(1);
     },
     "hostinfo.network_by_serverports[0].counters.server.aggr_count_in.max, "
     "hostinfo.network_by_serverports[0].counters.server.aggr_count_in.min, "
     "hostinfo.network_by_serverports[0].counters.server.aggr_count_in.sum"},
    {"resource_twin_without_weight",
     [](metrics &m)
     {
	     aggregations64 *a =
	         m.mutable_hostinfo()->mutable_resource_counters()->mutable_aggr_rw_bytes();
	     complete_aggregation(*a);
	     a->clear_weight();
     },
     "hostinfo.resource_counters.aggr_rw_bytes.weight"},
    {"file_without_name", [](metrics &m) { m.add_top_files()->set_bytes(1); }, "top_files[0].name"},
    {"event_tag_without_value", [](metrics &m) { m.add_events()->add_tags()->set_key("k"); },
     "events[0].tags[0].value"},
    {"tuple_without_l4proto",
     [](metrics &m)
     {
	     ipv4_connection *c = m.add_ipv4_connections();
	     c->mutable_counters();
	     ipv4tuple *t = c->mutable_tuple();
	     t->set_sip(1);
	     t->set_dip(2);
	     t->set_sport(3);
	     t->set_dport(4);
     },
     "ipv4_connections[0].tuple.l4proto"},
    {"statsd_tag_without_key_deep_in_a_container",
     [](metrics &m)
     {
	     m.add_containers()->set_id("c");
	     m.mutable_containers(0)
	         ->mutable_protos()
	         ->mutable_statsd()
	         ->add_statsd_metrics()
	         ->add_tags();
     },
     "containers[0].protos.statsd.statsd_metrics[0].tags[0].key"},
    {"app_bucket_without_label",
     [](metrics &m)
     { m.mutable_protos()->mutable_app()->add_metrics()->add_buckets()->set_count(1); },
     "protos.app.metrics[0].buckets[0].label"},
    {"program_process_details_without_exe",
     [](metrics &m) { m.add_programs()->mutable_procinfo()->mutable_details()->set_comm("c"); },
     "programs[0].procinfo.details.exe"},
    {"sampling_ratio_twin_incomplete",
     [](metrics &m) { m.mutable_aggr_sampling_ratio()->set_sum(1); },
     "aggr_sampling_ratio.weight, aggr_sampling_ratio.max, aggr_sampling_ratio.min"},
    {"mount_without_type",
     [](metrics &m)
     {
	     mounted_fs *f = m.add_mounts();
	     f->set_device("d");
	     f->set_mount_dir("/");
     },
     "mounts[0].type"},
    {"command_without_uid",
     [](metrics &m)
     {
	     command_details *c = m.add_commands();
	     c->set_timestamp(1);
	     c->set_cmdline("ls");
	     c->set_comm("ls");
	     c->set_pid(1);
	     c->set_ppid(1);
     },
     "commands[0].uid"},
    {"prometheus_sample_twin_incomplete",
     [](metrics &m) { m.add_prometheus()->add_samples()->mutable_agg_value(); },
     "prometheus[0].samples[0].agg_value.weight, prometheus[0].samples[0].agg_value.max, "
     "prometheus[0].samples[0].agg_value.min, prometheus[0].samples[0].agg_value.sum"},
    {"complete_sample",
     [](metrics &m)
     {
	     m.add_userdb();
	     m.add_environments();
	     m.add_reporting_groups();
	     m.mutable_features();
	     m.mutable_hostinfo()->mutable_metric_limit_status();
     },
     ""},
};

class metrics_required_fields : public ::testing::TestWithParam<required_case>
{
};

// The checked parse names the missing path, the partial parse accepts it and
// the partial writer writes it; only the required top fields are supplied here.
TEST_P(metrics_required_fields, checked_parse_names_the_path_partial_parse_accepts)
{
	const required_case &c = GetParam();
	metrics sample;
	if(std::string(c.name) != "empty_sample")
	{
		sample.set_timestamp_ns(1);
		sample.set_machine_id("m");
	}
	c.fill(sample);
	EXPECT_EQ(sample.InitializationErrorString(), c.missing);
	EXPECT_EQ(sample.IsInitialized(), std::string(c.missing).empty());

	std::string bytes;
	ASSERT_TRUE(sample.SerializePartialToString(&bytes));

	std::vector<std::string> logged;
	google::protobuf::LogHandler *previous = google::protobuf::SetLogHandler(nullptr);
	static std::vector<std::string> *s_sink;
	s_sink = &logged;
	google::protobuf::SetLogHandler([](google::protobuf::LogLevel, const char *, int,
	                                   const std::string &text) { s_sink->push_back(text); });
	metrics checked;
	const bool checked_ok = checked.ParseFromString(bytes);
	google::protobuf::SetLogHandler(previous);

	EXPECT_EQ(checked_ok, std::string(c.missing).empty());
	if(!checked_ok)
	{
		ASSERT_EQ(logged.size(), 1u);
		EXPECT_NE(logged[0].find("tavrixproto.metrics"), std::string::npos) << logged[0];
		EXPECT_NE(logged[0].find(c.missing), std::string::npos) << logged[0];
	}
	metrics partial;
	ASSERT_TRUE(partial.ParsePartialFromString(bytes));
	std::string again;
	ASSERT_TRUE(partial.SerializePartialToString(&again));
	EXPECT_EQ(again, bytes);
}

INSTANTIATE_TEST_SUITE_P(cases, metrics_required_fields, ::testing::ValuesIn(s_required),
                         tvx_test::case_name());

} // namespace
