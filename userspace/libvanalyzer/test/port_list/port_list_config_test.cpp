/*
 * Checks how a port list setting is gathered from several YAML sources into a bitset with one bit
 * per port. The table of cases writes a main and a defaults file, loads them together and compares
 * the bits, the printed count and the configuration errors. The plain tests cover a unit before
 * init() and a unit initialised twice.
 */
#include "case_names.h"
#include "config/yaml_configuration.h"
#include "settings/port_list_config.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{
using tvx_test::temp_dir;
using tvx_test::write_file;

struct merge_case
{
	// Also serves as the name of the test instance, so it must be unique and made of letters,
	// digits and underscores.
	const char *name;
	std::string main_file;
	std::string defaults_file;
	std::set<unsigned> ports;
	// Counts accepted list entries, not distinct ports, so it can exceed the size of ports.
	uint32_t count;
	size_t errors;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// merge_case.
void PrintTo(const merge_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "main_file", c.main_file, "defaults_file", c.defaults_file,
	                       "ports", c.ports, "count", c.count, "errors", c.errors);
}

std::set<unsigned> listed(const port_list_config &unit)
{
	std::set<unsigned> out;
	for(unsigned p = 0; p < 65536; p++)
	{
		if(unit.get_value().test(p))
		{
			out.insert(p);
		}
	}
	return out;
}

class port_list_merge : public ::testing::TestWithParam<merge_case>
{
};

TEST_P(port_list_merge, sets_bits_from_every_file)
{
	const merge_case &c = GetParam();
	temp_dir dir("port_list");
	const std::string main_path = dir.path() + "/main.yaml";
	const std::string defaults_path = dir.path() + "/defaults.yaml";
	write_file(main_path, c.main_file);
	write_file(defaults_path, c.defaults_file);
	// Lists from both files are combined; the main file does not hide the defaults.
	const yaml_configuration config({main_path, defaults_path});

	port_list_config unit("test ports", "blacklisted_ports");
	unit.init(config);

	EXPECT_EQ(c.ports, listed(unit));
	EXPECT_EQ("Count: " + std::to_string(c.count), unit.value_to_string());
	ASSERT_EQ(c.errors, config.errors().size());
	for(const std::string &error : config.errors())
	{
		EXPECT_EQ("Config file error at key blacklisted_ports", error);
	}
}

// In "duplicate", 443 is listed in both files and 0 once, giving two bits but a count of 3. An
// entry that is not a number or exceeds 65535 adds one error while its neighbours are still used,
// and a scalar in place of a list is ignored without an error.
INSTANTIATE_TEST_SUITE_P(
    cases, port_list_merge,
    ::testing::Values(
        merge_case{"merged",
                   "blacklisted_ports: [8080]\n",
                   "blacklisted_ports: [9090]\n",
                   {8080, 9090},
                   2,
                   0},
        merge_case{"duplicate",
                   "blacklisted_ports: [443]\n",
                   "blacklisted_ports: [443, 0]\n",
                   {0, 443},
                   3,
                   0},
        merge_case{"hex", "blacklisted_ports: [0x50]\n", "other: 1\n", {80}, 1, 0},
        merge_case{"service_name",
                   "blacklisted_ports: [http, 22, 65535]\n",
                   "other: 1\n",
                   {22, 65535},
                   2,
                   1},
        merge_case{"too_large", "blacklisted_ports: [65536, 7]\n", "other: 1\n", {7}, 1, 1},
        merge_case{"scalar", "blacklisted_ports: 80\n", "blacklisted_ports: [81]\n", {81}, 1, 0},
        merge_case{"absent", "other: [1]\n", "other: 1\n", {}, 0, 0}),
    tvx_test::case_name());

TEST(port_list_config, empty_unit_and_refused_text)
{
	port_list_config unit("configured list of ports we assume are IP ports", "known_ports");
	EXPECT_EQ("Count: 0", unit.value_to_string());
	EXPECT_EQ("", unit.value_to_yaml());
	EXPECT_EQ("known_ports", unit.get_key());
	EXPECT_EQ("configured list of ports we assume are IP ports", unit.get_description());
	// Text input is refused even for a valid port number, and the set stays empty.
	EXPECT_FALSE(unit.string_to_value("80"));
	EXPECT_TRUE(unit.get_value().none());
}

TEST(port_list_config, second_init_adds_to_the_set)
{
	port_list_config unit("test ports", "known_ports");
	unit.init(yaml_configuration(std::string("known_ports: [1, 2]\n")));
	unit.init(yaml_configuration(std::string("known_ports: [3]\n")));
	EXPECT_EQ((std::set<unsigned>{1, 2, 3}), listed(unit));
	// The bits accumulate over both calls, but the count covers the latest init() alone: one
	// entry, against three ports set.
	EXPECT_EQ("Count: 1", unit.value_to_string());
}
} // namespace
