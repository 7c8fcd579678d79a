/*
 * Checks which entries are marked as the top ones and which of them reach the protobuf output.
 * Tests fill the tables of one or more protocol states, add the states to a marker, call mark_top
 * with a limit and then read the selection flags or the written message. Some call the sorter
 * directly on a list of table iterators to pin down a single criterion. URL grouping is global
 * configuration, so tests that use it change it through a scope object that resets it at the end.
 */
#include "config/yaml_configuration.h"
#include "protocols/request_sorter.h"
#include "protocols/trovi_protostate.h"
#include "protocols/trovi_protostate_marker.h"
#include "protocols/trovi_url_group.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using url_sorter = request_sorter<std::string, trovi_url_details>;

// Total time comes before maximum time; both are 64-bit, so the compiler will not notice a swap.
trovi_url_details record(uint32_t ncalls, uint64_t time_tot, uint64_t time_max, uint32_t bytes_in,
                         uint32_t bytes_out, uint32_t nerrors)
{
	trovi_url_details r;
	r.m_ncalls = ncalls;
	r.m_time_tot = time_tot;
	r.m_time_max = time_max;
	r.m_bytes_in = bytes_in;
	r.m_bytes_out = bytes_out;
	r.m_nerrors = nerrors;
	return r;
}

// Returns the marked keys sorted, so that expectations do not depend on the table's iteration
// order.
std::vector<std::string> selected(const trovi_http_state::url_table &table)
{
	std::vector<std::string> keys;
	for(const auto &kv : table)
	{
		if(kv.second.m_flags & REQ_FLAG_SELECTED)
		{
			keys.push_back(kv.first);
		}
	}
	std::sort(keys.begin(), keys.end());
	return keys;
}

// Applies a grouping setup for the length of one test. The destructor goes back to disabled with
// no groups, not to the earlier values, so scopes should not be nested.
class grouping_scope
{
public:
	grouping_scope(bool enabled, const std::string &yaml)
	{
		c_url_groups_enabled.set(enabled);
		yaml_configuration config(yaml);
		c_url_groups.init(config);
	}
	~grouping_scope()
	{
		c_url_groups_enabled.set(false);
		c_url_groups.init(yaml_configuration(std::string("{}")));
	}
};

TEST(top_n, each_criterion_selects_its_best)
{
	trovi_protostate state;
	auto &urls = state.m_http.m_server_urls;
	for(int j = 0; j < 95; j++)
	{
		// Ninety-five equal entries, each averaging 200 / 2 = 100 per call, which the five special
		// ones must beat.
		urls["g/" + std::to_string(j)] = record(2, 200, 100, 10, 10, 0);
	}
	// A leads by calls but averages only 5000 / 50 = 100, level with the filler. B averages 2000 /
	// 2 = 1000 and wins on time per call, though its total is below A's. C, D and E lead by
	// longest time, bytes and errors.
	urls["A"] = record(50, 5000, 100, 10, 10, 0);
	urls["B"] = record(2, 2000, 100, 10, 10, 0);
	urls["C"] = record(2, 200, 1000000, 10, 10, 0);
	urls["D"] = record(2, 200, 100, 1000000, 10, 0);
	urls["E"] = record(2, 200, 100, 10, 10, 1);
	state.m_http.m_server_status_codes[200].m_ncalls = 1;

	trovi_protostate_marker marker;
	marker.add(&state);
	// The limit applies to each criterion separately, so a limit of 1 still marks five entries.
	marker.mark_top(1);
	EXPECT_EQ((std::vector<std::string>{"A", "B", "C", "D", "E"}), selected(urls));

	tavrixproto::proto_info all;
	state.to_protobuf(&all, 1, 15);
	EXPECT_EQ(5, all.http().server_urls_size());

	tavrixproto::proto_info one;
	// The output has its own limit, applied to marked entries in table order and not by rank. The
	// loop below finds the first marked key in the same way, which holds as long as the table is
	// not changed in between.
	state.to_protobuf(&one, 1, 1);
	ASSERT_EQ(1, one.http().server_urls_size());
	std::string first;
	for(const auto &kv : urls)
	{
		if(kv.second.m_flags & REQ_FLAG_SELECTED)
		{
			first = kv.first;
			break;
		}
	}
	EXPECT_EQ(first, one.http().server_urls(0).url());

	tavrixproto::proto_info none;
	// A limit of 0 writes nothing, status codes included.
	state.to_protobuf(&none, 1, 0);
	EXPECT_EQ(0, none.http().server_urls_size());
	EXPECT_EQ(0, none.http().server_status_codes_size());
}

TEST(top_n, small_lists_select_everything_and_ties_keep_the_first)
{
	trovi_http_state::url_table table;
	table["x"] = record(5, 10, 1, 1, 1, 0);
	table["y"] = record(5, 10, 1, 1, 1, 0);
	table["z"] = record(1, 10, 1, 1, 1, 0);
	// x and y tie with 5 calls. x stands earlier in the list, so it takes the only place.
	url_sorter::list list = {table.find("x"), table.find("z"), table.find("y")};
	url_sorter::mark_top_by(&list, 1, url_sorter::cmp_ncalls, false);
	EXPECT_EQ((std::vector<std::string>{"x"}), selected(table));

	trovi_http_state::url_table small;
	small["a"] = record(1, 10, 1, 1, 1, 0);
	small["b"] = record(9, 10, 1, 1, 1, 0);
	url_sorter::list all = {small.find("a"), small.find("b")};
	// Two entries with a limit of 2 need no ranking; both are marked, although b has more calls.
	url_sorter::mark_top(&all, 2);
	EXPECT_EQ((std::vector<std::string>{"a", "b"}), selected(small));
}

TEST(top_n, error_criterion_skips_entries_without_errors)
{
	trovi_http_state::url_table table;
	for(int j = 0; j < 4; j++)
	{
		table[std::to_string(j)] = record(1, 10, 1, 1, 1, j == 2 ? 3 : 0);
	}
	url_sorter::list list;
	for(auto it = table.begin(); it != table.end(); ++it)
	{
		list.push_back(it);
	}
	// The last argument leaves out entries whose value is zero. Without it, a limit of 3 would
	// also mark two entries that had no errors.
	url_sorter::mark_top_by(&list, 3, url_sorter::cmp_nerrors, true);
	EXPECT_EQ((std::vector<std::string>{"2"}), selected(table));
}

TEST(top_n, byte_criterion_sums_in_32_bits)
{
	trovi_http_state::url_table table;
	// 4000000000 + 500000000 is 4500000000, which wraps to 205032704 in 32 bits. That is one less
	// than the other entry's 205032705, so the entry with more traffic ranks lower.
	table["big"] = record(1, 1, 1, 4000000000u, 500000000u, 0);
	table["small"] = record(1, 1, 1, 205032705u, 0, 0);
	EXPECT_TRUE(url_sorter::cmp_bytes_tot(table.find("small"), table.find("big")));
	EXPECT_FALSE(url_sorter::cmp_bytes_tot(table.find("big"), table.find("small")));
}

TEST(top_n, status_codes_rank_by_calls_only)
{
	trovi_protostate state;
	auto &codes = state.m_http.m_server_status_codes;
	codes[200].m_ncalls = 50;
	codes[404].m_ncalls = 20;
	codes[500].m_ncalls = 3;
	// Code 500 leads by errors and longest time, yet it must lose its place, because only calls
	// count here: 50 and 20 beat 3.
	codes[500].m_nerrors = 3;
	codes[500].m_time_max = 1000;
	trovi_protostate_marker marker;
	marker.add(&state);
	marker.mark_top(2);
	tavrixproto::proto_info out;
	// The factor 2 doubles the written calls, giving 100 and 40, while the ranking used the
	// unscaled counts.
	state.to_protobuf(&out, 2, 15);
	std::vector<uint32_t> written;
	for(const auto &code : out.http().server_status_codes())
	{
		written.push_back(code.status_code());
		EXPECT_EQ(2 * codes[code.status_code()].m_ncalls, code.ncalls());
	}
	std::sort(written.begin(), written.end());
	EXPECT_EQ((std::vector<uint32_t>{200, 404}), written);
}

TEST(top_n, sql_and_mongodb_lists_are_marked_across_states)
{
	trovi_protostate first;
	trovi_protostate second;
	// q1 beats q2 on calls, 9 to 1, and on time per call, 10 to 1. Both lists feed one ranking, so
	// q2 gets nothing even though it is alone in its own state. The MongoDB collection is ranked
	// apart from them and is marked with a single call.
	first.m_mysql.m_server_queries["q1"].m_ncalls = 9;
	first.m_mysql.m_server_queries["q1"].m_time_tot = 90;
	second.m_mysql.m_server_queries["q2"].m_ncalls = 1;
	second.m_mysql.m_server_queries["q2"].m_time_tot = 1;
	first.m_mongodb.m_client_collections["c"].m_ncalls = 1;
	trovi_protostate_marker marker;
	marker.add(&first);
	marker.add(&second);
	marker.mark_top(1);
	EXPECT_TRUE(first.m_mysql.m_server_queries["q1"].m_flags & REQ_FLAG_SELECTED);
	EXPECT_FALSE(second.m_mysql.m_server_queries["q2"].m_flags & REQ_FLAG_SELECTED);
	EXPECT_TRUE(first.m_mongodb.m_client_collections["c"].m_flags & REQ_FLAG_SELECTED);
}

TEST(url_groups, quota_per_group)
{
	grouping_scope scope(true,
	                     "url_groups:\n  - \"g/api/.*\"\n  - \"g/web/.*\"\n  - \"g/.*/x\"\n");
	trovi_protostate state;
	auto &urls = state.m_http.m_server_urls;
	urls["g/api/1"] = record(9, 900, 900, 900, 900, 9);
	urls["g/api/2"] = record(8, 800, 800, 800, 800, 8);
	urls["g/api/3"] = record(1, 1, 1, 0, 0, 0);
	// Beats the others on every criterion but matches no pattern, so with grouping on it cannot be
	// selected.
	urls["g/other"] = record(100, 100000, 100000, 10000, 10000, 100);
	urls["g/web/x"] = record(1, 1, 1, 0, 0, 0);
	state.m_http.m_server_status_codes[200].m_ncalls = 1;
	trovi_protostate_marker marker;
	marker.add(&state);
	// The limit is a quota for each group: g/api/1 and g/api/2 fill theirs and shut out g/api/3,
	// while g/web/x has its groups to itself. Three URLs are therefore marked under a limit of 2.
	marker.mark_top(2);
	EXPECT_EQ((std::vector<std::string>{"g/api/1", "g/api/2", "g/web/x"}), selected(urls));
	EXPECT_EQ(1u, urls["g/web/x"].m_url_groups.size() - 1) << "in two groups";

	tavrixproto::proto_info out;
	state.to_protobuf(&out, 1, 15);
	EXPECT_EQ(3, out.http().server_urls_size());
}

TEST(url_groups, full_group_and_group_with_room)
{
	grouping_scope scope(true, "url_groups:\n  - \"g/a.*\"\n  - \"g/.*z\"\n");
	trovi_http_state::url_table table;
	table["g/a1"] = record(9, 9, 9, 9, 9, 0);
	table["g/az"] = record(1, 1, 1, 1, 1, 0);
	for(auto &kv : table)
	{
		// Done by hand because no marker is involved here; group membership must be known before
		// the group sorter runs.
		kv.second.match_url_if_unmatched(c_url_groups.get_value(), kv.first);
	}
	using group_sorter = group_request_sorter<std::string, trovi_url_details, trovi_url_group>;
	group_sorter::list list = {table.find("g/a1"), table.find("g/az")};
	// g/a1 fills the single place of the first group. g/az belongs to both groups and still gets
	// in through the second, so a full group does not rule an entry out.
	group_sorter::mark_top(&list, 1);
	EXPECT_EQ((std::vector<std::string>{"g/a1", "g/az"}), selected(table));
}

TEST(url_groups, grouping_without_groups_writes_no_url)
{
	// Grouping is on but no pattern exists, so no URL can belong to a group and none is written,
	// however high the limit. Status codes are not grouped and still appear.
	grouping_scope scope(true, "{}");
	trovi_protostate state;
	state.m_http.m_server_urls["g/a"] = record(1, 1, 1, 1, 1, 1);
	state.m_http.m_server_status_codes[200].m_ncalls = 1;
	trovi_protostate_marker marker;
	marker.add(&state);
	marker.mark_top(15);
	tavrixproto::proto_info out;
	state.to_protobuf(&out, 1, 15);
	EXPECT_EQ(0, out.http().server_urls_size());
	EXPECT_EQ(1, out.http().server_status_codes_size());
}

TEST(url_groups, disabled_grouping_matches_nothing)
{
	// The pattern would match g/a, but the switch is off: the entry is never tested against it,
	// and the ordinary ranking marks it.
	grouping_scope scope(false, "url_groups: [\"g/.*\"]\n");
	trovi_protostate state;
	state.m_http.m_server_urls["g/a"] = record(1, 1, 1, 1, 1, 0);
	trovi_protostate_marker marker;
	marker.add(&state);
	marker.mark_top(15);
	EXPECT_FALSE(state.m_http.m_server_urls["g/a"].m_matched);
	EXPECT_TRUE(state.m_http.m_server_urls["g/a"].m_flags & REQ_FLAG_SELECTED);
}
} // namespace

namespace
{
using query_sorter = request_sorter<std::string, trovi_query_details>;

// n distinct queries; query i has i + base calls, time, maximum time and bytes.
void fill_queries(sql_state::text_table &table, const std::string &prefix, int n, uint32_t base)
{
	for(int i = 0; i < n; ++i)
	{
		auto &entry = table[prefix + std::to_string(i)];
		entry.m_ncalls = base + i;
		// The total grows with the square, so the time per call is 1000 * (base + i) and ranks
		// queries in the same order as their calls. With base 1, query 2 has 3 calls and 9000 in
		// total, 3000 each. The ull suffix makes the product 64-bit.
		entry.m_time_tot = (base + i) * 1000ull * (base + i);
		entry.m_time_max = base + i;
		entry.m_bytes_in = base + i;
		entry.m_bytes_out = 0;
	}
}

// Sorted for the same reason as the URL variant: table order is not something to rely on.
std::vector<std::string> marked(const sql_state::text_table &table)
{
	std::vector<std::string> keys;
	for(const auto &kv : table)
	{
		if(kv.second.m_flags & REQ_FLAG_SELECTED)
		{
			keys.push_back(kv.first);
		}
	}
	std::sort(keys.begin(), keys.end());
	return keys;
}
} // namespace

TEST(top_n, a_list_at_the_limit_is_marked_whole_in_its_order)
{
	sql_state::text_table table;
	fill_queries(table, "q", 15, 1);
	query_sorter::list list;
	for(auto it = table.begin(); it != table.end(); ++it)
	{
		list.push_back(it);
	}
	// A copy of the iterators, compared afterwards to show that a list no longer than the limit is
	// marked without being sorted.
	const query_sorter::list before = list;
	query_sorter::mark_top(&list, 15);
	EXPECT_EQ(15u, marked(table).size());
	EXPECT_TRUE(before == list) << "the list is not reordered";
}

TEST(top_n, one_past_the_limit_leaves_only_the_last_by_every_criterion)
{
	sql_state::text_table table;
	fill_queries(table, "q", 16, 2);
	// Sixteen queries with values from 2 upwards plus this one make 17; removing q0 leaves 16, one
	// more than the limit. The iterators are collected only after these changes, so none of them
	// refers to a removed entry.
	auto &last = table["weakest"];
	table.erase("q0");
	last.m_ncalls = 1;
	last.m_time_tot = 1;
	last.m_time_max = 1;
	last.m_bytes_in = 1;
	query_sorter::list list;
	for(auto it = table.begin(); it != table.end(); ++it)
	{
		list.push_back(it);
	}
	ASSERT_EQ(16u, list.size());
	// Each criterion that has values ranks the queries alike, so their top fifteens coincide. If
	// the orders differed, more than 15 could be marked.
	query_sorter::mark_top(&list, 15);
	const auto keys = marked(table);
	EXPECT_EQ(15u, keys.size());
	EXPECT_EQ(keys.end(), std::find(keys.begin(), keys.end(), "weakest"));
}

TEST(top_n, containers_share_one_ranking)
{
	trovi_protostate busy;
	trovi_protostate quiet;
	fill_queries(busy.m_mysql.m_server_queries, "busy", 20, 100);
	fill_queries(quiet.m_mysql.m_server_queries, "quiet", 5, 1);
	trovi_protostate_marker marker;
	marker.add(&busy);
	marker.add(&quiet);
	// The busy queries have 100 to 119 calls and the quiet ones 1 to 5. In a joint ranking of 25,
	// all 15 places go to the busy state; separate rankings would have marked the five quiet ones
	// as well.
	marker.mark_top(15);
	EXPECT_TRUE(marked(quiet.m_mysql.m_server_queries).empty());
	EXPECT_EQ(15u, marked(busy.m_mysql.m_server_queries).size());

	tavrixproto::proto_info out;
	// The output limit has room for all five, so it is the missing flag that keeps them out.
	quiet.to_protobuf(&out, 1, 15);
	EXPECT_EQ(0, out.mysql().server_queries_size()) << "unmarked entries are not written";
}
