/*
 * Compiles filter texts and hand-built trees into runnable filters, then looks at the check tree
 * they hold, the error messages and the verdicts on events. The fixture fills one check list with
 * toy families that share one table of field values, and a recording factory draws on that list
 * for each compile. Most tests compile first, store values under an event number, and run the
 * filter on an event bound to that same number. The factory's flags have to be set before the
 * compile they are meant to disturb.
 */
#include "../event/event_records.h"
#include "event_types.h"
#include "filter/filter_parser.h"
#include "filter/gen_event_filter_expression.h"
#include "filter/trovi_filter.h"
#include "filter/trovi_filter_check_list.h"
#include "filter/trovi_filter_compiler.h"
#include "filter/trovi_filter_factory.h"
#include "toy_families.h"
#include "trovi_exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// Records the names it is asked for; can be made to fail in ways the
// compiler must survive.
class recording_factory : public trovi_filter_factory
{
public:
	explicit recording_factory(filter_check_list &list) : trovi_filter_factory(nullptr, list) {}
	// The plain object is a gen_event_filter but not a trovi_filter, which is how the compiler's
	// check on the factory's result gets exercised.
	gen_event_filter *new_filter() override
	{
		return m_plain_filter ? new gen_event_filter() : trovi_filter_factory::new_filter();
	}
	// The name is noted before either the throw or the real lookup, so m_asked also holds names
	// whose lookup failed.
	gen_event_filter_check *new_filtercheck(const char *name) override
	{
		m_asked.push_back(name);
		if(m_throw_foreign)
		{
			// Not a trovi_exception, so it passes straight through the catch in error_of().
			throw std::runtime_error("lookup failed");
		}
		return trovi_filter_factory::new_filtercheck(name);
	}
	std::vector<std::string> m_asked;
	bool m_plain_filter = false;
	bool m_throw_foreign = false;
};

class filter_compiler : public ::testing::Test
{
protected:
	filter_compiler() : m_factory(std::make_shared<recording_factory>(m_list))
	{
		toy::fill(m_list, &m_values);
	}

	// The compiler is gone when this returns, so the filter has to stand on its own; the caller
	// owns it. The check id must be set before compile() for the filter to carry it.
	std::unique_ptr<trovi_filter> compile(const std::string &text, bool ttable = false,
	                                      int32_t id = 0)
	{
		trovi_filter_compiler compiler(m_factory, text, ttable);
		compiler.set_check_id(id);
		return std::unique_ptr<trovi_filter>(compiler.compile());
	}

	// An empty result means the text compiled, so comparing with "" is the test for success.
	// Exceptions of other types are let through to the caller.
	std::string error_of(const std::string &text, bool ttable = false)
	{
		try
		{
			compile(text, ttable);
		}
		catch(const trovi_exception &e)
		{
			return e.what();
		}
		return "";
	}

	// Runs filter on an event numbered num; its check id through id.
	bool run(trovi_filter &filter, uint64_t num, int32_t *id = nullptr)
	{
		// The record carries no toy field values; num is what picks the row of m_values that the
		// checks read. The record is declared before the event bound to its bytes, so it outlives
		// it.
		std::vector<uint8_t> record = bare_record(CHDIR_EXIT);
		trovi_evt evt;
		evt.bind(as_header(record), 0, num);
		const bool res = filter.run(&evt);
		// The id is read only after the run, because running the filter is what puts it on the
		// event.
		if(id != nullptr)
		{
			*id = evt.get_check_id();
		}
		return res;
	}

	// Returns null for a plain check, so one call both tells groups from single checks and gives
	// access to a group's children.
	static gen_event_filter_expression *nested(gen_event_filter_check *c)
	{
		return dynamic_cast<gen_event_filter_expression *>(c);
	}

	// Declaration order matters: the list is given the address of m_values and the factory a
	// reference to m_list, so each must be built before, and destroyed after, whatever uses it.
	toy_values m_values;
	filter_check_list m_list;
	std::shared_ptr<recording_factory> m_factory;
};
} // namespace

TEST_F(filter_compiler, one_check_at_the_root)
{
	auto filter = compile("proc.name=bash");
	ASSERT_EQ(filter->m_filter->m_checks.size(), 1u);
	gen_event_filter_check *check = filter->m_filter->m_checks[0];
	// The first element of a group has nothing to its left to be joined to, so it carries BO_NONE.
	EXPECT_EQ(check->m_boolop, BO_NONE);
	EXPECT_EQ(check->m_cmpop, CO_EQ);
	EXPECT_NE(dynamic_cast<toy_check *>(check), nullptr);
}

TEST_F(filter_compiler, nesting_follows_the_tree)
{
	// An "and" inside an "and" adds no level: the root holds one group, and its three checks sit
	// side by side although the text has parentheses.
	auto flat = compile("proc.name=1 and (fd.name=2 and fd.nameraw=3)");
	ASSERT_EQ(flat->m_filter->m_checks.size(), 1u);
	gen_event_filter_expression *inner = nested(flat->m_filter->m_checks[0]);
	ASSERT_NE(inner, nullptr);
	ASSERT_EQ(inner->m_checks.size(), 3u);
	for(size_t j = 0; j < 3; ++j)
	{
		EXPECT_EQ(nested(inner->m_checks[j]), nullptr);
		EXPECT_EQ(inner->m_checks[j]->m_boolop, j == 0 ? BO_NONE : BO_AND);
	}

	// A different operator keeps its own group. The group's m_boolop says how it joins its left
	// neighbour (BO_OR), while the checks inside it are joined by BO_AND.
	auto mixed = compile("proc.name=1 or (fd.name=2 and fd.nameraw=3)");
	gen_event_filter_expression *ors = nested(mixed->m_filter->m_checks[0]);
	ASSERT_NE(ors, nullptr);
	ASSERT_EQ(ors->m_checks.size(), 2u);
	gen_event_filter_expression *ands = nested(ors->m_checks[1]);
	ASSERT_NE(ands, nullptr);
	EXPECT_EQ(ands->m_boolop, BO_OR);
	EXPECT_EQ(ands->m_checks.size(), 2u);
	EXPECT_EQ(ands->m_checks[1]->m_boolop, BO_AND);
}

TEST_F(filter_compiler, negation_and_evaluation)
{
	// The negated check is wrapped in a group of its own that carries BO_NOT. Event 3 has no
	// proc.name stored, so the inner comparison fails and the negation makes the filter true.
	auto filter = compile("not proc.name=bash");
	gen_event_filter_expression *neg = nested(filter->m_filter->m_checks[0]);
	ASSERT_NE(neg, nullptr);
	EXPECT_EQ(neg->m_boolop, BO_NOT);
	m_values.set_text(1, "proc.name", "bash");
	m_values.set_text(2, "proc.name", "zsh");
	EXPECT_FALSE(run(*filter, 1));
	EXPECT_TRUE(run(*filter, 2));
	EXPECT_TRUE(run(*filter, 3));
}

TEST_F(filter_compiler, values_by_position)
{
	// Each list element becomes one stored value of the same check; 443 matches the second of
	// them, 8080 neither.
	auto ports = compile("fd.port in (80, 443)");
	auto *check = static_cast<toy_check *>(ports->m_filter->m_checks[0]);
	EXPECT_EQ(check->stored_value_count(), 2u);
	m_values.set_scalar<uint16_t>(1, "fd.port", 443);
	m_values.set_scalar<uint16_t>(2, "fd.port", 8080);
	EXPECT_TRUE(run(*ports, 1));
	EXPECT_FALSE(run(*ports, 2));

	// A bare word after "in" is one literal value, not the name of a list to look up, so the
	// process name must equal the word itself.
	auto single = compile("proc.name in shell_binaries");
	m_values.set_text(3, "proc.name", "shell_binaries");
	EXPECT_TRUE(run(*single, 3));
}

TEST_F(filter_compiler, hex_values_for_byte_operators)
{
	// The ten hex digits decode to the five bytes of "hello". Six bytes are compared to include
	// the NUL behind them, and the expected string is built with an explicit length because it
	// would otherwise end before that NUL.
	auto filter = compile("evt.buffer bcontains 68656c6c6f");
	auto *check = static_cast<toy_check *>(filter->m_filter->m_checks[0]);
	const auto &buffer = check->value_buffers()[0];
	EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 6), std::string("hello\0", 6));
	m_values.set(1, "evt.buffer", {{'s', 'a', 'y', ' ', 'h', 'e', 'l', 'l', 'o', '!'}});
	m_values.set(2, "evt.buffer", {{'h', 'e', 'l', 'p'}});
	EXPECT_TRUE(run(*filter, 1));
	EXPECT_FALSE(run(*filter, 2));
	// Three ways to be bad hex: a digit outside the range, an odd number of digits, and a 0x
	// prefix. They share one message, which names both operators whichever was used.
	for(const char *text :
	    {"evt.buffer bcontains 6g", "evt.buffer bcontains abc", "evt.buffer bstartswith 0x41"})
	{
		EXPECT_EQ(
		    error_of(text),
		    "filter error: bcontains and bstartswith operator support hex strings only")
		    << text;
	}
	// Decoded bytes reach a text field's value parser terminated.
	auto text = compile("proc.name bstartswith 6869");
	auto *text_check = static_cast<toy_check *>(text->m_filter->m_checks[0]);
	EXPECT_STREQ(reinterpret_cast<const char *>(text_check->value_buffers()[0].data()), "hi");
}

TEST_F(filter_compiler, errors)
{
	// Parse errors carry a position, the others do not. "proc.name=" has ten characters, so the
	// missing value is reported at index 10, which is column 11 because columns count from one.
	const struct
	{
		const char *text;
		bool ttable;
		std::string message;
	} rows[] = {
	    {"my_macro", false, "filter error: unexpected identifier 'my_macro'"},
	    {"proc.name=1 and my_macro", false, "filter error: unexpected identifier 'my_macro'"},
	    {"no.such.field = 1", false,
	     "filter_check called with nonexistent field no.such.field"},
	    {"proc.aname[3] = x", false,
	     "filter_check called with nonexistent field proc.aname[3]"},
	    {"proc.name=", false,
	     "filter error at index 10, line 1, column 11: expected a string value"},
	    {"proc.name = 'x", false,
	     "filter error at index 12, line 1, column 13: expected a string value"},
	    {"evt.type = open", true,
	     "filter error: 'evt.type' is not supported for thread table filtering"},
	    {"fd.port = 70000", false, "70000 is not a valid number"},
	    {"proc.vpid = 1", false, "wrong parameter type 15"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(error_of(r.text, r.ttable), r.message) << r.text;
	}
	// Holds only while the proc.vpid row stays last. It shows the field itself was looked up and
	// that the value was what failed. The factory is asked for a field together with its bracketed
	// argument.
	EXPECT_EQ(m_factory->m_asked.back(), "proc.vpid");
	EXPECT_NE(std::find(m_factory->m_asked.begin(), m_factory->m_asked.end(), "proc.aname[3]"),
	          m_factory->m_asked.end());
}

TEST_F(filter_compiler, thread_table_mode_accepts_table_fields_and_times)
{
	for(const char *text : {"evt.time.s > 10", "proc.name = bash", "thread.tid = 3"})
	{
		EXPECT_EQ(error_of(text, true), "") << text;
	}
	// The same text is refused in thread table mode, so the refusal comes from the mode and not
	// from the field.
	EXPECT_EQ(error_of("evt.type = open", false), "");
}

TEST_F(filter_compiler, trees_stay_with_their_owner)
{
	libtrovi::filter::parser parser("proc.name = bash or fd.port = 22");
	// The test owns the tree and lends the compiler a raw pointer. Had the compiler freed it, the
	// later comparison would read dead memory.
	std::unique_ptr<libtrovi::filter::ast::expr> tree(parser.parse());
	{
		trovi_filter_compiler compiler(m_factory, tree.get());
		std::unique_ptr<trovi_filter> filter(compiler.compile());
		EXPECT_EQ(nested(filter->m_filter->m_checks[0])->m_checks.size(), 2u);
	}
	// Still whole after the compiler is gone.
	libtrovi::filter::parser again("proc.name = bash or fd.port = 22");
	std::unique_ptr<libtrovi::filter::ast::expr> copy(again.parse());
	EXPECT_TRUE(tree->is_equal(copy.get()));
}

TEST_F(filter_compiler, trees_the_parser_cannot_build_are_refused)
{
	using namespace libtrovi::filter::ast;
	// The parser rejects this operator itself, so only a hand-built tree can bring it to the
	// compiler. The node lives on the stack, so the compiler must not delete it.
	binary_check_expr odd("proc.name", "", "~=", std::make_unique<value_expr>("x"));
	trovi_filter_compiler odd_compiler(m_factory, &odd);
	EXPECT_THROW(
	    {
		    try
		    {
			    odd_compiler.compile();
		    }
		    catch(const trovi_exception &e)
		    {
			    EXPECT_STREQ(e.what(),
			                 "filter error: unrecognized comparison operator '~='");
			    // Thrown on so that EXPECT_THROW still sees the exception after its message was
			    // compared.
			    throw;
		    }
	    },
	    trovi_exception);
	// A list standing alone has no field and no operator to be applied with.
	list_expr list(std::vector<std::string>{"a"});
	trovi_filter_compiler list_compiler(m_factory, &list);
	EXPECT_THROW(list_compiler.compile(), trovi_exception);
}

TEST_F(filter_compiler, failures_of_any_kind_leave_nothing_behind)
{
	m_factory->m_plain_filter = true;
	EXPECT_EQ(error_of("proc.name = x"), "filter error: factory did not create a trovi_filter");
	// Reset first, so that a proper filter is created and the failure strikes later, during the
	// check lookup.
	m_factory->m_plain_filter = false;
	m_factory->m_throw_foreign = true;
	// The partly built filter is destroyed (the leak checker would tell).
	EXPECT_THROW(compile("proc.name = x"), std::runtime_error);
}

TEST_F(filter_compiler, check_ids_of_the_element_that_decided)
{
	// Event 1 fails the first comparison and matches the second, so the id 7 has to arrive through
	// the later element as well.
	auto filter = compile("proc.name = a or fd.name = b", false, 7);
	m_values.set_text(1, "proc.name", "z");
	m_values.set_text(1, "fd.name", "b");
	int32_t id = 0;
	EXPECT_TRUE(run(*filter, 1, &id));
	EXPECT_EQ(id, 7);

	m_values.set_text(2, "proc.name", "a");
	m_values.set_text(2, "fd.name", "b");
	// The counter is cleared to count this run alone. The first comparison already decides the
	// "or", so the second field is never extracted even though it would match too.
	m_values.m_extractions = 0;
	EXPECT_TRUE(run(*filter, 2));
	EXPECT_EQ(m_values.m_extractions, 1);

	// id still holds 7 from the first run, so reading 0 shows that a filter compiled without an id
	// reports zero.
	auto unnumbered = compile("proc.name = a");
	m_values.set_text(3, "proc.name", "a");
	EXPECT_TRUE(run(*unnumbered, 3, &id));
	EXPECT_EQ(id, 0);
}
