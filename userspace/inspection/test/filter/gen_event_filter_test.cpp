/*
 * Runs gen_event_filter against fixed_check objects with chosen operators, verdicts and ids, and
 * compares what run returns, the check id left on a plain_event and how often compare was called.
 * Checks land in the filter's current expression; push_expression nests a new one there and
 * pop_expression goes back to its parent. Each fixed_check points to a call counter owned by the
 * test, so the counter has to keep its address until the last run is over.
 */
#include "filter/gen_event_filter.h"
#include "filter/gen_event_filter_expression.h"
#include "test_checks.h"
#include "trovi_exception.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct check_def
{
	boolop op;
	bool verdict;
	int32_t id;
};

const char *const MIXED =
    "expression mixes 'and' and 'or' in an ambiguous way. Please use brackets.";

// Fills the current expression of filter with checks counting into calls.
void add_checks(gen_event_filter &filter, const std::vector<check_def> &defs,
                std::vector<int> &calls)
{
	// Sized once before the addresses are handed out: growing calls later could move the elements
	// and leave the checks counting into freed memory.
	calls.assign(defs.size(), 0);
	for(size_t j = 0; j < defs.size(); ++j)
	{
		filter.add_check(
		    new fixed_check(defs[j].op, defs[j].verdict, defs[j].id, &calls[j]));
	}
}
} // namespace

TEST(gen_event, check_id_zero_keeps_the_previous_id)
{
	plain_event evt;
	EXPECT_EQ(evt.get_check_id(), 0);
	evt.set_check_id(5);
	evt.set_check_id(0);
	EXPECT_EQ(evt.get_check_id(), 5);
	evt.set_check_id(-3);
	EXPECT_EQ(evt.get_check_id(), -3);
}

TEST(gen_event_filter, pop_refuses_expressions_that_mix_and_with_or)
{
	struct case_t
	{
		std::vector<boolop> ops;
		bool mixed;
	};
	// The first check's own operator is left out of the comparison, and the NOT forms count as
	// their plain operator. NONE, ORNOT, ANDNOT therefore sets OR at the second check and clashes
	// at the third.
	const case_t cases[] = {
	    {{BO_NONE, BO_AND, BO_ANDNOT}, false},
	    {{BO_NONE, BO_OR, BO_ORNOT, BO_OR}, false},
	    {{BO_NOT, BO_AND, BO_AND}, false},
	    {{BO_NONE, BO_AND, BO_OR}, true},
	    {{BO_NONE, BO_ORNOT, BO_ANDNOT}, true},
	    {{BO_NONE, BO_AND, BO_AND, BO_OR}, true},
	    // Two checks: one operator, nothing to mix with.
	    {{BO_NONE, BO_OR}, false},
	    {{BO_AND, BO_OR}, false},
	    {{BO_OR, BO_ANDNOT}, false},
	    {{BO_NONE}, false},
	    {{}, false},
	};
	for(const case_t &c : cases)
	{
		gen_event_filter filter;
		gen_event_filter_expression *inner = filter.push_expression(BO_AND);
		int calls = 0;
		for(boolop op : c.ops)
		{
			filter.add_check(new fixed_check(op, true, 0, &calls));
		}
		SCOPED_TRACE(c.ops.size());
		if(c.mixed)
		{
			try
			{
				filter.pop_expression();
				ADD_FAILURE() << "no exception";
			}
			catch(const trovi_exception &ex)
			{
				EXPECT_STREQ(ex.what(), MIXED);
			}
			// A refused pop leaves the nested expression current, and the mix shows as BO_INVALID.
			EXPECT_EQ(filter.m_curexpr, inner);
			EXPECT_EQ(inner->get_expr_boolop(), BO_INVALID);
		}
		else
		{
			EXPECT_EQ(filter.pop_expression(), filter.m_filter);
			EXPECT_EQ(filter.m_curexpr, filter.m_filter);
		}
	}
}

TEST(gen_event_filter, expression_operator_ignores_negation_and_the_first_check)
{
	gen_event_filter filter;
	gen_event_filter_expression *inner = filter.push_expression(BO_ORNOT);
	EXPECT_EQ(inner->get_expr_boolop(), BO_ORNOT);
	int calls = 0;
	filter.add_check(new fixed_check(BO_AND, true, 0, &calls));
	// One check joins nothing, so the operator given to push_expression still stands. The second
	// check then decides it: ANDNOT gives AND.
	EXPECT_EQ(inner->get_expr_boolop(), BO_ORNOT);
	filter.add_check(new fixed_check(BO_ANDNOT, true, 0, &calls));
	EXPECT_EQ(inner->get_expr_boolop(), BO_AND);
	EXPECT_EQ(inner->m_parent, filter.m_filter);
	ASSERT_EQ(filter.m_filter->m_checks.size(), 1u);
	EXPECT_EQ(filter.m_filter->m_checks[0], inner);
}

TEST(gen_event_filter, root_is_never_popped)
{
	gen_event_filter filter;
	EXPECT_THROW(filter.pop_expression(), trovi_exception);
	EXPECT_EQ(filter.m_curexpr, filter.m_filter);
	// The filter still takes checks and runs.
	int calls = 0;
	// The verdict is false because an empty filter passes: a true result could not show that the
	// check was reached.
	filter.add_check(new fixed_check(BO_NONE, false, 0, &calls));
	plain_event evt;
	EXPECT_FALSE(filter.run(&evt));
	EXPECT_EQ(calls, 1);
}

TEST(gen_event_filter, evaluation_short_circuits_and_records_the_deciding_check)
{
	struct case_t
	{
		const char *name;
		std::vector<check_def> checks;
		bool result;
		int32_t check_id; // the event starts with 99
		std::vector<int> calls;
	};
	// A passing check records its id, and a later failure does not take it back. In "and not of
	// true" the first check records 3, then the second returns true, is negated and records
	// nothing: the result is false with id 3.
	const case_t cases[] = {
	    {"empty", {}, true, 99, {}},
	    {"or takes the second", {{BO_NONE, false, 0}, {BO_OR, true, 7}}, true, 7, {1, 1}},
	    {"or stops at true", {{BO_NONE, true, 3}, {BO_OR, true, 7}}, true, 3, {1, 0}},
	    {"and stops at false", {{BO_NONE, false, 3}, {BO_AND, true, 7}}, false, 99, {1, 0}},
	    {"and of trues", {{BO_NONE, true, 3}, {BO_AND, true, 7}}, true, 7, {1, 1}},
	    {"and not", {{BO_NONE, true, 3}, {BO_ANDNOT, false, 4}}, true, 4, {1, 1}},
	    {"and not of true", {{BO_NONE, true, 3}, {BO_ANDNOT, true, 4}}, false, 3, {1, 1}},
	    {"or not", {{BO_NONE, false, 3}, {BO_ORNOT, false, 6}}, true, 6, {1, 1}},
	    {"negated first records nothing", {{BO_NOT, false, 5}}, true, 99, {1}},
	    {"negated true first", {{BO_NOT, true, 5}}, false, 99, {1}},
	    {"first of another operator leaves true", {{BO_AND, false, 5}}, true, 99, {0}},
	    {"none after the first is skipped",
	     {{BO_NONE, true, 2}, {BO_NONE, false, 9}, {BO_NOT, false, 9}},
	     true,
	     2,
	     {1, 0, 0}},
	    {"id 0 keeps the old id", {{BO_NONE, true, 0}}, true, 99, {1}},
	    {"and chain failing first",
	     {{BO_NONE, false, 1}, {BO_AND, true, 2}, {BO_AND, true, 3}, {BO_AND, true, 4}},
	     false,
	     99,
	     {1, 0, 0, 0}},
	    {"or chain after a failing and",
	     {{BO_NONE, false, 1}, {BO_OR, false, 2}, {BO_OR, true, 3}, {BO_OR, true, 4}},
	     true,
	     3,
	     {1, 1, 1, 0}},
	};
	for(const case_t &c : cases)
	{
		SCOPED_TRACE(c.name);
		gen_event_filter filter;
		std::vector<int> calls;
		add_checks(filter, c.checks, calls);
		plain_event evt;
		// 99 is no check's id in the table, so finding it after run shows that no check recorded
		// its own.
		evt.set_check_id(99);
		EXPECT_EQ(filter.run(&evt), c.result);
		EXPECT_EQ(evt.get_check_id(), c.check_id);
		EXPECT_EQ(calls, c.calls);
	}
}

TEST(gen_event_filter, sub_expressions_take_part_like_checks)
{
	// a and (b or c), then the same with a false: the bracket is not evaluated.
	for(bool first : {true, false})
	{
		gen_event_filter filter;
		std::vector<int> outer;
		add_checks(filter, {{BO_NONE, first, 1}}, outer);
		filter.push_expression(BO_AND);
		// A separate vector: reusing outer would reset it and could move the counter the first
		// check points to.
		std::vector<int> inner;
		add_checks(filter, {{BO_NONE, false, 2}, {BO_OR, true, 8}}, inner);
		filter.pop_expression();
		plain_event evt;
		EXPECT_EQ(filter.run(&evt), first);
		// With first true, id 1 is recorded and then replaced by 8 from inside the bracket. With
		// first false nothing is recorded and the event keeps its initial 0.
		EXPECT_EQ(evt.get_check_id(), first ? 8 : 0);
		EXPECT_EQ(inner, (first ? std::vector<int>{1, 1} : std::vector<int>{0, 0}));
	}
}
