/*
 * Feeds span records as text to the tracer parser and checks the result code, the decoded type,
 * id, tags and arguments, the joining of split records and the pairing of enter with exit records.
 * The fixture keeps one inspector, one thread and a replaceable parser: parse() hands over a
 * record, and tags() and args() turn the parser's pointer and length lists into strings for
 * comparison. An incomplete record stays in the parser and joins the next input, so a test either
 * starts with a new parser or relies on that state. Open spans are kept on the inspector, in a
 * pool of fixed size.
 */
#include "inspector/trovi.h"
#include "threads/trovi_threadinfo.h"
#include "tracers/trovi_partial_tracer.h"
#include "tracers/trovi_tracerparser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t OK = trovi_tracerparser::RES_OK;
constexpr uint32_t FAILED = trovi_tracerparser::RES_FAILED;
constexpr uint32_t TRUNCATED = trovi_tracerparser::RES_TRUNCATED;

const char *const SAMPLE =
    "[\">\",     12345, [\"mysql\", \"query\", \"init\"], [{\"argname1\":\"argval1\"}, "
    "{\"argname2\":\"argval2\"}, {\"argname3\":\"argval3\"}]]";

class tracerparser_test : public ::testing::Test
{
protected:
	tracerparser_test() : m_inspector(new trovi())
	{
		m_tinfo.reset(new trovi_threadinfo(m_inspector.get()));
		// The three ids differ so that the symbolic forms in the case table show which field was
		// read: t gives 33, p gives 22 and pp gives 11.
		m_tinfo->m_tid = 33;
		m_tinfo->m_pid = 22;
		m_tinfo->m_ptid = 11;
		fresh_parser();
	}

	void fresh_parser()
	{
		m_parser.reset(new trovi_tracerparser(m_inspector.get()));
		m_parser->m_tinfo = m_tinfo.get();
	}

	// Copies the text into a writable, zero-terminated buffer, while the size passed on leaves the
	// terminator out. The buffer is gone on return, so tags() and args(), which run later, rely on
	// the parser's pointers not leading into it.
	uint32_t parse(const std::string &text, uint64_t ts = 1)
	{
		std::vector<char> copy(text.begin(), text.end());
		copy.push_back('\0');
		return m_parser->process_event_data(copy.data(), static_cast<uint32_t>(text.size()),
		                                    ts);
	}

	// The length list sets the end of a tag, so this needs one entry in m_taglens for each pointer
	// in m_tags.
	std::vector<std::string> tags() const
	{
		std::vector<std::string> out;
		for(size_t i = 0; i < m_parser->m_tags.size(); ++i)
		{
			out.emplace_back(m_parser->m_tags[i], m_parser->m_taglens[i]);
		}
		return out;
	}

	// One index walks four lists, so names, values and both length lists must be equally long. A
	// pair comes out as "name=value".
	std::vector<std::string> args() const
	{
		std::vector<std::string> out;
		for(size_t i = 0; i < m_parser->m_argnames.size(); ++i)
		{
			out.push_back(
			    std::string(m_parser->m_argnames[i], m_parser->m_argnamelens[i]) + "=" +
			    std::string(m_parser->m_argvals[i], m_parser->m_argvallens[i]));
		}
		return out;
	}

	// Declared first, so it is built before the parser and the thread, which take its raw pointer,
	// and destroyed after them.
	std::unique_ptr<trovi> m_inspector;
	std::unique_ptr<trovi_tracerparser> m_parser;
	std::unique_ptr<trovi_threadinfo> m_tinfo;
};

// The fields after result are compared only for rows that expect OK. Rows that fail or are cut
// hold nullptr, 0 and empty lists as fillers.
struct record_case
{
	std::string text;
	uint32_t result;
	const char *type;
	int64_t id;
	std::vector<std::string> tags;
	std::vector<std::string> args;
};

TEST_F(tracerparser_test, records_of_both_forms)
{
	// Neighbouring rows mark the borders. ">::::" is complete with id 0, while ">:::" lacks one
	// colon and counts as truncated. An argument without "=" is truncated while it may still go on
	// ("k") and fails once the colon ends it ("k:"). Ids are accepted up to both ends of int64_t
	// and fail one past the maximum. In the first row the escaped colon belongs to the value,
	// which gives "a:b".
	const record_case cases[] = {
	    {">:12:mysql.query:q=a\\:b:", OK, ">", 12, {"mysql", "query"}, {"q=a:b"}},
	    {"<:0:t::", OK, "<", 0, {"t"}, {}},
	    {">:t:x::", OK, ">", 33, {"x"}, {}},
	    {">:p:x::", OK, ">", 22, {"x"}, {}},
	    {">:pp:x::", OK, ">", 11, {"x"}, {}},
	    {">:g:x::", OK, ">", 0, {"x"}, {}},
	    {">::::", OK, ">", 0, {}, {}},
	    {">:::", TRUNCATED, nullptr, 0, {}, {}},
	    {">:-7:a:k=v,l=w:", OK, ">", -7, {"a"}, {"k=v", "l=w"}},
	    {">:9223372036854775807:a::", OK, ">", 9223372036854775807LL, {"a"}, {}},
	    {">:-9223372036854775808:a::", OK, ">", INT64_MIN, {"a"}, {}},
	    {">:9223372036854775808:a::", FAILED, nullptr, 0, {}, {}},
	    {">:99999999999999999999:a::", FAILED, nullptr, 0, {}, {}},
	    {">:1:a<b::", FAILED, nullptr, 0, {}, {}},
	    {">:1x:a::", FAILED, nullptr, 0, {}, {}},
	    {">x1:a::", FAILED, nullptr, 0, {}, {}},
	    {">:1:a:", TRUNCATED, nullptr, 0, {}, {}},
	    {">:1:a:k", TRUNCATED, nullptr, 0, {}, {}},
	    {">:1:a:k:", FAILED, nullptr, 0, {}, {}},
	    {"", FAILED, nullptr, 0, {}, {}},
	    {SAMPLE,
	     OK,
	     ">",
	     12345,
	     {"mysql", "query", "init"},
	     {"argname1=argval1", "argname2=argval2", "argname3=argval3"}},
	    {"[\"<\", \"t\", [\"a\"], []]", OK, "<", 33, {"a"}, {}},
	    {"[\">\", 5, [], []]", OK, ">", 5, {}, {}},
	    {"[\">\", \"x\", [\"a\"], []]", FAILED, nullptr, 0, {}, {}},
	    {"[\">\", 5, [\"a\"], [{\"k\":\"v\", \"l\":\"w\"}]]", FAILED, nullptr, 0, {}, {}},
	    {"[\">\", 5, [\"a\"], [{\"k\":\"v\"}", TRUNCATED, nullptr, 0, {}, {}},
	    {"{}", FAILED, nullptr, 0, {}, {}},
	};
	for(const record_case &c : cases)
	{
		// A fresh parser: an incomplete record would prefix the next one.
		fresh_parser();
		EXPECT_EQ(parse(c.text), c.result) << c.text;
		// EXPECT_EQ above does not stop the loop, so a record that unexpectedly failed can get
		// here. Asking m_res as well keeps its unfilled fields from being read.
		if(c.result != OK || c.result != m_parser->m_res)
		{
			continue;
		}
		ASSERT_NE(m_parser->m_type_str, nullptr) << c.text;
		EXPECT_STREQ(m_parser->m_type_str, c.type) << c.text;
		EXPECT_EQ(m_parser->m_id, c.id) << c.text;
		EXPECT_EQ(tags(), c.tags) << c.text;
		EXPECT_EQ(args(), c.args) << c.text;
	}
}

TEST_F(tracerparser_test, a_record_split_at_every_offset_completes_with_its_last_part)
{
	for(const std::string &text :
	    {std::string(">:12:mysql.query:q=a\\:b,r=c:"), std::string(SAMPLE)})
	{
		// The cut runs from 1 to size - 1, so neither part is empty; an empty input would be a
		// failure of its own and not a truncation.
		for(size_t cut = 1; cut < text.size(); ++cut)
		{
			// A new parser for each cut, since a head left over from the previous one would be put
			// before this one.
			trovi_tracerparser parser(m_inspector.get());
			parser.m_tinfo = m_tinfo.get();
			std::string head = text.substr(0, cut);
			std::string tail = text.substr(cut);
			const uint32_t first = parser.process_event_data(
			    &head[0], static_cast<uint32_t>(head.size()), 1);
			if(first == OK)
			{
				// A cut that leaves a complete record (the list form ends early
				// on the first closing bracket pair) is fine.
				continue;
			}
			ASSERT_EQ(first, TRUNCATED) << text << " cut " << cut;
			EXPECT_EQ(parser.process_event_data(&tail[0],
			                                    static_cast<uint32_t>(tail.size()), 2),
			          OK)
			    << text << " cut " << cut;
			// The colon record has two tags, mysql and query; the list record, which starts with a
			// bracket, has three.
			EXPECT_EQ(parser.m_tags.size(), text[0] == '>' ? 2u : 3u) << cut;
		}
	}
}

TEST_F(tracerparser_test, an_overlong_fragment_is_dropped)
{
	// The three inputs go to the same parser on purpose. If it still held the long fragment, the
	// last record would be appended to ">:1:aaa...", and the id and tag checks below would notice.
	const std::string open = ">:1:" + std::string(70000, 'a');
	EXPECT_EQ(parse(open), TRUNCATED);
	EXPECT_EQ(parse("b"), TRUNCATED);
	// The fragment went: this record stands alone.
	EXPECT_EQ(parse(">:5:x::"), OK);
	EXPECT_EQ(m_parser->m_id, 5);
	EXPECT_EQ(tags(), std::vector<std::string>{"x"});
}

TEST_F(tracerparser_test, spans_pair_and_find_their_parent)
{
	// Has to be on before the first record, because the checks below need the enter records to be
	// kept as open spans.
	m_inspector->m_track_tracers_state = true;
	ASSERT_EQ(parse(">:7:req::", 100), OK);
	trovi_partial_tracer *outer = m_parser->m_enter_pae;
	ASSERT_NE(outer, nullptr);
	EXPECT_EQ(outer->m_time, 100u);
	EXPECT_EQ(outer->m_tid, 33);
	ASSERT_EQ(parse(">:7:req.db:q=1:", 110), OK);
	trovi_partial_tracer *inner = m_parser->m_enter_pae;
	ASSERT_NE(inner, nullptr);
	EXPECT_NE(inner, outer);
	// Both spans carry id 7, and the tags "req" are the beginning of "req.db", which makes the
	// outer span the parent.
	EXPECT_EQ(m_parser->find_parent_enter_pae(), outer);
	EXPECT_EQ(m_inspector->m_partial_tracers.size(), 2u);

	// Same id, other tags: no pair.
	ASSERT_EQ(parse("<:7:req.cache::", 115), OK);
	EXPECT_EQ(m_parser->m_enter_pae, nullptr);
	ASSERT_EQ(parse("<:7:req.db::", 120), OK);
	EXPECT_EQ(m_parser->m_enter_pae, inner);
	EXPECT_EQ(m_parser->m_exit_pae.m_time, 120u);
	EXPECT_EQ(m_inspector->m_partial_tracers.size(), 1u);
	// The paired record is already back at the front of the free list although m_enter_pae still
	// points at it. Only the outer span remains open.
	EXPECT_EQ(m_inspector->m_partial_tracers_pool->m_free.front(), inner);
}

TEST_F(tracerparser_test, an_enter_with_no_free_record_frees_the_open_ones_and_is_untracked)
{
	m_inspector->m_track_tracers_state = true;
	trovi_partial_tracer_pool &pool = *m_inspector->m_partial_tracers_pool;
	const size_t size = pool.m_all.size();
	EXPECT_EQ(size, 128u);
	// No exit follows these enters, so each one takes a record from the pool until none is free.
	for(size_t i = 0; i < size; ++i)
	{
		ASSERT_EQ(parse(">:" + std::to_string(i) + ":span::"), OK);
	}
	EXPECT_TRUE(pool.m_free.empty());
	ASSERT_NE(m_parser->m_enter_pae, nullptr);
	// The enter that finds the pool empty still parses as OK but gets no record. The 128 open ones
	// go back to the free list, so their later exits would have nothing to pair with.
	ASSERT_EQ(parse(">:999:span::"), OK);
	EXPECT_EQ(m_parser->m_enter_pae, nullptr);
	EXPECT_EQ(m_parser->find_parent_enter_pae(), nullptr);
	EXPECT_EQ(pool.m_free.size(), size);
	EXPECT_TRUE(m_inspector->m_partial_tracers.empty());
}

} // namespace
