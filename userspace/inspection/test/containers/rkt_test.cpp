/*
 * Checks how the rkt engine turns a thread into a "pod:app" id and which files of the pod it reads
 * for the record. Threads are built by hand with a cgroup, a root directory, an environment and
 * arguments, and are then given to resolve or match. The pod's files are written to a temporary
 * tree that stands in for the host root, so the path is set up before the engine is called. What
 * the engine stored or announced is read back from the fake cache.
 */
#include "case_names.h"
#include "containers/engines/rkt.h"
#include "fake_container_cache.h"
#include "inspector/trovi.h"
#include "morv_platform_scope.h"
#include "morv_temp_tree.h"
#include "threads/trovi_threadinfo.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

using libtrovi::container_engine::rkt;

namespace
{
// The path names the app, "web", but holds only a fixed "rkt-pod" where a pod's uuid would be
// needed. That is why the tests using it must supply the uuid through an ancestor thread.
const std::string s_unit_cgroup = "/machine.slice/rkt-pod.service/system.slice/web.service";

std::string manifest_path(const std::string &pod, const std::string &app)
{
	return "var/lib/rkt/pods/run/" + pod + "/appsinfo/" + app + "/manifest";
}

class rkt_engine : public ::testing::Test
{
protected:
	void SetUp() override { m_scope.set_host_root(m_tree.root()); }

	trovi_threadinfo *add(int64_t tid, int64_t ptid, std::vector<std::string> env,
	                      std::vector<std::string> args = {})
	{
		// The raw pointer is handed to the inspector and is not deleted here. Callers go on using
		// the returned pointer while m_inspector lives.
		auto *tinfo = new trovi_threadinfo(&m_inspector);
		// With tid equal to pid the thread is the main thread of its process, so parents can be
		// found through m_ptid alone.
		tinfo->m_tid = tinfo->m_pid = tid;
		tinfo->m_ptid = ptid;
		tinfo->m_env = std::move(env);
		tinfo->m_args = std::move(args);
		EXPECT_TRUE(m_inspector.add_thread(tinfo));
		return tinfo;
	}

	// A unit-cgroup thread whose parent started the pod with --uuid=U.
	trovi_threadinfo *unit_thread()
	{
		add(10, 1, {"HOME=/"}, {"run", "--uuid=U"});
		trovi_threadinfo *app = add(11, 10, {"PATH=/bin"});
		app->m_cgroups = {{"cpu", s_unit_cgroup}};
		return app;
	}

	morv_temp_tree m_tree;
	morv_platform_scope m_scope;
	trovi m_inspector;
	fake_container_cache m_cache;
	// The engine is built from m_cache, so the cache has to be declared before it. Members are
	// destroyed in reverse order, which also lets the engine go first.
	rkt m_engine{m_cache};
};

TEST_F(rkt_engine, unit_cgroup_needs_a_known_container_or_its_manifest)
{
	trovi_threadinfo *app = unit_thread();
	// Unknown and no permission to look: not this engine's.
	EXPECT_FALSE(m_engine.resolve(app, false));
	EXPECT_EQ("", app->m_container_id);

	m_cache.set_lookup_status("U:web", CT_RKT, trovi_container_info::lookup_state::SUCCESSFUL);
	// An empty record is enough, as the engine is asked only for the id here. It is put in the
	// table directly, so an entry in m_added would mean that the engine stored a known container
	// again.
	m_cache.m_containers["U:web"] = std::make_shared<trovi_container_info>();
	EXPECT_TRUE(m_engine.resolve(app, false));
	EXPECT_EQ("U:web", app->m_container_id);
	EXPECT_TRUE(m_cache.m_added.empty());
}

TEST_F(rkt_engine, unit_cgroup_with_a_manifest_is_looked_up_and_stored)
{
	trovi_threadinfo *app = unit_thread();
	m_tree.write(manifest_path("U", "web"), R"({"name":"example.com/web"})");
	EXPECT_TRUE(m_engine.resolve(app, true));
	EXPECT_EQ("U:web", app->m_container_id);
	auto info = m_cache.get_container("U:web");
	ASSERT_NE(nullptr, info);
	EXPECT_EQ(CT_RKT, info->m_type);
	EXPECT_EQ("web", info->m_name);
	EXPECT_EQ("example.com/web", info->m_image);
	ASSERT_EQ(1u, m_cache.m_notified.size());
	EXPECT_EQ(app, m_cache.m_notified[0].second);
}

struct podid_case
{
	const char *what;
	std::vector<std::string> parent_env;
	std::vector<std::string> parent_args;
	std::vector<std::string> own_env;
	std::string expected; // empty: not recognised
};

void PrintTo(const podid_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "what", c.what, "parent_env", c.parent_env, "parent_args",
	                       c.parent_args, "own_env", c.own_env, "expected", c.expected);
}

class rkt_unit_podids : public rkt_engine, public ::testing::WithParamInterface<podid_case>
{
};

TEST_P(rkt_unit_podids, come_from_the_ancestors_environment_before_their_arguments)
{
	const podid_case &c = GetParam();
	add(10, 1, c.parent_env, c.parent_args);
	trovi_threadinfo *app = add(11, 10, c.own_env);
	// The first cgroup matches nothing, so the engine has to go on to the second.
	app->m_cgroups = {{"cpu", "/"}, {"cpu", s_unit_cgroup}};
	// Both pods are made known so that a wrong choice shows up as the wrong id. If only U were
	// known, taking V would look the same as finding nothing.
	for(const std::string pod : {"U", "V"})
	{
		m_cache.set_lookup_status(pod + ":web", CT_RKT,
		                          trovi_container_info::lookup_state::SUCCESSFUL);
	}
	trovi_container_info info;
	std::string pod;
	std::string app_name;
	const bool matched = rkt::match(m_cache, app, info, pod, app_name, false);
	EXPECT_EQ(!c.expected.empty(), matched);
	if(matched)
	{
		EXPECT_EQ(c.expected + ":web", info.m_id);
		EXPECT_EQ(c.expected, pod);
		EXPECT_EQ("web", app_name);
	}
}

// In "environment first" the parent offers U in its environment and V as an argument, and U wins.
// In "variable only alike" the name container_uuidX is not the one wanted, so V is passed over and
// the argument gives U. "--uuid" without "=" gives nothing, even with "U=V" after it.
INSTANTIATE_TEST_SUITE_P(
    podids, rkt_unit_podids,
    ::testing::Values(
        podid_case{"argument", {}, {"--uuid=U"}, {}, "U"},
        podid_case{"environment first", {"container_uuid=U"}, {"--uuid=V"}, {}, "U"},
        podid_case{"own environment only", {}, {}, {"container_uuid=U"}, ""},
        podid_case{"nothing", {"A=B"}, {"run"}, {}, ""},
        podid_case{"argument after another option", {}, {"-o=x", "--uuid=U"}, {}, "U"},
        podid_case{"argument without its sign", {}, {"--uuid", "U=V"}, {}, ""},
        podid_case{"variable only alike", {"c", "container_uuidX=V"}, {"--uuid=U"}, {}, "U"}),
    tvx_test::case_name());

TEST_F(rkt_engine, coreos_root_takes_the_uuid_from_the_thread_or_its_ancestors)
{
	// Thread 21 has no uuid of its own, so 23 has to go two steps up to 20 and gets G. Thread 22
	// has the same ancestors but its own U comes first. Thread 24 hangs from 1, which is not in
	// the table, and finds none.
	add(20, 1, {"container_uuid=G"});
	add(21, 20, {});
	trovi_threadinfo *own = add(22, 21, {"container_uuid=U"});
	trovi_threadinfo *inherited = add(23, 21, {});
	trovi_threadinfo *none = add(24, 1, {});
	for(trovi_threadinfo *t : {own, inherited, none})
	{
		t->m_root = "/opt/stage2/web/rootfs";
	}
	const std::vector<std::pair<trovi_threadinfo *, std::string>> cases = {
	    {own, "U:web"}, {inherited, "G:web"}, {none, ""}};
	for(const auto &c : cases)
	{
		// No lookup status was recorded and no query is allowed, yet the thread is claimed: unlike
		// the unit cgroup, this root needs no known container.
		EXPECT_EQ(!c.second.empty(), m_engine.resolve(c.first, false)) << c.second;
		EXPECT_EQ(c.second, c.first->m_container_id);
	}
}

TEST_F(rkt_engine, fly_root_names_pod_and_app_only_at_its_start)
{
	// A match needs the whole form from the first character to the closing "/rootfs". The second
	// path has it only after "/x", and the third stops at the app's name.
	const std::vector<std::pair<std::string, std::string>> cases = {
	    {"/var/lib/rkt/pods/run/U/stage1/rootfs/opt/stage2/web/rootfs", "U:web"},
	    {"/x/var/lib/rkt/pods/run/U/stage1/rootfs/opt/stage2/web/rootfs", ""},
	    {"/var/lib/rkt/pods/run/U/stage1/rootfs/opt/stage2/web", ""},
	    {"/var/lib/rkt/pods/run/U", ""},
	    {"/opt/stage2/web", ""}};
	for(const auto &c : cases)
	{
		trovi_threadinfo tinfo(&m_inspector);
		tinfo.m_root = c.first;
		EXPECT_EQ(!c.second.empty(), m_engine.resolve(&tinfo, false)) << c.first;
		EXPECT_EQ(c.second, tinfo.m_container_id) << c.first;
	}
}

TEST_F(rkt_engine, unreadable_manifest_keeps_the_id_but_does_not_claim)
{
	trovi_threadinfo tinfo(&m_inspector);
	tinfo.m_root = "/var/lib/rkt/pods/run/U/stage1/rootfs/opt/stage2/web/rootfs";
	m_tree.write(manifest_path("U", "web"), "{not json");
	EXPECT_FALSE(m_engine.resolve(&tinfo, true));
	EXPECT_EQ("U:web", tinfo.m_container_id);
	EXPECT_TRUE(m_cache.m_added.empty());
}

TEST_F(rkt_engine, metadata_gives_image_labels_address_and_ports)
{
	// A value of exactly the maximum length is kept. "dropped" has the same text and one more
	// character, which puts it over the limit.
	const std::string long_value(trovi_container_info::m_container_label_max_length, 'v');
	m_tree.write(manifest_path("U", "web"),
	             R"({"name":"example.com/web","labels":[{"name":"version","value":"1.2"},)"
	             R"({"name":"version","value":"9"},{"name":"kept","value":")" +
	                 long_value + R"("},{"name":"dropped","value":")" + long_value +
	                 R"(x"},{"name":"os","value":7}]})");
	m_tree.write("var/lib/rkt/pods/run/U/net-info.json",
	             R"([{"ip":"10.1.2.3"},{"ip":"10.9.9.9"}])");
	// Host and container ports are joined by name, within the app asked for. "http" pairs 8080
	// with web's 80, not with db's 5432. "admin" has host port 0, "other" is no port of web, and
	// the last "http" gives its host port as text, so one mapping is left.
	m_tree.write("var/lib/rkt/pods/run/U/pod",
	             R"({"apps":[{"name":"db","app":{"ports":[{"name":"http","port":5432}]}},)"
	             R"({"name":"web","app":{"ports":[{"name":"http","port":80},)"
	             R"({"name":"admin","port":81}]}}],)"
	             R"("ports":[{"name":"http","hostPort":8080},{"name":"admin","hostPort":0},)"
	             R"({"name":"other","hostPort":9000},{"name":"http","hostPort":"8081"}]})");
	trovi_container_info info;
	ASSERT_TRUE(rkt::parse_rkt(info, "U", "web"));
	EXPECT_EQ("example.com/web:1.2", info.m_image);
	EXPECT_EQ("1.2", info.m_labels["version"]);
	EXPECT_EQ(long_value, info.m_labels["kept"]);
	EXPECT_EQ(0u, info.m_labels.count("dropped"));
	// inet_addr gives network byte order while the record holds host order, hence the conversion.
	EXPECT_EQ(ntohl(inet_addr("10.1.2.3")), info.m_container_ip);
	ASSERT_EQ(1u, info.m_port_mappings.size());
	EXPECT_EQ(8080, info.m_port_mappings[0].m_host_port);
	EXPECT_EQ(80, info.m_port_mappings[0].m_container_port);
	EXPECT_EQ(0u, info.m_port_mappings[0].m_host_ip);
}

TEST_F(rkt_engine, missing_or_empty_side_files_leave_address_and_ports)
{
	m_tree.write(manifest_path("U", "web"), R"({"name":"web"})");
	m_tree.write("var/lib/rkt/pods/run/U/net-info.json", "[]");
	trovi_container_info info;
	EXPECT_TRUE(rkt::parse_rkt(info, "U", "web"));
	EXPECT_EQ(0u, info.m_container_ip);
	EXPECT_TRUE(info.m_port_mappings.empty());
	// Without the manifest the side files are still read.
	m_tree.write("var/lib/rkt/pods/run/V/net-info.json", R"([{"ip":"10.0.0.1"}])");
	trovi_container_info other;
	EXPECT_FALSE(rkt::parse_rkt(other, "V", "web"));
	EXPECT_EQ(ntohl(inet_addr("10.0.0.1")), other.m_container_ip);
}

TEST_F(rkt_engine, names_that_are_not_one_path_component_read_nothing)
{
	// What "../x" and "x/y" would reach if they were used as they stand.
	m_tree.write("var/lib/rkt/pods/appsinfo/web/manifest", R"({"name":"outside"})");
	m_tree.write("var/lib/rkt/pods/run/a/b/appsinfo/web/manifest", R"({"name":"nested"})");
	// Both "." and an empty app name would lead here, since "appsinfo/./manifest" and
	// "appsinfo//manifest" are the same file.
	m_tree.write("var/lib/rkt/pods/run/U/appsinfo/manifest", R"({"name":"dot"})");
	const std::vector<std::pair<std::string, std::string>> cases = {
	    {"..", "web"}, {"a/b", "web"}, {"U", "."}, {"U", ""}, {"", "web"}};
	for(const auto &c : cases)
	{
		trovi_container_info info;
		EXPECT_FALSE(rkt::parse_rkt(info, c.first, c.second)) << c.first << " " << c.second;
		EXPECT_EQ("", info.m_image);
	}
	trovi_threadinfo tinfo(&m_inspector);
	tinfo.m_root = "/var/lib/rkt/pods/run/../stage1/rootfs/opt/stage2/web/rootfs";
	EXPECT_FALSE(m_engine.resolve(&tinfo, true));
	EXPECT_TRUE(m_cache.m_added.empty());
}

TEST_F(rkt_engine, path_longer_than_its_buffer_fails_the_read)
{
	// Each component is short enough for the file system; together they
	// pass the 1,024-byte buffer.
	const std::string pod(200, 'p');
	// Four components of 201 characters make 804. The manifest path adds 21 + 200 + 10 + 3 + 9 =
	// 243, so the two alone come to 1,047 before the tree's own root is counted.
	std::string deep;
	for(int i = 0; i < 4; ++i)
	{
		deep += "/" + std::string(200, 'd');
	}
	morv_temp_tree deep_tree;
	// The manifest does exist at the deep place, so a failed read comes from the length and not
	// from a missing file.
	deep_tree.write(deep.substr(1) + "/" + manifest_path(pod, "web"), R"({"name":"web"})");
	m_scope.set_host_root(deep_tree.root() + deep);
	trovi_container_info info;
	EXPECT_FALSE(rkt::parse_rkt(info, pod, "web"));
	// The same pod below a short root is read.
	m_tree.write(manifest_path(pod, "web"), R"({"name":"web"})");
	m_scope.set_host_root(m_tree.root());
	EXPECT_TRUE(rkt::parse_rkt(info, pod, "web"));
}
} // namespace
