/*
 * Writes scripts into temporary search directories, scans them and checks which ones end up in the
 * catalogue. A script is listed under its file name without the extension, and the directory
 * searched first wins when two hold the same name. Most unsuitable scripts are passed over
 * silently, but a malformed view makes the whole scan throw.
 */
#include "grivet_fixture.h"

#include <algorithm>

using namespace grivet_test;

namespace
{
// A plain script needs all three globals: the rows further down drop short_description or args and
// are no longer listed.
const std::string c_listed = "description = 'd'\nshort_description = 's'\nargs = {}\n";

std::vector<grivet_desc> scan()
{
	std::vector<grivet_desc> list;
	trovi_grivet::get_grivet_list(&list);
	return list;
}

// The result points into the list, so it is valid only while that list lives unchanged; null means
// no such entry.
const grivet_desc *find(const std::vector<grivet_desc> &list, const std::string &name)
{
	auto it = std::find_if(list.begin(), list.end(),
	                       [&](const grivet_desc &d) { return d.m_name == name; });
	return it == list.end() ? nullptr : &*it;
}

TEST(grivet_catalogue, first_directory_wins_and_only_lua_files_count)
{
	script_dir second;
	script_dir first; // searched before second
	first.write("x.lua", c_listed + "category = 'first'");
	second.write("x.lua", c_listed + "category = 'second'");
	second.write("y.lua.bak", c_listed);
	second.write("z.sc", c_listed);
	const std::vector<grivet_desc> list = scan();
	EXPECT_EQ(std::count_if(list.begin(), list.end(),
	                        [](const grivet_desc &d) { return d.m_name == "x"; }),
	          1);
	ASSERT_NE(find(list, "x"), nullptr);
	EXPECT_EQ(find(list, "x")->m_category, "first");
	EXPECT_EQ(find(list, "x")->m_description, "d");
	EXPECT_EQ(find(list, "x")->m_shortdesc, "s");
	// Cut at its last dot, "y.lua.bak" would be listed as "y.lua", so that is the name to look
	// for.
	EXPECT_EQ(find(list, "y.lua"), nullptr);
	EXPECT_EQ(find(list, "z"), nullptr);

	// Entries already in the list count too.
	std::vector<grivet_desc> before(1);
	before[0].m_name = "x";
	trovi_grivet::get_grivet_list(&before);
	EXPECT_EQ(std::count_if(before.begin(), before.end(),
	                        [](const grivet_desc &d) { return d.m_name == "x"; }),
	          1);
}

TEST(grivet_catalogue, which_scripts_are_listed)
{
	script_dir dir;
	struct row
	{
		std::string name;
		std::string text;
		bool listed;
	};
	// Only the boolean true hides a script; hidden = 1 does not. A view is listed without a
	// description or args.
	const std::vector<row> rows = {
	    {"hidden_true", c_listed + "hidden = true", false},
	    {"hidden_one", c_listed + "hidden = 1", true},
	    {"no_short", "description = 'd'\nargs = {}", false},
	    {"no_args", "description = 'd'\nshort_description = 's'", false},
	    {"bad_args", "description = 'd'\nshort_description = 's'\nargs = {{name = {}}}", false},
	    {"broken", "description = ", false},
	    {"neither", "x = 1", false},
	    {"a_view", "view_info = {id = 'v', name = 'V'}", true},
	};
	// All files are in place before the single scan, so this also shows that a broken script does
	// not keep the others out.
	for(const row &r : rows)
	{
		dir.write(r.name + ".lua", r.text);
	}
	const std::vector<grivet_desc> list = scan();
	for(const row &r : rows)
	{
		EXPECT_EQ(find(list, r.name) != nullptr, r.listed) << r.name;
	}
	ASSERT_NE(find(list, "a_view"), nullptr);
	EXPECT_TRUE(find(list, "a_view")->m_viewinfo.m_valid);
	EXPECT_EQ(find(list, "a_view")->m_viewinfo.m_id, "v");
}

TEST(grivet_catalogue, a_malformed_view_ends_the_scan)
{
	script_dir dir;
	// Unlike the bad args above, the wrong type of is_root is not skipped: the exception leaves
	// scan() and no list is returned.
	dir.write("bad_view.lua", "view_info = {is_root = 'yes'}");
	EXPECT_EQ(trovi_thrown_by([] { scan(); }),
	          "error in view bad_view: is_root must be a boolean");
}

TEST(grivet_catalogue, an_endless_script_is_stopped_by_the_budget)
{
	script_dir dir;
	// The loop is at the top level of the script, so it already runs while the catalogue loads it.
	// The scan must cut it off and still list ok.lua.
	dir.write("spin.lua", "while true do end");
	dir.write("ok.lua", c_listed);
	const std::vector<grivet_desc> list = scan();
	EXPECT_EQ(find(list, "spin"), nullptr);
	EXPECT_NE(find(list, "ok"), nullptr);
}
} // namespace
