/*
 * Feeds hand-built records to the parser through the fixture and checks what the event leaves
 * behind: container records, user and group tables, descriptor flags, log lines and the event
 * itself. Container tests build a JSON object, wrap it as the event's payload, feed it and read
 * the record back from the container manager by id. The tracer tests first open a descriptor in a
 * hand-made process, then write to it in enter and exit pairs. Every feed returns a reference to
 * the inspector's single event object, so checks on one event must come before the next feed. One
 * test calls the container record's own helpers directly, with no inspector.
 */
#include "event_types.h"
#include "parser_fixture.h"

#include "containers/trovi_container_info.h"
#include "trovi_exception.h"
#include "trovi_log_recorder.h"
#include "users/trovi_usergroup_manager.h"

#include <json/json.h>

#include <string>

namespace
{
constexpr uint16_t CONTAINER_JSON = 324, CONTAINER_OLD = 228, CPU_HOTPLUG = 244;
constexpr uint16_t USER_ADDED = 354, USER_DELETED = 356;
constexpr uint16_t GROUP_ADDED = 358, GROUP_DELETED = 360;

using parser_meta = parser_fixture;

// Nests the object under the "container" key and ends the text with a newline. That newline is
// part of the payload, so it counts in the byte size which the error messages report.
std::string payload(const Json::Value &container)
{
	Json::Value root;
	root["container"] = container;
	Json::StreamWriterBuilder builder;
	builder["indentation"] = "";
	return Json::writeString(builder, root) + "\n";
}

// The smallest container the tests use. A lookup_state of 1 is stored as SUCCESSFUL and leaves the
// event unfiltered, so tests built on this can look at other members without that state getting in
// the way.
Json::Value base_container(const std::string &id)
{
	Json::Value c;
	c["id"] = id;
	c["lookup_state"] = 1;
	return c;
}

// Text and severity must match on the same line: the needle logged at another severity does not
// count.
bool logged_with(const trovi_log_recorder &log, const std::string &needle,
                 trovi_logger::severity sev)
{
	for(const auto &line : log.lines())
	{
		if(line.first.find(needle) != std::string::npos && line.second == sev)
		{
			return true;
		}
	}
	return false;
}

// Ignores severity, which makes it the stricter choice for proving that a text was not logged at
// all.
bool logged_anywhere(const trovi_log_recorder &log, const std::string &needle)
{
	for(const auto &line : log.lines())
	{
		if(line.first.find(needle) != std::string::npos)
		{
			return true;
		}
	}
	return false;
}

// Sets each member to something other than its default where the default is known here, such as
// 512 against 1024 for cpu_shares, so a member that is not read shows up as a mismatch.
TEST_F(parser_meta, container_payload_members_fill_the_record)
{
	Json::Value c = base_container("abc123");
	c["full_id"] = "abc123full";
	c["type"] = 7;
	c["name"] = "web";
	c["image"] = "nginx:1";
	c["imageid"] = "sha256:ff";
	c["imagerepo"] = "nginx";
	c["imagetag"] = "1";
	c["imagedigest"] = "sha256:aa";
	c["privileged"] = true;
	c["is_pod_sandbox"] = true;
	c["created_time"] = Json::Int64(1700000000123LL);
	c["User"] = "www";
	c["ip"] = "172.17.0.2";
	// 1 << 33 is 8589934592, too large for 32 bits, so a narrowed read would fail the check below.
	c["memory_limit"] = Json::Int64(1LL << 33);
	c["swap_limit"] = Json::Int64(-1);
	c["cpu_shares"] = 512;
	c["cpu_quota"] = 50000;
	c["cpu_period"] = 200000;
	c["cpuset_cpu_count"] = 3;
	c["mesos_task_id"] = "task.1";
	// Above the largest signed 64-bit value, 9223372036854775807, so this only survives if it is
	// read as unsigned.
	c["metadata_deadline"] = Json::UInt64(18000000000000000000ULL);
	c["labels"]["app"] = "web";
	c["env"].append("MESOS_TASK_ID=1");
	// A non-string between two strings: it must be dropped without ending the walk, so three
	// entries go in and two come out, in order.
	c["env"].append(5);
	c["env"].append("PATH=/bin");
	Json::Value mount;
	mount["Source"] = "/srv/data";
	mount["Destination"] = "/data";
	mount["Mode"] = "rw";
	mount["RW"] = true;
	mount["Propagation"] = "rprivate";
	c["Mounts"].append(mount);
	c["Healthcheck"]["exe"] = "/bin/check";
	c["Healthcheck"]["args"].append("-q");
	Json::Value port;
	port["HostIp"] = Json::UInt(3232235777u); // 192.168.1.1, above the signed range
	port["HostPort"] = 8080;
	port["ContainerPort"] = 80;
	c["port_mappings"].append(port);

	trovi_log_recorder log;
	trovi_evt &evt = feed(build_event(CONTAINER_JSON, next_ts(), 0, 0, payload(c)));
	EXPECT_FALSE(evt.m_filtered_out);
	auto info = m_inspector->m_container_manager.get_container("abc123");
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->m_full_id, "abc123full");
	EXPECT_EQ(info->m_type, CT_CONTAINERD);
	EXPECT_EQ(info->m_name, "web");
	EXPECT_EQ(info->m_image, "nginx:1");
	EXPECT_EQ(info->m_imageid, "sha256:ff");
	EXPECT_EQ(info->m_imagerepo, "nginx");
	EXPECT_EQ(info->m_imagetag, "1");
	EXPECT_EQ(info->m_imagedigest, "sha256:aa");
	EXPECT_TRUE(info->m_privileged);
	EXPECT_TRUE(info->m_is_pod_sandbox);
	EXPECT_EQ(info->m_created_time, 1700000000123LL);
	EXPECT_EQ(info->m_container_user, "www");
	EXPECT_EQ(info->m_container_ip, 0xAC110002u);
	EXPECT_EQ(info->m_memory_limit, 1LL << 33);
	EXPECT_EQ(info->m_swap_limit, -1);
	EXPECT_EQ(info->m_cpu_shares, 512);
	EXPECT_EQ(info->m_cpu_quota, 50000);
	EXPECT_EQ(info->m_cpu_period, 200000);
	EXPECT_EQ(info->m_cpuset_cpu_count, 3);
	EXPECT_EQ(info->m_mesos_task_id, "task.1");
	EXPECT_EQ(info->m_metadata_deadline, 18000000000000000000ULL);
	EXPECT_EQ(info->m_labels.at("app"), "web");
	EXPECT_EQ(info->m_env, (std::vector<std::string>{"MESOS_TASK_ID=1", "PATH=/bin"}));
	ASSERT_EQ(info->m_mounts.size(), 1u);
	EXPECT_EQ(info->m_mounts[0].m_source, "/srv/data");
	EXPECT_EQ(info->m_mounts[0].m_dest, "/data");
	EXPECT_EQ(info->m_mounts[0].m_mode, "rw");
	EXPECT_TRUE(info->m_mounts[0].m_rdwr);
	EXPECT_EQ(info->m_mounts[0].m_propagation, "rprivate");
	ASSERT_EQ(info->m_health_probes.size(), 1u);
	EXPECT_EQ(info->m_health_probes.front().m_probe_type,
	          trovi_container_info::container_health_probe::PT_HEALTHCHECK);
	EXPECT_EQ(info->m_health_probes.front().m_args, std::vector<std::string>{"-q"});
	ASSERT_EQ(info->m_port_mappings.size(), 1u);
	EXPECT_EQ(info->m_port_mappings[0].m_host_ip, 3232235777u);
	EXPECT_EQ(info->m_port_mappings[0].m_host_port, 8080);
	EXPECT_EQ(info->m_port_mappings[0].m_container_port, 80);
	// The event now stands for the container.
	ASSERT_NE(evt.m_tinfo, nullptr);
	EXPECT_EQ(evt.m_tinfo->m_tid, -1);
	EXPECT_EQ(evt.m_tinfo->m_vpid, -2);
	EXPECT_EQ(evt.m_tinfo->m_comm, "container:abc123");
	EXPECT_EQ(evt.m_tinfo->m_container_id, "abc123");
	// Environment entries never reach the log, even the skipped one.
	EXPECT_FALSE(logged_anywhere(log, "MESOS_TASK_ID"));
	EXPECT_FALSE(logged_anywhere(log, "Unable to convert"));
}

// Feeds only an id and a lookup state, then checks that members absent from the JSON hold the
// record's initial values and not zero or empty text, for example 1024 CPU shares.
TEST_F(parser_meta, a_missing_record_keeps_the_defaults)
{
	feed(build_event(CONTAINER_JSON, next_ts(), 0, 0, payload(base_container("bare"))));
	auto info = m_inspector->m_container_manager.get_container("bare");
	ASSERT_NE(info, nullptr);
	const trovi_container_info defaults;
	EXPECT_EQ(info->m_cpu_shares, 1024);
	EXPECT_EQ(info->m_cpu_period, 100000);
	EXPECT_EQ(info->m_container_user, "<NA>");
	EXPECT_EQ(info->m_size_rw_bytes, -1);
	EXPECT_EQ(info->m_container_ip, 0u);
	EXPECT_EQ(defaults.m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
}

// The state is a JSON value and not an integer, so that a row can also hold a string.
struct lookup_case
{
	Json::Value state;
	trovi_container_info::lookup_state stored;
	bool filtered;
};

// States 0 and 2 are stored as FAILED and the event is filtered out; 1 is a success. The unknown
// number 7 and the string "x" also end as SUCCESSFUL and pass. A filtered event still leaves its
// container in the manager.
TEST_F(parser_meta, lookup_state_of_capture_file_events)
{
	using ls = trovi_container_info::lookup_state;
	const lookup_case cases[] = {
	    {0, ls::FAILED, true},      {1, ls::SUCCESSFUL, false},   {2, ls::FAILED, true},
	    {7, ls::SUCCESSFUL, false}, {"x", ls::SUCCESSFUL, false},
	};
	int n = 0;
	for(const lookup_case &c : cases)
	{
		// Each row gets its own id, c0, c1 and so on, because one inspector serves the whole loop
		// and a shared id would let an earlier row's record answer for a later one.
		const std::string id = "c" + std::to_string(n++);
		Json::Value container = base_container(id);
		container["lookup_state"] = c.state;
		trovi_evt &evt =
		    feed(build_event(CONTAINER_JSON, next_ts(), 0, 0, payload(container)));
		EXPECT_EQ(evt.m_filtered_out, c.filtered) << id;
		auto info = m_inspector->m_container_manager.get_container(id);
		ASSERT_NE(info, nullptr) << id;
		EXPECT_EQ(info->m_lookup_state, c.stored) << id;
	}
}

// The port is a JSON value so that rows can hold wrong kinds as well as numbers out of range.
struct port_case
{
	Json::Value host_port;
	uint16_t stored;
	bool warned;
};

// A bad port must become zero, not its low 16 bits: 70000 cut to 16 bits would be 4464, and -1
// would be 65535, which is itself a valid port in the fourth row.
TEST_F(parser_meta, port_mappings_out_of_kind_or_range_give_zero_with_a_warning)
{
	const port_case cases[] = {
	    {"80", 0, true},       {70000, 0, true},  {-1, 0, true},
	    {65535, 65535, false}, {443, 443, false},
	};
	int n = 0;
	for(const port_case &c : cases)
	{
		const std::string id = "p" + std::to_string(n++);
		Json::Value container = base_container(id);
		Json::Value port;
		port["HostIp"] = 0;
		port["HostPort"] = c.host_port;
		port["ContainerPort"] = 80;
		container["port_mappings"].append(port);
		// A fresh recorder per row, so a warning from an earlier bad port cannot count for a later
		// good one.
		trovi_log_recorder log;
		feed(build_event(CONTAINER_JSON, next_ts(), 0, 0, payload(container)));
		auto info = m_inspector->m_container_manager.get_container(id);
		ASSERT_NE(info, nullptr);
		// The mapping itself is kept when its host port is bad; only that field is zeroed.
		ASSERT_EQ(info->m_port_mappings.size(), 1u);
		EXPECT_EQ(info->m_port_mappings[0].m_host_port, c.stored) << id;
		EXPECT_EQ(logged_with(log, "for the field: 'HostPort'", trovi_logger::SEV_WARNING),
		          c.warned)
		    << id;
	}
}

TEST_F(parser_meta, labels_that_are_not_an_object_are_skipped_without_their_text)
{
	Json::Value container = base_container("l1");
	// Appending turns labels into an array, which has no names to map to values.
	container["labels"].append("secret-label-value");
	trovi_log_recorder log;
	feed(build_event(CONTAINER_JSON, next_ts(), 0, 0, payload(container)));
	auto info = m_inspector->m_container_manager.get_container("l1");
	ASSERT_NE(info, nullptr);
	EXPECT_TRUE(info->m_labels.empty());
	// The log names the field and puts a fixed phrase where the value would stand, so the label's
	// text is not written out.
	EXPECT_TRUE(logged_with(log,
	                        "Unable to convert json value 'value not convertible to string' "
	                        "for the field: 'labels'",
	                        trovi_logger::SEV_DEBUG));
	EXPECT_FALSE(logged_anywhere(log, "secret-label-value"));
}

// The first payload is cut off inside the env array and fails to parse. The second parses, but 300
// does not fit an octet. Both errors must give the payload's size in bytes and leave out the token
// it carries, and so must the log.
TEST_F(parser_meta, invalid_payloads_throw_naming_size_not_content)
{
	struct
	{
		std::string json;
		const char *message;
	} cases[] = {
	    {"{\"container\":{\"id\":\"x1\",\"env\":[\"TOKEN=hunter2\"",
	     "Invalid JSON encountered"},
	    {payload(
	         []
	         {
		         Json::Value c = base_container("x2");
		         c["ip"] = "300.1.1.1";
		         c["env"].append("TOKEN=hunter2");
		         return c;
	         }()),
	     "Invalid 'ip' field while parsing container info: container x2, "},
	};
	for(const auto &c : cases)
	{
		trovi_log_recorder log;
		try
		{
			// The exception leaves feed from inside the parser, so the cleanup step of that event
			// is skipped before the next row reuses the same inspector.
			feed(build_event(CONTAINER_JSON, next_ts(), 0, 0, c.json));
			ADD_FAILURE() << "no error for " << c.message;
		}
		catch(const trovi_exception &e)
		{
			const std::string what = e.what();
			EXPECT_NE(what.find(c.message), std::string::npos) << what;
			EXPECT_NE(what.find(std::to_string(c.json.size()) + " bytes"),
			          std::string::npos)
			    << what;
			EXPECT_EQ(what.find("hunter2"), std::string::npos) << what;
		}
		EXPECT_FALSE(logged_anywhere(log, "hunter2"));
	}
}

// The older event carries id, type, name and image as separate parameters instead of JSON; type 1
// is stored as CT_LXC.
TEST_F(parser_meta, old_container_event_stores_its_four_fields)
{
	feed(build_event(CONTAINER_OLD, next_ts(), 0, 0, "old1", 1u, "box", "img:2"));
	auto info = m_inspector->m_container_manager.get_container("old1");
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->m_type, CT_LXC);
	EXPECT_EQ(info->m_name, "box");
	EXPECT_EQ(info->m_image, "img:2");
	// A number no runtime has is not stored as one.
	feed(build_event(CONTAINER_OLD, next_ts(), 0, 0, "old2", 33554433u, "box", "img:2"));
	// 33554433 is 2^25 + 1, so its low 16 bits are 1. Narrowing it before the check would give
	// CT_LXC; the type must equal that of a fresh record instead. The container is still stored.
	ASSERT_NE(m_inspector->m_container_manager.get_container("old2"), nullptr);
	EXPECT_EQ(m_inspector->m_container_manager.get_container("old2")->m_type,
	          trovi_container_info().m_type);
	Json::Value c = base_container("j2");
	c["type"] = 99;
	trovi_log_recorder log;
	feed(build_event(CONTAINER_JSON, next_ts(), 0, 0, payload(c)));
	ASSERT_NE(m_inspector->m_container_manager.get_container("j2"), nullptr);
	// The JSON form treats an unknown type number the same way, and also logs the rejected value
	// at debug severity.
	EXPECT_EQ(m_inspector->m_container_manager.get_container("j2")->m_type,
	          trovi_container_info().m_type);
	EXPECT_TRUE(logged_with(log, "Unable to convert json value '99' for the field: 'type'",
	                        trovi_logger::SEV_DEBUG));
}

// Entries are looked up by container id and number together. The deletions repeat the parameters
// of the additions, and a lookup afterwards must give null.
TEST_F(parser_meta, user_and_group_events_update_the_tables)
{
	// The events below name thread 50, so it has to be in the table before they are fed.
	add_process(50);
	m_inspector->m_usergroup_manager->set_import_users(true);
	trovi_usergroup_manager &users = *m_inspector->m_usergroup_manager;
	feed(build_event(USER_ADDED, next_ts(), 50, 0, 1001u, 1002u, "alice", "/home/alice",
	                 "/bin/sh", "c9"));
	// Read before the delete event is fed, since the entry this points to is removed by it.
	morv_userinfo *user = users.get_user("c9", 1001);
	ASSERT_NE(user, nullptr);
	EXPECT_STREQ(user->name, "alice");
	EXPECT_EQ(user->gid, 1002u);
	feed(build_event(GROUP_ADDED, next_ts(), 50, 0, 1002u, "staff", "c9"));
	ASSERT_NE(users.get_group("c9", 1002), nullptr);
	feed(build_event(USER_DELETED, next_ts(), 50, 0, 1001u, 1002u, "alice", "/home/alice",
	                 "/bin/sh", "c9"));
	EXPECT_EQ(users.get_user("c9", 1001), nullptr);
	feed(build_event(GROUP_DELETED, next_ts(), 50, 0, 1002u, "staff", "c9"));
	EXPECT_EQ(users.get_group("c9", 1002), nullptr);
}

// The fixture opens no capture handle here. The check is that handling the event raises no
// exception.
TEST_F(parser_meta, cpu_hotplug_outside_live_capture_changes_nothing)
{
	EXPECT_NO_THROW(feed(build_event(CPU_HOTPLUG, next_ts(), 0, 0, 3u, 1u)));
}

// Covers probe parsing and mount lookup on bare objects, including entries that must be passed
// over.
TEST(container_record, health_probes_and_mounts)
{
	using probe = trovi_container_info::container_health_probe;
	Json::Value obj;
	obj["Healthcheck"]["args"].append("x"); // no exe: no probe
	obj["LivenessProbe"]["exe"] = "/bin/live";
	// Arguments of the wrong kind do not cost the probe: it is kept with an empty argument list.
	obj["LivenessProbe"]["args"] = "not-an-array";
	obj["None"]["exe"] = "/bin/none";
	obj["ReadinessProbe"] = "not-an-object";
	std::list<probe> probes;
	probe::parse_health_probes(obj, probes);
	ASSERT_EQ(probes.size(), 2u);
	// The None probe comes first although "LivenessProbe" sorts before "None" among the JSON keys,
	// so the list order does not follow key order.
	EXPECT_EQ(probes.front().m_probe_type, probe::PT_NONE);
	EXPECT_EQ(probes.front().m_exe, "/bin/none");
	EXPECT_EQ(probes.back().m_probe_type, probe::PT_LIVENESS_PROBE);
	EXPECT_TRUE(probes.back().m_args.empty());

	trovi_container_info info;
	info.m_mounts.resize(2);
	info.m_mounts[0].m_source = "/var/lib/a";
	info.m_mounts[0].m_dest = "/a";
	info.m_mounts[1].m_source = "/srv/b";
	info.m_mounts[1].m_dest = "/b";
	EXPECT_EQ(info.mount_by_idx(1), &info.m_mounts[1]);
	// With two mounts the valid indexes are 0 and 1; an index equal to the size gives null.
	EXPECT_EQ(info.mount_by_idx(2), nullptr);
	// The lookups by source and destination take wildcard patterns, not just literal paths.
	EXPECT_EQ(info.mount_by_source("/srv/*"), &info.m_mounts[1]);
	// Both "/a" and "/b" match this pattern, and the first mount in the list wins.
	EXPECT_EQ(info.mount_by_dest("/?"), &info.m_mounts[0]);
	EXPECT_EQ(info.mount_by_dest("/c"), nullptr);
}
} // namespace

namespace
{

// Starts each test with process 60 in the table, the one whose descriptors the tests open and
// write to.
class tracer_writes : public parser_fixture
{
protected:
	tracer_writes() { add_process(60); }

	// Feeds the enter event, then the exit event with the result and the data, and returns the
	// exit. Both use the same event object, so the state of the enter event is gone by then; tests
	// that care about it feed WRITE_E themselves.
	trovi_evt &write(int64_t fd, const std::string &data)
	{
		feed(build_event(WRITE_E, next_ts(), 60, 0, fd, uint32_t(data.size())));
		return feed(build_event(WRITE_X, next_ts(), 60, 0, int64_t(data.size()),
		                        event_bytes(data)));
	}
};

// Follows one descriptor from candidate to confirmed tracer: opening /dev/null sets
// FLAGS_IS_TRACER_FILE, and FLAGS_IS_TRACER_FD is seen once a span record has been completed.
TEST_F(tracer_writes, span_records_on_dev_null_become_tracer_events)
{
	feed(build_event(OPEN_X, next_ts(), 60, 0, int64_t(6), "/dev/null", 1u, 0u, 0u));
	trovi_fdinfo_t *rec = fd_of(60, 6);
	ASSERT_NE(rec, nullptr);
	ASSERT_NE(rec->m_flags & trovi_fdinfo_t::FLAGS_IS_TRACER_FILE, 0u);

	// Split right after the id: the first part waits and is kept from consumers.
	trovi_evt &first = write(6, ">:12");
	// These checks must stay ahead of the next write, since first and second refer to the same
	// object.
	EXPECT_TRUE(first.m_filtered_out);
	EXPECT_EQ(first.get_type(), WRITE_X);
	trovi_evt &second = write(6, ":mysql.query:q=a\\:b:");
	EXPECT_FALSE(second.m_filtered_out);
	ASSERT_EQ(second.get_type(), trovi_parser::TRACER_ENTER_EVENT);
	// The id was in the first write and the rest in the second, so 12 here shows that the two
	// parts were joined.
	EXPECT_EQ(second.get_param_value_str("id"), "12");
	EXPECT_EQ(second.get_param_value_str("tags"), "mysql.query");
	// The backslash keeps the colon inside the value from ending the field: q=a\:b is read as name
	// q and value a:b, and shown as name, colon, value.
	EXPECT_EQ(second.get_param_value_str("args"), "q:a:b");
	// The tracer event is not tied to a thread, while thread 60 still records its type as its last
	// event.
	EXPECT_EQ(second.m_tinfo, nullptr);
	EXPECT_NE(second.m_aux_evt, nullptr);
	EXPECT_NE(rec->m_flags & trovi_fdinfo_t::FLAGS_IS_TRACER_FD, 0u);
	EXPECT_TRUE(m_inspector->m_tracers_capture_enabled);
	EXPECT_EQ(thread(60)->m_lastevent_type, trovi_parser::TRACER_ENTER_EVENT);
	// A confirmed tracer descriptor's write enters are kept from consumers,
	// a plain descriptor's are not: the data comes with the exit.
	EXPECT_TRUE(
	    feed(build_event(WRITE_E, next_ts(), 60, 0, int64_t(6), uint32_t(4))).m_filtered_out);
	feed(build_event(OPEN_X, next_ts(), 60, 0, int64_t(8), "/etc/hosts", 1u, 0u, 0u));
	ASSERT_NE(fd_of(60, 8), nullptr);
	EXPECT_FALSE(
	    feed(build_event(WRITE_E, next_ts(), 60, 0, int64_t(8), uint32_t(4))).m_filtered_out);

	trovi_evt &exit = write(6, "<:12:mysql.query::");
	EXPECT_EQ(exit.get_type(), trovi_parser::TRACER_EXIT_EVENT);

	// On a confirmed tracer descriptor an invalid record is reported with
	// exactly its bytes.
	const std::string bad("x\0y<", 4);
	// The four bytes include a zero, so the length was given explicitly when the string was built.
	// The error text must hold all four and end in len4; stopping at the zero would keep only the
	// x.
	trovi_evt &invalid = write(6, bad);
	ASSERT_EQ(invalid.get_type(), trovi_parser::TRACER_ENTER_EVENT);
	EXPECT_EQ(invalid.get_param_value_str("id"), "0");
	EXPECT_EQ(m_inspector->m_parser->m_tracer_error_text, "invalid tracer " + bad + ", len4");
}

// The counterpart: the first data that does not look like a span settles the descriptor as no
// tracer, and the write passes to consumers unchanged.
TEST_F(tracer_writes, other_data_on_dev_null_marks_it_no_tracer)
{
	feed(build_event(OPEN_X, next_ts(), 60, 0, int64_t(7), "/dev/null", 1u, 0u, 0u));
	// Drops calls recorded so far, so that the last call checked below can only come from the
	// write.
	m_listener.m_calls.clear();
	trovi_evt &evt = write(7, "hello world");
	EXPECT_EQ(evt.get_type(), WRITE_X);
	EXPECT_FALSE(evt.m_filtered_out);
	trovi_fdinfo_t *rec = fd_of(60, 7);
	ASSERT_NE(rec, nullptr);
	EXPECT_NE(rec->m_flags & trovi_fdinfo_t::FLAGS_IS_NOT_TRACER_FD, 0u);
	EXPECT_EQ(rec->m_flags & trovi_fdinfo_t::FLAGS_IS_TRACER_FD, 0u);
	ASSERT_FALSE(m_listener.m_calls.empty());
	EXPECT_EQ(m_listener.m_calls.back().m_op, "on_write");
	// Later span records there stay plain writes.
	EXPECT_EQ(write(7, ">:1:a::").get_type(), WRITE_X);
}
} // namespace
