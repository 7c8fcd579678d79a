#include "grivet_fixture.h"

using namespace grivet_test;

namespace
{
// Reads view_info of text through the catalogue's path for one file.
std::string read_view(const std::string &text, grivet_desc *entry)
{
	script_dir dir;
	const std::string path = dir.write("v.lua", text);
	entry->m_name = "v";
	return trovi_thrown_by([&] { EXPECT_TRUE(trovi_grivet::init_lua_grivet(*entry, path)); });
}

std::string view_error(const std::string &view_info)
{
	grivet_desc entry;
	return read_view("view_info = " + view_info, &entry);
}

TEST(grivet_view_reader, a_full_definition)
{
	grivet_desc entry;
	ASSERT_EQ(
	    read_view(
	        "view_info = {id = 'procs', name = 'Processes', description = 'd',\n"
	        "  tags = {'t1', 't2'}, tips = {'tip'}, view_type = 'list',\n"
	        "  drilldown_target = 'files', spectro_type = 'st', applies_to = {'proc.pid'},\n"
	        "  filter = 'evt.depth = %depth', use_defaults = true, is_root = true,\n"
	        "  drilldown_increase_depth = true, propagate_filter = false,\n"
	        "  columns = {{name = 'A', field = 'proc.name', colsize = 12.9,\n"
	        "              aggregation = 'SUM', tags = {'c'}},\n"
	        "             {name = 'B', field = 'proc.pid', is_key = true,\n"
	        "              filterfield = 'proc.ppid', aggregation = true,\n"
	        "              groupby_aggregation = 'MAX'}},\n"
	        "  actions = {{hotkey = 'k', command = 'kill %proc.pid', wait_finish = 0,\n"
	        "              ask_confirmation = 0}, {hotkey = 'x', command = 'c',\n"
	        "              wait_finish = false}}}",
	        &entry),
	    "nothing thrown");
	const trovi_view_info &v = entry.m_viewinfo;
	EXPECT_EQ(v.m_id, "procs");
	EXPECT_EQ(v.m_name, "Processes");
	EXPECT_EQ(v.m_type, trovi_view_info::T_LIST);
	EXPECT_EQ(v.m_tags, (std::vector<std::string>{"t1", "t2"}));
	EXPECT_EQ(v.m_applies_to, (std::vector<std::string>{"proc.pid"}));
	EXPECT_TRUE(v.m_use_defaults);
	EXPECT_TRUE(v.m_is_root);
	EXPECT_TRUE(v.m_drilldown_increase_depth);
	EXPECT_FALSE(v.m_propagate_filter);
	EXPECT_EQ(v.get_filter(2), "evt.depth = 2");
	ASSERT_EQ(v.m_columns.size(), 2u);
	EXPECT_EQ(v.m_columns[0].m_name, "B");      // the key column comes first
	EXPECT_EQ(v.m_columns[0].m_aggregation, 0); // not a text: ignored
	EXPECT_EQ(v.m_columns[0].m_groupby_aggregation, 5);
	EXPECT_EQ(v.m_columns[0].m_filterfield, "proc.ppid");
	EXPECT_EQ(v.m_columns[0].m_colsize, -1);
	EXPECT_EQ(v.m_columns[1].m_colsize, 12);
	EXPECT_EQ(v.m_columns[1].m_aggregation, 1);
	EXPECT_EQ(v.m_columns[1].m_tags, (std::vector<std::string>{"c"}));
	ASSERT_EQ(v.m_actions.size(), 2u);
	EXPECT_EQ(v.m_actions[0].m_hotkey, 'k');
	EXPECT_TRUE(v.m_actions[0].m_wait_finish);
	EXPECT_TRUE(v.m_actions[0].m_ask_confirmation);
	EXPECT_FALSE(v.m_actions[1].m_wait_finish);
	EXPECT_FALSE(v.m_actions[1].m_ask_confirmation);
}

TEST(grivet_view_reader, defaults_and_types)
{
	grivet_desc table;
	read_view("view_info = {id = 'a'}", &table);
	EXPECT_EQ(table.m_viewinfo.m_type, trovi_view_info::T_TABLE);
	EXPECT_TRUE(table.m_viewinfo.m_propagate_filter);
	grivet_desc spectro;
	read_view("view_info = {view_type = 'spectrogram'}", &spectro);
	EXPECT_EQ(spectro.m_viewinfo.m_type, trovi_view_info::T_SPECTRO);
}

TEST(grivet_view_reader, malformed_definitions)
{
	struct row
	{
		std::string view_info;
		std::string expected;
	};
	for(const row &r : std::vector<row>{
	        {"{tags = 1}", "error in view v: tags is not a table"},
	        {"{columns = 'x'}", "error in view v: columns is not a table"},
	        {"{use_defaults = 1}", "error in view v: use_defaults must be a boolean"},
	        {"{view_type = 'tree'}",
	         "error in view v: view_type must be either 'table' or 'list'"},
	        {"{tags = {{}}}", "error in view v: tags entries must be strings"},
	        {"{tips = {true}}", "error in view v: tips column entries must be strings"},
	        {"{applies_to = {{}}}", "error in view v: applies_to entries must be strings"},
	        {"{id = {}}", "error in view v: id must be a string"},
	        {"1", "error in view v: view_info is not a table"},
	        {"{columns = {1}}", "view_info column entries must be tables"},
	        {"{columns = {{colsize = 'x'}}}", "colsize must be a number"},
	        {"{columns = {{colsize = 1e300}}}", "colsize must be a number"},
	        {"{columns = {{is_key = 1}}}", "is_key must be a boolean value"},
	        {"{columns = {{tags = 1}}}", "tags is not a table"},
	        {"{columns = {{tags = {{}}}}}", "tags column entries must be strings"},
	        {"{columns = {{filterfield = 'f', is_sorting = true}}}",
	         "wrong view column syntax: filterfield specified for a non key column"},
	        {"{columns = {{filterfield = 'f', is_groupby_key = true}}}", "nothing thrown"},
	        {"{columns = {{aggregation = 'sum'}}}", "unknown view column aggregation sum"},
	        {"{columns = {{is_sorting = true}, {is_sorting = true}}}",
	         "view format error: more than one sorting column"},
	        {"{actions = {1}}", "view_info action entries must be tables"},
	        {"{actions = {{hotkey = 'ab', command = 'c'}}}",
	         "action 'key' field must be a single character string"},
	        {"{actions = {{command = 'c'}}}", "action missing the 'key' value"},
	        {"{actions = {{hotkey = 'a'}}}", "action missing the 'command' value"},
	    })
	{
		EXPECT_EQ(view_error(r.view_info), r.expected) << r.view_info;
	}
}

TEST(grivet_view_reader, no_view_info_is_no_view)
{
	script_dir dir;
	const std::string path = dir.write("n.lua", "x = 1");
	grivet_desc entry;
	EXPECT_FALSE(trovi_grivet::init_lua_grivet(entry, path));
	EXPECT_FALSE(entry.m_viewinfo.m_valid);
}
} // namespace
