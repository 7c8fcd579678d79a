/*
 * Exercises the bounded tables that collect a program's behaviour: files, directories, ports,
 * endpoints, executed programs, system calls and binaries. Values enter through add(), which picks
 * a named set from flags or a member pointer and, for split tables, a startup or regular half from
 * the time passed in. A set stops growing at its limit and marks itself full. The tests read the
 * sets directly or through their protobuf and JSON forms, where sets without values are left out.
 * Because time is an argument, no test has to wait for a phase to end.
 */
#include "ipv4_address.h"
#include "profiling.pb.h"
#include "security/baseline_tables.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

namespace
{
using values = std::vector<std::string>;

// Keeps the set's own order, which the expected lists below depend on.
values of(const bl_bounded_set<std::string> &set)
{
	return values(set.m_values.begin(), set.m_values.end());
}

// The sub-categories of a table's protobuf form as "name:v1,v2:full".
template <typename table_t> values subcats(const table_t &table)
{
	// Flattening the message to strings lets one comparison cover names, values, full marks and
	// the absence of any other sub-category.
	secure::profiling::sub_category_container out;
	table.serialize_protobuf(&out);
	values result;
	for(const auto &sub : out.subcats())
	{
		std::string text = sub.name() + ":";
		for(int i = 0; i < sub.d_size(); ++i)
		{
			text += (i ? "," : "") + sub.d(i);
		}
		result.push_back(text + (sub.full() ? ":full" : ""));
	}
	return result;
}

TEST(baseline_tables, a_file_moves_from_uncategorized_to_read_to_read_write)
{
	blfiletable table(BL_SET_LIMIT);
	table.add("/etc/x", FILE_CAT_UNCATEGORIZED);
	EXPECT_EQ(subcats(table), values{"uncategorized:/etc/x"});
	// The path moves, it is not copied: after a successful read only "r" is left, and
	// "uncategorized" vanishes from the output with its last value.
	table.add("/etc/x", FILE_CAT_SUCCEEDED | FILE_CAT_READ);
	EXPECT_EQ(subcats(table), values{"r:/etc/x"});
	table.add("/etc/x", FILE_CAT_SUCCEEDED | FILE_CAT_WRITE);
	EXPECT_EQ(subcats(table), values{"rw:/etc/x"});
	// Never back: a later read or scan finding leaves "rw" alone.
	table.add("/etc/x", FILE_CAT_SUCCEEDED | FILE_CAT_READ);
	EXPECT_EQ(of(table.m_rw), values{"/etc/x"});
}

TEST(baseline_tables, a_failed_open_adds_failed_and_keeps_read)
{
	blfiletable table(BL_SET_LIMIT);
	table.add("/etc/x", FILE_CAT_SUCCEEDED | FILE_CAT_READ);
	// A failure says nothing about earlier successes, so it is noted beside "r" instead of
	// replacing it.
	table.add("/etc/x", FILE_CAT_FAILED | FILE_CAT_READ);
	EXPECT_EQ(subcats(table), (values{"r:/etc/x", "failed:/etc/x"}));
	// Success with neither read nor write has a set of its own, so the path is not lost.
	table.add("/etc/y", FILE_CAT_SUCCEEDED);
	EXPECT_EQ(of(table.m_other), values{"/etc/y"});
}

// With a limit of 3, the third value itself sets the full mark; it does not take a refused fourth
// one.
TEST(baseline_tables, a_full_set_takes_nothing_and_removes_nothing)
{
	blfiletable table(3);
	table.add("/u", FILE_CAT_UNCATEGORIZED);
	table.add("/a", FILE_CAT_SUCCEEDED | FILE_CAT_READ);
	table.add("/b", FILE_CAT_SUCCEEDED | FILE_CAT_READ);
	EXPECT_FALSE(table.m_r.m_full);
	table.add("/c", FILE_CAT_SUCCEEDED | FILE_CAT_READ);
	EXPECT_TRUE(table.m_r.m_full);
	// Moving "/u" needs a place in "r", which is full. The path therefore stays where it was;
	// removing it first would have lost it from both sets.
	table.add("/u", FILE_CAT_SUCCEEDED | FILE_CAT_READ);
	EXPECT_EQ(of(table.m_r), (values{"/a", "/b", "/c"}));
	EXPECT_EQ(of(table.m_uncategorized), values{"/u"});
	EXPECT_EQ(subcats(table), (values{"r:/a,/b,/c:full", "uncategorized:/u"}));
}

TEST(baseline_tables, limits_are_256_per_set_and_1024_for_directories)
{
	blprogram program("p", "/bin/p", "", 0);
	// 1100 rounds go past both limits, so each set is filled to its end and has to refuse values.
	for(int i = 0; i < 1100; ++i)
	{
		program.files(0).add("/f" + std::to_string(i), FILE_CAT_SUCCEEDED | FILE_CAT_READ);
		// The same table type as for files, but with the larger limit of 1024, which shows that
		// the limit belongs to the object and not to the type.
		program.dirs(0).add("/d" + std::to_string(i) + "/",
		                    FILE_CAT_SUCCEEDED | FILE_CAT_READ);
		program.executed_programs(0).add("c" + std::to_string(i));
		program.m_syscalls.add(i + 1);
		program.m_server_ports.add(&blporttable::m_r_tcp, static_cast<uint16_t>(i), 0);
		program.m_ip_endpoints.add(&bl_ip_endpoint_table::m_udp, static_cast<uint32_t>(i),
		                           0);
	}
	EXPECT_EQ(program.m_files.m_r.m_values.size(), 256u);
	EXPECT_TRUE(program.m_files.m_r.m_full);
	EXPECT_EQ(program.m_dirs.m_r.m_values.size(), 1024u);
	EXPECT_EQ(program.m_executed_programs.m_p.m_values.size(), 256u);
	EXPECT_EQ(program.m_syscalls.m_p.m_values.size(), 256u);
	EXPECT_EQ(program.m_server_ports.m_startup.m_r_tcp.m_values.size(), 256u);
	EXPECT_EQ(program.m_ip_endpoints.m_startup.m_udp.m_values.size(), 256u);
	EXPECT_TRUE(program.m_ip_endpoints.m_startup.m_udp.m_full);
	// Each set has its own limit: the full UDP set leaves the TCP set beside it open.
	EXPECT_FALSE(program.m_ip_endpoints.m_startup.m_c_tcp.m_full);
}

TEST(baseline_tables, the_phase_changes_at_thirty_seconds)
{
	blprogram program("p", "/bin/p", "", 0);
	// The last nanosecond of the startup phase and the first one after it: a value at exactly
	// BL_STARTUP_PHASE_NS already belongs to the regular half.
	program.m_server_ports.add(&blporttable::m_l_tcp, 1, BL_STARTUP_PHASE_NS - 1);
	program.m_server_ports.add(&blporttable::m_l_tcp, 2, BL_STARTUP_PHASE_NS);
	EXPECT_EQ(subcats(program.m_server_ports.m_startup), values{"l_tcp:1"});
	EXPECT_EQ(subcats(program.m_server_ports.m_regular), values{"l_tcp:2"});
}

TEST(baseline_tables, values_print_as_their_kind)
{
	bl_ip_endpoint_table_split endpoints;
	endpoints.add(&bl_ip_endpoint_table::m_s_tcp, ipv4("10.1.2.3"), 0);
	endpoints.add(&bl_ip_endpoint_table::m_s_tcp, bl_c_subnet(ipv4("10.1.2.3")), 0);
	endpoints.add(&bl_ip_endpoint_table::m_c_tcp, ipv4("192.168.0.1"), 0);
	EXPECT_EQ(subcats(endpoints.m_startup),
	          (values{"c_tcp:192.168.0.1", "s_tcp:10.1.2.0,10.1.2.3"}));

	syscallstable calls;
	calls.add(3);          // open exit's type: the event name
	// A key holds either an event type in its low 16 bits or a generic call's id in the high ones,
	// so id 2 cannot be mistaken for event type 2.
	calls.add(2u << 16);   // generic call 2
	calls.add(333u << 16); // beyond the table
	EXPECT_EQ(syscallstable::key_name(3), "open");
	EXPECT_EQ(syscallstable::key_name(333u << 16), "NA");
	EXPECT_EQ(subcats(calls).size(), 1u);
	// The set holds keys, not names, so a call without a known name still takes a place of its
	// own.
	EXPECT_EQ(calls.m_p.m_values.size(), 3u);

	blporttable_split ports;
	ports.add(&blporttable::m_r_udp, 53, 0);
	ports.add(&blporttable::m_r_udp, 8, 0);
	// Ports are ordered as numbers, 8 before 53; as text the order would be the reverse.
	EXPECT_EQ(subcats(ports.m_startup), values{"r_udp:8,53"});
}

TEST(baseline_tables, empty_tables_write_nothing)
{
	blfiletable files(BL_SET_LIMIT);
	blporttable ports;
	bl_ip_endpoint_table endpoints;
	blprogtable progs;
	syscallstable calls;
	binaries_table binaries;
	// Starts as an object so that the comparison below shows that no table added even an empty
	// member.
	Json::Value json(Json::objectValue);
	files.serialize_json(json);
	ports.serialize_json(json);
	endpoints.serialize_json(json);
	progs.serialize_json(json);
	calls.serialize_json(json);
	binaries.serialize_json(json);
	EXPECT_EQ(json, Json::Value(Json::objectValue));
	EXPECT_TRUE(subcats(files).empty());
	EXPECT_TRUE(subcats(ports).empty());
	EXPECT_TRUE(subcats(endpoints).empty());
	EXPECT_TRUE(subcats(progs).empty());
	EXPECT_TRUE(subcats(calls).empty());
	EXPECT_TRUE(subcats(binaries).empty());
}

// The full mark is set after a single value, so for this table it does not say that a limit was
// reached. Its JSON form differs as well: "d" is an array here, not an object with the values as
// keys.
TEST(baseline_tables, binaries_are_always_full)
{
	binaries_table binaries;
	binaries.add("/usr/lib/libc.so.6");
	EXPECT_EQ(subcats(binaries), values{"binaries:/usr/lib/libc.so.6:full"});
	Json::Value json(Json::objectValue);
	binaries.serialize_json(json);
	EXPECT_EQ(json["binaries"]["d"][0].asString(), "/usr/lib/libc.so.6");
	EXPECT_TRUE(json["binaries"]["full"].asBool());
}

TEST(baseline_tables, json_maps_each_value_to_one)
{
	// A limit of 2 makes "rw" full after two files, while "failed" with one stays open; the mark
	// is written for each set separately.
	blfiletable files(2);
	files.add("/a", FILE_CAT_SUCCEEDED | FILE_CAT_WRITE);
	files.add("/b", FILE_CAT_SUCCEEDED | FILE_CAT_WRITE);
	files.add("/c", FILE_CAT_FAILED);
	Json::Value json(Json::objectValue);
	files.serialize_json(json);
	EXPECT_EQ(json["rw"]["d"]["/a"].asInt(), 1);
	EXPECT_EQ(json["rw"]["d"]["/b"].asInt(), 1);
	EXPECT_TRUE(json["rw"]["full"].asBool());
	EXPECT_FALSE(json["failed"]["full"].asBool());
	// Sets without values have no member at all, so readers must not expect every category to be
	// there.
	EXPECT_EQ(json.getMemberNames(), (std::vector<std::string>{"failed", "rw"}));
}

// Everything after the last slash is cut off, and the slash is kept. A slash at the very end
// counts as part of the name, so "/etc/" gives its parent "/". A path without a directory part
// also gives "/", while "a/b" stays relative.
TEST(baseline_tables, directories_of_paths)
{
	const struct
	{
		const char *path;
		const char *dir;
	} cases[] = {
	    {"/etc/passwd", "/etc/"},
	    {"passwd", "/"},
	    {"/etc/", "/"},
	    {"/x", "/"},
	    {"", "/"},
	    {"a/b", "a/"},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(bl_directory_of(c.path), c.dir) << c.path;
	}
}
} // namespace
