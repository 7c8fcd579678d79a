// The scrape client's cost per sample: the intake of a result of 1,000
// samples through a filter of 20 rules, and its export into the metrics
// sample, beside CopyFrom of the same samples as the anchor; and scrape
// results per second through the GetData connection from an in-process
// companion, beside a bare completion-queue loop (AsyncNext and Read).
#include "agent-prom.grpc.pb.h"
#include "bench_logging.h"
#include "fake_scrape_service.h"
#include "grpc/grpc_channel_registry.h"
#include "limits/metric_limits.h"
#include "logging/common_logger.h"
#include "prom_grpc.h"
#include "promreap.h"
#include "tavrix.pb.h"
#include "unix_grpc_server.h"

#include <benchmark/benchmark.h>
#include <grpc/support/time.h>

namespace
{
const int c_samples = 1000;
const int c_rules = 20;
const int c_stream_results = 200;

// Points at a local of main, which sets it before the benchmarks run. address() dereferences it
// unchecked, so no benchmark may use it earlier, for instance from a static initialiser.
unix_grpc_server *g_server = nullptr;

agent_promreap::ScrapeResult result_of(int64_t job_id, int samples)
{
	agent_promreap::ScrapeResult r;
	r.set_job_id(job_id);
	r.set_url("http://localhost:9100/metrics");
	for(int i = 0; i < samples; ++i)
	{
		agent_promreap::Sample *s = r.add_samples();
		s->set_metric_name("http_requests_total_" + std::to_string(i % 50));
		s->set_value(i);
		s->set_legacy_metric_type(agent_promreap::Sample::MT_RAW);
		s->set_raw_metric_type(agent_promreap::Sample::RAW_COUNTER);
		for(const char *name : {"instance", "code", "method"})
		{
			agent_promreap::Label *l = s->add_labels();
			l->set_name(name);
			l->set_value(name[0] == 'i' ? "localhost:9100" : std::to_string(i % 7));
		}
	}
	// The meta samples are kept in a list of their own and are not part of the samples count: a
	// result of 1,000 samples carries 1,003 entries, but the per-sample figures divide by 1,000.
	for(const char *meta : {"scrape_samples_scraped", "scrape_samples_post_metric_relabeling",
	                        "scrape_series_added"})
	{
		agent_promreap::Sample *s = r.add_meta_samples();
		s->set_metric_name(meta);
		s->set_value(samples);
	}
	return r;
}

// The first 19 patterns, nothing_0_* to nothing_18_*, match none of the names result_of makes, so
// only the final catch-all can admit a sample. A pattern that did match would change how much work
// the filter does.
std::shared_ptr<metric_limits> twenty_rules()
{
	std::vector<user_configured_filter> filters;
	for(int i = 0; i < c_rules - 1; ++i)
	{
		filters.push_back({"nothing_" + std::to_string(i) + "_*", false});
	}
	filters.push_back({"*", true});
	return metric_limits::build(filters, false, 100000, 3600);
}

// A configured client with one job for pid 10, its id in job_id.
std::unique_ptr<promreap> configured_client(int64_t &job_id)
{
	auto client = std::make_unique<promreap>(twenty_rules(), promreap_conf(), false, nullptr,
	                                         nullptr, nullptr);
	prom_process p;
	p.m_pid = 10;
	p.m_ports = {9100};
	p.m_path = "/metrics";
	client->sendconfig({p});
	// The id is read back from the client rather than assumed, so results built with it belong to
	// a job the client knows. This needs sendconfig to have run first, as begin() of an empty map
	// must not be dereferenced.
	job_id = client->jobs().begin()->first;
	return client;
}

void handle_result_per_sample(benchmark::State &state)
{
	int64_t job_id = 0;
	// Has to come before result_of, which takes the id by value; in the other order the result
	// would carry job 0.
	auto client = configured_client(job_id);
	// With limits the intake copies the allowed samples: the source stays whole.
	agent_promreap::ScrapeResult result = result_of(job_id, c_samples);
	for(auto _ : state)
	{
		client->handle_result(result);
	}
	// A rate counter is divided by the elapsed time and then inverted, giving seconds per sample,
	// which the console shows with an SI suffix. For example, 1,000 iterations of 1,000 samples in
	// 0.1 s are 10,000,000 samples per second, inverted 1e-7 s, shown as 100n.
	state.counters["ns_per_sample"] =
	    benchmark::Counter(static_cast<double>(state.iterations()) * c_samples,
	                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(handle_result_per_sample)->Unit(benchmark::kMicrosecond);

void pid_to_protobuf_per_sample(benchmark::State &state)
{
	int64_t job_id = 0;
	auto client = configured_client(job_id);
	agent_promreap::ScrapeResult result = result_of(job_id, c_samples);
	// Taken in once, outside the timing; each pass then exports the state the client holds, for
	// the same pid 10 that configured_client set up.
	client->handle_result(result);
	for(auto _ : state)
	{
		tavrixproto::metrics sample;
		// Far above the 1,000 samples of the result and set again on each pass, so the budget does
		// not cut the export short.
		uint32_t remaining = 100000;
		benchmark::DoNotOptimize(
		    client->pid_to_protobuf(10, &sample, remaining, 100000, nullptr, nullptr));
	}
	state.counters["ns_per_sample"] =
	    benchmark::Counter(static_cast<double>(state.iterations()) * c_samples,
	                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(pid_to_protobuf_per_sample)->Unit(benchmark::kMicrosecond);

void copy_from_per_sample(benchmark::State &state)
{
	const agent_promreap::ScrapeResult result = result_of(1, c_samples);
	for(auto _ : state)
	{
		// Built and destroyed inside the loop, so allocating and freeing the samples count towards
		// the anchor. Only the ordinary samples are copied, not the meta samples.
		agent_promreap::ScrapeResult copy;
		copy.mutable_samples()->CopyFrom(result.samples());
		benchmark::DoNotOptimize(copy);
	}
	state.counters["ns_per_sample"] =
	    benchmark::Counter(static_cast<double>(state.iterations()) * c_samples,
	                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(copy_from_per_sample)->Unit(benchmark::kMicrosecond);

// The "unix:" prefix makes gRPC connect to a Unix domain socket at that path.
std::string address()
{
	return "unix:" + g_server->path();
}

// One iteration is one whole stream, from connecting to its end.
void stream_results(benchmark::State &state)
{
	prom_streamgrpc stream(address());
	int64_t results = 0;
	for(auto _ : state)
	{
		bool done = false;
		stream.start_stream_connection(
		    0,
		    [&](streaming_grpc::Status status, agent_promreap::ScrapeResult &)
		    {
			    if(status != streaming_grpc::OK)
			    {
				    // Any status other than OK ends the iteration, whether the stream finished or
				    // failed. The callback holds references to done and results, so the loop below
				    // keeps polling until this has been set.
				    done = true;
				    return;
			    }
			    results++;
		    });
		while(!done)
		{
			stream.process_queue();
		}
	}
	// Counts the results that really arrived, not iterations times 200, so a stream that breaks
	// off early does not inflate the rate.
	state.SetItemsProcessed(results);
}
// Wall-clock time is used because the companion works in the same process outside this thread, and
// the thread's own CPU time would miss the waiting for it.
BENCHMARK(stream_results)->Unit(benchmark::kMillisecond)->UseRealTime();

void bare_async_next_read(benchmark::State &state)
{
	agent_promreap::ScrapeService::Stub stub(
	    libtrovi::grpc_channel_registry::get_channel(address(), nullptr));
	grpc::CompletionQueue queue;
	int64_t results = 0;
	for(auto _ : state)
	{
		grpc::ClientContext context;
		agent_promreap::ScrapeResult result;
		auto reader = stub.AsyncGetData(&context, agent_promreap::Empty(), &queue, &result);
		bool started = false;
		while(true)
		{
			void *tag = nullptr;
			bool ok = false;
			// A deadline of zero has already passed, so the call returns at once and the loop
			// spins instead of sleeping.
			if(queue.AsyncNext(&tag, &ok, gpr_time_0(GPR_CLOCK_MONOTONIC)) !=
			   grpc::CompletionQueue::GOT_EVENT)
			{
				continue;
			}
			// A false ok means that nothing more can be read, so the stream is over.
			if(!ok)
			{
				break;
			}
			// The first event only reports that the call has started and carries no message. A
			// stream of 200 results gives 202 events: the start, 200 reads, and the failed read
			// that ends the loop.
			if(started)
			{
				results++;
			}
			started = true;
			reader->Read(&result, &result);
		}
	}
	// gRPC requires a completion queue to be shut down and drained before it is destroyed, hence
	// the empty loop.
	queue.Shutdown();
	void *tag = nullptr;
	bool ok = false;
	while(queue.Next(&tag, &ok))
	{
	}
	state.SetItemsProcessed(results);
}
BENCHMARK(bare_async_next_read)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char **argv)
{
	tvx_bench::quiet_log("promreap_bench");
	fake_scrape_service fake;
	// 200 copies of one result of 100 samples, scripted before the server exists, so the first
	// connection already finds them.
	fake.script(std::vector<agent_promreap::ScrapeResult>(c_stream_results, result_of(1, 100)));
	// Declared after the service, so it is destroyed first and never outlives the object it
	// serves. Both live in main because the benchmarks need them until the run ends.
	unix_grpc_server companion({&fake}, "run/promreap.sock");
	g_server = &companion;
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
