#include "containers/docker_async_source.h"
#include "containers/docker_connection.h"
#include "containers/docker_document_text.h"
#include "docker_container_ids.h"

#include "fake_docker_api.h"
#include "morv_platform_scope.h"
#include "recording_container_cache.h"
#include "trovi_log_recorder.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <arpa/inet.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace libtrovi::container_engine;
using tvx_test::fake_docker_api;
using probe = trovi_container_info::container_health_probe;

namespace
{
const std::string c_inspect = "/v1.24/containers/" + c_id + "/json";

std::string text(const Json::Value &value)
{
	Json::StreamWriterBuilder builder;
	builder["indentation"] = "";
	return Json::writeString(builder, value);
}

Json::Value base_document()
{
	Json::Value doc;
	doc["Id"] = c_id + "cdef0123456789abcdef0123456789abcdef0123456789abcdef";
	doc["Name"] = "/web";
	doc["Created"] = "2021-03-04T05:06:07.123456789Z";
	doc["Image"] = "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
	doc["Config"]["Image"] = "nginx:1.19";
	doc["Config"]["Env"].append("PATH=/bin");
	doc["NetworkSettings"]["IPAddress"] = "172.17.0.2";
	doc["HostConfig"]["NetworkMode"] = "bridge";
	return doc;
}

// Lines shown at the default level.
size_t warnings(const trovi_log_recorder &log)
{
	size_t n = 0;
	for(const auto &line : log.lines())
	{
		n += line.second <= trovi_logger::SEV_WARNING ? 1 : 0;
	}
	return n;
}

uint32_t host_order(const char *dotted)
{
	in_addr addr{};
	inet_pton(AF_INET, dotted, &addr);
	return ntohl(addr.s_addr);
}

class docker_async_source_test : public ::testing::Test
{
protected:
	docker_async_source_test()
	{
		m_platform.set_host_root(m_api.root());
		docker_async_source::set_query_image_info(false);
	}
	~docker_async_source_test() override { docker_async_source::set_query_image_info(true); }

	trovi_container_info lookup(const Json::Value &doc, trovi_container_type type = CT_DOCKER,
	                            uint64_t uid = 0)
	{
		m_api.set(c_inspect, fake_docker_api::answer::json(text(doc)));
		trovi_container_info info;
		EXPECT_TRUE(m_source.lookup_sync(request(type, uid), info));
		return info;
	}
	docker_lookup_request request(trovi_container_type type = CT_DOCKER, uint64_t uid = 0,
	                              const std::string &id = c_id) const
	{
		return docker_lookup_request(id, m_api.socket_rel(), type, uid, false);
	}

	fake_docker_api m_api;
	morv_platform_scope m_platform;
	recording_container_cache m_cache;
	docker_async_source m_source{0, 10000, m_cache};
};

struct inspect_case
{
	const char *name;
	std::function<void(Json::Value &)> edit;
	std::function<void(const trovi_container_info &)> check;
	trovi_container_type type = CT_DOCKER;
	uint64_t uid = 0;
};

TEST_F(docker_async_source_test, inspect_document_fills_the_record)
{
	const std::vector<inspect_case> cases = {
	    {"name", [](Json::Value &) {},
	     [](const trovi_container_info &c)
	     {
		     EXPECT_EQ(c.m_name, "web");
		     EXPECT_FALSE(c.m_is_pod_sandbox);
		     EXPECT_EQ(c.m_full_id.substr(0, 12), c_id);
		     EXPECT_EQ(c.m_container_ip, host_order("172.17.0.2"));
		     EXPECT_EQ(c.m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
		     EXPECT_EQ(c.m_imagerepo, "nginx");
		     EXPECT_EQ(c.m_imagetag, "1.19");
	     }},
	    {"pod sandbox", [](Json::Value &d) { d["Name"] = "/k8s_POD_web_default"; },
	     [](const trovi_container_info &c)
	     {
		     EXPECT_TRUE(c.m_is_pod_sandbox);
		     EXPECT_EQ(c.m_name, "k8s_POD_web_default");
	     }},
	    {"created stops at the fraction", [](Json::Value &) {},
	     [](const trovi_container_info &c)
	     {
		     tm t{};
		     t.tm_year = 121;
		     t.tm_mon = 2;
		     t.tm_mday = 4;
		     t.tm_hour = 5;
		     t.tm_min = 6;
		     t.tm_sec = 7;
		     EXPECT_EQ(c.m_created_time, static_cast<int64_t>(timegm(&t)));
	     }},
	    {"nano cpus alone", [](Json::Value &d) { d["HostConfig"]["NanoCpus"] = 1500000000; },
	     [](const trovi_container_info &c) { EXPECT_EQ(c.m_cpu_quota, 150000); }},
	    {"larger quota wins",
	     [](Json::Value &d)
	     {
		     d["HostConfig"]["NanoCpus"] = 1000000000;
		     d["HostConfig"]["CpuQuota"] = 200000;
	     },
	     [](const trovi_container_info &c) { EXPECT_EQ(c.m_cpu_quota, 200000); }},
	    {"quota without nano cpus", [](Json::Value &d) { d["HostConfig"]["CpuQuota"] = 5000; },
	     [](const trovi_container_info &c) { EXPECT_EQ(c.m_cpu_quota, 5000); }},
	    {"zero shares and period keep defaults",
	     [](Json::Value &d)
	     {
		     d["HostConfig"]["CpuShares"] = 0;
		     d["HostConfig"]["CpuPeriod"] = 0;
	     },
	     [](const trovi_container_info &c)
	     {
		     EXPECT_EQ(c.m_cpu_shares, 1024);
		     EXPECT_EQ(c.m_cpu_period, 100000);
	     }},
	    {"shares, period, memory",
	     [](Json::Value &d)
	     {
		     d["HostConfig"]["CpuShares"] = 512;
		     d["HostConfig"]["CpuPeriod"] = 50000;
		     d["HostConfig"]["Memory"] = Json::Int64(1) << 33;
		     d["HostConfig"]["MemorySwap"] = -1;
		     d["HostConfig"]["Privileged"] = true;
	     },
	     [](const trovi_container_info &c)
	     {
		     EXPECT_EQ(c.m_cpu_shares, 512);
		     EXPECT_EQ(c.m_cpu_period, 50000);
		     EXPECT_EQ(c.m_memory_limit, int64_t(1) << 33);
		     EXPECT_EQ(c.m_swap_limit, -1);
		     EXPECT_TRUE(c.m_privileged);
	     }},
	    {"cpuset counted", [](Json::Value &d) { d["HostConfig"]["CpusetCpus"] = "0-3,8"; },
	     [](const trovi_container_info &c) { EXPECT_EQ(c.m_cpuset_cpu_count, 5); }},
	    {"malformed cpuset", [](Json::Value &d) { d["HostConfig"]["CpusetCpus"] = "3-3"; },
	     [](const trovi_container_info &c) { EXPECT_EQ(c.m_cpuset_cpu_count, -1); }},
	    {"empty cpuset not counted", [](Json::Value &d) { d["HostConfig"]["CpusetCpus"] = ""; },
	     [](const trovi_container_info &c)
	     { EXPECT_EQ(c.m_cpuset_cpu_count, trovi_container_info().m_cpuset_cpu_count); }},
	    {"only published tcp ports",
	     [](Json::Value &d)
	     {
		     Json::Value binding;
		     binding["HostIp"] = "0.0.0.0";
		     binding["HostPort"] = "8080";
		     Json::Value &ports = d["NetworkSettings"]["Ports"];
		     ports["80/tcp"].append(binding);
		     binding["HostPort"] = "5353";
		     ports["53/udp"].append(binding);
		     ports["443/tcp"] = Json::Value();
	     },
	     [](const trovi_container_info &c)
	     {
		     ASSERT_EQ(c.m_port_mappings.size(), 1u);
		     EXPECT_EQ(c.m_port_mappings[0].m_host_ip, 0u);
		     EXPECT_EQ(c.m_port_mappings[0].m_host_port, 8080);
		     EXPECT_EQ(c.m_port_mappings[0].m_container_port, 80);
	     }},
	    {"label length limit",
	     [](Json::Value &d)
	     {
		     d["Config"]["Labels"]["fits"] = std::string(100, 'a');
		     d["Config"]["Labels"]["long"] = std::string(101, 'a');
	     },
	     [](const trovi_container_info &c)
	     {
		     EXPECT_EQ(c.m_labels.count("fits"), 1u);
		     EXPECT_EQ(c.m_labels.count("long"), 0u);
	     }},
	    {"podman owner label", [](Json::Value &) {},
	     [](const trovi_container_info &c)
	     {
		     EXPECT_EQ(c.m_labels.at("podman_owner_uid"), "1000");
		     EXPECT_EQ(c.m_type, CT_PODMAN);
	     },
	     CT_PODMAN, 1000},
	    {"podman system service drops a declared owner label",
	     [](Json::Value &d) { d["Config"]["Labels"]["podman_owner_uid"] = "7"; },
	     [](const trovi_container_info &c)
	     { EXPECT_EQ(c.m_labels.count("podman_owner_uid"), 0u); },
	     CT_PODMAN, 0},
	    {"docker keeps a declared owner label",
	     [](Json::Value &d) { d["Config"]["Labels"]["podman_owner_uid"] = "7"; },
	     [](const trovi_container_info &c)
	     { EXPECT_EQ(c.m_labels.at("podman_owner_uid"), "7"); }},
	    {"no SizeRw", [](Json::Value &) {},
	     [](const trovi_container_info &c) { EXPECT_EQ(c.m_size_rw_bytes, 0); }},
	    {"mount without RW",
	     [](Json::Value &d)
	     {
		     Json::Value mount;
		     mount["Source"] = "/data";
		     mount["Destination"] = "/srv";
		     d["Mounts"].append(mount);
	     },
	     [](const trovi_container_info &c)
	     {
		     ASSERT_EQ(c.m_mounts.size(), 1u);
		     EXPECT_EQ(c.m_mounts[0].m_source, "/data");
		     EXPECT_EQ(c.m_mounts[0].m_dest, "/srv");
		     EXPECT_FALSE(c.m_mounts[0].m_rdwr);
	     }},
	    {"environment and agent configuration",
	     [](Json::Value &d)
	     {
		     d["Config"]["Env"].append(7);
		     d["Config"]["Env"].append("VELMOR_AGENT_CONF=tags: [a]");
		     d["Config"]["User"] = "nobody";
	     },
	     [](const trovi_container_info &c)
	     {
		     EXPECT_EQ(c.m_env, (std::vector<std::string>{"PATH=/bin",
		                                                  "VELMOR_AGENT_CONF=tags: [a]"}));
		     EXPECT_EQ(c.m_velmor_agent_conf, "tags: [a]");
		     EXPECT_EQ(c.m_container_user, "nobody");
	     }},
	    {"address that is not IPv4",
	     [](Json::Value &d) { d["NetworkSettings"]["IPAddress"] = "fe80::1"; },
	     [](const trovi_container_info &c) { EXPECT_EQ(c.m_container_ip, 0u); }},
	};
	for(const inspect_case &tc : cases)
	{
		SCOPED_TRACE(tc.name);
		Json::Value doc = base_document();
		tc.edit(doc);
		tc.check(lookup(doc, tc.type, tc.uid));
	}
}

TEST_F(docker_async_source_test, the_version_goes_only_when_the_server_answers_without_it)
{
	trovi_container_info info;
	info.m_name = "stale";
	ASSERT_TRUE(m_source.lookup_sync(request(), info));
	EXPECT_EQ(info.m_lookup_state, trovi_container_info::lookup_state::FAILED);
	EXPECT_EQ(info.m_id, c_id);
	EXPECT_TRUE(info.m_name.empty());
	m_api.set("/containers/" + c_id + "/json",
	          fake_docker_api::answer::json(text(base_document())));
	ASSERT_TRUE(m_source.lookup_sync(request(), info));
	EXPECT_EQ(info.m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
	ASSERT_TRUE(m_source.lookup_sync(request(), info));
	EXPECT_EQ(info.m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
	// Both unversioned fetches failing kept the version for the next lookup.
	const std::string versioned = "GET " + c_inspect + " HTTP/1.1";
	const std::string plain = "GET /containers/" + c_id + "/json HTTP/1.1";
	const std::vector<std::string> expected = {versioned, plain, versioned, plain, plain};
	EXPECT_EQ(m_api.requests(), expected);
}

// Docker and the CRI runtimes both use a bare id in a cgroup path: a lookup of
// another runtime's container costs one request and leaves the connection as
// it was.
TEST_F(docker_async_source_test, another_runtimes_container_costs_one_request)
{
	const std::vector<std::string> messages = {"No such container: " + c_id,
	                                           "no container with name or ID \\\"" + c_id +
	                                               "\\\" found: no such container"};
	for(const std::string &message : messages)
	{
		SCOPED_TRACE(message);
		fake_docker_api api;
		m_platform.set_host_root(api.root());
		api.set(c_inspect,
		        fake_docker_api::answer::json("{\"message\":\"" + message + "\"}", 404));
		recording_container_cache cache;
		docker_async_source source(0, 10000, cache);
		trovi_log_recorder log;
		trovi_container_info info;
		ASSERT_TRUE(source.lookup_sync(
		    docker_lookup_request(c_id, api.socket_rel(), CT_DOCKER, 0, false), info));
		EXPECT_EQ(info.m_lookup_state, trovi_container_info::lookup_state::FAILED);
		EXPECT_EQ(api.requests().size(), 1u);
		EXPECT_EQ(warnings(log), 0u);
		api.set(c_inspect, fake_docker_api::answer::json(text(base_document())));
		ASSERT_TRUE(source.lookup_sync(
		    docker_lookup_request(c_id, api.socket_rel(), CT_DOCKER, 0, false), info));
		EXPECT_EQ(info.m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
		EXPECT_EQ(api.requests().back(), "GET " + c_inspect + " HTTP/1.1");
	}
}

TEST_F(docker_async_source_test, unreadable_document_fails_with_only_id_and_type)
{
	const std::vector<std::pair<const char *, std::function<void(Json::Value &)>>> cases = {
	    {"empty created", [](Json::Value &d) { d["Created"] = ""; }},
	    {"name of another type",
	     [](Json::Value &d)
	     {
		     Json::Value name(Json::objectValue);
		     name["x"] = 1;
		     d["Name"] = name;
	     }},
	    {"host config of another type",
	     [](Json::Value &d) { d["HostConfig"]["Memory"] = "lots"; }},
	};
	for(const auto &tc : cases)
	{
		SCOPED_TRACE(tc.first);
		Json::Value doc = base_document();
		tc.second(doc);
		const trovi_container_info info = lookup(doc, CT_PODMAN, 1000);
		EXPECT_EQ(info.m_lookup_state, trovi_container_info::lookup_state::FAILED);
		EXPECT_EQ(info.m_id, c_id);
		EXPECT_EQ(info.m_type, CT_PODMAN);
		EXPECT_TRUE(info.m_imagerepo.empty());
		EXPECT_TRUE(info.m_labels.empty());
		EXPECT_TRUE(info.m_env.empty());
	}
}

TEST_F(docker_async_source_test, environment_values_never_reach_the_log)
{
	trovi_log_recorder log;
	Json::Value doc = base_document();
	doc["Config"]["Env"].append("DB_PASSWORD=hunter2");
	Json::Value pod;
	pod["spec"]["containers"][0]["env"][0]["value"] = "hunter2";
	doc["Config"]["Labels"]["annotation.kubectl.kubernetes.io/last-applied-configuration"] =
	    text(pod).substr(0, text(pod).size() - 1);
	EXPECT_EQ(lookup(doc).m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
	m_api.set(c_inspect, fake_docker_api::answer::json("{\"Config\":{\"Env\":[\"K=hunter2\"]"));
	trovi_container_info info;
	m_source.lookup_sync(request(), info);
	EXPECT_EQ(info.m_lookup_state, trovi_container_info::lookup_state::FAILED);

	EXPECT_EQ(log.count("Parsing containers response"), 1u);
	EXPECT_EQ(log.count("Could not parse json"), 1u);
	EXPECT_EQ(log.count("Could not parse pod config"), 1u);
	EXPECT_EQ(log.count("DB_PASSWORD"), 1u); // the name stays, masked
	for(const auto &line : log.lines())
	{
		EXPECT_EQ(line.first.find("hunter2"), std::string::npos) << line.first;
	}
}

// podman's Docker-compatible document does not tell a pod's infra container,
// nor does the cgroup parent (a pod's can be any the user chose): every
// podman container costs the request of podman's own document, no Docker one.
TEST_F(docker_async_source_test, podman_infra_container_is_its_pods_sandbox)
{
	const std::string libpod = "/v1.24/libpod/containers/" + c_id + "/json";
	const struct
	{
		const char *what;
		trovi_container_type type;
		std::string parent;
		bool infra;
		bool sandbox;
		size_t requests;
	} cases[] = {
	    {"infra of a cgroupfs pod", CT_PODMAN, "/libpod_parent/" + std::string(64, 'b'), true,
	     true, 2},
	    {"infra of a systemd pod", CT_PODMAN,
	     "machine-libpod_pod_" + std::string(64, 'b') + ".slice", true, true, 2},
	    {"other container of a pod", CT_PODMAN, "/libpod_parent/" + std::string(64, 'b'), false,
	     false, 2},
	    {"infra of a pod under a parent of its own", CT_PODMAN, "/tvx-pods", true, true, 2},
	    {"no pod", CT_PODMAN, "", false, false, 2},
	    {"docker", CT_DOCKER, "/libpod_parent/" + std::string(64, 'b'), true, false, 1},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		Json::Value own;
		own["IsInfra"] = c.infra;
		m_api.set(libpod, fake_docker_api::answer::json(text(own)));
		Json::Value doc = base_document();
		doc["HostConfig"]["CgroupParent"] = c.parent;
		const size_t before = m_api.requests().size();
		const trovi_container_info info = lookup(doc, c.type);
		EXPECT_EQ(info.m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
		EXPECT_EQ(info.m_is_pod_sandbox, c.sandbox);
		EXPECT_EQ(m_api.requests().size() - before, c.requests);
	}
}

// A document costs many times its size once parsed: a value past its bound is
// left out of it, and one within it reaches a debug line only in part.
TEST_F(docker_async_source_test, large_documents_are_bounded_and_logged_in_part)
{
	trovi_log_recorder log;
	const auto padded = [](size_t bytes)
	{
		Json::Value doc = base_document();
		doc["Config"]["Labels"]["pad"] = std::string(bytes, 'p');
		return doc;
	};
	EXPECT_EQ(lookup(padded(1u << 20)).m_lookup_state,
	          trovi_container_info::lookup_state::SUCCESSFUL);
	size_t shown = 0;
	for(const auto &line : log.lines())
	{
		if(line.first.find("Parsing containers response") != std::string::npos)
		{
			shown++;
			EXPECT_LE(line.first.size(), libtrovi::c_shown_document_bytes + 200);
			EXPECT_NE(line.first.find("...\""), std::string::npos);
		}
	}
	EXPECT_EQ(shown, 1u);

	m_api.set(c_inspect, fake_docker_api::answer::json(text(padded(5u << 20))));
	trovi_container_info info;
	m_source.lookup_sync(request(), info);
	EXPECT_EQ(info.m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
	EXPECT_EQ(info.m_name, "web");
	EXPECT_EQ(info.m_labels.count("pad"), 0u);
	EXPECT_EQ(log.count("docker_async (" + c_id +
	                    "): 1 values over 1048576 bytes left out of the container's metadata"),
	          1u);
}

// Without a warning a container without metadata would go unexplained at the
// default level.
TEST_F(docker_async_source_test, a_refused_answer_is_logged_once_at_warning)
{
	const struct
	{
		const char *what;
		fake_docker_api::answer answer;
		std::string reason;
	} cases[] = {
	    {"over the body limit",
	     fake_docker_api::answer::json(
	         std::string(docker_connection::c_default_max_body + 1024, ' ') + "{}"),
	     "answer over 4194304 bytes"},
	    {"an error status", fake_docker_api::answer::json("{}", 500), "status 500"},
	    {"no answer", fake_docker_api::answer::close(), "Url fetch failed"},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		m_api.set(c_inspect, c.answer);
		trovi_log_recorder log;
		trovi_container_info info;
		m_source.lookup_sync(request(), info);
		EXPECT_EQ(info.m_lookup_state, trovi_container_info::lookup_state::FAILED);
		EXPECT_EQ(warnings(log), 1u);
		size_t explained = 0;
		for(const auto &line : log.lines())
		{
			explained += line.second <= trovi_logger::SEV_WARNING &&
			                     line.first.find(c_id) != std::string::npos &&
			                     line.first.find(c.reason) != std::string::npos
			                 ? 1
			                 : 0;
		}
		EXPECT_EQ(explained, 1u);
	}
}

TEST_F(docker_async_source_test, members_past_the_bounds_are_left_out_with_a_warning)
{
	const docker_async_source::member_limits saved = docker_async_source::get_member_limits();
	docker_async_source::member_limits small;
	small.m_entries = 3;
	small.m_text = 16;
	docker_async_source::set_member_limits(small);
	trovi_log_recorder log;
	Json::Value doc = base_document();
	const std::string long_text(40, 'x');
	doc["Name"] = "/" + long_text;
	doc["Config"]["User"] = long_text;
	for(int i = 0; i < 10; i++)
	{
		const std::string n = std::to_string(i);
		doc["Mounts"][i]["Source"] = "/src/" + n + long_text;
		doc["Mounts"][i]["Destination"] = "/dst" + n;
		doc["NetworkSettings"]["Ports"]["80/tcp"][i]["HostIp"] = "0.0.0.0";
		doc["NetworkSettings"]["Ports"]["80/tcp"][i]["HostPort"] = std::to_string(8000 + i);
		doc["Config"]["Labels"]["l" + n] = "v";
		doc["Config"]["Env"].append("V" + n + "=1");
	}
	doc["Config"]["Labels"]["a" + long_text] = "v";
	doc["Config"]["Env"][0] = "LONG=" + long_text;
	const trovi_container_info info = lookup(doc);
	docker_async_source::set_member_limits(saved);

	ASSERT_EQ(info.m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
	ASSERT_EQ(info.m_mounts.size(), 3u);
	EXPECT_EQ(info.m_mounts[0].m_source, ("/src/0" + long_text).substr(0, 16));
	EXPECT_EQ(info.m_mounts[2].m_dest, "/dst2");
	ASSERT_EQ(info.m_port_mappings.size(), 3u);
	EXPECT_EQ(info.m_port_mappings[2].m_host_port, 8002);
	// The first three label names in order; the long one sorts first and goes.
	EXPECT_EQ(info.m_labels.size(), 2u);
	EXPECT_EQ(info.m_labels.count("l0"), 1u);
	// The first three entries, the long one left out, not cut.
	EXPECT_EQ(info.m_env, (std::vector<std::string>{"V0=1", "V1=1"}));
	EXPECT_EQ(info.m_name, long_text.substr(0, 16));
	EXPECT_EQ(info.m_container_user, long_text.substr(0, 16));
	const std::string who = "docker_async (" + c_id + "): ";
	for(const std::string &warning :
	    {who + "10 mounts, only the first 3 kept",
	     who + "10 port mappings, only the first 3 kept",
	     who + "11 labels, only the first 3 kept",
	     who + "11 environment entries, only the first 3 kept",
	     who + "Name of 40 bytes cut to 16", who + "User of 40 bytes cut to 16",
	     who + "3 mount texts cut and 2 environment entries or label names left out past 16 "
	           "bytes"})
	{
		EXPECT_EQ(log.count(warning), 1u) << warning;
	}
}

TEST_F(docker_async_source_test, shared_network_address_comes_from_the_other_container)
{
	trovi_log_recorder log;
	const std::string other = "fedcba987654";
	Json::Value doc = base_document();
	doc["NetworkSettings"]["IPAddress"] = "";
	doc["HostConfig"]["NetworkMode"] = "container:" + other;
	Json::Value other_doc = base_document();
	other_doc["NetworkSettings"]["IPAddress"] = "10.0.0.7";
	m_api.set("/v1.24/containers/" + other + "/json",
	          fake_docker_api::answer::json(text(other_doc)));
	const trovi_container_info info = lookup(doc);
	EXPECT_EQ(info.m_container_ip, host_order("10.0.0.7"));
	EXPECT_EQ(info.m_name, "web");
	EXPECT_EQ(log.count("Secondary fetch successful"), 1u);
}

TEST_F(docker_async_source_test, shared_network_chain_is_bounded)
{
	const std::string other = "fedcba987654";
	// Distinct containers, each sharing the next one's network; the last has
	// an address of its own.
	std::vector<std::string> links;
	for(size_t i = 0; i <= docker_async_source::c_max_secondary_depth; ++i)
	{
		links.push_back("ab00000000" + std::to_string(10 + i));
	}
	struct chain_case
	{
		const char *name;
		std::string mode;
		size_t requests;
		std::vector<std::string> chain = {}; // in the order they share
		uint32_t ip = 0;
	};
	const std::vector<chain_case> cases = {
	    {"back to the first container", "container:" + other, 2},
	    {"a name that is no plain id", "container:../../images/x", 1},
	    {"an empty name", "container:", 1},
	    {"as long as the bound", "container:" + links[0],
	     1 + docker_async_source::c_max_secondary_depth,
	     std::vector<std::string>(links.begin(), links.end() - 1), host_order("10.0.0.9")},
	    {"one longer than the bound", "container:" + links[0],
	     1 + docker_async_source::c_max_secondary_depth, links},
	};
	for(const chain_case &tc : cases)
	{
		SCOPED_TRACE(tc.name);
		trovi_log_recorder log;
		const size_t before = m_api.requests().size();
		Json::Value doc = base_document();
		doc["NetworkSettings"]["IPAddress"] = "";
		doc["HostConfig"]["NetworkMode"] = tc.mode;
		Json::Value other_doc = doc;
		other_doc["HostConfig"]["NetworkMode"] = "container:" + c_id;
		m_api.set("/v1.24/containers/" + other + "/json",
		          fake_docker_api::answer::json(text(other_doc)));
		for(size_t i = 0; i < tc.chain.size(); ++i)
		{
			Json::Value link = base_document();
			const bool last = i + 1 == tc.chain.size();
			link["NetworkSettings"]["IPAddress"] = last ? "10.0.0.9" : "";
			link["HostConfig"]["NetworkMode"] =
			    last ? "bridge" : "container:" + tc.chain[i + 1];
			m_api.set("/v1.24/containers/" + tc.chain[i] + "/json",
			          fake_docker_api::answer::json(text(link)));
		}
		const trovi_container_info info = lookup(doc);
		EXPECT_EQ(info.m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
		EXPECT_EQ(info.m_name, "web");
		EXPECT_EQ(info.m_container_ip, tc.ip);
		EXPECT_EQ(m_api.requests().size() - before, tc.requests);
		EXPECT_EQ(log.count("Secondary fetch failed") != 0, tc.ip == 0);
	}
}

struct probe_case
{
	const char *name;
	std::function<void(Json::Value &config)> edit;
	std::vector<probe> expected;
	size_t warnings;
};

TEST_F(docker_async_source_test, health_probes)
{
	Json::Value sandbox_probe;
	trovi_container_info sandbox;
	sandbox.m_id = "5a5a5a5a5a5a";
	sandbox.m_health_probes.emplace_back(probe::PT_READINESS_PROBE, "/ready",
	                                     std::vector<std::string>{"-q"});
	m_cache.put(sandbox);
	const char *annotation = "annotation.kubectl.kubernetes.io/last-applied-configuration";
	auto pod_spec = [annotation](Json::Value &config, const Json::Value &container)
	{
		Json::Value pod;
		pod["spec"]["containers"].append(container);
		config["Labels"][annotation] = text(pod);
	};
	auto exec = [](std::vector<std::string> command)
	{
		Json::Value p;
		for(const std::string &arg : command)
		{
			p["exec"]["command"].append(arg);
		}
		return p;
	};
	auto healthcheck = [](Json::Value &config, std::vector<std::string> test)
	{
		for(const std::string &arg : test)
		{
			config["Healthcheck"]["Test"].append(arg);
		}
	};
	const std::vector<probe_case> cases = {
	    {"shell command",
	     [&](Json::Value &c) {
		     healthcheck(c, {"CMD-SHELL", "curl -f 'x' || exit 1"});
	     },
	     {probe(probe::PT_HEALTHCHECK, "/bin/sh", {"-c", "curl -f 'x' || exit 1"})},
	     0},
	    {"command with quoted arguments",
	     [&](Json::Value &c) {
		     healthcheck(c, {"CMD", "\"/bin/check\"", "'\"--fast\"'", "'open"});
	     },
	     {probe(probe::PT_HEALTHCHECK, "/bin/check", {"--fast", "'open"})},
	     0},
	    {"health check of another type", [](Json::Value &c) { c["Healthcheck"] = "x"; }, {}, 1},
	    {"pod spec whose container is no object",
	     [&](Json::Value &c)
	     {
		     pod_spec(c, "web");
		     healthcheck(c, {"CMD", "/hc"});
	     },
	     {probe(probe::PT_HEALTHCHECK, "/hc", {})},
	     0},
	    {"disabled", [&](Json::Value &c) { healthcheck(c, {"NONE"}); }, {}, 0},
	    {"single element other than NONE",
	     [&](Json::Value &c) { healthcheck(c, {"CMD"}); },
	     {},
	     1},
	    {"unknown form",
	     [&](Json::Value &c) {
		     healthcheck(c, {"RUN", "x"});
	     },
	     {},
	     1},
	    {"both pod-spec probes",
	     [&](Json::Value &c)
	     {
		     Json::Value container;
		     container["livenessProbe"] = exec({"/live", "'a'"});
		     container["readinessProbe"] = exec({"/ready"});
		     pod_spec(c, container);
		     healthcheck(c, {"CMD", "/hc"});
	     },
	     {probe(probe::PT_LIVENESS_PROBE, "/live", {"a"})},
	     0},
	    {"readiness only",
	     [&](Json::Value &c)
	     {
		     Json::Value container;
		     container["readinessProbe"] = exec({"/ready", "-v"});
		     pod_spec(c, container);
	     },
	     {probe(probe::PT_READINESS_PROBE, "/ready", {"-v"})},
	     0},
	    {"exec without command falls back to the health check",
	     [&](Json::Value &c)
	     {
		     Json::Value container;
		     container["livenessProbe"]["exec"]["args"] = "x";
		     pod_spec(c, container);
		     healthcheck(c, {"CMD", "/hc"});
	     },
	     {probe(probe::PT_HEALTHCHECK, "/hc", {})},
	     1},
	    {"known sandbox's probes copied",
	     [&](Json::Value &c)
	     {
		     c["Labels"]["io.kubernetes.sandbox.id"] = sandbox.m_id + "0000ffff";
		     healthcheck(c, {"CMD", "/hc"});
	     },
	     sandbox.m_health_probes.empty() ? std::vector<probe>{}
	                                     : std::vector<probe>(sandbox.m_health_probes.begin(),
	                                                          sandbox.m_health_probes.end()),
	     0},
	    {"unknown sandbox",
	     [&](Json::Value &c)
	     {
		     c["Labels"]["io.kubernetes.sandbox.id"] = "999999999999";
		     healthcheck(c, {"CMD", "/hc"});
	     },
	     {probe(probe::PT_HEALTHCHECK, "/hc", {})},
	     0},
	};
	for(const probe_case &tc : cases)
	{
		SCOPED_TRACE(tc.name);
		trovi_log_recorder log;
		Json::Value config;
		tc.edit(config);
		trovi_container_info info;
		info.m_id = c_id;
		m_source.parse_health_probes(config, info);
		ASSERT_EQ(info.m_health_probes.size(), tc.expected.size());
		auto it = info.m_health_probes.begin();
		for(const probe &want : tc.expected)
		{
			EXPECT_EQ(it->m_probe_type, want.m_probe_type);
			EXPECT_EQ(it->m_exe, want.m_exe);
			EXPECT_EQ(it->m_args, want.m_args);
			++it;
		}
		size_t warnings = 0;
		for(const auto &line : log.lines())
		{
			warnings += line.second == trovi_logger::SEV_WARNING ? 1 : 0;
		}
		EXPECT_EQ(warnings, tc.warnings);
	}
}

TEST(docker_normalize_arg, removes_balanced_quote_pairs)
{
	const std::vector<std::pair<std::string, std::string>> cases = {
	    {"\"x\"", "x"},   {"\"'x'\"", "x"}, {"'x", "'x"}, {"x'", "x'"},
	    {"\"x'", "\"x'"}, {"\"", ""},       {"''", ""},   {"", ""},
	};
	for(const auto &tc : cases)
	{
		EXPECT_EQ(docker_async_source::normalize_arg(tc.first), tc.second) << tc.first;
	}
}

// A clock that moves 20 ms on every reading: each request is past its
// time-to-live by the time the worker looks at it.
std::atomic<uint64_t> s_clock_ns{1000000000};
uint64_t racing_clock()
{
	return s_clock_ns += 20000000;
}

TEST_F(docker_async_source_test, outlived_request_still_ends_its_lookup)
{
	m_api.set(c_inspect, fake_docker_api::answer::json(text(base_document())));
	m_api.set(c_inspect + "?size=true", fake_docker_api::answer::json(text(base_document())));
	libtrovi::trovi_platform fake = {};
	fake.monotonic_ns = racing_clock;
	libtrovi::set_platform(&fake);
	// One request per source: a second one queued while the worker serves
	// the first would be dequeued before the next pruning and still answered.
	for(bool size : {true, false})
	{
		trovi_log_recorder log;
		docker_async_source source(0, 10, m_cache);
		docker_lookup_request key = request(CT_PODMAN, 1000);
		key.request_rw_size = size;
		trovi_container_info info;
		EXPECT_FALSE(source.lookup_delayed(
		    key, info, std::chrono::milliseconds(0),
		    [this](const docker_lookup_request &, const trovi_container_info &info)
		    { m_cache.notify_new_container(info, nullptr); }));
		while(log.count("Container not found when committing to container cache") == 0)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		if(!size)
		{
			m_cache.wait_for("notify", 1);
		}
		source.stop();
		EXPECT_EQ(log.count("Container not found when committing to container cache"), 1u);
	}
	libtrovi::set_platform(nullptr);
	// Only the lookup the table waits for (without the size) reports the failure.
	const auto notified = m_cache.calls_of("notify");
	ASSERT_EQ(notified.size(), 1u);
	EXPECT_EQ(notified[0].info.m_lookup_state, trovi_container_info::lookup_state::FAILED);
	EXPECT_EQ(notified[0].info.m_id, c_id);
	EXPECT_EQ(notified[0].info.m_type, CT_PODMAN);
	EXPECT_TRUE(notified[0].info.m_name.empty());
	EXPECT_NE(notified[0].thread, std::this_thread::get_id());
}
} // namespace
