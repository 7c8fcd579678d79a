/*
 * Checks the lookups between event types, parameter types and their names against the static event
 * table. Most expectations are fixed rows chosen at the edges of the tables, where a number stops
 * having a name. The longest-prefix search is instead compared with a brute-force walk over every
 * parameter of every event type, so it keeps working when the table grows.
 */
#include "event/trovi_event_names.h"
#include "events/zek_event_info.h"
#include "utils/trovi_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
TEST(event_names, names_by_type)
{
	// 367 is the last type with a name and 368 the first without, which gives "NA". Type 17 lies
	// inside the table and answers "NA1", so the two must not be confused.
	EXPECT_EQ("syscall", trovi_utils::event_name_by_id(0));
	EXPECT_EQ("open", trovi_utils::event_name_by_id(3));
	EXPECT_EQ("procexit", trovi_utils::event_name_by_id(16));
	EXPECT_EQ("NA1", trovi_utils::event_name_by_id(17));
	EXPECT_EQ("dup", trovi_utils::event_name_by_id(367));
	EXPECT_EQ("NA", trovi_utils::event_name_by_id(368));
	EXPECT_EQ("NA", trovi_utils::event_name_by_id(65535));
}

TEST(event_names, suppressed_types_in_type_order)
{
	// The value already present shows that matches are appended and the vector is not cleared. One
	// name can bring in several types, and they come in type order, not in the order of the names:
	// 3, which is "open", precedes the others although "unlinkat" was asked first. An unknown name
	// adds nothing.
	std::vector<uint16_t> types = {999};
	trovi_utils::parse_suppressed_types({"unlinkat", "open", "not_an_event"}, &types);
	EXPECT_EQ((std::vector<uint16_t>{999, 2, 3, 110, 111, 302, 303}), types);
	std::vector<uint16_t> none;
	trovi_utils::parse_suppressed_types({}, &none);
	EXPECT_TRUE(none.empty());
}

TEST(event_names, type_and_format_names_cover_the_event_table)
{
	// Each number is fed to both functions, which have separate name tables. 38 and 39 are a gap
	// in the type names, since 40 has one again, and 47 is past their end. The two functions also
	// use different fallback texts.
	const struct
	{
		uint32_t value;
		const char *type;
		const char *format;
	} cases[] = {{0, "NONE", "NA"},         {1, "INT8", "DEC"},  {3, "INT32", "10_PADDED_DEC"},
	             {6, "UINT16", "OCT"},      {7, "UINT32", "NA"}, {37, "IPV4NET", "NA"},
	             {38, "<NA>", "NA"},        {39, "<NA>", "NA"},  {40, "IPADDR", "NA"},
	             {46, "ENUMFLAGS32", "NA"}, {47, "<NA>", "NA"}};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.value);
		EXPECT_STREQ(param_type_to_string(c.value), c.type);
		EXPECT_STREQ(print_format_to_string(c.value), c.format);
	}
	EXPECT_STREQ(param_type_to_string(ZEK_PT_L4PROTO), "L4PROTO");
}

TEST(event_names, longest_parameter_prefix_over_the_event_table)
{
	// The oracle walks the table the same way but by brute force over every pair.
	const std::string texts[] = {"fd", "fdx", "res", "path_name", "nosuchparam", "", "flags"};
	for(const std::string &text : texts)
	{
		SCOPED_TRACE(text);
		size_t best = 0;
		for(uint16_t type = 0; type < trovi_utils::EVENT_TYPE_COUNT; ++type)
		{
			for(uint32_t i = 0; i < g_event_info[type].nparams; ++i)
			{
				const char *name = g_event_info[type].params[i].name;
				// The parameter name has to be a prefix of the text, not the other way round: "fd"
				// matches "fdx" and gives a best length of at least 2.
				if(text.rfind(name, 0) == 0)
				{
					best = std::max(best, strlen(name));
				}
			}
		}
		const zek_param_info *found = trovi_utils::find_longest_matching_evt_param(text);
		if(best == 0)
		{
			EXPECT_EQ(found, nullptr);
		}
		else
		{
			ASSERT_NE(found, nullptr);
			// Length and prefix are compared instead of the address, because several events may
			// list a parameter of the same name. Two prefixes of one text with equal length are
			// the same string, so this is enough.
			EXPECT_EQ(strlen(found->name), best);
			EXPECT_EQ(text.rfind(found->name, 0), 0u);
		}
	}
	// The search has to stop at the operator, as the name is directly followed by the rest of an
	// expression here.
	ASSERT_NE(trovi_utils::find_longest_matching_evt_param("fd=3"), nullptr);
	EXPECT_STREQ(trovi_utils::find_longest_matching_evt_param("fd=3")->name, "fd");
}
} // namespace
