// The span-record parser and the syslog decoder against a generated corpus:
// valid records of both forms cut at every offset into two writes, and
// seeded mutations of them (flipped bytes, separators and backslashes put
// in, cuts, repeats). Nothing may crash or read out of bounds under the
// sanitizers, every result is one of the three, and what a parse reports
// lies inside the record. The seeds are the fuzz targets' seed folders, and
// the checks are theirs (fuzz/tracer_fuzz_input.h).
#include "../../fuzz/tracer_fuzz_input.h"
#include "test_files.h"
#include "threads/trovi_threadinfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> seeds(const char *folder)
{
	return tvx_test::read_folder(
	    tvx_test::source_path(std::string("userspace/inspection/fuzz/") + folder));
}

std::vector<std::string> mutations(std::mt19937 &rng, const std::string &seed)
{
	static const char specials[] = ":.=,<>\\\"[]{} \n\0";
	std::vector<std::string> out;
	for(int i = 0; i < 60; ++i)
	{
		std::string m = seed;
		const int edits = 1 + static_cast<int>(rng() % 4);
		for(int e = 0; e < edits && !m.empty(); ++e)
		{
			const size_t at = rng() % m.size();
			switch(rng() % 5)
			{
			case 0:
				m[at] = static_cast<char>(rng());
				break;
			case 1:
				m[at] = specials[rng() % (sizeof(specials) - 1)];
				break;
			case 2:
				m.insert(at, 1, specials[rng() % (sizeof(specials) - 1)]);
				break;
			case 3:
				m.resize(at);
				break;
			default:
				m += m.substr(at);
				break;
			}
		}
		out.push_back(m);
	}
	return out;
}

class tracer_corpus : public ::testing::Test
{
protected:
	tracer_corpus() : m_inspector(new trovi())
	{
		m_inspector->m_track_tracers_state = true;
		m_tinfo.reset(new trovi_threadinfo(m_inspector.get()));
		m_tinfo->m_tid = 5;
	}

	std::unique_ptr<trovi> m_inspector;
	std::unique_ptr<trovi_threadinfo> m_tinfo;
};

TEST_F(tracer_corpus, records_cut_at_every_offset_and_mutated)
{
	const std::vector<std::string> records = seeds("tracer_seeds");
	ASSERT_GE(records.size(), 7u) << "seeds not found; TVX_SOURCE_DIR unset?";
	std::mt19937 rng(1216);
	trovi_tracerparser parser(m_inspector.get());
	parser.m_tinfo = m_tinfo.get();
	// One parser for all: a record left incomplete joins the next input.
	tracer_fuzz::span_writer writer{m_inspector.get(), &parser};
	size_t inputs = 0;
	for(const std::string &seed : records)
	{
		std::vector<std::string> all = mutations(rng, seed);
		all.push_back(seed);
		for(const std::string &input : all)
		{
			for(size_t cut = 0; cut <= input.size(); ++cut)
			{
				const std::string fault = writer.write_split(input, cut);
				ASSERT_EQ(fault, "") << input << " cut at " << cut;
				++inputs;
			}
		}
	}
	EXPECT_GT(inputs, 1000u);
}

// The checks the fuzz targets abort on see a broken result, each kind of it.
TEST_F(tracer_corpus, checks_see_results_outside_their_record)
{
	const std::string record = ">:12:mysql.query:q=a,r=b:";
	const std::vector<std::pair<const char *, void (*)(trovi_tracerparser &)>> breaks = {
	    {"no type", [](trovi_tracerparser &p) { p.m_type_str = nullptr; }},
	    {"unpaired value", [](trovi_tracerparser &p) { p.m_argvals.pop_back(); }},
	    {"total off", [](trovi_tracerparser &p) { ++p.m_tot_argvallens; }},
	    {"into the next tag",
	     [](trovi_tracerparser &p)
	     {
		     ++p.m_taglens[0];
		     ++p.m_tot_taglens;
	     }},
	    {"past the record",
	     [](trovi_tracerparser &p)
	     {
		     p.m_argvallens.back() += 5;
		     p.m_tot_argvallens += 5;
	     }},
	};
	for(const auto &[name, mutate] : breaks)
	{
		trovi_tracerparser parser(m_inspector.get());
		tracer_fuzz::span_writer writer{m_inspector.get(), &parser};
		ASSERT_EQ(writer.write(record), "");
		EXPECT_EQ(tracer_fuzz::check_texts(parser, record.size()), "") << name;
		mutate(parser);
		EXPECT_NE(tracer_fuzz::check_texts(parser, record.size()), "") << name;
	}
	trovi_tracerparser parser(m_inspector.get());
	tracer_fuzz::span_writer writer{m_inspector.get(), &parser};
	ASSERT_EQ(writer.write(record), "");
	EXPECT_NE(tracer_fuzz::check_texts(parser, 10), "") << "window shorter than the record";
	// A record listed both free and open.
	trovi_partial_tracer_pool *pool = m_inspector->m_partial_tracers_pool;
	ASSERT_FALSE(pool->m_free.empty());
	m_inspector->m_partial_tracers.push_back(pool->m_free.front());
	EXPECT_NE(tracer_fuzz::check_pool(*m_inspector), "");
	m_inspector->m_partial_tracers.pop_back();
	EXPECT_EQ(tracer_fuzz::check_pool(*m_inspector), "");
}

TEST_F(tracer_corpus, syslog_writes_of_any_shape)
{
	const std::vector<std::string> log_seeds = seeds("syslog_seeds");
	ASSERT_GE(log_seeds.size(), 8u) << "seeds not found; TVX_SOURCE_DIR unset?";
	std::mt19937 rng(7);
	trovi_decoder_syslog decoder;
	decoder.set_inspector(m_inspector.get());
	size_t valid = 0;
	for(const std::string &seed : log_seeds)
	{
		std::vector<std::string> all = mutations(rng, seed);
		all.push_back(seed);
		for(const std::string &input : all)
		{
			EXPECT_EQ(tracer_fuzz::run_syslog(*m_inspector, decoder, input), "")
			    << input;
			valid += decoder.is_data_valid() ? 1 : 0;
		}
	}
	// The seeds hold valid messages beside invalid ones.
	EXPECT_GT(valid, 0u);
}
} // namespace
