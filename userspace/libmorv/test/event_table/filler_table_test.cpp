// The probe's filler names and the per-event filler table.
#include <cstring>

#include <gtest/gtest.h>

#include "events/zek_fillers.h"

// Checks both directions: index to name through the array, and name to index through the lookup.
TEST(filler_table, names_by_index)
{
	struct
	{
		uint32_t index;
		const char *name;
	} const cases[] = {
	    {0, "sys_autofill"},    {1, "sys_generic"},
	    {5, "sys_open_e"},      {48, "sys_getrlimit_setrlrimit_x"},
	    {51, "sched_switch_e"}, {121, "terminate_filler"},
	};
	for(const auto &c : cases)
	{
		EXPECT_STREQ(g_zek_filler_names[c.index], c.name);
		EXPECT_EQ(zek_filler_index(c.name), static_cast<int32_t>(c.index));
	}
	// An unknown name gives -1, which is why the lookup result is signed and the indexes are cast.
	EXPECT_EQ(zek_filler_index("filler_that_does_not_exist"), -1);
	for(uint32_t i = 0; i < ZEK_FILLER_MAX; i++)
	{
		// If two fillers shared a name, the lookup could return only one of their indexes, and the
		// other would fail here.
		EXPECT_EQ(zek_filler_index(g_zek_filler_names[i]), static_cast<int32_t>(i))
		    << "names are unique";
	}
}

TEST(filler_table, records_carry_the_index_at_byte_8)
{
	struct
	{
		uint32_t event_type;
		const char *filler;
	} const cases[] = {
	    {2, "sys_open_e"},         {3, "sys_open_x"},         {152, "sched_switch_e"},
	    {223, "proc_startupdate"}, {293, "proc_startupdate"}, {249, "sys_accept_x"},
	    {6, "sys_autofill"},       {367, "sys_dup_x"},
	};
	for(const auto &c : cases)
	{
		uint32_t index;
		// Reads by byte offset and not by member name, so moving the field within the record fails
		// the test; memcpy needs no alignment.
		memcpy(&index, reinterpret_cast<const uint8_t *>(&g_zek_events[c.event_type]) + 8,
		       sizeof(index));
		EXPECT_STREQ(g_zek_filler_names[index], c.filler) << "type " << c.event_type;
	}
	for(const zek_event_filler &record : g_zek_events)
	{
		// Keeps the stored index within the array of names.
		EXPECT_LT(static_cast<uint32_t>(record.filler_id),
		          static_cast<uint32_t>(ZEK_FILLER_MAX));
	}
}
