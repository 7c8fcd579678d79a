/*
 * Runs the Docker and Podman engines, and the container manager above them, against a fake API
 * server, and checks which threads get claimed, which records reach the cache and which requests
 * are sent. A test makes the server's directory the host root, gives a thread its cgroups, calls
 * resolve, then reads the cache's recorded calls and the server's request lines. Lookups run in
 * the caller when the cache's m_async is false; otherwise they run on a worker, and the test must
 * wait for the recorded call before it asserts. The Docker socket path and the image query switch
 * are static, so code that changes them puts them back for the next test.
 */
#include "containers/docker_async_source.h"
#include "containers/engines/docker_linux.h"
#include "containers/engines/podman.h"
#include "containers/trovi_container_manager.h"
#include "docker_container_ids.h"
#include "inspector/trovi.h"
#include "threads/trovi_threadinfo.h"

#include "fake_docker_api.h"
#include "morv_platform_scope.h"
#include "recording_container_cache.h"
#include "trovi_log_recorder.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace libtrovi::container_engine;
using tvx_test::fake_docker_api;

namespace
{
// Differs from c_hex within the first 12 digits, so the short ids differ too: fedcba987654 against
// 0123456789ab.
const std::string c_other_hex = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
const std::string c_other_id = c_other_hex.substr(0, 12);

// With versioned false the path lacks the API version, the form that is also requested when a
// versioned lookup has been refused.
std::string inspect_target(const std::string &id, bool versioned = true)
{
	return std::string(versioned ? "/v1.24" : "") + "/containers/" + id + "/json";
}

// A negative size_rw leaves SizeRw out, while 0 would still be written. Id is filled with the name
// and not with a container id: the tests find records under the id taken from the cgroup, so this
// member does not matter to them.
std::string document(const std::string &name, int64_t size_rw = -1)
{
	Json::Value doc;
	doc["Id"] = name;
	doc["Name"] = "/" + name;
	doc["Created"] = "2021-03-04T05:06:07Z";
	doc["Config"]["Image"] = "nginx:1.19";
	if(size_rw >= 0)
	{
		doc["SizeRw"] = Json::Int64(size_rw);
	}
	Json::StreamWriterBuilder builder;
	return Json::writeString(builder, doc);
}

// Compares the whole request line, so a target with "?size=true" is not counted under the plain
// one.
size_t count_target(const fake_docker_api &api, const std::string &target)
{
	size_t n = 0;
	for(const std::string &line : api.requests())
	{
		n += line == "GET " + target + " HTTP/1.1" ? 1 : 0;
	}
	return n;
}

// Gives each test a Docker engine wired to its own server and cache. The member order matters: the
// engine is built on m_cache and so is destroyed before the cache, the platform scope and the
// server.
class docker_engine_test : public ::testing::Test
{
protected:
	docker_engine_test()
	{
		m_platform.set_host_root(m_api.root());
		// Saved before the next line overwrites it; the destructor puts it back.
		m_saved_sock = docker_linux::m_docker_sock;
		docker_linux::m_docker_sock = m_api.socket_rel();
		// With image queries on, a lookup could add image requests, and the exact request counts
		// below would no longer hold.
		docker_async_source::set_query_image_info(false);
		// Two answers for one container, of which just the sized one carries 42. A record showing
		// 42 must therefore come from a size request.
		m_api.set(inspect_target(c_id), fake_docker_api::answer::json(document("web")));
		m_api.set(inspect_target(c_id) + "?size=true",
		          fake_docker_api::answer::json(document("web", 42)));
	}
	~docker_engine_test() override
	{
		// Cleanup comes first: it destroys the engine's async source while the cache, the server
		// and the socket path that its lookups use are still in place.
		m_engine.cleanup();
		docker_linux::m_docker_sock = m_saved_sock;
		docker_async_source::set_query_image_info(true);
	}

	// Both controllers name the same cgroup, so a match does not depend on which of them the
	// engine looks at first.
	static void in_container(trovi_threadinfo &tinfo, const std::string &cgroup)
	{
		tinfo.m_tid = tinfo.m_pid = 77;
		tinfo.m_cgroups = {{"cpu", cgroup}, {"memory", cgroup}};
	}

	fake_docker_api m_api;
	morv_platform_scope m_platform;
	recording_container_cache m_cache;
	docker_linux m_engine{m_cache};
	std::string m_saved_sock;
};

// Checks which cgroup paths Docker's engine takes for a container. A claim shows in the thread's
// container id, and must come with exactly one record.
TEST_F(docker_engine_test, cgroup_layouts)
{
	m_cache.m_async = false;
	struct layout_case
	{
		std::string cgroup;
		bool docker;
	};
	// The third path has 63 hex digits instead of 64, and the fourth ends in .service instead of
	// .scope. One such deviation is enough for the thread to stay unclaimed.
	const std::vector<layout_case> cases = {
	    {"/docker/" + c_hex, true},
	    {"/system.slice/docker-" + c_hex + ".scope", true},
	    {"/docker/" + c_hex.substr(1), false},
	    {"/system.slice/docker-" + c_hex + ".service", false},
	    {"/user.slice", false},
	};
	for(const layout_case &tc : cases)
	{
		SCOPED_TRACE(tc.cgroup);
		// A new cache for each case: both claimed layouts carry the same id, and a shared cache
		// would answer should_lookup with false for the second, leaving it without a request.
		recording_container_cache cache;
		cache.m_async = false;
		docker_linux engine(cache);
		trovi_threadinfo tinfo;
		in_container(tinfo, tc.cgroup);
		// Before the inspector runs, the lookup is done by the time resolve returns.
		EXPECT_FALSE(engine.resolve(&tinfo, true));
		// The id is set although resolve returned false: claiming the thread and having a finished
		// record are separate results.
		EXPECT_EQ(tinfo.m_container_id, tc.docker ? c_id : "");
		const auto notified = cache.calls_of("notify");
		ASSERT_EQ(notified.size(), tc.docker ? 1u : 0u);
		if(tc.docker)
		{
			EXPECT_EQ(notified[0].info.m_name, "web");
			EXPECT_EQ(notified[0].info.m_lookup_state,
			          trovi_container_info::lookup_state::SUCCESSFUL);
			// The same thread id shows that the lookup ran inside resolve and not on a worker.
			EXPECT_EQ(notified[0].thread, std::this_thread::get_id());
			// The record is stored by now, so the second call reports success.
			EXPECT_TRUE(engine.resolve(&tinfo, true));
		}
	}
}

// The cache still allows asynchronous lookups here, yet the record is present without waiting,
// because with querying off there is nothing to ask the server.
TEST_F(docker_engine_test, without_querying_a_minimal_record_is_stored_at_once)
{
	trovi_threadinfo tinfo;
	in_container(tinfo, "/docker/" + c_hex);
	EXPECT_TRUE(m_engine.resolve(&tinfo, false));
	const auto notified = m_cache.calls_of("notify");
	ASSERT_EQ(notified.size(), 1u);
	EXPECT_EQ(notified[0].info.m_id, c_id);
	EXPECT_EQ(notified[0].info.m_type, CT_DOCKER);
	// Id and type follow from the cgroup alone. The name would need the inspect document, so it
	// stays empty although the state is SUCCESSFUL.
	EXPECT_TRUE(notified[0].info.m_name.empty());
	EXPECT_EQ(notified[0].info.m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
	EXPECT_EQ(notified[0].tinfo, &tinfo);
	EXPECT_TRUE(m_api.requests().empty());
}

// Lookups are shared by container and not made per thread: four unfinished resolves over two ids
// must lead to two lookups, and the failed one must not be tried again.
TEST_F(docker_engine_test, one_lookup_per_container_and_none_after_a_failure)
{
	trovi_threadinfo first, second, unknown;
	in_container(first, "/docker/" + c_hex);
	in_container(second, "/docker/" + c_hex);
	in_container(unknown, "/docker/" + c_other_hex);
	// The lookup stays in flight until the second thread of the container has asked.
	m_api.hold();
	EXPECT_FALSE(m_engine.resolve(&first, true));
	EXPECT_FALSE(m_engine.resolve(&second, true));
	m_api.release();
	// Waiting here before the unknown container is resolved fixes the order of the records: index
	// 0 is "web", index 1 the failure.
	m_cache.wait_for("notify", 1);
	EXPECT_FALSE(m_engine.resolve(&unknown, true));
	// Whether the first lookup has already failed or is still running, the cache has a state for
	// this id, so no second one starts.
	EXPECT_FALSE(m_engine.resolve(&unknown, true));
	m_cache.wait_for("notify", 2);

	const auto notified = m_cache.calls_of("notify");
	ASSERT_EQ(notified.size(), 2u);
	EXPECT_EQ(notified[0].info.m_name, "web");
	EXPECT_NE(notified[0].thread, std::this_thread::get_id());
	EXPECT_EQ(notified[1].info.m_id, c_other_id);
	EXPECT_EQ(notified[1].info.m_lookup_state, trovi_container_info::lookup_state::FAILED);
	// One status call for each container, not one for each resolve.
	EXPECT_EQ(m_cache.calls_of("set_lookup_status").size(), 2u);

	EXPECT_TRUE(m_engine.resolve(&second, true));
	// The cache does hold a record for this container, but its state is FAILED, and resolve does
	// not report that as resolved.
	EXPECT_FALSE(m_engine.resolve(&unknown, true));
	EXPECT_EQ(unknown.m_container_id, c_other_id);
	EXPECT_EQ(count_target(m_api, inspect_target(c_id)), 1u);
	EXPECT_EQ(count_target(m_api, inspect_target(c_other_id)), 1u);
	EXPECT_EQ(count_target(m_api, inspect_target(c_other_id, false)), 1u);
	// One request for the known container, plus two for the unknown one, with and without the
	// version prefix: 1 + 2 = 3.
	EXPECT_EQ(m_api.requests().size(), 3u);
}

// The finished plain lookup must not suppress the size request for the same id, and its result has
// to arrive through replace_container, not as a second new container.
TEST_F(docker_engine_test, size_request_is_a_lookup_of_its_own)
{
	trovi_threadinfo tinfo;
	in_container(tinfo, "/docker/" + c_hex);
	EXPECT_FALSE(m_engine.resolve(&tinfo, true));
	// The plain record must be in before the size is asked for; otherwise the two results could
	// arrive in either order.
	m_cache.wait_for("notify", 1);
	m_engine.update_with_size(c_id);
	m_cache.wait_for("replace", 1);
	const auto replaced = m_cache.calls_of("replace");
	ASSERT_EQ(replaced.size(), 1u);
	EXPECT_EQ(replaced[0].info.m_size_rw_bytes, 42);
	EXPECT_EQ(m_cache.get_container(c_id)->m_size_rw_bytes, 42);
	// Still one announcement: the sized record replaced the first without being notified.
	EXPECT_EQ(m_cache.calls_of("notify").size(), 1u);
	EXPECT_EQ(count_target(m_api, inspect_target(c_id)), 1u);
	EXPECT_EQ(count_target(m_api, inspect_target(c_id) + "?size=true"), 1u);
}

TEST_F(docker_engine_test, size_request_before_any_thread_creates_the_source)
{
	// No resolve has run on this engine, so update_with_size has to set up the async source
	// itself.
	m_engine.update_with_size(c_id);
	m_cache.wait_for("replace", 1);
	EXPECT_EQ(m_cache.calls_of("replace")[0].info.m_size_rw_bytes, 42);
}

// After cleanup the engine must remain usable: the next resolve builds a new source, and the
// lookup goes through that one.
TEST_F(docker_engine_test, cleanup_leaves_a_fresh_source_for_the_next_lookup)
{
	// Recording starts before the first resolve, so that the creation of the first source is
	// counted.
	trovi_log_recorder log;
	m_cache.m_async = false;
	m_api.set(inspect_target(c_other_id), fake_docker_api::answer::json(document("db")));
	trovi_threadinfo web, db;
	in_container(web, "/docker/" + c_hex);
	in_container(db, "/docker/" + c_other_hex);
	m_engine.resolve(&web, true);
	m_engine.cleanup();
	m_engine.resolve(&db, true);
	EXPECT_EQ(log.count("docker_async: Creating docker async source"), 2u);
	// One destruction against two creations: the second source is still alive here and goes away
	// in the fixture's destructor.
	EXPECT_EQ(log.count("docker_async: Source destructor"), 1u);
	ASSERT_EQ(m_cache.calls_of("notify").size(), 2u);
	EXPECT_EQ(m_cache.calls_of("notify")[1].info.m_name, "db");
}

// Podman: each case has its own host root holding one service socket and
// the thread's /proc files.
struct podman_case
{
	const char *name;
	std::string socket_rel;
	trovi_threadinfo::cgroups_t cgroups;
	std::string proc_cgroup; // the thread's /proc cgroup file; none when empty
	std::string uid_map;     // the thread's /proc uid_map file; none when empty
	// When false, the thread must keep an empty id, and neither a record nor a request may appear.
	bool claimed;
	// The uid expected in the podman_owner_uid label; 0 stands for a system container, which must
	// not have the label.
	uint64_t owner;
};

TEST(podman_engine, owner_and_socket)
{
	const std::string user_sock = "run/user/1000/podman/podman.sock";
	const std::string system_sock = "run/podman/podman.sock";
	// Here the id stands bare below a podman scope, without a "libpod-" prefix. The user-1000 in
	// the path does not settle the owner: the cases below expect a claim just when the uid map
	// names a host user other than root.
	const std::string rootless =
	    "/user.slice/user-1000.slice/user@1000.service/app.slice/podman-4242.scope/" + c_hex;
	// In the uid map, "0 1000 1" maps root inside the namespace to host uid 1000, hence owner
	// 1000; "0 0 4294967295" maps root to itself, and the thread is not claimed. In the /proc case
	// the thread info has a plain "/", and the usable path is found in the name=systemd line of
	// the cgroup file. The last case has a valid libpod path, but no podman socket exists under
	// the host root.
	const std::vector<podman_case> cases = {
	    {"rootless libpod scope",
	     user_sock,
	     {{"cpu", "/user.slice/user-1000.slice/user@1000.service/user.slice/libpod-" + c_hex +
	                  ".scope"}},
	     "",
	     "",
	     true,
	     1000},
	    {"system service",
	     system_sock,
	     {{"cpu", "/machine.slice/libpod-" + c_hex + ".scope"}},
	     "",
	     "",
	     true,
	     0},
	    {"cgroupfs manager",
	     system_sock,
	     {{"", "/libpod_parent/libpod-" + c_hex}},
	     "",
	     "",
	     true,
	     0},
	    {"cgroupfs manager's monitor",
	     system_sock,
	     {{"", "/libpod_parent/conmon"}},
	     "",
	     "",
	     false,
	     0},
	    {"user service scope",
	     user_sock,
	     {{"name=systemd", rootless}},
	     "",
	     "0 1000 1\n1 100000 65536\n",
	     true,
	     1000},
	    {"user service scope read from /proc",
	     user_sock,
	     {{"cpu", "/"}},
	     "12:cpu:/\n1:name=systemd:" + rootless + "\n",
	     "0 1000 1\n",
	     true,
	     1000},
	    {"user service mapping root to root",
	     user_sock,
	     {{"name=systemd", rootless}},
	     "",
	     "0 0 4294967295\n",
	     false,
	     0},
	    {"user service without a uid map",
	     user_sock,
	     {{"name=systemd", rootless}},
	     "",
	     "",
	     false,
	     0},
	    {"scope without a container id",
	     user_sock,
	     {{"name=systemd", "/user.slice/podman-4242.scope/x"}},
	     "",
	     "0 1000 1\n",
	     false,
	     0},
	    {"no podman socket",
	     "docker.sock",
	     {{"cpu", "/machine.slice/libpod-" + c_hex + ".scope"}},
	     "",
	     "",
	     false,
	     0},
	};
	docker_async_source::set_query_image_info(false);
	for(const podman_case &tc : cases)
	{
		SCOPED_TRACE(tc.name);
		fake_docker_api api(tc.socket_rel);
		api.set(inspect_target(c_id), fake_docker_api::answer::json(document("web")));
		morv_platform_scope platform;
		platform.set_host_root(api.root());
		// The number matches the tid set below. The two files are written just for cases that have
		// text for them, so an empty member tests a missing file, not an empty one.
		std::filesystem::create_directories(api.root() + "/proc/77");
		if(!tc.proc_cgroup.empty())
		{
			std::ofstream(api.root() + "/proc/77/cgroup") << tc.proc_cgroup;
		}
		if(!tc.uid_map.empty())
		{
			std::ofstream(api.root() + "/proc/77/uid_map") << tc.uid_map;
		}
		recording_container_cache cache;
		cache.m_async = false;
		// The socket check sticks after an engine's first resolution, and the cases use different
		// sockets, so each needs its own engine.
		podman engine(cache);
		trovi_threadinfo tinfo;
		tinfo.m_tid = tinfo.m_pid = 77;
		tinfo.m_cgroups = tc.cgroups;
		// False for claimed threads too: the record was not there yet when the thread was looked
		// at.
		EXPECT_FALSE(engine.resolve(&tinfo, true));
		EXPECT_EQ(tinfo.m_container_id, tc.claimed ? c_id : "");
		const auto notified = cache.calls_of("notify");
		ASSERT_EQ(notified.size(), tc.claimed ? 1u : 0u);
		// The inspect document, then podman's own (the fake has none).
		EXPECT_EQ(api.requests().size(), tc.claimed ? 2u : 0u);
		if(tc.claimed)
		{
			const trovi_container_info &info = notified[0].info;
			EXPECT_EQ(info.m_type, CT_PODMAN);
			EXPECT_EQ(info.m_name, "web");
			if(tc.owner != 0)
			{
				// The label is text, so owner 1000 is compared as "1000".
				EXPECT_EQ(info.m_labels.at("podman_owner_uid"),
				          std::to_string(tc.owner));
			}
			else
			{
				EXPECT_EQ(info.m_labels.count("podman_owner_uid"), 0u);
			}
		}
	}
	docker_async_source::set_query_image_info(true);
}

TEST(podman_engine, socket_check_is_made_once)
{
	// Held by pointer so that the service can be taken away in the middle of the test.
	auto api = std::make_unique<fake_docker_api>("run/podman/podman.sock");
	morv_platform_scope platform;
	platform.set_host_root(api->root());
	recording_container_cache cache;
	cache.m_async = false;
	podman engine(cache);
	// An ordinary host thread, which podman does not claim; resolving it is still enough to
	// trigger the socket check.
	trovi_threadinfo host;
	host.m_tid = 77;
	host.m_cgroups = {{"cpu", "/system.slice/sshd.service"}};
	EXPECT_FALSE(engine.resolve(&host, true));
	EXPECT_TRUE(podman::can_api_sock_exist());
	api.reset();
	// The static function looks at the file system again and sees the socket gone, while the
	// engine keeps its earlier answer.
	EXPECT_FALSE(podman::can_api_sock_exist());
	trovi_threadinfo tinfo;
	tinfo.m_tid = 77;
	tinfo.m_cgroups = {{"cpu", "/machine.slice/libpod-" + c_hex + ".scope"}};
	// Decided at the first resolution: the vanished service still gets its
	// threads claimed, and its lookup fails.
	EXPECT_FALSE(engine.resolve(&tinfo, true));
	EXPECT_EQ(tinfo.m_container_id, c_id);
	ASSERT_EQ(cache.calls_of("notify").size(), 1u);
	EXPECT_EQ(cache.calls_of("notify")[0].info.m_lookup_state,
	          trovi_container_info::lookup_state::FAILED);
}

// The manager asks podman before Docker: a thread that both could claim is
// podman's while podman's engine is enabled.
TEST(docker_engines_in_the_manager, podman_is_asked_before_docker)
{
	struct order_case
	{
		// Bit n enables the engine of container type n, so ~0 enables all of them.
		uint64_t mask;
		trovi_container_type type;
	};
	const std::vector<order_case> cases = {
	    {~0ULL, CT_PODMAN},
	    {1ULL << CT_DOCKER, CT_DOCKER},
	};
	docker_async_source::set_query_image_info(false);
	const std::string saved_sock = docker_linux::m_docker_sock;
	for(const order_case &tc : cases)
	{
		SCOPED_TRACE(tc.type);
		// One socket serves as podman's and, through set_docker_socket_path below, as Docker's.
		// Both engines can therefore reach a service, and the outcome rests on order and mask
		// alone.
		fake_docker_api api("run/podman/podman.sock");
		api.set(inspect_target(c_id), fake_docker_api::answer::json(document("web")));
		morv_platform_scope platform;
		platform.set_host_root(api.root());
		trovi inspector;
		trovi_container_manager &manager = inspector.m_container_manager;
		manager.set_docker_socket_path(api.socket_rel());
		manager.set_container_engine_mask(tc.mask);
		manager.set_query_docker_image_info(false);
		trovi_threadinfo tinfo(&inspector);
		tinfo.m_tid = 77;
		// The cpu path fits podman's layout and the memory path Docker's, with the same id in
		// both, so either engine could claim the thread.
		tinfo.m_cgroups = {{"cpu", "/machine.slice/libpod-" + c_hex + ".scope"},
		                   {"memory", "/docker/" + c_hex}};
		// Before initialisation the lookup is done at once, so a later engine
		// may already find the record.
		manager.resolve_container(&tinfo, true);
		EXPECT_EQ(tinfo.m_container_id, c_id);
		ASSERT_NE(manager.get_container(c_id), nullptr);
		EXPECT_EQ(manager.get_container(c_id)->m_type, tc.type);
		EXPECT_EQ(manager.get_container(c_id)->m_name, "web");
		EXPECT_TRUE(manager.resolve_container(&tinfo, true));
		// One lookup: a podman one also reads podman's own document.
		EXPECT_EQ(api.requests().size(), tc.type == CT_PODMAN ? 2u : 1u);
	}
	docker_linux::m_docker_sock = saved_sock;
	docker_async_source::set_query_image_info(true);
}
} // namespace
