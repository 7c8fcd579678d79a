// libFuzzer target of the custom-metric results (build and run with
// run_app_check_fuzz.sh): the first byte picks the input. Below 0x80 the
// rest is a runner reply in JSON, read into a result (with and without a
// metric filter) and exported under a budget the second byte gives; from
// 0x80 the rest is a scrape result in its wire form, filed with the
// first-generation client and staged for the second-generation emitter,
// then written by both Prometheus emitters into the agent's own program.
// No input may crash, write past the budget or count what it did not write.
#include "agent-prom.pb.h"
#include "discovery/prom_emitter.h"
#include "discovery/prom_protobuf.h"
#include "limits/metric_limits.h"
#include "process_emitter/promreap_emitter.h"
#include "prom_grpc_iface.h"
#include "promreap.h"
#include "promreap_conf.h"
#include "records/trovi_procinfo.h"
#include "rules/prometheus.h"
#include "settings/app_check.h"
#include "tavrix.pb.h"
#include "threads/trovi_threadinfo.h"

#include <json/json.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace
{
class idle_unary : public prom_unarygrpc_iface
{
public:
	bool send_config(uint64_t, std::shared_ptr<agent_promreap::Config>, done_cb) override
	{
		return false;
	}
	void reset() override {}
	void process_queue() override {}
};

class idle_stream : public prom_streamgrpc_iface
{
public:
	void start_stream_connection(uint64_t, result_cb) override {}
	bool started() override { return false; }
	void reset() override {}
	void process_queue() override {}
};

template <typename message> void export_checked(const app_check_data &data, uint32_t budget)
{
	message out;
	uint32_t remaining = budget;
	const uint32_t written = data.to_protobuf(&out, remaining, budget);
	if(written > budget || remaining != budget - written ||
	   static_cast<uint32_t>(out.metrics_size()) != written ||
	   written > data.metrics().size() + data.service_checks().size())
	{
		abort();
	}
}

void fuzz_reply(uint8_t budget, const std::string &text)
{
	static const std::shared_ptr<metric_limits> s_limits =
	    metric_limits::build({{"drop*", false}, {"*", true}}, false, 100, 300);
	Json::Value reply;
	Json::CharReaderBuilder builder;
	builder["stackLimit"] = 100;
	std::string errors;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	try
	{
		if(!reader->parse(text.data(), text.data() + text.size(), &reply, &errors))
		{
			return;
		}
	}
	catch(const Json::Exception &)
	{
		// Nested past the reader's stack limit: the runner client refuses it too.
		return;
	}
	for(const auto &limits : {std::shared_ptr<metric_limits>(), s_limits})
	{
		try
		{
			const app_check_data data(reply, limits);
			if(data.metrics().size() + data.service_checks().size() >
			   data.total_metrics())
			{
				abort();
			}
			export_checked<tavrixproto::app_info>(data, budget);
			export_checked<tavrixproto::prometheus_info>(data, budget);
		}
		catch(const Json::Exception &)
		{
			// A value of the wrong type refuses the whole reply.
		}
	}
}

void fuzz_scrape(const std::string &wire)
{
	agent_promreap::ScrapeResult result;
	if(!result.ParseFromString(wire))
	{
		return;
	}
	if(result.url().empty())
	{
		result.set_url("http://127.0.0.1:9100/metrics");
	}
	auto staged = std::make_shared<prom_protobuf>();
	staged->url = result.url();
	staged->job_name = "job";
	for(const agent_promreap::Sample &sample : result.samples())
	{
		staged->samples[sample.index()] = std::make_shared<agent_promreap::Sample>(sample);
	}
	staged->num_samples = static_cast<int32_t>(staged->samples.size());

	promreap_conf conf;
	conf.m_prom_service_discovery = true;
	auto client = std::make_shared<promreap>(nullptr, conf, false, nullptr,
	                                         std::make_unique<idle_unary>(),
	                                         std::make_unique<idle_stream>());
	client->handle_result(result);
	auto queue = std::make_shared<prom_emitter::result_queue>(4);
	auto staging = std::make_shared<prom_emitter>(conf, nullptr, queue, nullptr);
	if(!queue->put(staged))
	{
		abort();
	}

	static const prometheus_conf s_prom_conf;
	metric_counts counts;
	trovi_threadinfo thread;
	thread.m_tid = thread.m_pid = getpid();
	thread.m_container_id = "c1";
	trovi_procinfo procinfo;
	procinfo.m_program_pids = {1, getpid()};
	tavrixproto::metrics metrics;

	promreap_emitter first(s_prom_conf, client, counts, 1000000000000ULL);
	tavrixproto::process first_process;
	first.emit(procinfo, thread, first_process, metrics);
	if(first_process.resource_counters().prometheus_sent() > first.total() + first.sent())
	{
		abort();
	}
	promreap_v2_emitter second(staging, counts, 1000000000000ULL);
	tavrixproto::process second_process;
	second.emit(procinfo, thread, second_process, metrics);
	if(std::get<0>(counts[""]) < std::get<0>(counts["c1"]))
	{
		abort();
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if(size < 2)
	{
		return 0;
	}
	// A copy of exactly the input, so reading past it is caught.
	const std::string text(reinterpret_cast<const char *>(data) + 2, size - 2);
	if(data[0] < 0x80)
	{
		fuzz_reply(data[1], text);
	}
	else
	{
		fuzz_scrape(std::string(reinterpret_cast<const char *>(data) + 1, size - 1));
	}
	return 0;
}
