// Cost of one percentile sample beside a plain vector append, with the
// estimator's accuracy at 50/95/99 % against an exact sort of the same
// values; a whole interval of 1,000,000 samples and its three percentiles
// beside a copy of the values and three std::nth_element; and SQL
// statements scanned per second beside memchr over the same bytes.
#include "counters/percentile.h"
#include "protocols/sql/trovi_sql_parser.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr size_t SAMPLES = 1000000;

std::vector<uint64_t> make_values(bool long_tailed)
{
	std::mt19937_64 random(42);
	std::vector<uint64_t> values(SAMPLES);
	std::uniform_int_distribution<uint64_t> uniform(1, 1000000);
	// Request times: most around 20 us, a few seconds long.
	std::lognormal_distribution<double> tail(10.0, 2.0);
	for(uint64_t &v : values)
	{
		v = long_tailed ? static_cast<uint64_t>(tail(random)) + 1 : uniform(random);
	}
	return values;
}

const std::vector<uint64_t> &values(bool long_tailed)
{
	static const std::vector<uint64_t> s_uniform = make_values(false);
	static const std::vector<uint64_t> s_long_tailed = make_values(true);
	return long_tailed ? s_long_tailed : s_uniform;
}

// Value and rank error of the estimates for the whole set against the
// exact quantiles of the sorted values.
void report_accuracy(benchmark::State &state, const std::vector<uint64_t> &input)
{
	percentile estimator({50, 95, 99}, percentile::STANDARD_MAX_ERROR);
	for(uint64_t v : input)
	{
		estimator.add(v);
	}
	std::vector<uint64_t> sorted = input;
	std::sort(sorted.begin(), sorted.end());
	const double n = static_cast<double>(sorted.size());
	for(const auto &entry : estimator.percentiles())
	{
		const double q = entry.first / 100.0;
		const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(q * n));
		const double exact = static_cast<double>(sorted[index]);
		const double rank =
		    static_cast<double>(std::lower_bound(sorted.begin(), sorted.end(),
		                                         static_cast<uint64_t>(entry.second)) -
		                        sorted.begin());
		const std::string p = "p" + std::to_string(entry.first);
		state.counters[p + "_value_err"] = std::fabs(entry.second - exact) / exact;
		state.counters[p + "_rank_err"] = std::fabs(rank - q * n) / n;
	}
}

void percentile_add(benchmark::State &state)
{
	const std::vector<uint64_t> &input = values(state.range(0) != 0);
	percentile estimator({50, 95, 99}, percentile::STANDARD_MAX_ERROR);
	size_t i = 0;
	for(auto _ : state)
	{
		estimator.add(input[i]);
		if(++i == input.size())
		{
			i = 0;
		}
	}
	benchmark::DoNotOptimize(estimator.percentiles());
	state.SetItemsProcessed(state.iterations());
	report_accuracy(state, input);
}

void vector_push_back(benchmark::State &state)
{
	const std::vector<uint64_t> &input = values(state.range(0) != 0);
	std::vector<uint64_t> kept;
	kept.reserve(input.size());
	size_t i = 0;
	for(auto _ : state)
	{
		kept.push_back(input[i]);
		if(++i == input.size())
		{
			i = 0;
			kept.clear();
		}
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations());
}

// A whole interval: 1,000,000 samples into a fresh estimator, then the
// three percentiles; ns per value.
void percentile_interval(benchmark::State &state)
{
	const std::vector<uint64_t> &input = values(state.range(0) != 0);
	for(auto _ : state)
	{
		percentile estimator({50, 95, 99}, percentile::STANDARD_MAX_ERROR);
		for(uint64_t v : input)
		{
			estimator.add(v);
		}
		benchmark::DoNotOptimize(estimator.percentiles());
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}

// The exact answer for the same interval: a copy of the values and three
// selections.
void copy_and_nth_element(benchmark::State &state)
{
	const std::vector<uint64_t> &input = values(state.range(0) != 0);
	for(auto _ : state)
	{
		std::vector<uint64_t> copy = input;
		for(const double q : {0.50, 0.95, 0.99})
		{
			auto at = copy.begin() + static_cast<std::ptrdiff_t>(q * (copy.size() - 1));
			std::nth_element(copy.begin(), at, copy.end());
			benchmark::DoNotOptimize(*at);
		}
	}
	state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}

const std::vector<std::string> &documented_statements()
{
	static const std::vector<std::string> s_statements = {
	    "select * from users",
	    "SeLeCt * FrOm users",
	    "SELECT a FROM t1, t2 WHERE x = 1",
	    "SELECT * FROM t1,t2",
	    "SELECT * FROM db.t1 JOIN t2 ON t1.id = t2.id",
	    "SELECT * FROM t1 LEFT JOIN t2 USING (id)",
	    "SELECT * FROM T1, t1, T1",
	    "SELECT a, (SELECT max(x) FROM t3) FROM t1",
	    "SELECT * FROM (SELECT a FROM t2) AS x",
	    "SELECT * FROM t1 WHERE a IN (SELECT b FROM t2)",
	    "SELECT * FROM t1 WHERE (a IN (SELECT b FROM t2))",
	    "SELECT * FROM (t1, t2)",
	    "SELECT * FROM a, (b, c) d WHERE x",
	    "SELECT * FROM t1 UNION SELECT * FROM t2",
	    "INSERT INTO t1 (a, b) VALUES (1, 2)",
	    "INSERT INTO t1 SELECT * FROM t2",
	    "INSERT INTO db.t5(a) VALUES(1)",
	    "REPLACE INTO t1 VALUES (1)",
	    "UPDATE t1 SET a = 1",
	    "UPDATE t1, t2 SET t1.a = t2.b",
	    "UPDATE t1 JOIN t2 ON t1.id = t2.id SET t1.x = 1",
	    "DELETE FROM t1 WHERE id = 3",
	    "SHOW TABLES",
	    "BEGIN",
	    "explain select * from t",
	    "SELECX * FROM t",
	    "SELECT * FROMX t",
	    "SELECT 1",
	};
	return s_statements;
}

// About 4 KiB: a select list, fifty joined tables and a condition.
std::string join_of_50_tables()
{
	std::string text = "SELECT t0.id, t0.name, t0.created_at FROM schema_name.table_0 t0";
	for(int i = 1; i < 50; ++i)
	{
		const std::string n = std::to_string(i);
		text += " LEFT JOIN schema_name.table_" + n + " t" + n + " ON t" + n +
		        ".parent_id = t" + std::to_string(i - 1) + ".id";
	}
	text += " WHERE t0.id IN (SELECT id FROM schema_name.recent WHERE created_at > 17)";
	while(text.size() < 4096)
	{
		text += " AND t0.flag <> 1";
	}
	return text;
}

const std::vector<std::string> &statements(int kind)
{
	static const std::vector<std::string> s_join = {join_of_50_tables()};
	return kind == 0 ? documented_statements() : s_join;
}

void sql_parse(benchmark::State &state)
{
	const std::vector<std::string> &input = statements(static_cast<int>(state.range(0)));
	trovi_sql_parser parser;
	size_t i = 0;
	int64_t bytes = 0;
	for(auto _ : state)
	{
		const std::string &text = input[i];
		parser.parse(text.data(), text.size());
		benchmark::DoNotOptimize(parser.m_tables.size());
		bytes += static_cast<int64_t>(text.size());
		i = (i + 1) % input.size();
	}
	state.SetItemsProcessed(state.iterations());
	state.SetBytesProcessed(bytes);
}

void sql_memchr(benchmark::State &state)
{
	const std::vector<std::string> &input = statements(static_cast<int>(state.range(0)));
	size_t i = 0;
	int64_t bytes = 0;
	for(auto _ : state)
	{
		const std::string &text = input[i];
		benchmark::DoNotOptimize(memchr(text.data(), '\0', text.size()));
		bytes += static_cast<int64_t>(text.size());
		i = (i + 1) % input.size();
	}
	state.SetItemsProcessed(state.iterations());
	state.SetBytesProcessed(bytes);
}

} // namespace

// Argument 0: uniform values, 1: long-tailed values.
BENCHMARK(percentile_add)->ArgName("long_tailed")->Arg(0)->Arg(1);
BENCHMARK(vector_push_back)->ArgName("long_tailed")->Arg(0)->Arg(1);
BENCHMARK(percentile_interval)
    ->ArgName("long_tailed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(copy_and_nth_element)
    ->ArgName("long_tailed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
// Argument 0: the documented statements in turn, 1: one 4 KiB statement joining 50 tables.
BENCHMARK(sql_parse)->ArgName("join_of_50")->Arg(0)->Arg(1);
BENCHMARK(sql_memchr)->ArgName("join_of_50")->Arg(0)->Arg(1);
BENCHMARK_MAIN();
