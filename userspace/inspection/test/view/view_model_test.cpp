/*
 * Checks how a view's column list is rearranged, how depth tokens in fields and filters are
 * expanded, which headers come out, and how the manager picks a view. Two helpers build columns
 * and views with fixed defaults, so a test names just the arguments it is about. The view tests
 * construct a view and compare its public members or accessor results with literals. The manager
 * tests register views by address, select by id and read back an index, a negative code or the
 * text of the thrown error.
 */
#include "trovi_thrown.h"
#include "view/trovi_view_info.h"
#include "view/trovi_view_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using col = trovi_view_column_info;

// Every column built here is 10 wide, the width the header test expects back.
col column(const std::string &name, uint32_t flags, std::vector<std::string> tags = {},
           const std::string &field = "")
{
	return col(field, name, "", 10, 0, 0, flags, std::move(tags), "");
}

trovi_view_info view(std::vector<col> columns,
                     trovi_view_info::viewtype type = trovi_view_info::T_TABLE,
                     const std::string &id = "v", const std::string &name = "n",
                     bool is_root = false, const std::string &filter = "")
{
	// Columns are moved in because the view reorders and drops entries of its own list.
	return trovi_view_info(type, id, name, "", {}, {}, std::move(columns), {}, filter, "",
	                       false, is_root, {}, false, "", true);
}

std::vector<std::string> names(const trovi_view_info &v)
{
	std::vector<std::string> res;
	for(const col &c : v.m_columns)
	{
		res.push_back(c.m_name);
	}
	return res;
}

TEST(view_info, key_columns_move_to_the_front_and_the_sorting_column_follows)
{
	trovi_view_info v = view({column("A", 0), column("B", col::IS_KEY),
	                          column("C", col::IS_GROUPBY_KEY | col::IS_SORTING)});
	// Both kinds of key go ahead of A and keep their relative order, although A was given first.
	EXPECT_EQ(names(v), (std::vector<std::string>{"B", "C", "A"}));
	EXPECT_TRUE(v.m_does_groupby);
	// C is second in the stored list, yet 0 is expected: that is its place once the plain key B is
	// left out, as in a grouped view's headers.
	EXPECT_EQ(v.m_sorting_col, 0u);
	EXPECT_EQ(v.m_sorting_col_count, 1u);
	EXPECT_TRUE(v.m_valid);
	EXPECT_EQ(v.get_key()->m_name, "C");
	EXPECT_EQ(v.m_sort_hotkeys,
	          (std::vector<char>{'!', '@', '#', '$', '%', '^', '&', '*', '('}));
	EXPECT_EQ(v.m_sort_hotkey_count, 9u);
}

TEST(view_info, sorting_column_without_a_sorting_flag)
{
	// Without a sorting flag the index is 1, or 2 when a grouping key is present; it is not
	// bounded by the column count, since an empty view also gives 1.
	EXPECT_EQ(view({column("A", 0), column("B", 0)}).m_sorting_col, 1u);
	EXPECT_EQ(view({column("A", col::IS_GROUPBY_KEY), column("B", 0)}).m_sorting_col, 2u);
	EXPECT_EQ(view({}).m_sorting_col, 1u);
	EXPECT_EQ(view({column("A", 0), column("B", col::IS_SORTING)}).m_sorting_col, 1u);
	EXPECT_EQ(view({column("A", 0)}).get_key(), nullptr);
	EXPECT_EQ(view({column("A", 0), column("K", col::IS_KEY)}).get_key()->m_name, "K");
}

TEST(view_info, two_sorting_columns_fail)
{
	// The error comes from constructing the view, so no further call is needed to trigger it.
	EXPECT_EQ(trovi_thrown_by(
	              [] {
		              view({column("A", col::IS_SORTING), column("B", col::IS_SORTING)});
	              }),
	          "view format error: more than one sorting column");
}

TEST(view_info, field_depth_tokens)
{
	struct row
	{
		std::string field;
		uint32_t depth;
		std::string expected;
	};
	// Spaces vanish, and one token is replaced per field: with depth 2, the third row turns
	// %depth+1 into 3 and leaves the second %depth as text. Depth is unsigned, so 0 - 1 wraps to
	// 4294967295.
	for(const row &r : std::vector<row>{{"proc.name %depth", 3, "proc.name3"},
	                                    {"x.%depth-1", 0, "x.4294967295"},
	                                    {"x.%depth+1 %depth", 2, "x.3%depth"},
	                                    {"proc.name", 7, "proc.name"}})
	{
		col c = column("c", 0, {}, r.field);
		EXPECT_EQ(c.get_field(r.depth), r.expected) << r.field;
		EXPECT_EQ(c.m_field.find(' '), std::string::npos) << r.field;
		EXPECT_EQ(c.get_filter_field(r.depth), r.expected);
	}
	// A column with its own filter field returns that one instead of the display field.
	col with_filter("f", "n", "", -1, 0, 0, col::IS_KEY, {}, "fd.name");
	EXPECT_EQ(with_filter.get_filter_field(1), "fd.name");
}

TEST(view_info, filter_depth_tokens)
{
	struct row
	{
		std::string filter;
		uint32_t depth;
		std::string expected;
	};
	// Unlike fields, filters keep their spaces and have repeated tokens replaced. The spaced form
	// is computed when the compact form is also present (3 3), but alone it gets just the depth
	// substituted (2 + 1).
	for(const row &r :
	    std::vector<row>{{"%depth+1 %depth + 1", 2, "3 3"},
	                     {"a = %depth + 1", 2, "a = 2 + 1"},
	                     {"%depth-1 and %depth - 1", 0, "4294967295 and 4294967295"},
	                     {"none", 1, "none"}})
	{
		EXPECT_EQ(view({}, trovi_view_info::T_TABLE, "v", "n", false, r.filter)
		              .get_filter(r.depth),
		          r.expected)
		    << r.filter;
	}
}

TEST(view_info, apply_tag_keeps_untagged_and_matching_columns)
{
	trovi_view_info v =
	    view({column("A", 0, {"x"}), column("B", 0), column("C", 0, {"y", "z"})});
	// Copied before the first call, because apply_tag removes columns in place and the second tag
	// needs the full list.
	trovi_view_info w = v;
	v.apply_tag("z");
	// One matching tag among several is enough to keep C.
	EXPECT_EQ(names(v), (std::vector<std::string>{"B", "C"}));
	w.apply_tag("nothing");
	EXPECT_EQ(names(w), (std::vector<std::string>{"B"}));
}

TEST(view_info, headers_and_widths)
{
	trovi_view_info list = view({column("A", 0), column("B", 0)}, trovi_view_info::T_LIST);
	std::vector<std::string> n;
	std::vector<int32_t> s;
	list.get_col_names_and_sizes(&n, &s);
	// A list view gets one extra leading column, with width -1, ahead of its own.
	EXPECT_EQ(n, (std::vector<std::string>{"", "A", "B"}));
	EXPECT_EQ(s, (std::vector<int32_t>{-1, 10, 10}));

	trovi_view_info grouped =
	    view({column("K", col::IS_KEY), column("A", 0), column("G", col::IS_GROUPBY_KEY)});
	// The vectors are reused, so they are emptied to make the later checks cover the grouped view
	// alone.
	n.clear();
	s.clear();
	grouped.get_col_names_and_sizes(&n, &s);
	// The grouping key leads and the plain key K is not shown.
	EXPECT_EQ(n, (std::vector<std::string>{"G", "A"}));
	EXPECT_EQ(s.size(), 2u);
}

TEST(view_manager, views_sort_by_name_and_selection_finds_ids)
{
	trovi_view_manager m;
	trovi_view_info b = view({}, trovi_view_info::T_TABLE, "idb", "b", true);
	trovi_view_info a = view({}, trovi_view_info::T_TABLE, "ida", "a");
	m.add(&b);
	m.add(&a);
	// Added as b then a, so index 0 shows that the order is by name, not by insertion.
	EXPECT_EQ(m.get_views()[0].m_name, "a");
	EXPECT_EQ(m.get_selected_view(), 1); // the root view
	m.set_selected_view("ida");
	EXPECT_EQ(m.get_selected_view(), 0);
	// This id matches no added view but yields a reserved negative code; an unknown id such as x
	// throws instead.
	m.set_selected_view("echo");
	EXPECT_EQ(m.get_selected_view(), -1);
	m.set_selected_view("x");
	EXPECT_EQ(trovi_thrown_by([&] { m.get_selected_view(); }), "view x not found");
}

TEST(view_manager, dig_without_views_and_no_root)
{
	trovi_view_manager m;
	m.set_selected_view("dig");
	// The reserved id is answered even while the manager holds no views.
	EXPECT_EQ(m.get_selected_view(), -2);
	m.set_selected_view("");
	EXPECT_EQ(trovi_thrown_by([&] { m.get_selected_view(); }), "view  not found");
}
} // namespace
