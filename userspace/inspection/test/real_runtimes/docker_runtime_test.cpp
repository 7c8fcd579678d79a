// The Docker engine and the Docker event stream against Debian's dockerd,
// started by this program, with containers of the busybox image: a second
// tag, creation by digest from the loopback registry, a repository never
// pushed, kubectl's last-applied manifest and the environment with planted
// secrets, limits and a health check.
#include "docker_daemon.h"
#include "docker_events/docker.h"
#include "docker_events/memdump_logger.h"
#include "loopback_registry.h"
#include "real_runtime_threads.h"
#include "trovi_log_recorder.h"

#include "containers/docker_async_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace tvx_test::runtimes;

namespace
{
const std::string c_manifest_secret = "manifest-literal-secret-7f3a";
const std::string c_docker_env_secret = "env-planted-secret-91c2";
// What kubectl apply leaves on a pod's containers: the whole manifest.
const std::string c_last_applied =
    R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"web"},"spec":{"containers":[)"
    R"({"name":"web","env":[{"name":"DB_PASSWORD","value":")" +
    c_manifest_secret + R"("}]}]}})";

// A label value over the largest answer a lookup reads.
const std::string c_huge_value(5 * 1024 * 1024, 'h');

struct docker_containers
{
	std::string error;
	std::string registry_digest; // of <registry>/ctbusy:1.0
};

std::string docker_repository()
{
	return loopback_registry::shared().address() + "/ctbusy";
}

// Made once: the suite's containers share the daemon and its images.
const docker_containers &docker_suite()
{
	static const docker_containers made = []
	{
		docker_containers c;
		docker_daemon &d = docker_daemon::shared();
		if(!d.ready())
		{
			c.error = d.error();
			return c;
		}
		if(!loopback_registry::shared().ready())
		{
			c.error = loopback_registry::shared().error();
			return c;
		}
		const std::string pushed = docker_repository() + ":1.0";
		for(const std::vector<std::string> &step : std::vector<std::vector<std::string>>{
		        {"tag", "ctbusy:1.0", "ctbusy:2.0"},
		        {"tag", "ctbusy:1.0", pushed},
		        {"push", pushed},
		        {"tag", "ctbusy:1.0", "tvx/never-pushed:1.0"}})
		{
			const command_result r = d.cli(step);
			if(r.status != 0)
			{
				c.error = "docker " + step[0] + " failed: " + r.err;
				return c;
			}
		}
		c.registry_digest = loopback_registry::shared().digest_of("ctbusy", "1.0");
		const std::vector<std::vector<std::string>> runs = {
		    {"run",
		     "-d",
		     "--name",
		     "dk-web",
		     "--label",
		     "app=web",
		     "--label",
		     "kubectl.kubernetes.io/last-applied-configuration=" + c_last_applied,
		     "-e",
		     "DB_PASSWORD=" + c_docker_env_secret,
		     "-e",
		     "PLAIN=x]y",
		     "-m",
		     "64m",
		     "--cpuset-cpus",
		     "0-1",
		     "--health-cmd",
		     "true",
		     "--health-interval",
		     "1s",
		     "ctbusy:2.0"},
		    {"run", "-d", "--name", "dk-digest",
		     docker_repository() + "@" + c.registry_digest},
		    {"run", "-d", "--name", "dk-pushed", pushed},
		    {"run", "-d", "--name", "dk-local", "tvx/never-pushed:1.0"},
		    {"run", "-d", "--name", "dk-privileged", "--privileged", "--runtime",
		     c_privileged_runtime, "ctbusy:1.0"},
		};
		for(const auto &run : runs)
		{
			const command_result r = d.cli(run);
			if(r.status != 0)
			{
				c.error = "docker run " + run[3] + " failed: " + r.err;
				return c;
			}
		}
		// Its inspect answer is larger than the answers a lookup reads whole.
		const std::string document = runtime_sandbox::get().dir() + "/dk-huge.json";
		tvx_test::write_file(document, R"({"Image":"ctbusy:1.0","Env":["PLAIN=1"],)"
		                               R"("Labels":{"app":"huge","huge":")" +
		                                   c_huge_value + R"("}})");
		const command_result created = d.create_over_api("dk-huge", document);
		const command_result started = d.cli({"start", "dk-huge"});
		if(created.status != 0 || started.status != 0)
		{
			c.error = "dk-huge was not started: " + created.err + started.err;
		}
		return c;
	}();
	return made;
}

class docker_runtime : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if(!docker_suite().error.empty())
		{
			GTEST_SKIP() << docker_suite().error;
		}
	}
	static std::shared_ptr<const trovi_container_info> lookup(const std::string &name)
	{
		engines_on_real_host host(engine_mask(CT_DOCKER));
		trovi_threadinfo tinfo(&host.inspector());
		return host.resolve(docker_daemon::shared().container_pid(name), tinfo);
	}
};

TEST_F(docker_runtime, record_holds_what_the_daemon_enforces)
{
	const auto info = lookup("dk-web");
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->m_type, CT_DOCKER);
	EXPECT_EQ(info->m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
	EXPECT_EQ(info->m_full_id, docker_daemon::shared().container_id("dk-web"));
	EXPECT_EQ(info->m_name, "dk-web");
	EXPECT_EQ(info->m_memory_limit, 64 << 20);
	EXPECT_EQ(info->m_cpuset_cpu_count, 2);
	EXPECT_EQ(info->m_labels.at("app"), "web");
	EXPECT_FALSE(info->m_health_probes.empty());
}

// Only the oversized value is left out, with a warning naming the container.
TEST_F(docker_runtime, oversized_label_leaves_the_other_fields)
{
	trovi_log_recorder log;
	const auto info = lookup("dk-huge");
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->m_lookup_state, trovi_container_info::lookup_state::SUCCESSFUL);
	EXPECT_EQ(info->m_name, "dk-huge");
	EXPECT_EQ(info->m_imagerepo, "ctbusy");
	EXPECT_EQ(info->m_imagetag, "1.0");
	EXPECT_EQ(info->m_labels.count("app"), 1u);
	EXPECT_EQ(info->m_labels.count("huge"), 0u);
	EXPECT_NE(std::find(info->m_env.begin(), info->m_env.end(), "PLAIN=1"), info->m_env.end());
	const std::string warning = first_line_with(log, "left out of the container's metadata");
	EXPECT_NE(warning.find(info->m_id), std::string::npos) << warning;
}

TEST_F(docker_runtime, privileged_container_is_flagged)
{
	const struct
	{
		std::string container;
		bool privileged;
	} cases[] = {{"dk-privileged", true}, {"dk-local", false}};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.container);
		const auto info = lookup(c.container);
		ASSERT_NE(info, nullptr);
		EXPECT_EQ(info->m_privileged, c.privileged);
	}
}

// Tag and digest come from the reference the container was created from.
TEST_F(docker_runtime, image_tag_and_digest_of_the_containers_own_reference)
{
	const std::string digest = docker_suite().registry_digest;
	ASSERT_FALSE(digest.empty());
	const struct
	{
		std::string container, repository, tag, digest;
	} cases[] = {
	    {"dk-web", "ctbusy", "2.0", ""},
	    {"dk-digest", docker_repository(), "", digest},
	    {"dk-pushed", docker_repository(), "1.0", digest},
	    {"dk-local", "tvx/never-pushed", "1.0", ""},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.container);
		const auto info = lookup(c.container);
		ASSERT_NE(info, nullptr);
		EXPECT_EQ(info->m_imagerepo, c.repository);
		EXPECT_EQ(info->m_imagetag, c.tag);
		EXPECT_EQ(info->m_imagedigest, c.digest);
	}
}

TEST_F(docker_runtime, inspect_document_at_debug_keeps_the_secrets_out_of_the_log)
{
	trovi_log_recorder log;
	const auto info = lookup("dk-web");
	ASSERT_NE(info, nullptr);
	EXPECT_EQ(info->m_name, "dk-web");
	EXPECT_EQ(log.count(c_manifest_secret), 0u) << first_line_with(log, c_manifest_secret);
	EXPECT_EQ(log.count(c_docker_env_secret), 0u) << first_line_with(log, c_docker_env_secret);
}

// Between the engine and the daemon: the first `stalled` connections are
// read and never answered (the daemon too busy to answer in time), every
// later one is closed at once (refused) when `refuse_after`, else relayed to
// the daemon's socket. Stops when it goes, joining its thread.
class daemon_in_between
{
public:
	daemon_in_between(const std::string &path, const std::string &daemon, int stalled,
	                  bool refuse_after)
	    : m_path(path), m_daemon(daemon), m_stalled(stalled), m_refuse_after(refuse_after)
	{
		unlink(path.c_str());
		m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_un addr = address_of(path);
		if(m_listener < 0 ||
		   bind(m_listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
		   listen(m_listener, 16) != 0 || pipe2(m_stop, O_CLOEXEC) != 0)
		{
			return;
		}
		m_thread = std::thread([this] { serve(); });
	}
	~daemon_in_between()
	{
		if(m_thread.joinable())
		{
			const char byte = 0;
			(void)!write(m_stop[1], &byte, 1);
			m_thread.join();
		}
		for(int fd : {m_listener, m_stop[0], m_stop[1]})
		{
			if(fd >= 0)
			{
				close(fd);
			}
		}
		unlink(m_path.c_str());
	}
	bool ready() const { return m_thread.joinable(); }
	int connections() const { return m_connections; }

private:
	static sockaddr_un address_of(const std::string &path)
	{
		sockaddr_un addr{};
		addr.sun_family = AF_UNIX;
		strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
		return addr;
	}
	// Pairs of relayed descriptors; stalled ones are held open until their
	// client gives up.
	void serve()
	{
		std::vector<int> held;
		std::vector<std::pair<int, int>> pairs;
		while(true)
		{
			std::vector<pollfd> fds = {{m_stop[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
			for(const auto &p : pairs)
			{
				fds.push_back({p.first, POLLIN, 0});
				fds.push_back({p.second, POLLIN, 0});
			}
			for(int fd : held)
			{
				fds.push_back({fd, POLLIN, 0});
			}
			if(poll(fds.data(), fds.size(), 1000) < 0 || (fds[0].revents & POLLIN) != 0)
			{
				break;
			}
			const size_t n_pairs = pairs.size();
			for(size_t i = 0; i < n_pairs; ++i)
			{
				const pollfd &a = fds[2 + 2 * i];
				const pollfd &b = fds[3 + 2 * i];
				if((a.revents != 0 && !pass(a.fd, pairs[i].second)) ||
				   (b.revents != 0 && !pass(b.fd, pairs[i].first)))
				{
					close(pairs[i].first);
					close(pairs[i].second);
					pairs[i] = {-1, -1};
				}
			}
			for(size_t i = 0; i < held.size(); ++i)
			{
				char sink[4096];
				if(fds[2 + 2 * n_pairs + i].revents != 0 &&
				   read(held[i], sink, sizeof(sink)) <= 0)
				{
					close(held[i]);
					held[i] = -1;
				}
			}
			pairs.erase(std::remove(pairs.begin(), pairs.end(), std::make_pair(-1, -1)),
			            pairs.end());
			held.erase(std::remove(held.begin(), held.end(), -1), held.end());
			if((fds[1].revents & POLLIN) != 0)
			{
				accept_one(held, pairs);
			}
		}
		for(int fd : held)
		{
			close(fd);
		}
		for(const auto &p : pairs)
		{
			close(p.first);
			close(p.second);
		}
	}
	void accept_one(std::vector<int> &held, std::vector<std::pair<int, int>> &pairs)
	{
		const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
		if(client < 0)
		{
			return;
		}
		if(m_connections++ < m_stalled)
		{
			held.push_back(client);
			return;
		}
		const int upstream =
		    m_refuse_after ? -1 : socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_un addr = address_of(m_daemon);
		if(upstream < 0 ||
		   connect(upstream, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
		{
			if(upstream >= 0)
			{
				close(upstream);
			}
			close(client);
			return;
		}
		pairs.emplace_back(client, upstream);
	}
	static bool pass(int from, int to)
	{
		char buf[65536];
		const ssize_t n = read(from, buf, sizeof(buf));
		return n > 0 && write(to, buf, static_cast<size_t>(n)) == n;
	}

	std::string m_path, m_daemon;
	int m_stalled;
	bool m_refuse_after;
	int m_listener = -1;
	int m_stop[2] = {-1, -1};
	std::atomic<int> m_connections{0};
	std::thread m_thread;
};

// The lookup of a running container through an engine whose daemon socket is
// a daemon_in_between: the records queued for the inspector until one that
// is not STARTED, or the time is up.
std::vector<Json::Value> lookup_through(daemon_in_between &between, const std::string &name,
                                        const std::string &socket)
{
	engines_on_real_host host(engine_mask(CT_DOCKER), true);
	host.manager().set_docker_socket_path(socket);
	trovi_threadinfo tinfo(&host.inspector());
	set_thread_of(tinfo, docker_daemon::shared().container_pid(name));
	host.manager().resolve_container(&tinfo, true);
	std::vector<Json::Value> records;
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while(records.empty() && std::chrono::steady_clock::now() < end)
	{
		records = host.queued_records();
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	host.manager().set_docker_socket_path("/var/run/docker.sock");
	(void)between;
	return records;
}

// A daemon that leaves a lookup unanswered past the client's bound, or
// refuses it, is asked again after a growing pause; a few failed tries end
// in one warning naming the container, with the record left without
// metadata.
TEST_F(docker_runtime, a_lookup_the_daemon_did_not_answer_is_tried_again)
{
	// The socket in the sandbox's short folder, linked where the engine looks.
	const std::string socket = "/run/tvx-in-between.sock";
	const std::string path = runtime_sandbox::get().dir() + "/in-between.sock";
	runtime_sandbox::get().link_into_host(socket.substr(1), path);
	const std::string id = docker_daemon::shared().container_id("dk-web").substr(0, 12);
	const int tries =
	    static_cast<int>(libtrovi::container_engine::docker_async_source::c_max_retries) + 1;
	const struct
	{
		const char *name;
		int stalled;
		bool refused;
		trovi_container_info::lookup_state state;
		std::string record_name;
		int connections; // at least, for an answer; exactly, for one given up
		size_t warnings; // the one naming the container, when given up
	} cases[] = {
	    {"stalled once", 1, false, trovi_container_info::lookup_state::SUCCESSFUL, "dk-web", 2,
	     0},
	    {"refused every time", 0, true, trovi_container_info::lookup_state::FAILED, "", tries,
	     1},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		daemon_in_between between(path, docker_daemon::shared().socket_path(), c.stalled,
		                          c.refused);
		ASSERT_TRUE(between.ready());
		trovi_log_recorder log;
		const auto records = lookup_through(between, "dk-web", socket);
		ASSERT_EQ(records.size(), 1u);
		EXPECT_EQ(records[0]["lookup_state"].asInt(), static_cast<int>(c.state));
		EXPECT_EQ(records[0]["name"].asString(), c.record_name);
		if(c.refused)
		{
			EXPECT_EQ(between.connections(), c.connections);
		}
		else
		{
			EXPECT_GE(between.connections(), c.connections);
		}
		std::string warnings;
		for(const auto &line : log.lines())
		{
			warnings +=
			    line.second <= trovi_logger::SEV_WARNING ? line.first + "\n" : "";
		}
		EXPECT_EQ(static_cast<size_t>(std::count(warnings.begin(), warnings.end(), '\n')),
		          c.warnings)
		    << warnings;
		const std::string given_up = first_line_with(log, "giving up");
		EXPECT_EQ(given_up.find(id) != std::string::npos, c.warnings == 1) << given_up;
	}
}

struct recording_dumps : memdump_logger::callback
{
	std::mutex mutex;
	std::vector<std::string> descriptions;
	void log(const std::string &, const trovi_user_event &event) override
	{
		std::lock_guard<std::mutex> lock(mutex);
		descriptions.push_back(event.description());
	}
	// The events of this kind ("Event: die"), of the container named so when named.
	size_t count(const std::string &kind, const std::string &name = "")
	{
		std::lock_guard<std::mutex> lock(mutex);
		return std::count_if(descriptions.begin(), descriptions.end(),
		                     [&](const std::string &d) {
			                     return d.substr(0, d.find(';')) == kind &&
			                            names(d, name);
		                     });
	}
	static bool names(const std::string &description, const std::string &name)
	{
		const std::string part = "; name: " + name;
		const size_t at = description.find(part);
		return name.empty() ||
		       (at != std::string::npos && (at + part.size() == description.size() ||
		                                    description[at + part.size()] == ';'));
	}
};

// The dump receiver of a test, for as long as it runs.
struct dumps_registration
{
	std::shared_ptr<recording_dumps> dumps = std::make_shared<recording_dumps>();
	dumps_registration() { memdump_logger::register_callback(dumps); }
	~dumps_registration() { memdump_logger::register_callback(nullptr); }
};

std::shared_ptr<user_event_filter_t> every_event()
{
	auto filter = std::make_shared<user_event_filter_t>();
	filter->add(
	    user_event_meta_t(user_event_meta_t::PERMIT_ALL, {user_event_meta_t::PERMIT_ALL}));
	return filter;
}

// Exec and health-check runs send events whose status has no severity; they
// carry every label of the container, the manifest among them.
TEST_F(docker_runtime, events_without_a_severity_at_debug_keep_the_manifest_out_of_the_log)
{
	morv_platform_scope platform;
	platform.set_host_root(runtime_sandbox::get().host_root());
	auto dumps = std::make_shared<recording_dumps>();
	memdump_logger::register_callback(dumps);
	trovi_log_recorder log;
	{
		docker client(nullptr, "", "/v1.24/events", "1.0", 1000, false, false,
		              every_event());
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		bool started = false;
		while(std::chrono::steady_clock::now() < deadline &&
		      (dumps->count("Event: exec_die") == 0 ||
		       dumps->count("Event: health_status") == 0))
		{
			client.collect_data();
			// A health status is sent when it changes: from a container
			// started once the stream is open.
			if(!started && docker::ever_connected())
			{
				started =
				    docker_daemon::shared()
				        .cli({"run", "-d", "--name", "dk-health", "--label",
				              "kubectl.kubernetes.io/last-applied-configuration=" +
				                  c_last_applied,
				              "--health-cmd", "true", "--health-interval", "1s",
				              "ctbusy:1.0"})
				        .status == 0;
				docker_daemon::shared().cli({"exec", "dk-web", "true"});
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}
	}
	memdump_logger::register_callback(nullptr);
	EXPECT_GE(dumps->count("Event: exec_die"), 1u);
	EXPECT_GE(dumps->count("Event: health_status"), 1u);
	EXPECT_GE(log.count("exec_die"), 1u);
	EXPECT_EQ(log.count(c_manifest_secret), 0u) << first_line_with(log, c_manifest_secret);
	EXPECT_EQ(log.count(c_docker_env_secret), 0u) << first_line_with(log, c_docker_env_secret);
}

// Each event of a container carries all its labels: with a few hundred KiB of
// them and a health check every second, another container's event sent behind
// a backlog of theirs is still passed on within a step or two, as the analyzer
// takes one step per second.
TEST_F(docker_runtime, events_keep_up_with_a_container_of_large_labels)
{
	docker_daemon &d = docker_daemon::shared();
	morv_platform_scope platform;
	platform.set_host_root(runtime_sandbox::get().host_root());
	dumps_registration registration;
	recording_dumps *dumps = registration.dumps.get();
	const std::string document = runtime_sandbox::get().dir() + "/dk-labels.json";
	std::string labels;
	for(int i = 0; i < 3; i++)
	{
		labels += R"(,"manifest-)" + std::to_string(i) + R"(":")" +
		          std::string(100 * 1024, static_cast<char>('a' + i)) + R"(")";
	}
	tvx_test::write_file(document, R"({"Image":"ctbusy:1.0","Labels":{"app":"labels")" +
	                                   labels +
	                                   R"(},"Healthcheck":{"Test":["CMD","true"],)"
	                                   R"("Interval":1000000000}})");
	int steps = 0;
	{
		docker client(nullptr, "", "/v1.24/events", "1.0", 1000, false, false,
		              every_event());
		client.collect_data();
		ASSERT_EQ(d.create_over_api("dk-labels", document).status, 0);
		ASSERT_EQ(d.cli({"start", "dk-labels"}).status, 0);
		// No step meanwhile: the engine holds the events for the stream.
		for(int i = 0; i < 4; i++)
		{
			ASSERT_EQ(d.cli({"exec", "dk-labels", "true"}).status, 0);
		}
		ASSERT_EQ(d.cli({"create", "--name", "dk-marker", "ctbusy:1.0"}).status, 0);
		while(steps < 40 && dumps->count("Event: create", "dk-marker") == 0)
		{
			client.reset_event_count();
			client.collect_data();
			steps++;
			// Time for the engine to send what it holds, as the analyzer's
			// steps have: a step reads what has arrived, so under load a
			// shorter pause counts the engine's delay, not the reads.
			std::this_thread::sleep_for(std::chrono::milliseconds(250));
		}
	}
	d.cli({"rm", "-f", "dk-labels", "dk-marker"});
	EXPECT_EQ(dumps->count("Event: create", "dk-marker"), 1u);
	EXPECT_GE(dumps->count("Event: exec_die", "dk-labels"), 4u);
	// A read of 512 KiB per step needed 16 steps here (more with these
	// pauses, as the health check adds an event a second). Draining the
	// socket takes 3 on a quiet machine; a loaded engine sends its backlog
	// more slowly, and took up to 9.
	EXPECT_LE(steps, 12);
}
// A rename and a removal on the engine reach the record that a lookup made
// before them.
TEST_F(docker_runtime, record_follows_a_rename_and_a_removal)
{
	docker_daemon &d = docker_daemon::shared();
	ASSERT_EQ(d.cli({"run", "-d", "--name", "dk-rename", "ctbusy:1.0"}).status, 0);
	engines_on_real_host host(engine_mask(CT_DOCKER));
	trovi_threadinfo tinfo(&host.inspector());
	const auto info = host.resolve(d.container_pid("dk-rename"), tinfo);
	ASSERT_NE(info, nullptr);
	ASSERT_EQ(info->m_name, "dk-rename");
	const std::string id = info->m_id;
	trovi_container_manager &manager = host.manager();
	docker client(nullptr, "", "/v1.24/events", "1.0", 1000, false, false, every_event());
	client.follow_containers(&manager);
	client.collect_data();
	const auto step_until = [&](const std::function<bool()> &done)
	{
		for(int step = 0; step < 100 && !done(); step++)
		{
			client.collect_data();
			client.reset_event_count();
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
		return done();
	};
	ASSERT_EQ(d.cli({"rename", "dk-rename", "dk-renamed"}).status, 0);
	EXPECT_TRUE(step_until(
	    [&]
	    {
		    const auto record = manager.get_container(id);
		    return record != nullptr && record->m_name == "dk-renamed";
	    }));
	ASSERT_EQ(d.cli({"rm", "-f", "dk-renamed"}).status, 0);
	EXPECT_TRUE(step_until([&] { return manager.get_container(id) == nullptr; }));
}
// Without a Docker event filter the analyzer's client runs for the records
// alone: it asks the engine only for renames and destroys, and passes no
// user event on.
TEST_F(docker_runtime, record_follows_a_rename_and_a_removal_without_an_event_filter)
{
	docker_daemon &d = docker_daemon::shared();
	ASSERT_EQ(d.cli({"run", "-d", "--name", "dk-follow", "ctbusy:1.0"}).status, 0);
	engines_on_real_host host(engine_mask(CT_DOCKER));
	trovi_threadinfo tinfo(&host.inspector());
	const auto info = host.resolve(d.container_pid("dk-follow"), tinfo);
	ASSERT_NE(info, nullptr);
	ASSERT_EQ(info->m_name, "dk-follow");
	const std::string id = info->m_id;
	trovi_container_manager &manager = host.manager();
	dumps_registration passed_on;
	docker client(nullptr, "", docker::container_changes_request("/v1.24/events"), "1.0", 1000,
	              false, false, nullptr);
	client.follow_containers(&manager);
	client.collect_data();
	const auto step_until = [&](const std::function<bool()> &done)
	{
		for(int step = 0; step < 100 && !done(); step++)
		{
			client.collect_data();
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
		return done();
	};
	ASSERT_EQ(d.cli({"rename", "dk-follow", "dk-followed"}).status, 0);
	EXPECT_TRUE(step_until(
	    [&]
	    {
		    const auto record = manager.get_container(id);
		    return record != nullptr && record->m_name == "dk-followed";
	    }));
	ASSERT_EQ(d.cli({"rm", "-f", "dk-followed"}).status, 0);
	EXPECT_TRUE(step_until([&] { return manager.get_container(id) == nullptr; }));
	// Every event passed on, allowed or not, reaches the memory dumps.
	EXPECT_TRUE(passed_on.dumps->descriptions.empty());
}
} // namespace
