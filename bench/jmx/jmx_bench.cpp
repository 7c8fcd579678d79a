// A 1 MiB reply of the Java metrics helper into the JMX records (parse,
// filter-free build of processes, beans and attributes), beside JsonCpp's
// parse of the same text alone: the records' own cost is the difference.
#include "jmx/jmx_proxy.h"

#include <benchmark/benchmark.h>
#include <json/reader.h>

#include <memory>
#include <string>

namespace
{
// Processes of 20 beans of 25 attributes each, some composite, until 1 MiB.
std::string one_mib_reply()
{
	std::string body;
	int pid = 1;
	while(body.size() < 1024 * 1024)
	{
		std::string beans;
		for(int b = 0; b < 20; ++b)
		{
			std::string attributes;
			for(int a = 0; a < 25; ++a)
			{
				attributes +=
				    std::string(a == 0 ? "" : ",") + R"({"name":"Attribute)" +
				    std::to_string(a) + R"(","alias":"jvm.attr)" +
				    std::to_string(a) +
				    (a % 5 == 0
				         ? R"(","subattributes":[{"name":"used","value":1024,"type":2},{"name":"max","value":4096}]})"
				         : R"(","value":)" + std::to_string(a * 1000 + b) +
				               R"(,"type":1,"unit":2,"segment_by":{"pool":"eden"}})");
			}
			beans += std::string(b == 0 ? "" : ",") +
			         R"({"name":"java.lang:type=MemoryPool,name=Pool)" +
			         std::to_string(b) + R"(","attributes":[)" + attributes + "]}";
		}
		body += std::string(body.empty() ? "" : ",") + R"({"pid":)" +
		        std::to_string(pid++) + R"(,"name":"java","beans":[)" + beans + "]}";
	}
	return R"({"id":1,"body":[)" + body + "]}";
}

const std::string &reply()
{
	static const std::string s_reply = one_mib_reply();
	return s_reply;
}

void bm_reply_into_records(benchmark::State &state)
{
	const std::string &text = reply();
	for(auto _ : state)
	{
		auto processes = jmx_proxy::parse_metrics(text.data(), text.size(), nullptr);
		benchmark::DoNotOptimize(processes);
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(bm_reply_into_records)->Unit(benchmark::kMillisecond);

// The anchor: JsonCpp's parse of the same reply into a document.
void bm_jsoncpp_parse(benchmark::State &state)
{
	const std::string &text = reply();
	Json::CharReaderBuilder builder;
	builder["collectComments"] = false;
	const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	for(auto _ : state)
	{
		Json::Value root;
		std::string errors;
		benchmark::DoNotOptimize(
		    reader->parse(text.data(), text.data() + text.size(), &root, &errors));
		benchmark::DoNotOptimize(root);
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(bm_jsoncpp_parse)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
