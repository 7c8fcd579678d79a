/*
 * Pins the JSON that write_container_payload produces, from both ends of its range. One test fills
 * a record, writes it, parses the text with JsonCpp and feeds the "container" member to
 * read_container_payload, so a field lost or changed on either side shows up as a difference. The
 * other test writes a default record and looks at the raw JSON, because there the choice between
 * null, an empty array and an absent member matters.
 */
#include "containers/trovi_container_info.h"
#include "containers/trovi_container_payload.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

namespace
{
Json::Value parsed(const std::string &payload)
{
	// EXPECT rather than ASSERT, since ASSERT needs a void function; after a parse failure the
	// caller goes on with whatever root holds, and the payload is printed for diagnosis.
	Json::Value root;
	EXPECT_TRUE(Json::Reader().parse(payload, root)) << payload;
	return root;
}
} // namespace

TEST(container_payload_writer, a_record_read_back_equals_the_carried_fields)
{
	trovi_container_info info;
	info.m_id = "abc123";
	info.m_full_id = std::string(64, 'f');
	info.m_type = static_cast<trovi_container_type>(7);
	info.m_name = "web";
	info.m_image = "nginx:1.25";
	info.m_imageid = "sha256:1";
	info.m_imagerepo = "nginx";
	info.m_imagetag = "1.25";
	info.m_imagedigest = "sha256:2";
	info.m_privileged = true;
	info.m_is_pod_sandbox = true;
	info.m_pod_sandbox_id = std::string(64, 'b');
	info.m_lookup_state = trovi_container_info::lookup_state::FAILED;
	// A negative time shows that the sign survives the trip.
	info.m_created_time = -5;
	info.m_mounts.push_back({"/src", "/dst", "ro", true, "rprivate"});
	info.m_container_user = "app";
	info.m_health_probes.emplace_back(
	    trovi_container_info::container_health_probe::PT_LIVENESS_PROBE, "/bin/check",
	    std::vector<std::string>{"-q", "1"});
	info.m_container_ip = 0x0a000005;
	info.m_port_mappings.push_back({0x7f000001, 8080, 80});
	info.m_labels = {{"a", "1"}, {"b", "2"}};
	info.m_env = {"PATH=/bin", "MESOS_TASK=t", "MARATHON_APP=x", "mesos_y=z"};
	info.m_memory_limit = 1 << 30;
	info.m_swap_limit = 7;
	info.m_cpu_shares = 512;
	info.m_cpu_quota = 50000;
	info.m_cpu_period = 200000;
	info.m_cpuset_cpu_count = 3;
	info.m_mesos_task_id = "task-1";
	// The largest unsigned 64-bit value: a detour through a signed integer or a double would not
	// bring it back exactly.
	info.m_metadata_deadline = 18446744073709551615ULL;

	const std::string payload = write_container_payload(info);
	ASSERT_FALSE(payload.empty());
	EXPECT_EQ(payload.back(), '\n');
	// None of the values set above contains a space, so a space found here could only come from
	// the writer's formatting.
	EXPECT_EQ(payload.find(' '), std::string::npos) << "not compact: " << payload;
	const Json::Value root = parsed(payload);
	trovi_container_info back;
	ASSERT_TRUE(read_container_payload(root["container"], &back));
	EXPECT_EQ(back.m_id, info.m_id);
	EXPECT_EQ(back.m_full_id, info.m_full_id);
	EXPECT_EQ(back.m_type, info.m_type);
	EXPECT_EQ(back.m_name, info.m_name);
	EXPECT_EQ(back.m_image, info.m_image);
	EXPECT_EQ(back.m_imageid, info.m_imageid);
	EXPECT_EQ(back.m_imagerepo, info.m_imagerepo);
	EXPECT_EQ(back.m_imagetag, info.m_imagetag);
	EXPECT_EQ(back.m_imagedigest, info.m_imagedigest);
	EXPECT_TRUE(back.m_privileged);
	EXPECT_TRUE(back.m_is_pod_sandbox);
	EXPECT_EQ(back.m_pod_sandbox_id, info.m_pod_sandbox_id);
	EXPECT_EQ(back.m_lookup_state, info.m_lookup_state);
	EXPECT_EQ(back.m_created_time, -5);
	// The sizes of the lists are asserted before an element is read, so an empty list ends the
	// test instead of indexing out of bounds.
	ASSERT_EQ(back.m_mounts.size(), 1u);
	EXPECT_EQ(back.m_mounts[0].m_source, "/src");
	EXPECT_EQ(back.m_mounts[0].m_dest, "/dst");
	EXPECT_EQ(back.m_mounts[0].m_mode, "ro");
	EXPECT_TRUE(back.m_mounts[0].m_rdwr);
	EXPECT_EQ(back.m_mounts[0].m_propagation, "rprivate");
	EXPECT_EQ(back.m_container_user, "app");
	ASSERT_EQ(back.m_health_probes.size(), 1u);
	EXPECT_EQ(back.m_health_probes.front().m_probe_type,
	          trovi_container_info::container_health_probe::PT_LIVENESS_PROBE);
	EXPECT_EQ(back.m_health_probes.front().m_exe, "/bin/check");
	EXPECT_EQ(back.m_health_probes.front().m_args, (std::vector<std::string>{"-q", "1"}));
	EXPECT_EQ(back.m_container_ip, info.m_container_ip);
	EXPECT_EQ(root["container"]["ip"].asString(), "10.0.0.5");
	ASSERT_EQ(back.m_port_mappings.size(), 1u);
	EXPECT_EQ(back.m_port_mappings[0].m_host_ip, 0x7f000001u);
	EXPECT_EQ(back.m_port_mappings[0].m_host_port, 8080);
	EXPECT_EQ(back.m_port_mappings[0].m_container_port, 80);
	EXPECT_EQ(back.m_labels, info.m_labels);
	// Only the orchestrator's environment entries travel.
	EXPECT_EQ(back.m_env,
	          (std::vector<std::string>{"MESOS_TASK=t", "MARATHON_APP=x", "mesos_y=z"}));
	EXPECT_EQ(back.m_memory_limit, info.m_memory_limit);
	EXPECT_EQ(back.m_swap_limit, 7);
	EXPECT_EQ(back.m_cpu_shares, 512);
	EXPECT_EQ(back.m_cpu_quota, 50000);
	EXPECT_EQ(back.m_cpu_period, 200000);
	EXPECT_EQ(back.m_cpuset_cpu_count, 3);
	EXPECT_EQ(back.m_mesos_task_id, "task-1");
	EXPECT_EQ(back.m_metadata_deadline, info.m_metadata_deadline);
}

TEST(container_payload_writer, empty_parts_of_a_default_record)
{
	const Json::Value c = parsed(write_container_payload(trovi_container_info()))["container"];
	EXPECT_TRUE(c["labels"].isNull());
	// JsonCpp also gives null for a missing member, so isMember is what tells a written null from
	// an absent key; an empty mesos_task_id, by contrast, is left out.
	EXPECT_TRUE(c.isMember("labels"));
	EXPECT_FALSE(c.isMember("mesos_task_id"));
	EXPECT_EQ(c["ip"].asString(), "0.0.0.0");
	EXPECT_TRUE(c["Mounts"].isArray());
	EXPECT_EQ(c["Mounts"].size(), 0u);
	EXPECT_TRUE(c["port_mappings"].isArray());
	EXPECT_TRUE(c["env"].isArray());
	EXPECT_EQ(c["User"].asString(), "<NA>");
	EXPECT_FALSE(c.isMember("Healthcheck"));
}
