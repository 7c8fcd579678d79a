#include "utils/trovi_event_names.h"

#include <gtest/gtest.h>

namespace
{
TEST(event_names, names_by_type)
{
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
	std::vector<uint16_t> types = {999};
	trovi_utils::parse_suppressed_types({"unlinkat", "open", "not_an_event"}, &types);
	EXPECT_EQ((std::vector<uint16_t>{999, 2, 3, 110, 111, 302, 303}), types);
	std::vector<uint16_t> none;
	trovi_utils::parse_suppressed_types({}, &none);
	EXPECT_TRUE(none.empty());
}
} // namespace
