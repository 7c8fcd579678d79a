/*
 * Checks text_table through its rendered text: each case fills a table, calls to_string() and
 * compares the result either whole or after lines_of and cells_of have cut it into lines and
 * cells. Cutting drops the padding, so cases about content don't depend on column widths, while
 * those about layout compare raw lines.
 */
#include "commands/text_table.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{

// The cells of one rendered line, without their padding.
std::vector<std::string> cells_of(const std::string &line)
{
	std::vector<std::string> cells;
	size_t start = 0;
	while(true)
	{
		const size_t bar = line.find(" | ", start);
		std::string cell =
		    line.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
		// Only the right side is trimmed, so a cell's own leading blanks survive. For an all-blank
		// cell the search gives npos, npos + 1 wraps to 0, and the cell becomes "".
		cell.erase(cell.find_last_not_of(' ') + 1);
		cells.push_back(cell);
		if(bar == std::string::npos)
		{
			return cells;
		}
		start = bar + 3;
	}
}

// A final newline adds no empty last line, so the count equals the number of rendered lines.
std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	std::string line;
	while(std::getline(in, line))
	{
		lines.push_back(line);
	}
	return lines;
}

} // namespace

TEST(text_table, renders_header_rule_and_rows_cell_by_cell)
{
	text_table table({"target", "metrics", "state"});
	table.add_row({"http://a:9100/metrics", "12", "up"});
	// One cell short of the header: the missing one must read as "" both in the text and through
	// cell(), whose row 1 is this row, as the header isn't counted.
	table.add_row({"b", "3000"});

	const auto lines = lines_of(table.to_string());
	ASSERT_EQ(4u, lines.size());
	EXPECT_EQ((std::vector<std::string>{"target", "metrics", "state"}), cells_of(lines[0]));
	EXPECT_EQ(std::string::npos, lines[1].find_first_not_of('-'));
	EXPECT_EQ((std::vector<std::string>{"http://a:9100/metrics", "12", "up"}),
	          cells_of(lines[2]));
	EXPECT_EQ((std::vector<std::string>{"b", "3000", ""}), cells_of(lines[3]));
	EXPECT_EQ("", table.cell(1, 2));
	EXPECT_EQ("3000", table.cell(1, 1));
	EXPECT_EQ(2u, table.row_count());
}

TEST(text_table, columns_line_up)
{
	text_table table({"a", "b"});
	table.add_row({"long cell", "x"});
	const auto lines = lines_of(table.to_string());
	ASSERT_EQ(3u, lines.size());
	EXPECT_EQ(lines[0].find(" | "), lines[2].find(" | "));
	// The rule spans the bars too: 9 + 3 + 1 = 13 characters.
	EXPECT_EQ(lines[1].size(), lines[2].size());
	EXPECT_EQ("a         | b", lines[0]);
}

TEST(text_table, header_only)
{
	text_table table({"name"});
	EXPECT_EQ("name\n----\n", table.to_string());
}

TEST(text_table, frameless_has_neither_rule_nor_bars)
{
	text_table table({"a", "b"});
	table.set_frameless(true);
	table.add_row({"long cell", "x"});
	// One blank on each side of every cell.
	EXPECT_EQ(" a          b\n long cell  x\n", table.to_string());

	// Without columns no header line is printed, and the row's cell still shows.
	text_table headless({});
	headless.set_frameless(true);
	headless.add_row({"only"});
	EXPECT_EQ(" only\n", headless.to_string());
}

TEST(text_table, a_cell_of_several_lines_makes_its_row_taller)
{
	text_table inner({"k", "v"});
	inner.set_frameless(true);
	inner.add_row({"1", "2"});
	text_table outer({"name", "table"});
	// The inner text ends in a newline, which must not add a third line to this row.
	outer.add_row({"x", inner.to_string()});
	const auto lines = lines_of(outer.to_string());
	ASSERT_EQ(4u, lines.size());
	EXPECT_EQ((std::vector<std::string>{"x", " k  v"}), cells_of(lines[2]));
	EXPECT_EQ((std::vector<std::string>{"", " 1  2"}), cells_of(lines[3]));
}

TEST(text_table, fixed_width_wraps_at_blanks_and_inside_long_words)
{
	struct wrap_case
	{
		const char *text;
		std::vector<std::string> lines;
	} cases[] = {
	    {"one two three", {"one two", "three"}},
	    {"abcdefghij", {"abcdefg", "hij"}},
	    {"short", {"short"}},
	};
	for(const wrap_case &c : cases)
	{
		text_table table({"d"});
		table.set_frameless(true);
		// "one two" fills the 7 exactly; the leading blank isn't counted.
		table.set_column_width(0, 7);
		table.add_row({c.text});
		auto lines = lines_of(table.to_string());
		// The extra line is the header; frameless tables have no rule.
		ASSERT_EQ(c.lines.size() + 1, lines.size()) << c.text;
		for(size_t i = 0; i < c.lines.size(); ++i)
		{
			EXPECT_EQ(" " + c.lines[i], lines[i + 1]) << c.text;
		}
	}
}
