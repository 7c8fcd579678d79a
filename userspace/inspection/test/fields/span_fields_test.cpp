/*
 * Feeds write events whose data are span records, such as ">:12:web.db.query:a=1,b=2:", and checks
 * what the span.* and evtin.span.* fields give for the resulting events. In a record ">" opens a
 * span and "<" closes it, followed by the id, the dotted tags and the arguments. Open spans live
 * in the fixture's inspector, not in the checks, which value and holds make anew on each call.
 * Results therefore depend on the order in which events are fed, and tests that read spans call
 * track before their first write.
 */
#include "../parser/parser_fixture.h"
#include "event/trovi_evt.h"
#include "event_types.h"
#include "filter/flt_compare.h"
#include "filter/trovi_filter_check.h"
#include "filter/trovi_filter_check_list.h"
#include "trovi_exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
constexpr int64_t SPAN_PID = 70, SIBLING = 71, CHILD = 90, TRACER_FD = 5;
const char *const NONE = "<none>";

// Threads of one process (SPAN_PID and SIBLING), a child process of it (CHILD),
// and spans written by them to /dev/null.
class span_fields : public parser_fixture
{
protected:
	// The threads are added before the opens are fed, since the opens are events of those threads.
	// Descriptor 5 is opened for all three, so a write from any of them goes to /dev/null. Setting
	// m_ptid is what makes CHILD a child of SPAN_PID, while SIBLING shares its m_pid.
	span_fields()
	{
		add_process(SPAN_PID);
		auto *sibling = new trovi_threadinfo(m_inspector.get());
		sibling->m_tid = SIBLING;
		sibling->m_pid = SPAN_PID;
		sibling->m_ptid = 1;
		EXPECT_TRUE(m_inspector->add_thread(sibling));
		add_process(CHILD)->m_ptid = SPAN_PID;
		for(int64_t tid : {SPAN_PID, SIBLING, CHILD})
		{
			feed(build_event(OPEN_X, next_ts(), tid, 0, TRACER_FD, "/dev/null", 1u, 0u,
			                 0u));
		}
	}

	// The lookup returns null for a name that no family knows. EXPECT_NE records that without
	// leaving the function, so the null test below is still needed before parsing. The caller owns
	// the result.
	std::unique_ptr<trovi_filter_check> check(const std::string &name)
	{
		std::unique_ptr<trovi_filter_check> c(
		    m_list.new_filter_check_from_fldname(name, m_inspector.get(), true));
		EXPECT_NE(c, nullptr) << name;
		if(c != nullptr)
		{
			c->parse_field_name(name.c_str(), true, true);
		}
		return c;
	}

	std::string value(const std::string &name, trovi_evt &evt)
	{
		std::unique_ptr<trovi_filter_check> c = check(name);
		if(c == nullptr)
		{
			return "<no field>";
		}
		const char *text = c->tostring(&evt);
		return text == nullptr ? NONE : text;
	}

	// Runs the field as a filter does, which can differ from its text: the exit of a span matches
	// evtin.span.id although value gives no text for it. The operator is set before the operand is
	// added, because a check may refuse an operator while taking its operand, as evt.around does.
	bool holds(const std::string &name, cmpop op, const std::string &operand, trovi_evt &evt)
	{
		std::unique_ptr<trovi_filter_check> c = check(name);
		if(c == nullptr)
		{
			return false;
		}
		c->m_cmpop = op;
		c->add_filter_value(operand.c_str(), operand.size(), 0);
		return c->compare(&evt);
	}

	// The enter event carries the descriptor and the size, the exit event the result and the data.
	// The exit is returned, and when the data is a span record its type has become a tracer enter
	// or exit event.
	trovi_evt &write(int64_t tid, const std::string &data)
	{
		feed(build_event(WRITE_E, next_ts(), tid, 0, TRACER_FD, uint32_t(data.size())));
		return feed(build_event(WRITE_X, next_ts(), tid, 0, int64_t(data.size()),
		                        event_bytes(data)));
	}

	// Any other event of tid.
	trovi_evt &other(int64_t tid)
	{
		return feed(build_event(CLOSE_E, next_ts(), tid, 0, int64_t(3)));
	}

	// Span tracking is on once a field needing it has been parsed.
	void track() { check("span.args"); }

	trovi_filter_check_list m_list;
};

TEST_F(span_fields, tracer_event_fields_read_the_record)
{
	track();
	trovi_evt &enter = write(SPAN_PID, ">:12:web.db.query:a=1,b=2:");
	ASSERT_EQ(enter.get_type(), trovi_parser::TRACER_ENTER_EVENT);
	// Negative indexes count from the end: with three tags, -1 is query, -3 is web and -4 falls
	// outside. The two extreme 32-bit indexes must also end as "no value" rather than wrap into
	// range. span.idtag joins the id and the tag, 12 and db, and leaves the id alone when there is
	// no such tag. An enter has no duration yet and counts 0.
	const struct
	{
		const char *field;
		std::string expected;
	} rows[] = {
	    {"span.id", "12"},
	    {"span.ntags", "3"},
	    {"span.nargs", "2"},
	    {"span.tags", "web.db.query"},
	    {"span.tag[0]", "web"},
	    {"span.tag[-1]", "query"},
	    {"span.tag[-3]", "web"},
	    {"span.tag[-4]", NONE},
	    {"span.tag[5]", NONE},
	    {"span.tag[-2147483648]", NONE},
	    {"span.tag[2147483647]", NONE},
	    {"span.args", "a=1,b=2"},
	    {"span.arg.b", "2"},
	    {"span.arg[0]", "1"},
	    {"span.arg[-1]", "2"},
	    {"span.arg.c", NONE},
	    {"span.enterargs", "a=1,b=2"},
	    {"span.enterarg.a", "1"},
	    {"span.duration", NONE},
	    {"span.count", "0"},
	    {"span.count.fortag[2]", "0"},
	    {"span.idtag[1]", "12db"},
	    {"span.idtag[7]", "12"},
	    {"span.rawtime", std::to_string(enter.get_ts())},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(value(r.field, enter), r.expected) << r.field;
	}
}

TEST_F(span_fields, exit_event_fields_measure_the_span)
{
	track();
	// The timestamp is copied before the next record is fed. A duration runs from the exit event
	// of the opening write to the exit event of the closing write.
	const uint64_t opened = write(SPAN_PID, ">:7:web.page:user=bob:").get_ts();
	trovi_evt &exit = write(SPAN_PID, "<:7:web.page:status=200:");
	ASSERT_EQ(exit.get_type(), trovi_parser::TRACER_EXIT_EVENT);
	const std::string d = std::to_string(exit.get_ts() - opened);
	// web.page has two tags, so its last tag has index 1: the fortag[1] fields apply and fortag[0]
	// does not. childcount.fortag[N] counts a span whose last index is above N, hence 1 for N = 0
	// and 0 for N = 1. The largest index must give 0 and the smallest 1, without overflow.
	// span.args reads the closing record, span.enterargs the opening one.
	const struct
	{
		const char *field;
		std::string expected;
	} rows[] = {
	    {"span.duration", d},
	    {"span.duration.fortag[1]", d},
	    {"span.duration.fortag[0]", NONE},
	    {"span.count", "1"},
	    {"span.count.fortag[1]", "1"},
	    {"span.count.fortag[0]", "0"},
	    {"span.childcount.fortag[0]", "1"},
	    {"span.childcount.fortag[1]", "0"},
	    {"span.count.fortag[2147483647]", "0"},
	    {"span.childcount.fortag[2147483647]", "0"},
	    {"span.childcount.fortag[-2147483648]", "1"},
	    {"span.args", "status=200"},
	    {"span.arg.status", "200"},
	    {"span.enterargs", "user=bob"},
	    {"span.enterarg[0]", "bob"},
	    {"span.nargs", "1"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(value(r.field, exit), r.expected) << r.field;
	}
	EXPECT_NE(value("span.duration.human", exit), NONE);
	// An exit without a matching enter has no span state.
	trovi_evt &stray = write(SPAN_PID, "<:8:web.page::");
	ASSERT_EQ(stray.get_type(), trovi_parser::TRACER_EXIT_EVENT);
	// Id 8 was never opened, so there is no start to measure from. The count is still 1, because
	// it depends on the event being an exit and not on a matched pair.
	EXPECT_EQ(value("span.duration", stray), NONE);
	EXPECT_EQ(value("span.count", stray), "1");
}

TEST_F(span_fields, nested_spans_give_the_parent_time)
{
	track();
	// Both records carry id 3, and the tags a.b extend a, so the first span is the parent of the
	// second. Tag x under id 4 has no such span above it.
	const uint64_t outer = write(SPAN_PID, ">:3:a::").get_ts();
	trovi_evt &inner = write(SPAN_PID, ">:3:a.b::");
	EXPECT_EQ(value("span.rawparenttime", inner), std::to_string(outer));
	EXPECT_EQ(value("span.rawparenttime", write(SPAN_PID, ">:4:x::")), NONE);
	// Empty tags and arguments still make a valid enter record, with zero tags and empty texts.
	trovi_evt &bare = write(SPAN_PID, ">:4:::");
	ASSERT_EQ(bare.get_type(), trovi_parser::TRACER_ENTER_EVENT);
	EXPECT_EQ(value("span.ntags", bare), "0");
	EXPECT_EQ(value("span.tags", bare), "");
	EXPECT_EQ(value("span.args", bare), "");
	EXPECT_EQ(value("span.tag[-1]", bare), NONE);
}

TEST_F(span_fields, other_events_have_no_span_values)
{
	track();
	// Leaves a span open, so the missing values below come from the kind of event and not from a
	// lack of spans.
	write(SPAN_PID, ">:1:a::");
	EXPECT_EQ(value("span.id", other(SPAN_PID)), NONE);
	EXPECT_EQ(value("span.count", other(SPAN_PID)), NONE);
}

TEST_F(span_fields, bad_arguments_are_refused)
{
	// The lookup itself parses the argument, so it is the call that throws. A missing or unclosed
	// argument repeats the whole field name in the message, a tag given after a dot has a message
	// of its own, and a bad index names just the text between the brackets.
	const struct
	{
		const char *field;
		const char *message;
	} rows[] = {
	    {"span.tag.x", "invalid syntax for span.tag"},
	    {"span.idtag.x", "invalid syntax for span.idtag"},
	    {"span.tag[1", "filter syntax error: span.tag[1"},
	    {"span.arg", "filter syntax error: span.arg"},
	    {"span.count.fortagx", "filter syntax error: span.count.fortagx"},
	    {"evtin.span.tag", "filter syntax error: evtin.span.tag"},
	    {"evtin.span.m.arg[0", "filter syntax error: evtin.span.m.arg[0"},
	    {"span.tag[x]", "x is not a valid number"},
	};
	for(const auto &r : rows)
	{
		try
		{
			m_list.new_filter_check_from_fldname(r.field, m_inspector.get(), true);
			ADD_FAILURE() << r.field << " was accepted";
		}
		catch(const trovi_exception &e)
		{
			EXPECT_EQ(std::string(e.what()), r.message) << r.field;
		}
	}
}

TEST_F(span_fields, tracking_turns_on_for_enter_record_fields_and_any_evtin_name)
{
	// The id, tags and count can be read from the event at hand, so they leave tracking off.
	// Fields that need the opening record turn it on, and so does a name that matches nothing.
	const struct
	{
		const char *field;
		bool tracks;
	} rows[] = {
	    {"span.id", false},         {"span.tags", false},         {"span.count", false},
	    {"span.time", true},        {"span.arg[0]", true},        {"span.duration", true},
	    {"span.idtag[0]", true},    {"span.rawparenttime", true}, {"evtin.span.id", true},
	    {"evtin.span.m.tag", true}, {"no.such.field", true},
	};
	for(const auto &r : rows)
	{
		// Cleared for each row, or a row that turns tracking on would hide the result of the next.
		m_inspector->m_track_tracers_state = false;
		try
		{
			// Deleting null is harmless, which the unknown name relies on. A name lacking its
			// argument may throw instead; the exception is swallowed because the flag is what the
			// row checks, even after a failed lookup.
			delete m_list.new_filter_check_from_fldname(r.field, m_inspector.get(),
			                                            true);
		}
		catch(const trovi_exception &)
		{
		}
		EXPECT_EQ(m_inspector->m_track_tracers_state, r.tracks) << r.field;
	}
	m_inspector->m_track_tracers_state = false;
	EXPECT_EQ(m_list.new_filter_check_from_fldname("no.such.field", m_inspector.get(), true),
	          nullptr);
	EXPECT_TRUE(m_inspector->m_track_tracers_state);
}

TEST_F(span_fields, in_span_fields_relate_events_by_group)
{
	track();
	write(SPAN_PID, ">:5:outer:k=v,n=2:");
	write(SPAN_PID, ">:6:outer.inner:x=1:");
	// "x" is not a span record, so the child gets no span of its own.
	write(CHILD, "x");
	trovi_evt &mine = other(SPAN_PID);
	// The latest opened span answers first, hence id 6. For an argument the search goes on to the
	// outer span when the inner one lacks it: k gives v, and index 1 gives the 2 of n=2, since the
	// inner span has one argument. evtin.span.args prints x:1, with a colon where span.args has an
	// equals sign.
	const struct
	{
		const char *field;
		const char *expected;
	} rows[] = {
	    {"evtin.span.id", "6"},
	    {"evtin.span.ntags", "2"},
	    {"evtin.span.nargs", "1"},
	    {"evtin.span.tags", "outer.inner"},
	    {"evtin.span.tag[-1]", "inner"},
	    {"evtin.span.tag[1]", "inner"},
	    // The inner span has no third tag; the outer one neither.
	    {"evtin.span.tag[2]", NONE},
	    {"evtin.span.args", "x:1"},
	    // Only the outer span has the argument.
	    {"evtin.span.arg.k", "v"},
	    {"evtin.span.p.id", "6"},
	    {"evtin.span.m.arg[1]", "2"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(value(r.field, mine), r.expected) << r.field;
	}
	// A thread without spans of its own, of the same process or a child.
	write(SIBLING, "x");
	// For the sibling thread the spans of SPAN_PID are reached by the m form alone.
	trovi_evt &sibling = other(SIBLING);
	EXPECT_EQ(value("evtin.span.id", sibling), NONE);
	EXPECT_EQ(value("evtin.span.p.id", sibling), NONE);
	EXPECT_EQ(value("evtin.span.s.id", sibling), NONE);
	EXPECT_EQ(value("evtin.span.m.id", sibling), "6");
	// For the child process both the s and the m form reach them, while the plain form still finds
	// nothing.
	trovi_evt &child = other(CHILD);
	EXPECT_EQ(value("evtin.span.id", child), NONE);
	EXPECT_EQ(value("evtin.span.s.id", child), "6");
	EXPECT_EQ(value("evtin.span.m.tags", child), "outer.inner");
}

TEST_F(span_fields, in_span_values_of_tracer_events)
{
	track();
	trovi_evt &enter = write(SPAN_PID, ">:9:job::");
	EXPECT_EQ(value("evtin.span.id", enter), NONE);
	// The span an enter opens does not hold the enter itself.
	EXPECT_FALSE(holds("evtin.span.id", CO_EQ, "9", enter));
	// The next event of the thread lies inside span 9. The comparison with 10 shows that the match
	// rests on the id and not merely on a span being open.
	EXPECT_TRUE(holds("evtin.span.id", CO_EQ, "9", other(SPAN_PID)));
	EXPECT_FALSE(holds("evtin.span.id", CO_EQ, "10", other(SPAN_PID)));
	trovi_evt &exit = write(SPAN_PID, "<:9:job::");
	EXPECT_EQ(value("evtin.span.id", exit), NONE);
	// The closed span is off the open list, yet the exit still belongs to it.
	EXPECT_TRUE(m_inspector->m_partial_tracers.empty());
	EXPECT_TRUE(holds("evtin.span.id", CO_EQ, "9", exit));
	EXPECT_TRUE(holds("evtin.span.tags", CO_EQ, "job", exit));
	// Once the exit has passed, later events of the thread no longer belong to the span.
	EXPECT_FALSE(holds("evtin.span.id", CO_EQ, "9", other(SPAN_PID)));
}
} // namespace
