/*
 * Checks which containers the analyzer puts into a metrics sample and what it writes for them,
 * including the summary of those left out. The fixture enters a container in three places under
 * the same id: a record in the inspector's manager, a thread in the program table and a state in
 * the analyzer. Tests then replace the record or set metrics in the state, and call the emission
 * object. Its output goes to the one sample created with the fixture, where the tests read it
 * back.
 */
#include "analyzer/trovi_analyzer.h"
#include "containers/container_emission.h"
#include "containers/trovi_container_info.h"
#include "limits/label_limits.h"
#include "posix_queue/posix_queue.h"
#include "records/analyzer_thread.h"
#include "setting_scope.h"
#include "tavrix.pb.h"
#include "trovi_analyzer_test_access.h"
#include "trovi_nodriver_inspector.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
class analyzer_containers : public ::testing::Test
{
protected:
	// The initializers build on each other in the order the members are declared: the analyzer
	// needs the inspector, and the sample is created by the analyzer.
	analyzer_containers()
	    : m_analyzer(m_inspector.get()),
	      m_sample(&trovi_analyzer_test_access(m_analyzer).new_sample())
	{
	}
	~analyzer_containers() override
	{
		// m_threads lists each thread once and owns it. The program table only borrows the
		// pointers and may repeat one, so deleting through the table could free a thread twice.
		for(auto *thread : m_threads)
		{
			delete thread;
		}
	}

	std::shared_ptr<trovi_container_info> container(const std::string &id, int64_t pid)
	{
		auto info = std::make_shared<trovi_container_info>();
		info->m_id = id;
		info->m_name = id;
		info->m_type = CT_DOCKER;
		m_inspector->m_container_manager.add_container(info);
		auto *thread = new thread_analyzer_info(nullptr, nullptr, 1);
		// Equal pid and tid make this the main thread of its process.
		thread->m_pid = thread->m_tid = pid;
		thread->m_container_id = id;
		m_threads.push_back(thread);
		m_progtable[id].push_back(thread);
		// Indexing the map is enough to create an empty state for the id.
		trovi_analyzer_test_access(m_analyzer).containers()[id];
		return info;
	}

	analyzer_container_state &state(const std::string &id)
	{
		return trovi_analyzer_test_access(m_analyzer).containers()[id];
	}

	// Returns null when the container was not emitted, so tests assert the pointer before reading
	// fields.
	const tavrixproto::container *emitted(const std::string &id) const
	{
		for(const auto &c : m_sample->containers())
		{
			if(c.id() == id)
			{
				return &c;
			}
		}
		return nullptr;
	}

	trovi_nodriver_inspector m_inspector;
	trovi_analyzer m_analyzer;
	tavrixproto::metrics *m_sample;
	std::vector<thread_analyzer_info *> m_threads;
	progtable_by_container_t m_progtable;
};
} // namespace

TEST_F(analyzer_containers, quarters_by_memory_file_io_and_cpu_without_a_driver)
{
	m_inspector->m_mode = MORV_MODE_NODRIVER;
	// Each container has a value in only one of the four metrics, so its number tells which
	// ranking chose it. The values rise with the number, which puts the highest numbers first
	// within a group.
	for(int i = 0; i < 300; ++i)
	{
		const std::string id = "c" + std::to_string(i);
		container(id, 1000 + i);
		// Memory ranks 0-49 first, file I/O 50-99, network I/O 100-149, CPU 150-299.
		state(id).m_metrics.m_res_memory_used_kb = i < 50 ? 1000 + i : 0;
		state(id).m_req_metrics.m_io_file.m_bytes_in = i >= 50 && i < 100 ? 1000 + i : 0;
		state(id).m_req_metrics.m_io_net.m_bytes_in = i >= 100 && i < 150 ? 1000 + i : 0;
		state(id).m_metrics.m_tot_cpu_pct = i >= 150 ? i : 0;
	}
	const auto ids = m_analyzer.containers_emission().emit_containers_deprecated(
	    m_progtable, analyzer_emitter::FLUSH_NORMAL);
	ASSERT_EQ(200u, ids.size());
	// Of 300 candidates 200 are taken, 50 to a quarter: memory gives 0-49, file I/O gives 50-99,
	// and CPU fills the last hundred. CPU values run from 150 to 299, so its best hundred are
	// 200-299, and 150-199 are left out with the network group.
	for(size_t n = 0; n < ids.size(); ++n)
	{
		const int i = std::stoi(ids[n].substr(1));
		if(n < 50)
		{
			EXPECT_LT(i, 50) << n;
		}
		else if(n < 100)
		{
			EXPECT_TRUE(i >= 50 && i < 100) << n;
		}
		else
		{
			EXPECT_GE(i, 200) << "network plays no part; CPU takes two quarters: " << n;
		}
	}
	EXPECT_EQ(200, m_sample->containers_size());
}

TEST_F(analyzer_containers, a_limit_of_zero_emits_nothing_and_forwards_every_candidate)
{
	setting_scope<uint32_t> limit("containers", "limit", 0);
	const std::string name = "/tvx_fwd_test_" + std::to_string(getpid());
	// Clears a queue left under this name, so the reader cannot pick up an old message.
	posix_queue::remove(name);
	posix_queue reader(name, posix_queue::RECEIVE, 1, 8192);
	trovi_analyzer_test_access(m_analyzer).forwarder_queue() =
	    std::make_unique<posix_queue>(name, posix_queue::SEND, 1, 8192);
	// Both ends are open by now. Removing a POSIX queue's name leaves open descriptors working, so
	// nothing stays behind if an assertion ends the test early.
	posix_queue::remove(name);
	container("abc", 12);
	// With the one from container() and the 14 below, the table lists the same thread 16 times,
	// well above the 10 that the message may carry.
	m_progtable["abc"].push_back(m_progtable["abc"].front());
	for(int i = 0; i < 14; ++i)
	{
		m_progtable["abc"].push_back(m_progtable["abc"].front());
	}
	const auto ids = m_analyzer.containers_emission().emit_containers_deprecated(
	    m_progtable, analyzer_emitter::FLUSH_NORMAL);
	EXPECT_TRUE(ids.empty());
	EXPECT_EQ(0, m_sample->containers_size());
	const auto message = reader.receive(0);
	ASSERT_FALSE(message.empty());
	Json::Value root;
	std::istringstream text(std::string(message.begin(), message.end()));
	text >> root;
	ASSERT_EQ(1u, root["containers"].size());
	EXPECT_EQ("abc", root["containers"][0]["id"].asString());
	EXPECT_EQ(10u, root["containers"][0]["pid"].size()) << "the first 10 programs only";
	EXPECT_EQ(12, root["containers"][0]["pid"][0].asInt64());
}

TEST_F(analyzer_containers, include_patterns_look_at_names_and_images)
{
	setting_scope<std::vector<std::string>> include("containers", "include", {"web"});
	container("a", 1);
	auto b = container("b", 2);
	auto c = container("c", 3);
	// Each record is changed as a copy and added again under the same id, which replaces the
	// earlier one. "a" then matches "web" inside its name, "b" only through its image, and "c"
	// through neither.
	auto a = std::make_shared<trovi_container_info>(
	    *m_inspector->m_container_manager.get_container("a"));
	a->m_name = "myweb1";
	m_inspector->m_container_manager.add_container(a);
	auto b2 = std::make_shared<trovi_container_info>(*b);
	b2->m_name = "nginx";
	b2->m_image = "nginx-web:1";
	m_inspector->m_container_manager.add_container(b2);
	auto c2 = std::make_shared<trovi_container_info>(*c);
	c2->m_name = "db";
	c2->m_image = "postgres";
	m_inspector->m_container_manager.add_container(c2);
	m_inspector->m_num_cpus = 2;
	// With 2 CPUs this is a load of 1% per CPU. Divided by a third of the shares it gives 3%, and
	// the field holds hundredths of a per cent, hence 300.
	state("a").m_metrics.m_tot_cpu_pct = 2;
	const auto ids = m_analyzer.containers_emission().emit_containers_deprecated(
	    m_progtable, analyzer_emitter::FLUSH_NORMAL);
	std::set<std::string> chosen(ids.begin(), ids.end());
	EXPECT_EQ((std::set<std::string>{"a", "b"}), chosen);
	ASSERT_NE(nullptr, emitted("a"));
	EXPECT_EQ(1024u, emitted("a")->resource_counters().cpu_shares());
	// (2 / 2 CPUs) / (1024 / 3072 shares): the left-out db's shares count in the total.
	EXPECT_EQ(300u, emitted("a")->resource_counters().cpu_shares_usage_pct());
}

TEST_F(analyzer_containers, message_fields_from_the_container_record)
{
	auto info = container("x", 1);
	auto record = std::make_shared<trovi_container_info>(*info);
	record->m_imageid = std::string(64, 'a');
	record->m_type = CT_STATIC;
	// A quota of 50000 in a period of 100000 is half a core, written as 5000 hundredths of a per
	// cent. The 25% load set below becomes 2500, and is half of that quota, so the used share is
	// 5000 again.
	record->m_cpu_quota = 50000;
	record->m_cpu_period = 100000;
	m_inspector->m_container_manager.add_container(record);
	state("x").m_metrics.m_tot_cpu_pct = 25;
	unsigned budget = 100;
	m_analyzer.containers_emission().emit_container("x", &budget, 1024, nullptr,
	                                                analyzer_emitter::FLUSH_NORMAL, {7}, "");
	const auto *message = emitted("x");
	ASSERT_NE(nullptr, message);
	EXPECT_EQ(std::string(12, 'a'), message->image_id());
	EXPECT_FALSE(message->has_type()) << "static containers carry no type";
	EXPECT_EQ(7u, message->container_reporting_group_id(0));
	EXPECT_EQ(5000u, message->resource_counters().cpu_cores_quota_limit());
	EXPECT_EQ(2500u, message->resource_counters().cpu_pct());
	EXPECT_EQ(5000u, message->resource_counters().cpu_quota_used_pct());
	EXPECT_EQ(100u, budget);
}

TEST_F(analyzer_containers, labels_the_label_filter_refuses_are_left_out)
{
	auto info = container("x", 1);
	auto record = std::make_shared<trovi_container_info>(*info);
	record->m_labels = {
	    {"app", "web"}, {"secret.token", "s"}, {"team", "a"}, {"zlong", std::string(101, 'v')}};
	m_inspector->m_container_manager.add_container(record);
	// "secret.token" matches both patterns, and the excluding one, listed first, decides. "zlong"
	// passes the patterns, but its value of 101 characters is one over the length of 100 given
	// here.
	trovi_analyzer_test_access(m_analyzer).label_filter() =
	    label_limits::build({{"secret.*", false}, {"*", true}}, false, 100, 300);
	unsigned budget = 100;
	m_analyzer.containers_emission().emit_container("x", &budget, 1024, nullptr,
	                                                analyzer_emitter::FLUSH_NORMAL, {}, "");
	const auto *message = emitted("x");
	ASSERT_NE(nullptr, message);
	std::vector<std::string> keys;
	for(const auto &label : message->labels())
	{
		keys.push_back(label.key());
	}
	EXPECT_EQ((std::vector<std::string>{"app", "team"}), keys);
}

TEST_F(analyzer_containers, wide_figures_saturate_their_32_bit_fields)
{
	auto info = container("big", 1);
	auto record = std::make_shared<trovi_container_info>(*info);
	// The limit of an unlimited cgroup v1, and a swap limit past 4 TiB.
	record->m_memory_limit = 9223372036854771712LL;
	// In KiB this is 5 times 2^32, whose low 32 bits are all zero: a plain cast would report a
	// limit of 0 instead of the maximum. The resident memory of 2^40 KiB set below behaves the
	// same way.
	record->m_swap_limit = 5LL << 42;
	m_inspector->m_container_manager.add_container(record);
	container("gone", 2);
	// Converting NaN to an integer is undefined in C++, so it has to be caught before the field is
	// written.
	state("big").m_metrics.m_tot_cpu_pct = std::nan("");
	state("big").m_metrics.m_res_memory_used_kb = 1ULL << 40;
	unsigned budget = 0;
	m_analyzer.containers_emission().emit_container("big", &budget, 1024, nullptr,
	                                                analyzer_emitter::FLUSH_NORMAL, {}, "");
	const auto *message = emitted("big");
	ASSERT_NE(nullptr, message);
	EXPECT_EQ(4294967295u, message->resource_counters().memory_limit_kb());
	EXPECT_EQ(4294967295u, message->resource_counters().swap_limit_kb());
	EXPECT_EQ(4294967295u, message->resource_counters().resident_memory_usage_kb());
	EXPECT_EQ(0u, message->resource_counters().cpu_pct()) << "a NaN load writes 0";

	// The summary of containers left out adds with the same bound.
	state("big").m_metrics.m_tot_cpu_pct = -3;
	// The copy keeps the huge limits and the name but takes the other id. The summary therefore
	// adds two figures that are each past the bound already, and lists two names although both are
	// "big".
	auto second = std::make_shared<trovi_container_info>(*record);
	second->m_id = "gone";
	m_inspector->m_container_manager.add_container(second);
	m_analyzer.containers_emission().coalesce_unemitted_stats({});
	const auto &left_out = m_sample->unreported_counters().resource_counters();
	EXPECT_EQ(4294967295u, left_out.memory_limit_kb());
	EXPECT_EQ(0u, left_out.cpu_pct()) << "a negative load adds nothing";
	EXPECT_EQ(2, m_sample->unreported_counters().names_size());
}

TEST_F(analyzer_containers, with_everything_emitted_the_summary_is_still_present)
{
	container("a", 1);
	// The argument holds the ids already emitted, so nothing is left to add up. The summary and
	// its counters are still set, just without names.
	m_analyzer.containers_emission().coalesce_unemitted_stats({"a"});
	EXPECT_TRUE(m_sample->has_unreported_counters());
	EXPECT_TRUE(m_sample->unreported_counters().has_resource_counters());
	EXPECT_EQ(0, m_sample->unreported_counters().names_size());
}
