/*
 * Drives trovi_protostate, which sums up finished transactions per protocol and side, through
 * update, add, clear and its protobuf output. The http and sql helpers wrap one transaction in a
 * test parser and pass it to update, where the server flag picks the side that is counted.
 * Quantiles have to be set before the updates that should collect samples, and the tests that read
 * table rows from the output run a marker over the state first. The last part builds a list of
 * states holding one single entry each, which three tests use to show that clear and add overlook
 * no table or figure.
 */
#include "counters/percentile.h"
#include "protocols/protocol_http.h"
#include "protocols/trovi_protostate.h"
#include "protocols/trovi_protostate_marker.h"
#include "tavrix.pb.h"
#include "test_parsers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
// Longer than any key the tests use, so text is shortened only where a test passes its own limit.
constexpr uint32_t k_truncation = 512;
constexpr auto TYPE_HTTP = trovi_partial_transaction::TYPE_HTTP;
constexpr auto TYPE_MYSQL = trovi_partial_transaction::TYPE_MYSQL;
constexpr auto TYPE_POSTGRES = trovi_partial_transaction::TYPE_POSTGRES;
constexpr auto TYPE_MONGODB = trovi_partial_transaction::TYPE_MONGODB;

// The table size is a process-wide setting. The old value comes back when the scope ends, also
// when a failed ASSERT leaves the test early, so later tests are not affected.
class url_table_size_scope
{
public:
	explicit url_table_size_scope(uint32_t size) : m_saved(c_http_url_table_size.get_value())
	{
		c_http_url_table_size.set(size);
	}
	~url_table_size_scope() { c_http_url_table_size.set(m_saved); }

private:
	uint32_t m_saved;
};

// The first letter of url is part of the key under which the call is counted, so "g/a" and "p/a"
// would be separate entries.
void http(trovi_protostate *state, const std::string &url, int32_t status, bool server = true,
          uint64_t duration = 100)
{
	test_transaction tr(TYPE_HTTP);
	tr.http(url, status);
	state->update(&tr.m_tr, duration, server, k_truncation);
}

// The type selects the MySQL or PostgreSQL part of the state, so P has to be the test parser that
// fits it. A nonzero error makes the call count as failed as well.
template <typename P>
void sql(trovi_protostate *state, trovi_partial_transaction::type type,
         const std::string &statement, bool server = true, uint16_t error = 0)
{
	test_transaction tr(type);
	tr.sql<P>(statement, error);
	state->update(&tr.m_tr, 100, server, k_truncation);
}

TEST(http_state, failures_are_status_400_to_599)
{
	// Covers both edges of the range from each side, and a negative status.
	const std::pair<int32_t, uint32_t> cases[] = {{200, 0}, {399, 0}, {400, 1},
	                                              {599, 1}, {600, 0}, {-1, 0}};
	for(const auto &c : cases)
	{
		trovi_protostate state;
		http(&state, "g/a", c.first);
		EXPECT_EQ(c.second, state.m_http.m_server_totals.m_nerrors) << c.first;
		EXPECT_EQ(c.second, state.m_http.m_server_urls["g/a"].m_nerrors) << c.first;
		// Codes are unsigned keys, so -1 is looked up as 4294967295. A missing key would be
		// created here with 0 calls and fail the check.
		EXPECT_EQ(1u, state.m_http.m_server_status_codes[uint32_t(c.first)].m_ncalls);
		// A status code entry counts calls but no time, although each call here lasted 100.
		EXPECT_EQ(0u, state.m_http.m_server_status_codes[uint32_t(c.first)].m_time_tot);
	}
}

// Of five updates only the first two may leave a trace: an invalid result, a TLS transaction and a
// transaction that was given no parser are ignored, so each side ends with one call.
TEST(http_state, sides_invalid_results_and_other_protocols)
{
	trovi_protostate state;
	http(&state, "g/a", 200, true);
	http(&state, "p/b", 200, false);
	test_transaction invalid(TYPE_HTTP);
	invalid.http("g/c", 200, false);
	state.update(&invalid.m_tr, 100, true, k_truncation);
	test_transaction tls(trovi_partial_transaction::TYPE_TLS);
	tls.http("g/d", 200);
	state.update(&tls.m_tr, 100, true, k_truncation);
	test_transaction no_parser(TYPE_HTTP);
	state.update(&no_parser.m_tr, 100, true, k_truncation);

	EXPECT_EQ(1u, state.m_http.m_server_totals.m_ncalls);
	EXPECT_EQ(1u, state.m_http.m_client_totals.m_ncalls);
	EXPECT_EQ(1u, state.m_http.m_server_urls.count("g/a"));
	EXPECT_EQ(1u, state.m_http.m_client_urls.count("p/b"));
	EXPECT_EQ(1u, state.m_http.m_server_urls.size());
}

TEST(http_state, url_table_limit_and_truncation)
{
	// Room for two URLs: "g/abcdefgh" and "g/b" fill the table, "g/c" finds no place, and the
	// second "g/b" is still added to its existing entry. The totals count all four calls.
	url_table_size_scope scope(2);
	trovi_protostate state;
	test_transaction tr(TYPE_HTTP);
	tr.http("g/abcdefgh", 200);
	// The limit of 6 includes the dots: three characters are kept and "..." is added, which gives
	// "g/a...".
	state.update(&tr.m_tr, 100, true, 6);
	http(&state, "g/b", 200);
	http(&state, "g/c", 200);
	http(&state, "g/b", 200);
	const auto &urls = state.m_http.m_server_urls;
	ASSERT_EQ(2u, urls.size());
	EXPECT_EQ(1u, urls.count("g/a..."));
	EXPECT_EQ(2u, urls.at("g/b").m_ncalls);
	EXPECT_EQ(4u, state.m_http.m_server_totals.m_ncalls);
}

TEST(http_state, url_table_size_zero_keeps_codes_and_totals)
{
	url_table_size_scope scope(0);
	trovi_protostate state;
	http(&state, "g/a", 200);
	EXPECT_TRUE(state.m_http.m_server_urls.empty());
	EXPECT_EQ(1u, state.m_http.m_server_status_codes[200].m_ncalls);
	EXPECT_EQ(1u, state.m_http.m_server_totals.m_ncalls);

	// The output has to cope with an empty URL table: codes and totals are written without it.
	trovi_protostate_marker marker;
	marker.add(&state);
	marker.mark_top(15);
	tavrixproto::proto_info out;
	state.to_protobuf(&out, 1, 15);
	ASSERT_TRUE(out.has_http());
	EXPECT_EQ(0, out.http().server_urls_size());
	ASSERT_EQ(1, out.http().server_status_codes_size());
	EXPECT_EQ(1u, out.http().server_totals().ncalls());
}

TEST(sql_state, full_statement_table_still_counts_types_and_totals)
{
	trovi_protostate state;
	// One statement more than the table holds: 0 to 1023 are stored and 1024 is left out. The
	// repeat of statement 0 afterwards still reaches its entry, so it has 2 calls while type,
	// table and totals have all 1026.
	for(int j = 0; j < 1025; j++)
	{
		sql<test_mysql_parser>(&state, TYPE_MYSQL,
		                       "SELECT " + std::to_string(j) + " FROM t");
	}
	sql<test_mysql_parser>(&state, TYPE_MYSQL, "SELECT 0 FROM t");
	const sql_state &mysql = state.m_mysql;
	EXPECT_EQ(1024u, mysql.m_server_queries.size());
	EXPECT_EQ(0u, mysql.m_server_queries.count("SELECT 1024 FROM t"));
	EXPECT_EQ(2u, mysql.m_server_queries.at("SELECT 0 FROM t").m_ncalls);
	EXPECT_EQ(1026u, mysql.m_server_query_types.at(trovi_sql_parser::SOP_SELECT).m_ncalls);
	EXPECT_EQ(1026u, mysql.m_server_totals.m_ncalls);
	EXPECT_EQ(1026u, mysql.m_server_tables.at("t").m_ncalls);
	EXPECT_TRUE(state.m_postgres.m_server_queries.empty());
}

TEST(sql_state, table_lists_errors_and_non_queries)
{
	trovi_protostate state;
	// The tables of one statement form a single key, sorted by name: b joined with a becomes "a,
	// b".
	sql<test_postgres_parser>(&state, TYPE_POSTGRES, "SELECT x FROM b JOIN a ON b.i = a.i");
	sql<test_postgres_parser>(&state, TYPE_POSTGRES, "SELECT 1", false, 1);
	test_transaction login(TYPE_POSTGRES);
	// The helper fills the parser as for a query; changing the message type afterwards leaves a
	// valid statement that is not a query, and it must not be counted.
	login.sql<test_postgres_parser>("SELECT 2")->m_msgtype = trovi_sql_request_parser::MT_LOGIN;
	state.update(&login.m_tr, 100, true, k_truncation);

	const sql_state &pg = state.m_postgres;
	ASSERT_EQ(1u, pg.m_server_tables.size());
	EXPECT_EQ(1u, pg.m_server_tables.count("a, b"));
	EXPECT_TRUE(pg.m_client_tables.empty());
	EXPECT_EQ(1u, pg.m_client_totals.m_nerrors);
	EXPECT_EQ(1u, pg.m_server_totals.m_ncalls);
	EXPECT_TRUE(state.m_mysql.m_server_totals.m_ncalls == 0);
}

TEST(mongodb_state, collection_is_optional)
{
	trovi_protostate state;
	test_transaction with(TYPE_MONGODB);
	with.mongodb("users", tavrixproto::MONGODB_OP_FIND);
	state.update(&with.m_tr, 100, false, k_truncation);
	test_transaction without(TYPE_MONGODB);
	// Without a collection the call still counts for its operation and the totals, and its error
	// shows up at the operation.
	without.mongodb(nullptr, tavrixproto::MONGODB_OP_COMMAND, 1);
	state.update(&without.m_tr, 100, false, k_truncation);

	const mongodb_state &mongo = state.m_mongodb;
	EXPECT_EQ(1u, mongo.m_client_collections.size());
	EXPECT_EQ(1u, mongo.m_client_ops.at(tavrixproto::MONGODB_OP_FIND).m_ncalls);
	EXPECT_EQ(1u, mongo.m_client_ops.at(tavrixproto::MONGODB_OP_COMMAND).m_nerrors);
	EXPECT_EQ(2u, mongo.m_client_totals.m_ncalls);
}

TEST(protostate_output, writes_only_protocols_with_traffic)
{
	trovi_protostate state;
	// For SQL the statement tables decide: table and type entries alone do not get MySQL written,
	// while a single client statement is enough for PostgreSQL.
	state.m_mysql.m_server_tables["t"].m_ncalls = 1;
	state.m_mysql.m_server_query_types[1].m_ncalls = 1;
	state.m_postgres.m_client_queries["q"].m_ncalls = 1;
	tavrixproto::proto_info out;
	state.to_protobuf(&out, 1, 15);
	EXPECT_FALSE(out.has_http());
	EXPECT_FALSE(out.has_mysql());
	EXPECT_TRUE(out.has_postgres());
	EXPECT_FALSE(out.has_mongodb());
}

TEST(protostate_output, totals_with_zero_time_are_not_written)
{
	trovi_protostate state;
	// The server call took no time and the client call took 5, so only the client's totals are
	// written, although both sides have one call.
	http(&state, "g/a", 200, true, 0);
	http(&state, "g/a", 200, false, 5);
	tavrixproto::proto_info out;
	state.to_protobuf(&out, 1, 15);
	EXPECT_FALSE(out.http().has_server_totals());
	ASSERT_TRUE(out.http().has_client_totals());

	tavrixproto::proto_info coalesced;
	// The second argument multiplies calls and times, and repeated output adds up: 1 * 3 twice is
	// 6 calls, 5 * 3 twice is 30. The longest time is neither scaled nor summed and stays 5. URL
	// rows are left out of this form.
	state.coalesce_protobuf(&coalesced, 3);
	state.coalesce_protobuf(&coalesced, 3);
	EXPECT_FALSE(coalesced.http().has_server_totals());
	EXPECT_EQ(6u, coalesced.http().client_totals().ncalls());
	EXPECT_EQ(30u, coalesced.http().client_totals().time_tot());
	EXPECT_EQ(5u, coalesced.http().client_totals().time_max());
	EXPECT_EQ(0, coalesced.http().client_urls_size());
}

TEST(protostate_add, into_an_empty_state_deep_copies_with_marks)
{
	trovi_protostate source;
	// Must come before the updates, as the estimators checked below are created with the entries.
	source.set_percentiles({50});
	http(&source, "g/a", 500);
	sql<test_mysql_parser>(&source, TYPE_MYSQL, "SELECT a FROM t");
	test_transaction mongo(TYPE_MONGODB);
	mongo.mongodb("c", tavrixproto::MONGODB_OP_INSERT);
	source.update(&mongo.m_tr, 100, true, k_truncation);
	source.m_http.m_server_urls["g/a"].m_flags = REQ_FLAG_SELECTED;

	trovi_protostate sum;
	// The first add copies into an empty state, the second merges into existing entries; both
	// paths have to count each table once, which gives 2 calls everywhere.
	sum.add(&source);
	sum.add(&source);
	const auto &url = sum.m_http.m_server_urls.at("g/a");
	EXPECT_EQ(2u, url.m_ncalls);
	EXPECT_EQ(REQ_FLAG_SELECTED, url.m_flags);
	EXPECT_FALSE(url.m_matched);
	ASSERT_TRUE(url.m_percentile);
	// If the sum shared the source's estimator, merging would change the source too.
	EXPECT_NE(source.m_http.m_server_urls.at("g/a").m_percentile.get(), url.m_percentile.get());
	EXPECT_EQ(2u, sum.m_http.m_server_status_codes.at(500).m_ncalls);
	EXPECT_EQ(2u, sum.m_mysql.m_server_tables.at("t").m_ncalls);
	EXPECT_EQ(2u, sum.m_mongodb.m_server_collections.at("c").m_ncalls);
	EXPECT_EQ(2u, sum.m_mongodb.m_server_totals.m_ncalls);
	EXPECT_TRUE(sum.m_http.m_percentiles.empty()) << "settings are not merged";
	EXPECT_EQ(1u, source.m_http.m_server_totals.m_ncalls);

	trovi_protostate empty;
	sum.add(&empty);
	EXPECT_EQ(2u, sum.m_http.m_server_totals.m_ncalls);
}

TEST(protostate_add, client_side_sql_tables_merge_as_the_server_side_does)
{
	trovi_protostate source;
	// Each side reads another table, so an entry merged into the wrong side shows up under a name
	// that does not belong there.
	sql<test_mysql_parser>(&source, TYPE_MYSQL, "SELECT a FROM orders", false);
	sql<test_mysql_parser>(&source, TYPE_MYSQL, "SELECT b FROM users", true);

	trovi_protostate sum;
	sum.add(&source);
	sum.add(&source);
	const sql_state &merged = sum.m_mysql;
	ASSERT_EQ(1u, merged.m_client_tables.size());
	EXPECT_EQ(2u, merged.m_client_tables.at("orders").m_ncalls);
	EXPECT_EQ(0u, merged.m_client_tables.count("users"));
	EXPECT_EQ(2u, merged.m_client_totals.m_ncalls);
	ASSERT_EQ(1u, merged.m_server_tables.size());
	EXPECT_EQ(2u, merged.m_server_tables.at("users").m_ncalls);
}

TEST(protostate_clear, keeps_the_quantile_set)
{
	trovi_protostate state;
	state.set_percentiles({90});
	state.set_serialize_pctl_data(true);
	http(&state, "g/a", 200);
	state.clear();
	EXPECT_TRUE(state.m_http.m_server_urls.empty());
	EXPECT_TRUE(state.m_http.m_server_status_codes.empty());
	EXPECT_EQ(0u, state.m_http.m_server_totals.m_ncalls);
	EXPECT_FALSE(state.m_http.m_server_totals.m_percentile);
	// The setting was made on the whole state, so it is checked at one of the protocols it was
	// passed on to.
	EXPECT_TRUE(state.m_mysql.m_serialize_pctl_data);
	http(&state, "g/a", 200);
	// A new entry gets an estimator without the quantiles being set again, as clear drops the data
	// but not the settings.
	EXPECT_TRUE(state.m_http.m_server_urls.at("g/a").m_percentile);
}

// One table entry or one figure of a total, put into a state, and whether
// it is gone from it. A figure set without calls leaves its total unset.
struct one_entry
{
	const char *what;
	// Changes one thing only and leaves the rest of the state as it was.
	std::function<void(trovi_protostate &)> put;
	std::function<bool(trovi_protostate &)> gone;
	// Totals with no calls count as unset even when another figure in them is not 0, and add
	// replaces such totals as a whole.
	bool unset_total = false;
};

// Works for any table through two member pointers, first to the protocol's state, then to the
// table in it. The key type is taken from the table and not deduced from the argument, so "u"
// turns into a string and 200 into a number.
template <typename S, typename T>
one_entry table_entry(const char *what, S trovi_protostate::*state, T S::*table,
                      typename T::key_type key)
{
	// The index operator creates a default entry, so the table is no longer empty although all
	// counts in it are 0.
	return {what, [=](trovi_protostate &s) { ((s.*state).*table)[key]; },
	        [=](trovi_protostate &s) { return ((s.*state).*table).empty(); }};
}

// Both sides of the four protocols.
constexpr size_t c_totals = 8;

// The pointers lead into the given state and are good only while it lives. The order is fixed,
// server before client for each protocol, so index 5 is the PostgreSQL client side; the length has
// to match c_totals.
std::vector<trovi_request_details *> totals_of(trovi_protostate &s)
{
	return {&s.m_http.m_server_totals,     &s.m_http.m_client_totals,
	        &s.m_mysql.m_server_totals,    &s.m_mysql.m_client_totals,
	        &s.m_postgres.m_server_totals, &s.m_postgres.m_client_totals,
	        &s.m_mongodb.m_server_totals,  &s.m_mongodb.m_client_totals};
}

template <typename F>
one_entry figure_entry(const char *what, size_t total, F trovi_request_details::*figure,
                       bool unset_total = true)
{
	// The total is looked up by index when the function runs, so one entry can be put into one
	// state and looked for in another.
	return {what, [=](trovi_protostate &s) { totals_of(s)[total]->*figure = 1; },
	        [=](trovi_protostate &s) { return totals_of(s)[total]->*figure == 0; },
	        unset_total};
}

std::vector<one_entry> one_entries()
{
	using P = trovi_protostate;
	using H = trovi_http_state;
	using M = mongodb_state;
	// 8 tables here, 6 for each of the two SQL protocols and 8 figures for each of the 8 totals
	// make 84 entries. A new table or figure is covered by the tests below only once it is added
	// here.
	std::vector<one_entry> entries = {
	    table_entry("http server url", &P::m_http, &H::m_server_urls, "u"),
	    table_entry("http client url", &P::m_http, &H::m_client_urls, "u"),
	    table_entry("http server code", &P::m_http, &H::m_server_status_codes, 200),
	    table_entry("http client code", &P::m_http, &H::m_client_status_codes, 200),
	    table_entry("mongodb server op", &P::m_mongodb, &M::m_server_ops, 1),
	    table_entry("mongodb client op", &P::m_mongodb, &M::m_client_ops, 1),
	    table_entry("mongodb server collection", &P::m_mongodb, &M::m_server_collections, "c"),
	    table_entry("mongodb client collection", &P::m_mongodb, &M::m_client_collections, "c"),
	};
	for(sql_state P::*sql : {&P::m_mysql, &P::m_postgres})
	{
		entries.push_back(
		    table_entry("sql server query", sql, &sql_state::m_server_queries, "q"));
		entries.push_back(
		    table_entry("sql client query", sql, &sql_state::m_client_queries, "q"));
		entries.push_back(
		    table_entry("sql server type", sql, &sql_state::m_server_query_types, 1));
		entries.push_back(
		    table_entry("sql client type", sql, &sql_state::m_client_query_types, 1));
		entries.push_back(
		    table_entry("sql server table", sql, &sql_state::m_server_tables, "t"));
		entries.push_back(
		    table_entry("sql client table", sql, &sql_state::m_client_tables, "t"));
	}
	using R = trovi_request_details;
	for(size_t total = 0; total < c_totals; total++)
	{
		// The one figure that makes a total count as set, so it survives the adding of an empty
		// state.
		entries.push_back(figure_entry("totals calls", total, &R::m_ncalls, false));
		entries.push_back(figure_entry("totals errors", total, &R::m_nerrors));
		entries.push_back(figure_entry("totals time max", total, &R::m_time_max));
		entries.push_back(figure_entry("totals bytes in", total, &R::m_bytes_in));
		entries.push_back(figure_entry("totals bytes out", total, &R::m_bytes_out));
		entries.push_back(figure_entry("totals flags", total, &R::m_flags));
		entries.push_back(figure_entry("totals time", total, &R::m_time_tot));
		// The estimator is a pointer and not a number, so it needs its own way to be set and
		// checked.
		entries.push_back({"totals estimator",
		                   [=](P &s) { totals_of(s)[total]->set_percentiles({50}); },
		                   [=](P &s) { return !totals_of(s)[total]->m_percentile; }, true});
	}
	return entries;
}

TEST(protostate_clear, empties_each_table_and_figure_of_an_otherwise_empty_state)
{
	for(const auto &entry : one_entries())
	{
		trovi_protostate state;
		entry.put(state);
		// Makes sure the entry was really there; without this the check after clear would hold for
		// a put that did nothing.
		ASSERT_FALSE(entry.gone(state)) << entry.what;
		state.clear();
		EXPECT_TRUE(entry.gone(state)) << entry.what;
	}
}

// With just one entry present, a merge that skipped the source because some other table or count
// is empty would lose it.
TEST(protostate_add, a_state_with_one_entry_is_merged)
{
	for(const auto &entry : one_entries())
	{
		trovi_protostate source;
		entry.put(source);
		trovi_protostate sum;
		sum.add(&source);
		EXPECT_FALSE(entry.gone(sum)) << entry.what;
	}
}

TEST(protostate_add, an_empty_state_replaces_only_unset_totals)
{
	for(const auto &entry : one_entries())
	{
		trovi_protostate sum;
		entry.put(sum);
		trovi_protostate empty;
		sum.add(&empty);
		// Table entries and a total with calls must survive, while a total with, say, 1 error and
		// 0 calls is overwritten by the empty one and reads 0 again.
		EXPECT_EQ(entry.unset_total, entry.gone(sum)) << entry.what;
	}
}

TEST(protostate_output, percentiles_written_then_reset)
{
	trovi_protostate state;
	state.set_percentiles({50});
	state.set_serialize_pctl_data(true);
	// With a single sample the median is that sample, so 1234 is expected exactly.
	http(&state, "g/a", 200, true, 1234);
	trovi_protostate_marker marker;
	marker.add(&state);
	marker.mark_top(15);
	tavrixproto::proto_info out;
	state.to_protobuf(&out, 1, 15);
	const auto &counters = out.http().server_urls(0).counters();
	ASSERT_EQ(1, counters.percentile_size());
	EXPECT_EQ(50u, counters.percentile(0).percentile());
	EXPECT_EQ(1234u, counters.percentile(0).value());
	EXPECT_TRUE(counters.has_percentile_data());
	EXPECT_EQ(1, out.http().server_totals().percentile_size());
	// Writing the output empties the estimators, so each output covers only the samples since the
	// one before. The second output below still has the URL's counters but no quantiles.
	EXPECT_EQ(0u, state.m_http.m_server_urls.at("g/a").m_percentile->sample_count());

	tavrixproto::proto_info again;
	state.to_protobuf(&again, 1, 15);
	EXPECT_TRUE(again.http().server_urls(0).has_counters());
	EXPECT_EQ(0, again.http().server_urls(0).counters().percentile_size());
	EXPECT_FALSE(again.http().server_urls(0).counters().has_percentile_data());
}
} // namespace
