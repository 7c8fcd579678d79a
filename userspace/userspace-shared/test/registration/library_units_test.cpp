#include "config/configuration_manager.h"

#include <gtest/gtest.h>

// Nothing in this program refers to the run state's source file: its setting
// is registered only if the library's objects are all linked in, as the
// agent's executables need for every self-registering setting.
TEST(library_units, units_of_unreferenced_library_files_are_registered)
{
	const configuration_manager *registry = configuration_manager::instance();
	const auto *deadman = registry->get_config<unsigned long>("shutdown_deadman");
	ASSERT_NE(deadman, nullptr);
	EXPECT_EQ(deadman->get_value(), 30u);
}
