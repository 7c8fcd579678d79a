// The span-record parser and the syslog decoder against a generated corpus:
// valid records of both forms cut at every offset into two writes, and
// seeded mutations of them (flipped bytes, separators and backslashes put
// in, cuts, repeats). Nothing may crash or read out of bounds under the
// sanitizers, every result is one of the three, and what a parse reports
// lies inside the record.
#include "inspector/trovi.h"
#include "protodecoders/trovi_decoder_syslog.h"
#include "threads/trovi_threadinfo.h"
#include "tracers/trovi_tracerparser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
const std::vector<std::string> &seeds()
{
	static const std::vector<std::string> s = {
	    ">:12:mysql.query:q=a\\:b,r=c:",
	    "<:t:a.b.c::",
	    ">:pp:x\\.y:k=v=w:",
	    ">:-42:::",
	    "[\">\",     12345, [\"mysql\", \"query\", \"init\"], [{\"argname1\":\"argval1\"}, "
	    "{\"argname2\":\"argval2\"}, {\"argname3\":\"argval3\"}]]",
	    "[\"<\", \"t\", [\"a\\\"b\"], []]",
	    "[\">\", 1 , [], [{\"k\":\"v\"}]]",
	};
	return s;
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

void expect_inside(const std::vector<char *> &ptrs, const std::vector<uint32_t> &lens)
{
	ASSERT_EQ(ptrs.size(), lens.size());
	for(size_t i = 0; i < ptrs.size(); ++i)
	{
		// Each text ends with the terminator the parser wrote.
		EXPECT_EQ(ptrs[i][lens[i]], '\0');
	}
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

	// Feeds the parts as consecutive writes of one thread.
	void run(trovi_tracerparser &parser, const std::vector<std::string> &parts)
	{
		for(const std::string &part : parts)
		{
			std::vector<char> copy(part.begin(), part.end());
			const uint32_t res = parser.process_event_data(
			    copy.data(), static_cast<uint32_t>(copy.size()), ++m_ts);
			ASSERT_TRUE(res == 0 || res == 2 || res == 3) << res;
			if(res != 0)
			{
				continue;
			}
			ASSERT_NE(parser.m_type_str, nullptr);
			expect_inside(parser.m_tags, parser.m_taglens);
			expect_inside(parser.m_argnames, parser.m_argnamelens);
			expect_inside(parser.m_argvals, parser.m_argvallens);
			parser.find_parent_enter_pae();
		}
	}

	std::unique_ptr<trovi> m_inspector;
	std::unique_ptr<trovi_threadinfo> m_tinfo;
	uint64_t m_ts = 0;
};

TEST_F(tracer_corpus, records_cut_at_every_offset_and_mutated)
{
	std::mt19937 rng(1216);
	trovi_tracerparser parser(m_inspector.get());
	parser.m_tinfo = m_tinfo.get();
	size_t inputs = 0;
	for(const std::string &seed : seeds())
	{
		std::vector<std::string> all = mutations(rng, seed);
		all.push_back(seed);
		for(const std::string &input : all)
		{
			for(size_t cut = 0; cut <= input.size(); ++cut)
			{
				run(parser, {input.substr(0, cut), input.substr(cut)});
				++inputs;
			}
		}
	}
	EXPECT_GT(inputs, 1000u);
	// The pool neither loses nor duplicates records.
	EXPECT_EQ(m_inspector->m_partial_tracers_pool->m_free.size() +
	              m_inspector->m_partial_tracers.size(),
	          m_inspector->m_partial_tracers_pool->m_all.size());
}

TEST_F(tracer_corpus, syslog_writes_of_any_shape)
{
	std::mt19937 rng(7);
	const std::vector<std::string> log_seeds = {"<13>hello",     "<191>x", "<0>",
	                                            "<1a>x",         "<>x",    "<123456789012345>m",
	                                            "<2147483648>x", "<"};
	trovi_decoder_syslog decoder;
	decoder.set_inspector(m_inspector.get());
	for(const std::string &seed : log_seeds)
	{
		std::vector<std::string> all = mutations(rng, seed);
		all.push_back(seed);
		for(const std::string &input : all)
		{
			std::vector<char> copy(input.begin(), input.end());
			decoder.on_write(nullptr, copy.data(), static_cast<uint32_t>(copy.size()));
			if(!decoder.is_data_valid())
			{
				continue;
			}
			EXPECT_GE(decoder.m_priority, 0) << input;
			EXPECT_EQ(decoder.m_facility,
			          static_cast<uint32_t>(decoder.m_priority) >> 3);
			EXPECT_EQ(decoder.m_severity,
			          static_cast<uint32_t>(decoder.m_priority) & 7);
			EXPECT_LT(decoder.m_msg.size(), input.size()) << input;
			char *line = nullptr;
			EXPECT_TRUE(decoder.get_info_line(&line));
			m_inspector->m_decoders_to_reset.clear();
		}
	}
}
} // namespace
