/*
 * Drives the CRI container engine against a fake runtime served over a local gRPC socket and
 * checks what reaches the container cache. A test fills the fake's tables, builds an engine, and
 * calls resolve on a thread whose cgroup path holds the container id; the engine queries the fake
 * and hands a record to recording_cache, either within resolve or later from a worker thread. The
 * engine's settings are static and shared by the whole process, so they must be set before the
 * engine is built and put back afterwards. The last test goes through the container manager to see
 * how Docker and CRI share the work.
 */
#include "containers/cri_settings.h"
#include "containers/docker_async_source.h"
#include "containers/engines/cri.h"
#include "containers/engines/cri_async_source.h"
#include "containers/engines/docker_linux.h"
#include "containers/trovi_container_manager.h"
#include "fake_container_cache.h"
#include "fake_cri_runtime.h"
#include "fake_docker_api.h"
#include "inspector/trovi.h"
#include "morv_platform_scope.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_log_recorder.h"
#include "unix_grpc_server.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

using namespace runtime::v1alpha2;
namespace engines = libtrovi::container_engine;
namespace cri_settings = libtrovi::cri;
using tvx_test::fake_docker_api;

namespace
{
// 64 characters whose first 12 are all "a": the short id is the prefix that threads, records and
// the fake's status table use, the full one appears in cgroup paths.
const std::string c_full_id = std::string(16, 'a') + std::string(48, 'b');
const std::string c_id = c_full_id.substr(0, 12);

// Keeps whole records, from any thread.
class recording_cache : public fake_container_cache
{
public:
	// May run on the engine's worker while the test thread reads, so the base class's bookkeeping
	// is updated under the same lock. The record and its thread id are pushed together, which
	// keeps equal indexes in the two lists about the same delivery.
	void notify_new_container(const trovi_container_info &info,
	                          trovi_threadinfo *tinfo) override
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		fake_container_cache::notify_new_container(info, tinfo);
		m_records.push_back(info);
		m_threads.push_back(std::this_thread::get_id());
		m_wake.notify_all();
	}
	bool async_allowed() const override { return m_async; }
	// Waits until at least n records have arrived, for ten seconds at most. It returns what is
	// there even when time runs out, so callers must check the size before indexing. The wait
	// releases the mutex while sleeping; otherwise notify_new_container could not get in.
	std::vector<trovi_container_info> wait_records(size_t n)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		m_wake.wait_for(lock, std::chrono::seconds(10),
		                [&] { return m_records.size() >= n; });
		return m_records;
	}
	std::vector<trovi_container_info> records()
	{
		// The list is copied out under the lock, so the caller's copy stays valid while a worker
		// goes on adding.
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_records;
	}
	// The thread each record was delivered on.
	std::vector<std::thread::id> threads()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_threads;
	}

	// Not guarded by the mutex, so tests set it before they build the engine that may read it from
	// elsewhere.
	bool m_async = false;

private:
	std::mutex m_mutex;
	std::condition_variable m_wake;
	std::vector<trovi_container_info> m_records;
	std::vector<std::thread::id> m_threads;
};

class cri_engine : public ::testing::Test
{
protected:
	cri_engine()
	{
		// With the server's directory as host root, the configured "/cri.sock" leads to the fake's
		// socket instead of one of the machine's own.
		m_platform.set_host_root(m_server.root());
		engines::cri::set_cri_socket_path("/cri.sock");
		// The fake answers at once; a loaded machine's sanitized calls may still
		// take past the default second.
		cri_settings::s_cri_timeout = 10000;
		// Two controllers with the same path, whose last component is the bare full id without a
		// runtime's name in it.
		m_tinfo.m_cgroups = {{"cpu", "/kubepods/pod1/" + c_full_id},
		                     {"memory", "/kubepods/pod1/" + c_full_id}};
	}
	// Puts the static settings back, since a following test in the same process would otherwise
	// inherit this one's socket, time-out or synchronous mode.
	~cri_engine() override
	{
		cri_settings::s_cri_unix_socket_paths.clear();
		cri_settings::s_cri_unix_socket_path.clear();
		cri_settings::s_cri_timeout = 1000;
		cri_settings::s_cri_extra_queries = true;
		cri_settings::s_cri_runtime_type = CT_CRI;
		engines::cri::set_async(true);
		engines::cri::set_cri_delay(500);
	}
	// Builds a runtime's answer for the test container. Its two labels have values of 100 and 101
	// characters, one on each side of the length limit: the tests expect "short" in the record and
	// "long" dropped.
	static ContainerStatusResponse status(const std::string &info_json)
	{
		ContainerStatusResponse r;
		ContainerStatus *s = r.mutable_status();
		s->set_id(c_full_id);
		s->mutable_metadata()->set_name("web");
		// Nanoseconds; the record is expected to hold whole seconds, 1700000000, with the fraction
		// dropped.
		s->set_created_at(1700000000123456789);
		s->set_image_ref("nginx:1.19");
		s->mutable_image()->set_image("nginx:1.19");
		(*s->mutable_labels())["short"] = std::string(100, 'x');
		(*s->mutable_labels())["long"] = std::string(101, 'x');
		// An empty argument leaves the answer without a description, which differs from passing
		// "{}", an empty one.
		if(!info_json.empty())
		{
			(*r.mutable_info())["info"] = info_json;
		}
		return r;
	}

	// Declared before the server, which holds pointers to it: members are destroyed in reverse
	// order, so the server is gone before the fake it calls.
	fake_cri_runtime m_fake;
	// One object implements both services; each cast selects the base class that is registered.
	unix_grpc_server m_server{{static_cast<RuntimeService::Service *>(&m_fake),
	                           static_cast<ImageService::Service *>(&m_fake)},
	                          "cri.sock"};
	morv_platform_scope m_platform;
	recording_cache m_cache;
	// Has to precede m_tinfo, which is constructed with its address.
	trovi m_inspector;
	trovi_threadinfo m_tinfo{&m_inspector};
};
} // namespace

TEST(cri_engine_settings, timeout_includes_the_delay_set_before_it)
{
	// set_cri_timeout adds the delay in force at the moment of the call: 1000 + 200 = 1200 when
	// the delay was lowered first, 1000 + 500 = 1500 when it is lowered afterwards. A later
	// set_cri_delay does not adjust the sum.
	const struct
	{
		bool delay_first;
		int64_t timeout;
	} cases[] = {{true, 1200}, {false, 1500}};
	for(const auto &c : cases)
	{
		engines::cri::set_cri_delay(500);
		if(c.delay_first)
		{
			engines::cri::set_cri_delay(200);
		}
		engines::cri::set_cri_timeout(1000);
		if(!c.delay_first)
		{
			engines::cri::set_cri_delay(200);
		}
		EXPECT_EQ(c.timeout, cri_settings::s_cri_timeout);
	}
	// Assigned directly, as set_cri_timeout would add the current delay to it. This test has no
	// fixture, so it must restore the values itself.
	cri_settings::s_cri_timeout = 1000;
	engines::cri::set_cri_delay(500);
}

TEST_F(cri_engine, thread_outside_any_layout_is_left_alone)
{
	engines::cri engine(m_cache);
	ASSERT_TRUE(engine.connected());
	// The chosen path is stored as configured, without the host root in front.
	EXPECT_EQ("/cri.sock", cri_settings::s_cri_unix_socket_path);
	// No container id can be taken from this path, so resolve must return false without
	// overwriting the id already on the thread or sending a status request.
	m_tinfo.m_cgroups = {{"cpu", "/user.slice/session-1.scope"}};
	m_tinfo.m_container_id = "keep";
	EXPECT_FALSE(engine.resolve(&m_tinfo, true));
	EXPECT_EQ("keep", m_tinfo.m_container_id);
	EXPECT_EQ(0u, m_fake.count("ContainerStatus"));
}

TEST_F(cri_engine, without_a_runtime_the_thread_gets_its_id_only)
{
	fake_cri_runtime::tables t;
	// The fake refuses the version call and is set up before the engine is built, so the engine
	// finds no usable runtime. The cgroup path alone still yields the short id, yet no record is
	// delivered.
	t.version_code = grpc::StatusCode::UNAVAILABLE;
	m_fake.set(t);
	engines::cri engine(m_cache);
	EXPECT_FALSE(engine.connected());
	EXPECT_FALSE(engine.resolve(&m_tinfo, true));
	EXPECT_EQ(c_id, m_tinfo.m_container_id);
	EXPECT_TRUE(m_cache.records().empty());
}

TEST_F(cri_engine, empty_candidate_list_tries_the_containerd_default)
{
	// The engine writes the default path into the shared list itself. The fake listens on
	// cri.sock, so nothing of this test answers there and the engine stays unconnected.
	cri_settings::s_cri_unix_socket_paths.clear();
	engines::cri engine(m_cache);
	EXPECT_EQ((std::vector<std::string>{"/run/containerd/containerd.sock"}),
	          cri_settings::s_cri_unix_socket_paths);
	EXPECT_FALSE(engine.connected());
}

TEST_F(cri_engine, no_query_hands_over_id_and_type_only)
{
	engines::cri engine(m_cache);
	// With the query flag off, resolve still succeeds and delivers a record at once, but sends no
	// status request; the name therefore stays empty.
	EXPECT_TRUE(engine.resolve(&m_tinfo, false));
	auto records = m_cache.records();
	ASSERT_EQ(1u, records.size());
	EXPECT_EQ(c_id, records[0].m_id);
	EXPECT_EQ(CT_CONTAINERD, records[0].m_type);
	EXPECT_EQ("", records[0].m_name);
	EXPECT_EQ(0u, m_fake.count("ContainerStatus"));
}

TEST_F(cri_engine, synchronous_lookup_fills_the_record)
{
	fake_cri_runtime::tables t;
	// The description's sandboxID leads to the "pod1" entry below, from which the address is
	// taken; the memory limit and the environment come from the description itself.
	t.statuses[c_id] = status(R"({"sandboxID":"pod1","runtimeSpec":{"linux":{"resources":)"
	                          R"({"memory":{"limit":4096}}}},"config":{"envs":[{"key":"K",)"
	                          R"("value":"secret"}]}})");
	PodSandboxStatusResponse sandbox;
	sandbox.mutable_status()->mutable_network()->set_ip("10.1.2.3");
	t.sandboxes["pod1"] = sandbox;
	m_fake.set(t);
	engines::cri::set_async(false);
	engines::cri engine(m_cache);
	// Created after the engine, so that lines logged while it starts are not counted.
	trovi_log_recorder log;
	EXPECT_TRUE(engine.resolve(&m_tinfo, true));
	auto records = m_cache.records();
	ASSERT_EQ(1u, records.size());
	const trovi_container_info &r = records[0];
	EXPECT_EQ(trovi_container_info::lookup_state::SUCCESSFUL, r.m_lookup_state);
	EXPECT_EQ(c_full_id, r.m_full_id);
	EXPECT_EQ("web", r.m_name);
	EXPECT_EQ(1700000000, r.m_created_time);
	EXPECT_EQ(1u, r.m_labels.count("short"));
	EXPECT_EQ(0u, r.m_labels.count("long"));
	EXPECT_EQ(4096, r.m_memory_limit);
	EXPECT_EQ(0x0A010203u, r.m_container_ip);
	EXPECT_EQ((std::vector<std::string>{"K=secret"}), r.m_env);
	// The sandbox gave the address, so the container list is not asked.
	EXPECT_EQ(0u, m_fake.count("ListContainers"));
	EXPECT_EQ(1u, m_fake.count("ImageStatus"));
	EXPECT_EQ(1u, log.count("will parse info json"));
	// The environment value is complete in the record but must not appear in the log.
	EXPECT_EQ(0u, log.count("secret"));
	// The cache was told that a lookup had started under the short id and the runtime's type; the
	// outcome itself travels in the record.
	EXPECT_EQ(trovi_container_info::lookup_state::STARTED,
	          (m_cache.m_lookups[{c_id, CT_CONTAINERD}]));
}

// A container's status is used when there is one, and a sandbox of the same id makes the record a
// pod sandbox. When neither is known, or the description has a number that does not fit, the
// record is FAILED. 1e30 is far beyond a 64-bit integer's maximum of about 9.2e18, and it fails
// the whole lookup, not just the memory limit.
TEST_F(cri_engine, lookup_outcomes)
{
	const struct
	{
		std::string what;
		bool status_known, sandbox_known;
		std::string info;
		trovi_container_info::lookup_state state;
		bool pod_sandbox;
		std::string name;
	} cases[] = {
	    {"container", true, false, "{}", trovi_container_info::lookup_state::SUCCESSFUL, false,
	     "web"},
	    {"pod sandbox", false, true, "", trovi_container_info::lookup_state::SUCCESSFUL, true,
	     ""},
	    {"unknown", false, false, "", trovi_container_info::lookup_state::FAILED, false, ""},
	    {"number out of range", true, false,
	     R"({"runtimeSpec":{"linux":{"resources":{"memory":{"limit":1e30}}}}})",
	     trovi_container_info::lookup_state::FAILED, false, ""},
	};
	engines::cri::set_async(false);
	for(const auto &c : cases)
	{
		fake_cri_runtime::tables t;
		if(c.status_known)
		{
			t.statuses[c_id] = status(c.info);
		}
		if(c.sandbox_known)
		{
			t.sandboxes[c_id] = PodSandboxStatusResponse();
		}
		m_fake.set(t);
		// A new cache for each case, because a container already known to the cache is not looked
		// up again.
		recording_cache cache;
		engines::cri engine(cache);
		// True even for failed lookups: resolve reports that the thread belongs to a container,
		// not that its details were found.
		EXPECT_TRUE(engine.resolve(&m_tinfo, true)) << c.what;
		auto records = cache.records();
		ASSERT_EQ(1u, records.size()) << c.what;
		EXPECT_EQ(c.state, records[0].m_lookup_state) << c.what;
		EXPECT_EQ(c.pod_sandbox, records[0].m_is_pod_sandbox) << c.what;
		EXPECT_EQ(c.name, records[0].m_name) << c.what;
		EXPECT_EQ(c_id, records[0].m_id) << c.what;
		EXPECT_EQ(CT_CONTAINERD, records[0].m_type) << c.what;
		// No half-filled record: in the out-of-range case the status did carry a name, an image
		// and labels, and still none of them is kept.
		if(c.state == trovi_container_info::lookup_state::FAILED)
		{
			EXPECT_EQ("", records[0].m_image) << c.what;
			EXPECT_TRUE(records[0].m_labels.empty()) << c.what;
		}
	}
}

// A node of several images, a container of a registry image created by the
// tag of a repository that is not the image's first: the image's id and that
// repository's digest, from the status of the one image the status names.
TEST_F(cri_engine, image_id_and_digest_of_the_containers_own_repository)
{
	const std::string digest = "sha256:" + std::string(64, 'd');
	Image busybox;
	busybox.set_id("sha256:" + std::string(64, '1'));
	busybox.add_repo_tags("docker.io/library/ctbusy:1.0");
	busybox.add_repo_tags("docker.io/team/ctapp:prod");
	busybox.add_repo_digests("docker.io/library/ctbusy@" + digest);
	busybox.add_repo_digests("docker.io/team/ctapp@" + digest);
	Image other;
	other.set_id("sha256:" + std::string(64, '2'));
	other.add_repo_tags("docker.io/library/redis:7");
	fake_cri_runtime::tables t;
	// The unrelated image comes first, so code that simply took the first entry would report the
	// wrong id.
	t.images = {other, busybox};
	ContainerStatusResponse r = status("");
	// The reference names the ctbusy repository while the image field names ctapp:prod; repository
	// and tag are expected from the latter.
	r.mutable_status()->set_image_ref("docker.io/library/ctbusy@" + digest);
	r.mutable_status()->mutable_image()->set_image("docker.io/team/ctapp:prod");
	t.statuses[c_id] = r;
	m_fake.set(t);
	engines::cri::set_async(false);
	engines::cri engine(m_cache);
	EXPECT_TRUE(engine.resolve(&m_tinfo, true));
	auto records = m_cache.records();
	ASSERT_EQ(1u, records.size());
	// The record's image id loses its "sha256:" prefix, whereas the digest below keeps it.
	EXPECT_EQ(std::string(64, '1'), records[0].m_imageid);
	EXPECT_EQ("docker.io/team/ctapp", records[0].m_imagerepo);
	EXPECT_EQ("prod", records[0].m_imagetag);
	EXPECT_EQ(digest, records[0].m_imagedigest);
	EXPECT_EQ(1u, m_fake.count("ImageStatus"));
}

// A pod's labels are its sandbox's (PodSandboxStatus); a container's record
// names its sandbox, where the k8s fields look for them.
TEST_F(cri_engine, pod_sandbox_labels_and_the_containers_sandbox)
{
	engines::cri::set_async(false);
	PodSandboxStatusResponse sandbox;
	sandbox.mutable_status()->set_id(c_full_id);
	sandbox.mutable_status()->mutable_metadata()->set_name("web-pod");
	(*sandbox.mutable_status()->mutable_labels())["tier"] = "front";
	(*sandbox.mutable_status()->mutable_labels())["long"] = std::string(101, 'x');
	fake_cri_runtime::tables pod;
	// No container status is stored for this id, so the lookup has to fall through to the sandbox.
	pod.sandboxes[c_id] = sandbox;
	m_fake.set(pod);
	{
		recording_cache cache;
		engines::cri engine(cache);
		EXPECT_TRUE(engine.resolve(&m_tinfo, true));
		auto records = cache.records();
		ASSERT_EQ(1u, records.size());
		EXPECT_TRUE(records[0].m_is_pod_sandbox);
		EXPECT_EQ(c_full_id, records[0].m_full_id);
		EXPECT_EQ("web-pod", records[0].m_name);
		// The 101-character label is dropped here too: sandbox labels obey the same limit as
		// container labels.
		EXPECT_EQ((std::map<std::string, std::string>{{"tier", "front"}}),
		          records[0].m_labels);
	}
	const std::string sandbox_id(64, 'b');
	fake_cri_runtime::tables container;
	// The description names the sandbox by its full 64-character id, and the record must keep it
	// uncut.
	container.statuses[c_id] = status(R"({"sandboxID":")" + sandbox_id + R"("})");
	container.sandboxes[sandbox_id] = PodSandboxStatusResponse();
	m_fake.set(container);
	recording_cache cache;
	engines::cri engine(cache);
	EXPECT_TRUE(engine.resolve(&m_tinfo, true));
	auto records = cache.records();
	ASSERT_EQ(1u, records.size());
	EXPECT_EQ(sandbox_id, records[0].m_pod_sandbox_id);
	EXPECT_EQ(0u, records[0].m_labels.count("io.kubernetes.sandbox.id"))
	    << "the labels are the runtime's";
}

TEST_F(cri_engine, asynchronous_lookup_answers_from_the_worker)
{
	fake_cri_runtime::tables t;
	t.statuses[c_id] = status("{}");
	m_fake.set(t);
	// The cache must permit asynchronous lookups as well; the engine's own setting is not enough.
	m_cache.m_async = true;
	// Shortens the pause before the worker's query, so the test does not sit through the default
	// 500 ms.
	engines::cri::set_cri_delay(50);
	engines::cri engine(m_cache);
	EXPECT_TRUE(engine.resolve(&m_tinfo, true));
	auto records = m_cache.wait_records(1);
	ASSERT_EQ(1u, records.size());
	EXPECT_EQ("web", records[0].m_name);
	EXPECT_EQ(trovi_container_info::lookup_state::SUCCESSFUL, records[0].m_lookup_state);
	// Known now: a second thread of it asks nothing more.
	EXPECT_TRUE(engine.resolve(&m_tinfo, true));
	// The count covers both resolve calls, so the second was answered from the cache.
	EXPECT_EQ(1u, m_fake.count("ContainerStatus"));
	// Called twice on purpose: a repeated cleanup must do no harm.
	engine.cleanup();
	engine.cleanup();
	EXPECT_TRUE(cri_settings::s_cri_extra_queries);
}

TEST_F(cri_engine, the_inspectors_async_setting_reaches_the_engine)
{
	fake_cri_runtime::tables t;
	t.statuses[c_id] = status("{}");
	m_fake.set(t);
	engines::cri::set_cri_delay(50);
	// Ends on false again to show that the setting can be turned back off after an asynchronous
	// round.
	for(const bool async : {false, true, false})
	{
		SCOPED_TRACE(async);
		m_inspector.set_cri_async(async);
		recording_cache cache;
		cache.m_async = true; // the container table allows asynchronous lookups
		engines::cri engine(cache);
		EXPECT_TRUE(engine.resolve(&m_tinfo, true));
		if(!async)
		{
			// Answered before resolve returned, on this thread.
			ASSERT_EQ(1u, cache.records().size());
		}
		ASSERT_EQ(1u, cache.wait_records(1).size());
		EXPECT_EQ("web", cache.records()[0].m_name);
		// Delivery on a thread other than the test's is what distinguishes an asynchronous answer
		// from a synchronous one, since the records are alike.
		EXPECT_EQ(async, cache.threads()[0] != std::this_thread::get_id());
		engine.cleanup();
	}
}

TEST_F(cri_engine, delay_beyond_the_timeout_still_looks_up)
{
	fake_cri_runtime::tables t;
	t.statuses[c_id] = status("{}");
	m_fake.set(t);
	m_cache.m_async = true;
	// Deadlines wide enough for a loaded machine's runtime calls; the delay
	// still passes the time-out, so the request must be kept beyond it.
	cri_settings::s_cri_timeout = 1000;
	// The time-out was assigned directly above for this reason: set_cri_timeout(1000) would have
	// added the 500 ms default delay, and 1500 is no longer shorter than a delay of 1200.
	engines::cri::set_cri_delay(1200);
	engines::cri engine(m_cache);
	EXPECT_TRUE(engine.resolve(&m_tinfo, true));
	auto records = m_cache.wait_records(1);
	ASSERT_EQ(1u, records.size());
	EXPECT_EQ(trovi_container_info::lookup_state::SUCCESSFUL, records[0].m_lookup_state);
}

TEST_F(cri_engine, size_update_replaces_only_a_changed_record)
{
	fake_cri_runtime::tables t;
	// Keyed by the full id, although update_with_size is called with the short one; the stored
	// record's m_full_id links the two.
	t.stats[c_full_id]
	    .mutable_stats()
	    ->mutable_writable_layer()
	    ->mutable_used_bytes()
	    ->set_value(4096);
	m_fake.set(t);
	engines::cri engine(m_cache);
	auto stored = std::make_shared<trovi_container_info>();
	stored->m_id = c_id;
	stored->m_full_id = c_full_id;
	stored->m_size_rw_bytes = 4096;
	m_cache.m_containers[c_id] = stored;
	engine.update_with_size(c_id);
	// Pointers are compared, not contents: an unchanged size must leave the very same object in
	// the cache.
	EXPECT_EQ(stored, m_cache.m_containers[c_id]);

	auto smaller = std::make_shared<trovi_container_info>(*stored);
	smaller->m_size_rw_bytes = 1;
	m_cache.m_containers[c_id] = smaller;
	engine.update_with_size(c_id);
	// A changed size brings in a new object with the fresh value, rather than only an edit of the
	// stored one.
	EXPECT_NE(smaller, m_cache.m_containers[c_id]);
	EXPECT_EQ(4096, m_cache.m_containers[c_id]->m_size_rw_bytes);
	// Both calls asked the runtime, so whether to replace the record is decided after the answer.
	EXPECT_EQ(2u, m_fake.count("ContainerStats"));

	trovi_log_recorder log;
	engine.update_with_size("unknown");
	EXPECT_EQ(1u, log.count("cri (unknown): Failed to locate existing container data"));
}

// The description's text at debug: every environment value masked whatever it
// holds, however long it is.
TEST_F(cri_engine, the_debug_line_masks_every_environment_value)
{
	// The "]" inside the first value would end the list early for code that searches for a closing
	// bracket, exposing the token after it. That case also has the variables in both forms, as
	// key/value objects and as "KEY=value" strings. The second case puts the token behind a very
	// long value.
	const struct
	{
		const char *what;
		std::string info;
	} cases[] = {
	    {"a bracket before the secret",
	     R"({"config":{"envs":[{"key":"PLAIN","value":"x]y"},)"
	     R"({"key":"API_TOKEN","value":"after-bracket-secret"}]},)"
	     R"("runtimeSpec":{"process":{"env":["PLAIN=x]y","API_TOKEN=after-bracket-secret"]}}})"},
	    {"a 120,000-byte value",
	     R"({"config":{"envs":[{"key":"BIG","value":")" + std::string(120000, 'v') +
	         R"("},{"key":"API_TOKEN","value":"after-bracket-secret"}]}})"},
	};
	engines::cri::set_async(false);
	for(const auto &c : cases)
	{
		fake_cri_runtime::tables t;
		t.statuses[c_id] = status(c.info);
		m_fake.set(t);
		recording_cache cache;
		engines::cri engine(cache);
		trovi_log_recorder log;
		EXPECT_TRUE(engine.resolve(&m_tinfo, true)) << c.what;
		// Proves that the line was written at all; without it the zero counts below would also
		// pass with an empty log.
		EXPECT_EQ(1u, log.count("will parse info json")) << c.what;
		EXPECT_EQ(0u, log.count("after-bracket-secret")) << c.what;
		// Eight characters are enough to catch a long value that was cut short instead of masked.
		EXPECT_EQ(0u, log.count("vvvvvvvv")) << c.what;
		ASSERT_EQ(1u, cache.records().size()) << c.what;
		EXPECT_EQ(trovi_container_info::lookup_state::SUCCESSFUL,
		          cache.records()[0].m_lookup_state)
		    << c.what;
	}
}

TEST_F(cri_engine, cpuset_count_from_the_description_or_else_the_cgroup)
{
	const std::string cpuset_path = "/kubepods/pod1/" + c_full_id;
	// The cgroup fallback needs this controller, which the fixture's thread does not have.
	m_tinfo.m_cgroups.push_back({"cpuset", cpuset_path});
	const std::string file = m_server.root() + "/cgroup/cpuset" + cpuset_path + "/cpuset.cpus";
	// The stream does not create directories, and would fail to open without reporting it.
	std::filesystem::create_directories(std::filesystem::path(file).parent_path());
	// Four CPUs: 0, 1 and 2 from the range, plus 5. The temporary stream is closed at the end of
	// the statement, so the text is on disk before an engine reads it.
	std::ofstream(file) << "0-2,5\n";
	const struct
	{
		const char *what;
		std::string cpu;
		int32_t count;
	} cases[] = {
	    {"a list", R"({"cpus":"0-1","shares":2})", 2},
	    {"a count wins over the list", R"({"cpus":"0-1","cpuset_cpu_count":3})", 3},
	    {"neither: the cgroup", R"({"shares":2})", 4},
	    {"an empty list: the cgroup", R"({"cpus":""})", 4},
	};
	engines::cri::set_async(false);
	for(const auto &c : cases)
	{
		fake_cri_runtime::tables t;
		// The case's fragment becomes the "cpu" object of the description; the closing braces
		// appended here complete the document.
		t.statuses[c_id] =
		    status(R"({"runtimeSpec":{"linux":{"resources":{"cpu":)" + c.cpu + "}}}}");
		m_fake.set(t);
		recording_cache cache;
		engines::cri engine(cache);
		EXPECT_TRUE(engine.resolve(&m_tinfo, true)) << c.what;
		ASSERT_EQ(1u, cache.records().size()) << c.what;
		EXPECT_EQ(c.count, cache.records()[0].m_cpuset_cpu_count) << c.what;
	}
}

TEST_F(cri_engine, the_mesos_task_id_of_the_thread_stays_in_the_record)
{
	fake_cri_runtime::tables t;
	t.statuses[c_id] = status("{}");
	m_fake.set(t);
	// The runtime's description is empty, so the thread's environment is the only source of the
	// task id. It must survive the lookup in both modes, including the one where the record is
	// completed on a worker thread.
	m_tinfo.m_env = {"MESOS_TASK_ID=cri.1"};
	engines::cri::set_cri_delay(50);
	for(const bool async : {false, true})
	{
		SCOPED_TRACE(async);
		engines::cri::set_async(async);
		recording_cache cache;
		cache.m_async = true;
		engines::cri engine(cache);
		EXPECT_TRUE(engine.resolve(&m_tinfo, true));
		const auto records = cache.wait_records(1);
		ASSERT_EQ(1u, records.size());
		EXPECT_EQ("web", records[0].m_name);
		EXPECT_EQ("cri.1", records[0].m_mesos_task_id);
		engine.cleanup();
	}
}

// A path that names its runtime is looked up by that runtime alone, also when
// no such runtime answers; a bare id, which Docker and the CRI runtimes both
// use, costs Docker one request when the container is the CRI runtime's.
TEST_F(cri_engine, a_layout_naming_its_runtime_goes_to_that_engine_alone)
{
	const struct
	{
		const char *what;
		trovi_threadinfo::cgroups_t cgroups;
		size_t docker_requests;
		size_t cri_lookups;
		trovi_container_type type;
		bool cri_answers;
	} cases[] = {
	    {"a CRI scope beside a bare id",
	     {{"cpu", "/kubepods/pod1/" + c_full_id},
	      {"name=systemd", "/kubepods.slice/cri-containerd-" + c_full_id + ".scope"}},
	     0,
	     1,
	     CT_CONTAINERD,
	     true},
	    {"Docker's own parent", {{"cpu", "/docker/" + c_full_id}}, 1, 0, CT_DOCKER, true},
	    {"a bare id of a CRI container",
	     {{"cpu", "/kubepods/pod1/" + c_full_id}},
	     1,
	     1,
	     CT_CONTAINERD,
	     true},
	    {"a CRI scope beside a bare id, no CRI runtime answering",
	     {{"cpu", "/kubepods/pod1/" + c_full_id},
	      {"name=systemd", "/kubepods.slice/cri-containerd-" + c_full_id + ".scope"}},
	     0,
	     0,
	     CT_CONTAINERD,
	     false},
	};
	// Image queries would add requests to the fake Docker server and upset the exact counts in the
	// cases.
	engines::docker_async_source::set_query_image_info(false);
	// A static that set_docker_socket_path may change, so it is saved here and put back after the
	// loop.
	const std::string saved_sock = engines::docker_linux::m_docker_sock;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.what);
		fake_docker_api api;
		m_platform.set_host_root(api.root());
		const bool docker_knows = c.type == CT_DOCKER;
		Json::Value document;
		document["Id"] = c_full_id;
		document["Name"] = "/web";
		document["Created"] = "2021-03-04T05:06:07Z";
		// Docker is asked by the short id. Where the container is not Docker's it answers 404,
		// after which the bare-id case must move on to CRI.
		api.set("/v1.24/containers/" + c_id + "/json",
		        docker_knows
		            ? fake_docker_api::answer::json(Json::FastWriter().write(document))
		            : fake_docker_api::answer::json(
		                  R"({"message":"No such container: )" + c_id + "\"}", 404));
		fake_cri_runtime::tables t;
		if(!docker_knows)
		{
			t.statuses[c_id] = status("{}");
		}
		if(!c.cri_answers)
		{
			t.version_code = grpc::StatusCode::UNAVAILABLE;
		}
		m_fake.set(t);
		// The fake lives through all the cases, so each one measures the difference and not the
		// running total.
		const size_t cri_before = m_fake.count("ContainerStatus");
		// A new inspector for each case, so that a container found earlier is not already in its
		// table.
		trovi inspector;
		trovi_container_manager &manager = inspector.m_container_manager;
		// Only these two engines take part; everything is configured before the first
		// resolve_container.
		manager.set_container_engine_mask((1ULL << CT_DOCKER) | (1ULL << CT_CRI));
		manager.set_docker_socket_path(api.socket_rel());
		manager.set_query_docker_image_info(false);
		// The host root is now the Docker fake's directory, so the CRI socket, which lies under
		// another root, is reached by a relative path from there.
		manager.set_cri_socket_path(
		    "/" + std::filesystem::relative(m_server.root(), api.root()).string() +
		    "/cri.sock");
		manager.set_cri_async(false);
		trovi_threadinfo tinfo(&inspector);
		tinfo.m_tid = 77;
		tinfo.m_cgroups = c.cgroups;
		manager.resolve_container(&tinfo, true);
		EXPECT_EQ(c_id, tinfo.m_container_id);
		EXPECT_EQ(c.docker_requests, api.requests().size());
		EXPECT_EQ(c.cri_lookups, m_fake.count("ContainerStatus") - cri_before);
		if(!c.cri_answers)
		{
			// The thread keeps the id its path gave, without a record.
			EXPECT_EQ(nullptr, manager.get_container(c_id));
			continue;
		}
		// Asserted first because the lines below dereference the result.
		ASSERT_NE(nullptr, manager.get_container(c_id));
		EXPECT_EQ(c.type, manager.get_container(c_id)->m_type);
		EXPECT_EQ(trovi_container_info::lookup_state::SUCCESSFUL,
		          manager.get_container(c_id)->m_lookup_state);
	}
	engines::docker_linux::m_docker_sock = saved_sock;
	engines::docker_async_source::set_query_image_info(true);
}
