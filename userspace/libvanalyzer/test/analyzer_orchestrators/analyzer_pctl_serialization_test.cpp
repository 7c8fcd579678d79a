#include "captured_log.h"
#include "containers/trovi_container_info.h"
#include "containers/trovi_container_manager.h"
#include "counters/trovi_counter_time_bytes.h"
#include "protocols/trovi_protostate.h"
#include "rules/object_filter_config.h"
#include "rules/proc_filter.h"
#include "trovi_analyzer_test_access.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
constexpr uint64_t c_s = 1000000000ULL;
constexpr uint64_t c_t0 = 1700000000ULL * c_s;

// Group percentiles for every container but those named "skip*", at most two
// containers, checked every 10 s of flush time.
class pctl_serialization_test : public testing::Test
{
protected:
	pctl_serialization_test() : m_analyzer(&m_inspector), m_access(m_analyzer)
	{
		auto group = std::make_shared<proc_filter::group_pctl_conf>("group_percentiles");
		group->set_enabled(true);
		group->set_rules(YAML::Load("- exclude: {container.name: skip*}\n- include: all\n")
		                     .as<std::vector<object_filter_config::filter_rule>>());
		group->set_max_containers(2);
		group->set_check_interval(10);
		m_access.config().set_percentiles({50, 95}, group);
		m_analyzer.programs().set_percentiles();
	}

	/** A container of the container table with an analyzer state. */
	void known(const std::string &id, const std::string &name)
	{
		auto info = std::make_shared<trovi_container_info>();
		info->m_id = id;
		info->m_name = name;
		m_inspector.m_container_manager.add_container(info);
		m_access.containers()[id];
	}

	bool serializes(const std::string &id)
	{
		return m_access.containers()
		    .at(id)
		    .m_transaction_counters.m_counter.m_serialize_pctl_data;
	}

	int enabled_of(const std::vector<std::string> &ids)
	{
		int n = 0;
		for(const std::string &id : ids)
		{
			n += serializes(id) ? 1 : 0;
		}
		return n;
	}

	void check_at(uint64_t ts)
	{
		m_access.prev_flush_ns() = ts;
		m_analyzer.programs().update_percentile_data_serialization({});
	}

	captured_log m_log;
	trovi m_inspector;
	trovi_analyzer m_analyzer;
	trovi_analyzer_test_access m_access;
};

TEST_F(pctl_serialization_test, the_limit_bounds_the_matching_containers_and_gone_ones_are_kept)
{
	known("a", "web-a");
	known("b", "web-b");
	known("c", "web-c");
	known("s", "skip-me");
	m_access.containers()["s"].set_serialize_pctl_data(true);
	// In the analyzer's table only: no longer in the container table.
	m_access.containers()["gone"].set_serialize_pctl_data(true);

	check_at(c_t0);
	EXPECT_EQ(2, enabled_of({"a", "b", "c"}));
	EXPECT_FALSE(serializes("s")) << "the rules exclude it";
	EXPECT_TRUE(serializes("gone")) << "left unchanged";
	EXPECT_EQ(1u, m_log.count("Performing percentile data serialization check for containers"));
	EXPECT_EQ(2u, m_log.count("Percentile data serialization enabled for container: "));
}

TEST_F(pctl_serialization_test, the_check_runs_once_per_interval_of_flush_time)
{
	known("a", "web-a");
	check_at(c_t0);
	ASSERT_TRUE(serializes("a"));

	m_access.containers()["a"].set_serialize_pctl_data(false);
	check_at(c_t0 + 5 * c_s);
	EXPECT_FALSE(serializes("a"));
	check_at(c_t0 + 10 * c_s);
	EXPECT_FALSE(serializes("a")) << "10 s is not past the interval";
	check_at(c_t0 + 11 * c_s);
	EXPECT_TRUE(serializes("a"));
	EXPECT_EQ(2u, m_log.count("Performing percentile data serialization check for containers"));
}

TEST_F(pctl_serialization_test, the_host_protocol_state_gets_the_percentiles_and_serialises_them)
{
	const trovi_protostate &host = *m_access.host_metrics().m_protostate;
	EXPECT_EQ((std::set<double>{50, 95}), host.m_http.m_percentiles);
	EXPECT_TRUE(host.m_http.m_serialize_pctl_data);
	EXPECT_TRUE(host.m_mongodb.m_serialize_pctl_data);
}

TEST_F(pctl_serialization_test, the_external_network_io_gets_the_percentiles_and_serialises_them)
{
	trovi_counter_time_bytes &io_net = m_access.io_net();
	ASSERT_NE(nullptr, io_net.m_percentile_in);
	ASSERT_NE(nullptr, io_net.m_percentile_out);
	EXPECT_TRUE(io_net.m_serialize_pctl_data);

	// The estimators reach the host's external network figures.
	io_net.add_in(1, 2000000, 100);
	tavrixproto::counter_time_bytes message;
	io_net.to_protobuf(&message, 1000000000, 1);
	EXPECT_EQ(2, message.percentile_in_size());
	EXPECT_TRUE(message.has_percentile_in_data()) << "the raw digest too";
}

TEST(pctl_serialization, without_group_percentiles_nothing_changes)
{
	trovi inspector;
	trovi_analyzer analyzer(&inspector);
	trovi_analyzer_test_access access(analyzer);
	auto info = std::make_shared<trovi_container_info>();
	info->m_id = "a";
	inspector.m_container_manager.add_container(info);
	access.containers()["a"].set_serialize_pctl_data(true);
	access.prev_flush_ns() = c_t0;
	analyzer.programs().update_percentile_data_serialization({});
	EXPECT_TRUE(
	    access.containers().at("a").m_transaction_counters.m_counter.m_serialize_pctl_data);
}
} // namespace
