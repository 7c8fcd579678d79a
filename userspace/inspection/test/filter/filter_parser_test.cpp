/*
 * Turns filter texts into syntax trees and compares them, by structural equality, with trees put
 * together by hand. Small helpers build the expected nodes, and another runs a parse that must
 * fail and returns its message with the position where the parser stopped. Further tests cover the
 * limits on depth and list length, partial parsing, string escapes and the operator lists.
 */
#include "filter/filter_parser.h"
#include "trovi_exception.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace libtrovi::filter;
using namespace libtrovi::filter::ast;

namespace
{
// parse() hands over a raw pointer that the caller must own. The parser dies here, so the tree
// must not depend on it.
std::unique_ptr<expr> parse(const std::string &text)
{
	parser p(text);
	return std::unique_ptr<expr>(p.parse());
}

// The message of a failed parse and where it stopped.
struct failure
{
	std::string message;
	parser::pos_info pos;
};

// The parser stands outside the try block because its position is read after the exception. A text
// that parses by mistake is reported as a test failure, and an empty result comes back.
failure fail(const std::string &text)
{
	parser p(text);
	try
	{
		std::unique_ptr<expr> tree(p.parse());
	}
	catch(const trovi_exception &e)
	{
		return {e.what(), p.get_pos()};
	}
	ADD_FAILURE() << "parsed: " << text;
	return {};
}

// The argument comes last here so that it can be left out; the node's constructor takes it second.
std::unique_ptr<expr> check(const char *field, const char *op, const char *value,
                            const char *arg = "")
{
	return std::make_unique<binary_check_expr>(field, arg, op,
	                                           std::make_unique<value_expr>(value));
}

template <typename node_t> std::unique_ptr<expr> node(std::vector<std::unique_ptr<expr>> kids)
{
	return std::make_unique<node_t>(std::move(kids));
}

// A braced list would copy its elements, which unique_ptr forbids, so the two children are moved
// in one by one.
std::vector<std::unique_ptr<expr>> list_of(std::unique_ptr<expr> a, std::unique_ptr<expr> b)
{
	std::vector<std::unique_ptr<expr>> out;
	out.push_back(std::move(a));
	out.push_back(std::move(b));
	return out;
}

// The order is part of the expected text, and the operator list test relies on it too: "glob" is
// the ninth entry. A longer operator stands before its own prefix, as '<=' before '<' and
// 'intersects' before 'in'.
std::string all_operators_message()
{
	return "expected a valid check operator: one of 'exists', '<=', '<', '>=', '>', '==', '=', "
	       "'!=', 'glob', 'contains', 'icontains', 'bcontains', 'startswith', 'bstartswith', "
	       "'endswith', 'intersects', 'in', 'pmatch'";
}

// Each pair adds nesting without changing the resulting tree, which makes this the way to probe
// the depth limit.
std::string nested(int pairs)
{
	return std::string(pairs, '(') + "a.b=1" + std::string(pairs, ')');
}
} // namespace

TEST(filter_parser, trees_of_the_grammar)
{
	struct row
	{
		std::string text;
		std::unique_ptr<expr> tree;
	};
	// A row owns its tree and can't be copied, so the rows are pushed one at a time.
	std::vector<row> rows;
	rows.push_back({"proc.name=bash", check("proc.name", "=", "bash")});
	// "and" binds tighter than "or": the first two checks form one node, which becomes the left
	// child of the "or".
	rows.push_back({"a.b=1 and c.d=2 or e.f=3",
	                node<or_expr>(list_of(
	                    node<and_expr>(list_of(check("a.b", "=", "1"), check("c.d", "=", "2"))),
	                    check("e.f", "=", "3")))});
	// Negations cancel in pairs while parsing: two leave the bare check, three leave a single
	// not_expr.
	rows.push_back({"not not a.b=1", check("a.b", "=", "1")});
	rows.push_back({"not not not(a.b=1)", std::make_unique<not_expr>(check("a.b", "=", "1"))});
	rows.push_back({"not(a.b=1)", std::make_unique<not_expr>(check("a.b", "=", "1"))});
	rows.push_back({"not a.b=1", std::make_unique<not_expr>(check("a.b", "=", "1"))});
	// A parenthesis may follow "and" directly; without one, a blank is required.
	rows.push_back({"a.b=1 and(c.d=2)",
	                node<and_expr>(list_of(check("a.b", "=", "1"), check("c.d", "=", "2")))});
	rows.push_back({"evt.num > -1.5e+3", check("evt.num", ">", "-1.5e+3")});
	rows.push_back({"evt.num >= 0x1F", check("evt.num", ">=", "0x1F")});
	// The bracketed argument is kept apart from the field name, and quotes around it are removed.
	rows.push_back({"proc.aname[2] = x", check("proc.aname", "=", "x", "2")});
	rows.push_back({"evt.arg['a b'] = 1", check("evt.arg", "=", "1", "a b")});
	rows.push_back({"fd.name glob /tmp/x", check("fd.name", "glob", "/tmp/x")});
	rows.push_back({"proc.name = 'it\\'s'", check("proc.name", "=", "it's")});
	rows.push_back({"proc.name=\"a\\tb\\/c\"", check("proc.name", "=", "a\tb/c")});
	// A bare word after "in" gives a value_expr, while parentheses give a list_expr, even when
	// they are empty.
	rows.push_back({"fd.port in shell_ports",
	                std::make_unique<binary_check_expr>(
	                    "fd.port", "", "in", std::make_unique<value_expr>("shell_ports"))});
	rows.push_back({"fd.port in (80, 443)",
	                std::make_unique<binary_check_expr>(
	                    "fd.port", "", "in",
	                    std::make_unique<list_expr>(std::vector<std::string>{"80", "443"}))});
	rows.push_back(
	    {"fd.port in ()",
	     std::make_unique<binary_check_expr>(
	         "fd.port", "", "in", std::make_unique<list_expr>(std::vector<std::string>{}))});
	rows.push_back(
	    {"proc.name exists", std::make_unique<unary_check_expr>("proc.name", "", "exists")});
	// A lone identifier is valid grammar and comes out as a plain value; refusing it is left to
	// the compiler.
	rows.push_back({"my_macro", std::make_unique<value_expr>("my_macro")});
	// The deepest nesting that fits the default limit of 100; one more pair is among the errors
	// below.
	rows.push_back({nested(18), check("a.b", "=", "1")});
	for(const row &r : rows)
	{
		std::unique_ptr<expr> tree = parse(r.text);
		EXPECT_TRUE(tree->is_equal(r.tree.get())) << r.text;
	}
	// A chain of the same operator makes one node with three children, not a pair nested inside
	// another.
	std::unique_ptr<expr> three = parse("a.b=1 and c.d=2 and e.f=3");
	ASSERT_NE(dynamic_cast<and_expr *>(three.get()), nullptr);
	EXPECT_EQ(static_cast<and_expr *>(three.get())->children.size(), 3u);
}

TEST(filter_parser, errors_and_where_they_were_found)
{
	struct row
	{
		std::string text;
		std::string message;
	};
	// Blanks alone get a different message from an empty text. A bare value runs on to the next
	// blank, so "1and" is taken as the value and the parser then trips over what follows. A
	// bracket must touch its field name, and ordering operators such as '>' demand a number where
	// '=' accepts any string.
	const row rows[] = {
	    {"", "filter input string is empty"},
	    {"   ", "expected a '(' token, a field check, or an identifier"},
	    {"a.b=1 andc.d=2", "expected blank or '(' after 'and'"},
	    {"a.b=1 order.x=2", "expected blank or '(' after 'or'"},
	    {"a.b=1and c.d=2", "unexpected token after '1and', expecting 'or', 'and'"},
	    {"fd.port in (80,)", "expected a string value"},
	    {"fd.port in (80", "expected a ')' token"},
	    {"fd.port in 80", "expected a list or an identifier"},
	    {"proc.aname [2] = x", all_operators_message()},
	    {"evt.arg.1 = x", all_operators_message()},
	    {"fd.name glob(/tmp)", all_operators_message()},
	    {"evt.num > abc", "expected a number value"},
	    {"proc.name=", "expected a string value"},
	    {"proc.aname[2 = x", "expected a ']' token"},
	    {"proc.aname[] = x",
	     "expected a valid field argument: a quoted string or a bare string"},
	    {"(a.b=1", "expected a ')' token"},
	    {"proc.name = \"it\\'s\"", "invalid \\' escape in \"-quoted string"},
	    {"proc.name = 'a\\\"b'", "invalid \\\" escape in '-quoted string"},
	    {"proc.name = 'a\\qb'", "unsupported string escape sequence: \\q"},
	    {"proc.name = 'ab\\\\'", "expected a string value"},
	    {nested(19), "exceeded max depth limit of 100"},
	};
	for(const row &r : rows)
	{
		EXPECT_EQ(fail(r.text).message, r.message) << r.text;
	}
	const failure empty_value = fail("proc.name=");
	EXPECT_EQ(empty_value.pos.as_string(), "index 10, line 1, column 11");
	// The position is that of the opening quote, index 12, and not the end of the text where the
	// closing quote was missed.
	const failure open_quote = fail("proc.name = 'x");
	EXPECT_EQ(open_quote.pos.as_string(), "index 12, line 1, column 13");
	const failure second_line = fail("a.b=1 and\n  c.d=");
	EXPECT_EQ(second_line.pos.line, 2u);
	EXPECT_EQ(second_line.pos.col, 7u);
	EXPECT_EQ(second_line.pos.idx, 16u);
}

TEST(filter_parser, long_texts_are_read_in_one_pass_and_lists_are_bounded)
{
	// Without the cost of rescanning the rest per token these take well under
	// the test's time; the trees are whole.
	std::string terms = "a.b=0";
	for(int i = 1; i < 200000; i++)
	{
		terms += " and a.b=" + std::to_string(i);
	}
	std::unique_ptr<expr> tree = parse(terms);
	ASSERT_NE(dynamic_cast<and_expr *>(tree.get()), nullptr);
	EXPECT_EQ(static_cast<and_expr *>(tree.get())->children.size(), 200000u);

	// Writes the numbers 0 to n - 1 without blanks, so a shorter list's text equals the start of a
	// longer one's up to its closing parenthesis.
	const auto list_of_values = [](size_t n)
	{
		std::string text = "fd.port in (0";
		for(size_t i = 1; i < n; i++)
		{
			text += "," + std::to_string(i);
		}
		return text + ")";
	};
	std::unique_ptr<expr> longest = parse(list_of_values(parser::MAX_LIST_VALUES));
	const auto &check = static_cast<binary_check_expr &>(*longest);
	EXPECT_EQ(static_cast<list_expr &>(*check.value).values.size(), parser::MAX_LIST_VALUES);
	// Just one past the bound, and far past it: both must stop at the same place. The longer text
	// has a comma where the longest legal list has its ')', so the next value starts at an index
	// equal to that list's length.
	for(const size_t n : {size_t(parser::MAX_LIST_VALUES) + 1, size_t(400000)})
	{
		const failure f = fail(list_of_values(n));
		EXPECT_EQ(f.message, "a list holds at most 65536 values") << n;
		// Stopped at the value past the bound, not at the end of the text.
		EXPECT_EQ(f.pos.idx, list_of_values(parser::MAX_LIST_VALUES).size()) << n;
	}
}

TEST(filter_parser, partial_parsing_and_depth_settings)
{
	// Five characters of the check and the blank behind it are consumed, which leaves the index at
	// 6, on the first trailing word.
	parser partial("a.b=1 trailing words");
	partial.set_parse_partial(true);
	std::unique_ptr<expr> tree(partial.parse());
	EXPECT_TRUE(tree->is_equal(check("a.b", "=", "1").get()));
	EXPECT_EQ(partial.get_pos().idx, 6u);

	// Even a single check takes six levels, so 5 is refused and 6 is enough. The same parser is
	// used again after the failure, and wrapping the result frees the tree if one is returned.
	parser shallow("a.b=1");
	shallow.set_max_depth(5);
	EXPECT_THROW(std::unique_ptr<expr>(shallow.parse()), trovi_exception);
	shallow.set_max_depth(6);
	EXPECT_NO_THROW(std::unique_ptr<expr>(shallow.parse()));
}

TEST(filter_parser, escapes)
{
	// The input includes its quotes, which are stripped; a lone quote gives an empty string. A
	// backslash before a blank leaves just the backslash, and one right before the closing quote
	// is dropped.
	const std::pair<const char *, const char *> rows[] = {
	    {"''", ""},
	    {"'", ""},
	    {"'a\\/b'", "a/b"},
	    {"'a\\ b'", "a\\b"},
	    {"'\\b\\f\\n\\r'", "\b\f\n\r"},
	    {"'ab\\'", "ab"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(parser::escape_str(r.first), r.second) << r.first;
	}
}

TEST(filter_parser, operator_lists)
{
	// With true only the operators that take a list are returned, with false the complete set of
	// 18.
	EXPECT_EQ(parser::supported_operators(true),
	          (std::vector<std::string>{"intersects", "in", "pmatch"}));
	EXPECT_EQ(parser::supported_operators(false).size(), 18u);
	EXPECT_EQ(parser::supported_operators(false)[8], "glob");
}

TEST(filter_parser, structural_equality_tells_nodes_apart)
{
	// Each comparison differs in one respect: operator, value, argument, node type, list length or
	// an added negation. The null case shows that no node equals nothing.
	std::unique_ptr<expr> a = parse("a.b=1");
	EXPECT_FALSE(a->is_equal(nullptr));
	EXPECT_FALSE(a->is_equal(parse("a.b!=1").get()));
	EXPECT_FALSE(a->is_equal(parse("a.b=2").get()));
	EXPECT_FALSE(a->is_equal(parse("a.b[x]=1").get()));
	EXPECT_FALSE(parse("a.b=1 and c.d=2")->is_equal(parse("a.b=1 or c.d=2").get()));
	EXPECT_FALSE(parse("x.y in (1,2)")->is_equal(parse("x.y in (1)").get()));
	EXPECT_FALSE(parse("not a.b=1")->is_equal(a.get()));
}
