// Exact encodings of metric values and sample records: field order by number,
// unpacked repeated scalars, twins with multi-byte tags, presence over value.
#include "case_names.h"
#include "message_makers.h"
#include "proto_wire_hex.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace tavrixproto;
using google::protobuf::Message;

struct bytes_case
{
	const char *name;
	std::function<std::unique_ptr<Message>()> build;
	const char *hex;
};

void PrintTo(const bytes_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "hex", c.hex);
}

void fill_aggregation(aggregations64 &a, uint64_t w, uint64_t mx, uint64_t mn, uint64_t s)
{
	a.set_weight(w);
	a.set_max(mx);
	a.set_min(mn);
	a.set_sum(s);
}

const bytes_case s_cases[] = {
    {"sample_with_timestamp_and_machine_id",
     []
     {
	     return make<metrics>(
	         [](metrics &m)
	         {
		         m.set_timestamp_ns(1);
		         m.set_machine_id("m");
	         });
     },
     "08 01 12 01 6D"},
    {"default_sample_is_empty", [] { return make<metrics>([](metrics &) {}); }, ""},
    {"aggregations64_in_number_order",
     []
     { return make<aggregations64>([](aggregations64 &a) { fill_aggregation(a, 1, 2, 3, 4); }); },
     "08 01 10 02 18 03 20 04"},
    {"aggregations64_missing_sum_is_written_without_it",
     []
     {
	     return make<aggregations64>(
	         [](aggregations64 &a)
	         {
		         a.set_weight(1);
		         a.set_max(2);
		         a.set_min(3);
	         });
     },
     "08 01 10 02 18 03"},
    {"negative_prometheus_timestamp_is_a_ten_byte_varint",
     [] { return make<prom_metrics>([](prom_metrics &p) { p.set_timestamp(-1); }); },
     "08 FF FF FF FF FF FF FF FF FF 01"},
    {"counter_time_count_without_twin",
     [] { return make<counter_time>([](counter_time &c) { c.set_count(3); }); }, "08 03"},
    {"counter_time_bytes_field_before_its_twin",
     []
     {
	     return make<counter_time_bytes>(
	         [](counter_time_bytes &c)
	         {
		         fill_aggregation(*c.mutable_aggr_time_ns_in(), 1, 1, 1, 1);
		         c.set_time_ns_in(5);
	         });
     },
     "08 05 6A 08 08 01 10 01 18 01 20 01"},
    {"top_error_codes_one_tag_per_element",
     []
     {
	     return make<counter_syscall_errors>(
	         [](counter_syscall_errors &e)
	         {
		         e.add_top_error_codes(2);
		         e.add_top_error_codes(13);
		         e.add_top_error_codes(111);
	         });
     },
     "10 02 10 0D 10 6F"},
    {"time_categories_processing_only",
     [] { return make<time_categories>([](time_categories &t) { t.mutable_processing(); }); },
     "8A 01 00"},
    {"resource_categories_cpu_shares_and_twin",
     []
     {
	     return make<resource_categories>(
	         [](resource_categories &r)
	         {
		         r.set_cpu_shares(1);
		         fill_aggregation(*r.mutable_aggr_cpu_shares(), 1, 1, 1, 1);
	         });
     },
     "C0 01 01 E2 07 08 08 01 10 01 18 01 20 01"},
    {"connection_categories_min_max_after_is_null",
     []
     {
	     return make<connection_categories>(
	         [](connection_categories &c)
	         {
		         c.mutable_max_transaction_counters()->set_count_in(1);
		         c.mutable_min_transaction_counters()->set_count_in(2);
		         c.set_is_null(false);
	         });
     },
     "30 00 92 01 02 08 02 9A 01 02 08 01"},
    {"jmx_attribute_double_value",
     [] { return make<jmx_attribute>([](jmx_attribute &j) { j.set_value(2.5); }); },
     "11 00 00 00 00 00 00 04 40"},
    {"statsd_metric_new_is_empty_though_type_reads_count",
     [] { return make<statsd_metric>([](statsd_metric &) {}); }, ""},
    {"statsd_metric_percentile_99_twin_after_duplicate",
     []
     {
	     return make<statsd_metric>(
	         [](statsd_metric &s)
	         {
		         auto *a = s.mutable_aggr_percentile_99();
		         a->set_weight(1);
		         a->set_max(0);
		         a->set_min(0);
		         a->set_sum(0);
		         s.set_duplicate(true);
	         });
     },
     "78 01 FA 06 1D 08 01 11 00 00 00 00 00 00 00 00 19 00 00 00 00 00 00 00 00 21 00 00 00 00 00 "
     "00 00 00"},
    {"app_check_critical",
     []
     {
	     return make<app_check>(
	         [](app_check &c)
	         {
		         c.set_name("c");
		         c.set_value(APP_CHECK_VALUE_CRITICAL);
	         });
     },
     "0A 01 63 10 02"},
    {"custom_metric_status_jmx_only",
     [] {
	     return make<custom_metric_status>([](custom_metric_status &c)
	                                       { c.set_jmx_over_limit(true); });
     },
     "20 01"},
    {"mongodb_find_and_modify_op",
     []
     {
	     return make<mongodb_info>(
	         [](mongodb_info &m) { m.add_servers_ops()->set_op(MONGODB_OP_FIND_AND_MODIFY); });
     },
     "0A 02 08 0E"},
    {"http_info_server_url_then_client_status",
     []
     {
	     return make<http_info>(
	         [](http_info &h)
	         {
		         h.add_client_status_codes()->set_status_code(200);
		         h.add_server_urls()->set_url("/");
	         });
     },
     "0A 03 0A 01 2F 1A 03 08 C8 01"},
    {"proto_info_both_prometheus_forms",
     []
     {
	     return make<proto_info>(
	         [](proto_info &p)
	         {
		         p.mutable_prom_info();
		         p.mutable_prometheus();
	         });
     },
     "4A 00 52 00"},
    {"host_empty", [] { return make<host>([](host &) {}); }, ""},
    {"host_cpu_lists_unpacked",
     []
     {
	     return make<host>(
	         [](host &h)
	         {
		         h.add_cpu_loads(10000);
		         h.add_cpu_loads(0);
	         });
     },
     "18 90 4E 18 00"},
    {"ipv4tuple_address_first_octet_most_significant",
     []
     {
	     return make<ipv4tuple>(
	         [](ipv4tuple &t)
	         {
		         t.set_sip((192u << 24) | (168u << 16) | (1u << 8) | 2u);
		         t.set_dip(0);
		         t.set_sport(0);
		         t.set_dport(443);
		         t.set_l4proto(2);
	         });
     },
     "08 82 82 A0 85 0C 10 00 18 00 20 BB 03 28 02"},
    {"ipv4_connection_zero_state_and_error_present",
     []
     {
	     return make<ipv4_connection>(
	         [](ipv4_connection &c)
	         {
		         c.set_state(CONN_SUCCESS);
		         c.set_error_code(ERR_ECONNREFUSED);
	         });
     },
     "48 00 50 6F"},
    {"container_reporting_group_ids_unpacked",
     []
     {
	     return make<container>(
	         [](container &c)
	         {
		         c.set_id("a");
		         c.add_container_reporting_group_id(1);
		         c.add_container_reporting_group_id(2);
	         });
     },
     "0A 01 61 F0 01 01 F0 01 02"},
    {"protocol_heartbeat_empty",
     [] { return make<protocol_heartbeat>([](protocol_heartbeat &) {}); }, ""},
    {"sample_with_empty_baseline",
     []
     {
	     return make<metrics>(
	         [](metrics &m)
	         {
		         m.mutable_pelvobl();
		         m.set_machine_id("m");
		         m.set_timestamp_ns(1);
	         });
     },
     "08 01 12 01 6D DA 01 00"},
    {"baseline_subcategory_full_false",
     [] { return make<pelvo_subcategory>([](pelvo_subcategory &c) { c.set_full(false); }); },
     "18 00"},
    {"stale_prometheus_series_is_quiet_nan",
     []
     {
	     return make<prom_sample>([](prom_sample &p)
	                              { p.set_value(std::numeric_limits<double>::quiet_NaN()); });
     },
     "11 00 00 00 00 00 00 F8 7F"},
    {"prometheus_type_invalid_is_still_written",
     [] { return make<prom_sample>([](prom_sample &p) { p.set_type(PROMETHEUS_TYPE_INVALID); }); },
     "18 00"},
    {"proto_metric_map_empty", [] { return make<proto_metric_map>([](proto_metric_map &) {}); },
     ""},
};

class metrics_wire_bytes : public ::testing::TestWithParam<bytes_case>
{
};

TEST_P(metrics_wire_bytes, serialises_to_exact_bytes)
{
	std::unique_ptr<Message> message = GetParam().build();
	std::string out;
	ASSERT_TRUE(message->SerializePartialToString(&out));
	EXPECT_EQ(tvx_test::to_hex(out), GetParam().hex);
	EXPECT_EQ(message->ByteSizeLong(), out.size());
}

// What was written reads back into an equal message.
TEST_P(metrics_wire_bytes, reads_back_to_the_same_bytes)
{
	std::unique_ptr<Message> message = GetParam().build();
	std::unique_ptr<Message> copy(message->New());
	ASSERT_TRUE(copy->ParsePartialFromString(tvx_test::from_hex(GetParam().hex)));
	std::string again;
	ASSERT_TRUE(copy->SerializePartialToString(&again));
	EXPECT_EQ(tvx_test::to_hex(again), GetParam().hex);
}

INSTANTIATE_TEST_SUITE_P(cases, metrics_wire_bytes, ::testing::ValuesIn(s_cases),
                         tvx_test::case_name());

TEST(metrics_wire_defaults, enumerations_without_zero_read_their_first_value_unset)
{
	statsd_metric s;
	jmx_attribute j;
	app_metric a;
	prom_metric p;
	container c;
	EXPECT_EQ(s.type(), STATSD_COUNT);
	EXPECT_FALSE(s.has_type());
	EXPECT_EQ(j.type(), JMX_METRIC_TYPE_COUNTER);
	EXPECT_EQ(a.type(), APP_METRIC_TYPE_GAUGE);
	EXPECT_EQ(p.type(), APP_METRIC_TYPE_GAUGE);
	EXPECT_EQ(c.type(), DOCKER);
	EXPECT_FALSE(c.has_type());
}

struct validity_case
{
	const char *name;
	bool (*is_valid)(int);
	int first;
	int last;
	std::vector<int> holes;
};

const validity_case s_validity[] = {
    {"unit", unit_IsValid, 0, 3, {}},
    {"scale", scale_IsValid, 0, 15, {}},
    {"jmx_metric_type", jmx_metric_type_IsValid, 1, 2, {}},
    {"statsd_metric_type", statsd_metric_type_IsValid, 1, 4, {}},
    {"app_metric_type", app_metric_type_IsValid, 1, 4, {}},
    {"prometheus_type", prometheus_type_IsValid, 0, 5, {}},
    {"app_check_value", app_check_value_IsValid, 0, 3, {}},
    {"sql_statement_type", sql_statement_type_IsValid, 0, 13, {}},
    {"mongodb_op_type", mongodb_op_type_IsValid, 0, 14, {}},
    {"connection_state", connection_state_IsValid, 0, 2, {}},
    {"container_type", container_type_IsValid, 1, 11, {}},
    {"command_category", command_category_IsValid, 0, 4, {}},
    {"error_code", error_code_IsValid, 0, 530, {41, 58, 517, 518, 519, 520}},
};

TEST(metrics_wire_enums, validity_follows_the_declared_ranges)
{
	for(const validity_case &c : s_validity)
	{
		SCOPED_TRACE(c.name);
		EXPECT_FALSE(c.is_valid(c.first - 1));
		EXPECT_FALSE(c.is_valid(c.last + 1));
		EXPECT_FALSE(c.is_valid(-1));
		for(int v = c.first; v <= c.last; ++v)
		{
			bool hole = std::find(c.holes.begin(), c.holes.end(), v) != c.holes.end();
			if(c.is_valid == error_code_IsValid && v >= 126 && v <= 511)
			{
				hole = true;
			}
			EXPECT_EQ(c.is_valid(v), !hole) << v;
		}
	}
}

// Read from empty input, a value message holds no field; it is initialised
// exactly when it declares no required field of its own, and it writes no bytes.
struct empty_value_case
{
	const char *name;
	bool has_own_required;
};

const empty_value_case s_empty_values[] = {
    {"aggregations64", true},
    {"aggregations64_repeated", true},
    {"counter_percentile", true},
    {"counter_time", false},
    {"counter_time_bidirectional", false},
    {"counter_bytes", false},
    {"counter_time_bytes", false},
    {"counter_proto_entry", false},
    {"counter_syscall_errors", false},
    {"time_categories", false},
    {"transaction_breakdown_categories", false},
    {"resource_categories", false},
    {"connection_categories", false},
    {"network_by_port", true},
    {"url_details", true},
    {"status_code_details", true},
    {"http_info", false},
    {"sql_entry_details", true},
    {"sql_query_type_details", true},
    {"sql_info", false},
    {"mongodb_collection_details", true},
    {"mongodb_op_type_details", true},
    {"mongodb_info", false},
    {"proto_info", false},
    {"proto_metric_map", false},
    {"statsd_tag", true},
    {"statsd_metric", false},
    {"statsd_info", false},
    {"jmx_attribute", false},
    {"jmx_bean", false},
    {"java_info", false},
    {"app_tag", true},
    {"app_metric", false},
    {"app_check", false},
    {"app_info", false},
    {"prom_metric", false},
    {"prometheus_info", false},
    {"custom_metric_status", false},
};

TEST(metrics_wire_defaults,
     empty_input_initialises_exactly_the_value_messages_without_own_required_fields)
{
	const google::protobuf::DescriptorPool &pool =
	    *google::protobuf::DescriptorPool::generated_pool();
	int with_required = 0;
	for(const empty_value_case &c : s_empty_values)
	{
		SCOPED_TRACE(c.name);
		const google::protobuf::Descriptor *type =
		    pool.FindMessageTypeByName(std::string("tavrixproto.") + c.name);
		ASSERT_NE(type, nullptr);
		std::unique_ptr<Message> message(
		    google::protobuf::MessageFactory::generated_factory()
		        ->GetPrototype(type)
		        ->New());
		ASSERT_TRUE(message->ParsePartialFromString(""));
		std::vector<const google::protobuf::FieldDescriptor *> present;
		message->GetReflection()->ListFields(*message, &present);
		EXPECT_TRUE(present.empty());
		EXPECT_EQ(message->IsInitialized(), !c.has_own_required);
		EXPECT_EQ(message->ByteSizeLong(), 0u);
		EXPECT_EQ(message->SerializePartialAsString(), "");
		bool declares_required = false;
		for(int i = 0; i < type->field_count(); ++i)
		{
			declares_required = declares_required || type->field(i)->is_required();
		}
		EXPECT_EQ(declares_required, c.has_own_required);
		with_required += c.has_own_required ? 1 : 0;
	}
	EXPECT_EQ(with_required, 12);
	EXPECT_EQ(std::size(s_empty_values) - with_required, 26u);
}

TEST(metrics_wire_enums, network_roles_are_single_bits)
{
	for(int v : {0, 1, 2, 4, 8, 16, 32})
	{
		EXPECT_TRUE(networkrole_IsValid(v)) << v;
	}
	for(int v : {3, 18, 64})
	{
		EXPECT_FALSE(networkrole_IsValid(v)) << v;
	}
	EXPECT_EQ(error_code_Name(ERR_ERESTARTSYS), "ERR_ERESTARTSYS");
	EXPECT_EQ(static_cast<int>(ERR_ERESTARTSYS), 512);
	EXPECT_EQ(static_cast<int>(ERR_EINPROGRESS), 115);
}

} // namespace
