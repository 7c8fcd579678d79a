// A 5 MB master state document streamed in chunks from the stand-in server
// (plain, loopback) through a Mesos connection's 1,024-byte reads into one
// document, beside JsonCpp parsing the same document alone; and one GET of a
// small document through the blocking client beside a bare curl_easy_perform
// of the same URL.
#include "fake_k8s_api.h"
#include "http/trovi_curl.h"
#include "logger/trovi_logger.h"
#include "mesos/mesos_http.h"
#include "recording_mesos_owner.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <json/reader.h>
#include <json/value.h>
#include <poll.h>

#include <memory>
#include <sstream>
#include <string>

namespace
{
std::string state_document()
{
	std::string frameworks;
	for(int f = 0; frameworks.size() < 5 * 1024 * 1024; f++)
	{
		std::string tasks;
		for(int t = 0; t < 100; t++)
		{
			const std::string id = std::to_string(f) + "-" + std::to_string(t);
			tasks +=
			    std::string(t == 0 ? "" : ",") + "{\"id\":\"task-" + id +
			    "\",\"name\":\"web\",\"state\":\"TASK_RUNNING\",\"slave_id\":\"s-1\","
			    "\"labels\":[{\"key\":\"app\",\"value\":\"web-" +
			    id + "\"}]}";
		}
		frameworks += std::string(f == 0 ? "" : ",") + "{\"id\":\"fw-" + std::to_string(f) +
		              "\",\"name\":\"x\",\"active\":true,\"tasks\":[" + tasks + "]}";
	}
	return "{\"frameworks\":[" + frameworks + "],\"slaves\":[]}";
}

std::string chunked(const std::string &body)
{
	std::string text = tvx_test::http_chunked_head();
	for(size_t at = 0; at < body.size(); at += 16384)
	{
		text += tvx_test::http_chunk(body.substr(at, 16384));
	}
	return text + "0\r\n\r\n";
}

const std::string &document()
{
	static const std::string s_doc = state_document();
	return s_doc;
}

void bm_stream_state(benchmark::State &state)
{
	g_logger.set_severity(trovi_logger::SEV_INFO);
	tvx_test::fake_k8s_api api;
	api.answer("/v2/groups", {chunked(document())});
	recording_owner owner;
	mesos_http conn(owner, uri(api.url() + "/v2/groups"), false, false, 5000, "");
	conn.set_parse_callback(&mesos_http_owner::set_marathon_groups_json);
	const int fd = conn.get_socket(5000);
	for(auto _ : state)
	{
		owner.m_deliveries.clear();
		conn.send_request();
		while(owner.m_deliveries.empty())
		{
			pollfd pfd{fd, POLLIN, 0};
			if(poll(&pfd, 1, 1000) > 0 && !conn.on_data())
			{
				state.SkipWithError("connection dropped");
				return;
			}
		}
		if(!owner.m_deliveries[0].json)
		{
			state.SkipWithError("no document");
			return;
		}
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document().size()));
}
BENCHMARK(bm_stream_state)->Unit(benchmark::kMillisecond);

void bm_jsoncpp_parse_state(benchmark::State &state)
{
	const std::string &doc = document();
	Json::CharReaderBuilder builder;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	for(auto _ : state)
	{
		Json::Value root;
		std::string errors;
		benchmark::DoNotOptimize(
		    reader->parse(doc.data(), doc.data() + doc.size(), &root, &errors));
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(bm_jsoncpp_parse_state)->Unit(benchmark::kMillisecond);

size_t discard(void *, size_t size, size_t count, void *)
{
	return size * count;
}

void bm_trovi_curl_get(benchmark::State &state)
{
	g_logger.set_severity(trovi_logger::SEV_INFO);
	tvx_test::fake_k8s_api api;
	api.answer("/doc", {tvx_test::http_sized_response("{\"ok\":true}")});
	trovi_curl client(uri(api.url() + "/doc"), 5000);
	for(auto _ : state)
	{
		std::ostringstream out;
		if(!client.get_data(out))
		{
			state.SkipWithError("request failed");
			return;
		}
	}
}
BENCHMARK(bm_trovi_curl_get)->Unit(benchmark::kMicrosecond);

void bm_bare_curl_get(benchmark::State &state)
{
	tvx_test::fake_k8s_api api;
	api.answer("/doc", {tvx_test::http_sized_response("{\"ok\":true}")});
	const std::string url = api.url() + "/doc";
	CURL *handle = curl_easy_init();
	curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
	curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
	curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
	for(auto _ : state)
	{
		if(curl_easy_perform(handle) != CURLE_OK)
		{
			state.SkipWithError("request failed");
			break;
		}
	}
	curl_easy_cleanup(handle);
}
BENCHMARK(bm_bare_curl_get)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
