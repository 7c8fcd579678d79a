/*
 * Runs container_emitter over small container tables and checks which containers it emits, in what
 * number and with which reporting groups. The emitter takes its analyzer as a template parameter,
 * so recording_analyzer answers its queries and stores the ids, groups and shares it hands back.
 * The fixture's add fills the inspector's container table, the program table and the per-container
 * state together, and has to run before the emitter does its work. Most tests go through
 * emit_containers; the budget test calls check_and_emit_containers directly, and the last one
 * sorts with containers_cmp alone.
 */
#include "containers/container_emitter.h"
#include "containers/trovi_container_info.h"
#include "records/analyzer_emitter.h"
#include "records/analyzer_thread.h"
#include "setting_scope.h"
#include "settings/config.h"
#include "trovi_nodriver_inspector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
// What the emitter asks of the analyzer, recording what it is told.
class recording_analyzer
{
public:
	const trovi_configuration *get_configuration_read_only() const { return &m_configuration; }
	uint64_t get_prev_flush_time_ns() const { return 1000; }
	infrastructure_state *mutable_infra_state() { return nullptr; }
	// Both at and front rely on the program table holding the id with at least one thread: at
	// throws for an unknown id, and front on an empty vector is undefined. The fixture's add gives
	// each id one thread.
	void get_chosen_thread_by_container(
	    const std::unordered_map<std::string, std::vector<thread_analyzer_info *>> &progtable,
	    const std::string &id, thread_analyzer_info *&thread, std::string &memory_cgroup)
	{
		thread = progtable.at(id).front();
		memory_cgroup.clear();
	}
	void emit_container(const std::string &id, unsigned *, uint64_t total_cpu_shares,
	                    thread_analyzer_info *, analyzer_emitter::flush_flags,
	                    const std::list<uint32_t> &groups, const std::string &)
	{
		// Ids and groups are appended together, so the same index in both vectors belongs to one
		// emitted container.
		m_emitted.push_back(id);
		m_groups.push_back(groups);
		m_total_cpu_shares = total_cpu_shares;
	}
	static void send_containers_to_statsite_fowarder(
	    recording_analyzer &analyzer, const std::vector<std::string> &ids,
	    const std::unordered_map<std::string, std::vector<thread_analyzer_info *>> &)
	{
		// Replaces the list instead of extending it, so m_forwarded holds the ids of the latest
		// call.
		analyzer.m_forwarded = ids;
	}

	trovi *m_inspector = nullptr;
	std::unordered_map<std::string, analyzer_container_state> m_containers;
	trovi_configuration m_configuration;
	std::vector<std::string> m_emitted;
	std::vector<std::list<uint32_t>> m_groups;
	std::vector<std::string> m_forwarded;
	uint64_t m_total_cpu_shares = 0;
};

using emitter = container_emitter<recording_analyzer, analyzer_emitter::flush_flags>;

class smart_emitter : public ::testing::Test
{
protected:
	smart_emitter() { m_analyzer.m_inspector = m_inspector.get(); }

	// A candidate with programs in the interval, known to the container table.
	analyzer_container_state &add(const std::string &id, uint64_t age = 0,
	                              const std::string &name = "", const std::string &image = "")
	{
		auto info = std::make_shared<trovi_container_info>();
		info->m_id = id;
		info->m_name = name.empty() ? id : name;
		info->m_image = image;
		// A fixed share of 100 makes the total tell how many containers were summed: 500 means
		// five.
		info->m_cpu_shares = 100;
		m_inspector->m_container_manager.add_container(info);
		m_progtable[id] = {&m_thread};
		// Creates the state on first use. The returned reference survives later calls, because an
		// unordered_map does not move its elements when it rehashes.
		auto &state = m_analyzer.m_containers[id];
		state.m_age = age;
		return state;
	}

	std::string id(int i) const
	{
		char text[16];
		// Zero padding to three digits makes string order equal numeric order, which the is_sorted
		// check needs: c009 sorts before c010. The largest index used here is 299.
		snprintf(text, sizeof(text), "c%03d", i);
		return text;
	}

	trovi_nodriver_inspector m_inspector;
	recording_analyzer m_analyzer;
	thread_analyzer_info m_thread{nullptr, nullptr, 1};
	std::unordered_map<std::string, std::vector<thread_analyzer_info *>> m_progtable;
	std::vector<std::string> m_out;
};
} // namespace

TEST_F(smart_emitter, without_a_filter_every_candidate_is_generic)
{
	for(int i = 0; i < 5; ++i)
	{
		add(id(i));
	}
	emitter e(m_analyzer, m_progtable, analyzer_emitter::FLUSH_NORMAL, m_out);
	e.emit_containers();
	EXPECT_EQ(5u, m_analyzer.m_emitted.size());
	EXPECT_EQ(5u, m_analyzer.m_forwarded.size());
	EXPECT_EQ(500u, m_analyzer.m_total_cpu_shares);
	for(const auto &groups : m_analyzer.m_groups)
	{
		EXPECT_TRUE(groups.empty()) << "no reporting group for generic containers";
	}
	ASSERT_EQ(5u, m_out.size());
	EXPECT_TRUE(std::is_sorted(m_out.begin(), m_out.end()));
	// The state started at age 0, so one flush in which the container was emitted raised it to 1.
	EXPECT_EQ(1u, m_analyzer.m_containers[id(0)].m_age);
}

TEST_F(smart_emitter, a_limit_of_zero_emits_none_but_forwards_all)
{
	setting_scope<uint32_t> limit("containers", "limit", 0);
	for(int i = 0; i < 3; ++i)
	{
		add(id(i));
	}
	emitter e(m_analyzer, m_progtable, analyzer_emitter::FLUSH_NORMAL, m_out);
	e.emit_containers();
	// The limit governs emission alone: nothing is emitted, yet all three ids still reach the
	// forwarder.
	EXPECT_TRUE(m_analyzer.m_emitted.empty());
	EXPECT_EQ(3u, m_analyzer.m_forwarded.size());
}

TEST_F(smart_emitter, include_patterns_match_name_or_image_and_shares_still_count)
{
	setting_scope<std::vector<std::string>> include("containers", "include", {"web"});
	add("a", 0, "myweb1");
	add("b", 0, "nginx", "nginx-web:1");
	add("c", 0, "db", "postgres");
	emitter e(m_analyzer, m_progtable, analyzer_emitter::FLUSH_NORMAL, m_out);
	e.emit_containers();
	// "web" is found inside the name myweb1 for a and inside the image nginx-web:1 for b, so a
	// pattern needs to match only part of either text; c matches in neither.
	EXPECT_EQ((std::vector<std::string>{"a", "b"}), m_out);
	// 3 * 100: the shares of c are summed although the filter leaves it out.
	EXPECT_EQ(300u, m_analyzer.m_total_cpu_shares);
}

// An age run that fits the budget is emitted whole. The first one that does not fit gets the
// remaining budget in four equal parts, rounded down: 150 older ones leave 50 of 200, 50 / 4 is
// 12, and 150 + 4 * 12 is 198. In the last case 8 leave 2, a quarter is 0, and 8 is the result.
TEST_F(smart_emitter, budgets_fill_with_age_runs_then_quarters)
{
	struct
	{
		int older;
		int younger;
		uint32_t budget;
		size_t emitted;
	} cases[] = {
	    {0, 300, 200, 200},   // one run too long: four quarters of 50
	    {150, 150, 200, 198}, // the older run, then quarters of 12
	    {0, 5, 3, 0},         // a quarter of 0
	    {8, 6, 10, 8},        // the worked example's second flush
	};
	for(const auto &c : cases)
	{
		// A fresh analyzer drops the states, ids and groups of the previous case. Its inspector
		// pointer starts as null and has to be set again.
		m_analyzer = recording_analyzer();
		m_analyzer.m_inspector = m_inspector.get();
		m_progtable.clear();
		std::vector<std::string> ids;
		for(int i = 0; i < c.older + c.younger; ++i)
		{
			auto &state = add(id(i), i < c.older ? 1 : 0);
			// Different multipliers and moduli give memory and cpu different rankings: ids 1, 2, 3
			// get 37, 74, 10 kb but 13, 26, 10 percent. The values repeat over 300 ids, so ties
			// occur too.
			state.m_metrics.m_res_memory_used_kb = (i * 37) % 101;
			state.m_metrics.m_tot_cpu_pct = (i * 13) % 29;
			ids.push_back(id(i));
		}
		emitter e(m_analyzer, m_progtable, analyzer_emitter::FLUSH_NORMAL, m_out);
		e.check_and_emit_containers(ids, c.budget, true);
		EXPECT_EQ(c.emitted, m_analyzer.m_emitted.size()) << c.older << "+" << c.younger;
		// A container can rank high by more than one measure; the set would be smaller than the
		// vector if it were emitted for each of them.
		std::set<std::string> distinct(m_analyzer.m_emitted.begin(),
		                               m_analyzer.m_emitted.end());
		EXPECT_EQ(m_analyzer.m_emitted.size(), distinct.size()) << "none twice";
		for(int i = 0; i < c.older && c.emitted >= static_cast<size_t>(c.older); ++i)
		{
			EXPECT_EQ(1u, distinct.count(id(i))) << "older containers first";
		}
		for(const auto &groups : m_analyzer.m_groups)
		{
			EXPECT_EQ((std::list<uint32_t>{1}), groups);
		}
	}
}

TEST(containers_cmp, a_nan_load_counts_as_zero)
{
	std::unordered_map<std::string, analyzer_container_state> states;
	// NaN compares false with everything, so comparing raw loads would break the strict weak
	// ordering that std::sort requires.
	states["a"].m_metrics.m_tot_cpu_pct = std::nan("");
	states["b"].m_metrics.m_tot_cpu_pct = 0;
	states["c"].m_metrics.m_tot_cpu_pct = 2;
	std::set<std::string> emitted;
	containers_cmp<double (*)(const analyzer_container_state &)> cmp(states, emitted,
	                                                                 cpu_extractor);
	EXPECT_TRUE(cmp("b", "a")) << "equal loads: the greater id first";
	EXPECT_FALSE(cmp("a", "b"));
	EXPECT_TRUE(cmp("c", "a"));
	std::vector<std::string> ids;
	for(int i = 0; i < 64; ++i)
	{
		ids.push_back(std::to_string(i));
		states[ids.back()].m_metrics.m_tot_cpu_pct = i % 2 == 0 ? std::nan("") : i;
	}
	ids.insert(ids.end(), {"a", "b", "c"});
	std::sort(ids.begin(), ids.end(), cmp);
	// Even indexes carry NaN and odd ones their own index, so 63 is the greatest load and must
	// come first whatever the NaN entries do.
	EXPECT_EQ("63", ids.front());
}
