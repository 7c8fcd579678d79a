// Container runtime lookups against a local fake API, each beside its
// anchor: a bare libcurl GET of the same body on the same socket, and a
// mutex and condition-variable hand-off between two threads.

#include "async/async_key_value_source.h"
#include "containers/docker_async_source.h"
#include "containers/docker_connection.h"
#include "containers/docker_image_info.h"
#include "containers/engines/container_cache_interface.h"

#include "fake_docker_api.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <json/json.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

using namespace libtrovi::container_engine;
using tvx_test::fake_docker_api;

namespace
{
// 64 hex digits, the length of a SHA-256 digest. It has to stay above c_image_doc, which is built
// from it: objects in one source file are initialized in the order they are defined.
const std::string c_hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// An inspect document of the size a real container's has (a few KB).
std::string inspect_body()
{
	std::string env;
	for(int i = 0; i < 40; ++i)
	{
		// The comma goes before every entry but the first, so the array stays valid JSON. The
		// forty entries and their commas come to 1,989 bytes, which is most of the document.
		env += std::string(i == 0 ? "" : ",") + "\"VAR_" + std::to_string(i) + "=" +
		       std::string(40, 'v') + "\"";
	}
	return "{\"Id\":\"" + c_hex + "\",\"Created\":\"2021-03-04T05:06:07.123456789Z\"," +
	       "\"Name\":\"/web\",\"Image\":\"sha256:" + c_hex +
	       "\",\"Config\":{\"Image\":\"nginx:1.19\",\"Env\":[" + env +
	       "],\"Labels\":{\"maintainer\":\"someone\"}},\"HostConfig\":{\"CpuShares\":1024," +
	       "\"Memory\":0},\"NetworkSettings\":{\"IPAddress\":\"172.17.0.2\"}}";
}

const std::string c_image_doc =
    R"({"Id":"sha256:)" + c_hex +
    R"(","RepoDigests":["nginx@sha256:d1"],"RepoTags":["nginx:1.19"],"Config":{"Env":["PATH=/bin"]}})";

// Keeps the length of the body but not its text: spaces stand in for the received bytes. It must
// return size * count, since libcurl takes any other count as a write error and ends the transfer.
size_t discard(char *, size_t size, size_t count, void *user)
{
	static_cast<std::string *>(user)->append(size * count, ' ');
	return size * count;
}

// Argument 0: the inspect document; 1: the image document.
void BM_bare_curl_get(benchmark::State &state)
{
	fake_docker_api api;
	const bool image = state.range(0) == 1;
	const std::string target =
	    image ? "/v1.24/images/" + c_hex + "/json?digests=1" : "/v1.24/containers/abc/json";
	api.set(target, fake_docker_api::answer::json(image ? c_image_doc : inspect_body()));
	const std::string url = "http://localhost" + target;
	// One handle serves all iterations, which lets libcurl reuse its connection if the server
	// keeps it open.
	CURL *curl = curl_easy_init();
	std::string out;
	// The connection goes to the Unix socket; the host in the URL only fills the request. libcurl
	// copies string options, so the path need not outlive this call.
	curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, api.socket_path().c_str());
	curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
	curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
	curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
	for(auto _ : state)
	{
		// Without this the string would grow by one body per iteration; clearing it also keeps its
		// capacity for the next one.
		out.clear();
		curl_easy_perform(curl);
		benchmark::DoNotOptimize(out.size());
	}
	curl_easy_cleanup(curl);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_bare_curl_get)->Arg(0)->Arg(1);

void BM_inspect_lookup(benchmark::State &state)
{
	fake_docker_api api;
	const std::string body = inspect_body();
	// The answer is registered under the versioned path, while the lookup below passes the path
	// without /v1.24.
	api.set("/v1.24/containers/abc/json", fake_docker_api::answer::json(body));
	docker_connection connection;
	for(auto _ : state)
	{
		// A fresh string each time, so its allocation is part of the measured cost.
		std::string json;
		if(connection.get_docker(api.socket_path(), "/containers/abc/json", json) !=
		   docker_connection::RESP_OK)
		{
			state.SkipWithError("inspect request failed");
			// SkipWithError does not leave the loop by itself.
			break;
		}
		benchmark::DoNotOptimize(json.size());
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_inspect_lookup);

// A table that knows no container: lookups read nothing else from it.
class empty_cache : public container_cache_interface
{
public:
	void notify_new_container(const trovi_container_info &, trovi_threadinfo *) override {}
	// With this and the null from get_container, no iteration can be answered from an earlier one.
	bool should_lookup(const std::string &, trovi_container_type) override { return true; }
	void set_lookup_status(const std::string &, trovi_container_type,
	                       trovi_container_info::lookup_state) override
	{
	}
	std::shared_ptr<const trovi_container_info>
	get_container(const std::string &) const override
	{
		return nullptr;
	}
	void add_container(std::shared_ptr<const trovi_container_info>, trovi_threadinfo *) override
	{
	}
	void replace_container(std::shared_ptr<const trovi_container_info>) override {}
	bool container_exists(const std::string &) const override { return false; }
	bool async_allowed() const override { return false; }
};

// One whole container lookup (request and record filled from the inspect
// document, image queries off), beside BM_bare_curl_get/0.
void BM_container_lookup_sync(benchmark::State &state)
{
	fake_docker_api api;
	api.set("/v1.24/containers/abc/json", fake_docker_api::answer::json(inspect_body()));
	empty_cache cache;
	// This switch is static and outlives the benchmark, so it is turned on again after the loop.
	// The fake has no image answer registered here.
	docker_async_source::set_query_image_info(false);
	docker_async_source source(0, 10000, cache);
	const docker_lookup_request request("abc", api.socket_path(), CT_DOCKER, 0, false);
	for(auto _ : state)
	{
		trovi_container_info info;
		source.lookup_sync(request, info);
		if(info.m_lookup_state != trovi_container_info::lookup_state::SUCCESSFUL)
		{
			state.SkipWithError("container lookup failed");
			break;
		}
		benchmark::DoNotOptimize(info.m_env.size());
	}
	docker_async_source::set_query_image_info(true);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_container_lookup_sync);

// The image fields of one container, with the one image request it costs.
void BM_image_lookup(benchmark::State &state)
{
	fake_docker_api api;
	api.set("/v1.24/images/" + c_hex + "/json?digests=1",
	        fake_docker_api::answer::json(c_image_doc));
	docker_connection connection;
	const std::string socket = api.socket_path();
	const std::string id = "0123456789ab";
	Json::Value document;
	document["Config"]["Image"] = "nginx:1.19";
	// The document carries the digest with its sha256: prefix, while the fake's path above holds
	// the bare hex digits.
	document["Image"] = "sha256:" + c_hex;
	for(auto _ : state)
	{
		docker_image_query query{connection, socket, id, true};
		docker_image_fields image;
		get_image_info(query, image, document);
		benchmark::DoNotOptimize(image.m_imagedigest.size());
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_image_lookup);

class echo_source : public libtrovi::async_key_value_source<int, int>
{
public:
	echo_source() : async_key_value_source(0, 10000) {}
	// Stopping here, while this class's part of the object still exists, matters because run_impl
	// is overridden in it; the base destructor would run too late.
	~echo_source() override { stop(); }

protected:
	void run_impl() override
	{
		int key;
		while(dequeue_next_key(key))
		{
			// The key is its own value, so the source adds no work beyond the hand-off.
			store_value(key, key);
		}
	}
};

void BM_lookup_delayed_to_callback(benchmark::State &state)
{
	echo_source source;
	std::mutex mutex;
	std::condition_variable cv;
	int answered = -1;
	int key = 0;
	const echo_source::callback_handler callback = [&](const int &k, const int &)
	{
		// Notifying under the lock means the waiter cannot go on before notify_one has returned.
		std::lock_guard<std::mutex> lock(mutex);
		answered = k;
		cv.notify_one();
	};
	for(auto _ : state)
	{
		int value = 0;
		source.lookup_delayed(key, value, std::chrono::milliseconds(0), callback);
		std::unique_lock<std::mutex> lock(mutex);
		// The predicate is tested before sleeping, so an answer that came before the wait is not
		// lost. Keys never repeat: after key 0, answered is 0 while key is 1, so the next wait
		// cannot pass on the old answer.
		cv.wait(lock, [&] { return answered == key; });
		++key;
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_lookup_delayed_to_callback);

// The anchor: a request handed to a waiting thread and its answer handed back.
void BM_mutex_cv_hand_off(benchmark::State &state)
{
	std::mutex mutex;
	std::condition_variable cv;
	int requested = -1;
	int answered = -1;
	bool done = false;
	std::thread worker(
	    [&]
	    {
		    std::unique_lock<std::mutex> lock(mutex);
		    while(true)
		    {
			    // A request is pending while the two numbers differ. Both start at -1, so the
			    // worker sleeps; requested = 0 wakes it, it sets answered = 0, and the next wait
			    // releases the mutex so that the other side can see it.
			    cv.wait(lock, [&] { return done || requested != answered; });
			    if(done)
			    {
				    return;
			    }
			    answered = requested;
			    cv.notify_all();
		    }
	    });
	int key = 0;
	for(auto _ : state)
	{
		std::unique_lock<std::mutex> lock(mutex);
		requested = key;
		cv.notify_all();
		cv.wait(lock, [&] { return answered == key; });
		++key;
	}
	{
		// The inner scope releases the mutex before join; if it were still held, the worker could
		// not wake to read done, and join would never return.
		std::lock_guard<std::mutex> lock(mutex);
		done = true;
		cv.notify_all();
	}
	worker.join();
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_mutex_cv_hand_off);
} // namespace

BENCHMARK_MAIN();
