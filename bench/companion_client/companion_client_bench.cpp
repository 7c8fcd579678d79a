// Update events per second that the companion client hands to its owner
// through process_queue, from an in-process companion streaming batches of
// 60 container-group events, beside a bare completion-queue loop (AsyncNext
// and Read, nothing else) over the same fake stream as the anchor.
#include "bench_logging.h"
#include "companion_requests.h"
#include "config/type_config.h"
#include "cvclient/cvclient.h"
#include "fake_corvell.h"
#include "grpc/grpc_channel_registry.h"
#include "logging/common_logger.h"
#include "unix_grpc_server.h"

#include <benchmark/benchmark.h>
#include <grpc/support/time.h>

namespace
{
const int c_batches = 200;
const int c_batch_events = 60;

// Set up by main for the whole run, so the companion's directory is removed at the end.
unix_grpc_server *g_server = nullptr;

unix_grpc_server &server()
{
	return *g_server;
}

void script(fake_corvell &fake)
{
	fake_corvell::stream_script s;
	vxc_internal::array_congroup_update_event b;
	for(int i = 0; i < c_batch_events; i++)
	{
		tavrixproto::congroup_update_event *e = b.add_events();
		e->set_type(tavrixproto::UPDATED);
		e->mutable_object()->mutable_uid()->set_kind("k8s_pod");
		e->mutable_object()->mutable_uid()->set_id("pod-" + std::to_string(i));
		e->mutable_object()->set_namespace_("default");
	}
	s.batches.assign(c_batches, b);
	fake.script_stream(s);
}

vxc_internal::K8sResourcesStreamRequest request()
{
	vxc_internal::K8sResourcesStreamRequest r = tvx_test::complete_resources_request();
	r.set_url("https://127.0.0.1:6443");
	return r;
}

void process_queue_events(benchmark::State &state)
{
	cvclient client(server().root());
	int64_t events = 0;
	for(auto _ : state)
	{
		bool done = false;
		client.get_k8s_resources(
		    request(),
		    [&](bool ok, google::protobuf::Message *m)
		    {
			    if(!ok)
			    {
				    done = true;
				    return;
			    }
			    events += static_cast<vxc_internal::array_congroup_update_event *>(m)
			                  ->events_size();
		    });
		while(!done)
		{
			client.process_queue();
		}
	}
	state.SetItemsProcessed(events);
}
BENCHMARK(process_queue_events)->Unit(benchmark::kMillisecond)->UseRealTime();

void bare_async_next_read(benchmark::State &state)
{
	auto stub = vxc_internal::Corvell::NewStub(libtrovi::grpc_channel_registry::get_channel(
	    "unix:" + server().root() + "/run/corvell.sock", nullptr));
	grpc::CompletionQueue queue;
	int64_t events = 0;
	for(auto _ : state)
	{
		grpc::ClientContext context;
		vxc_internal::array_congroup_update_event batch;
		auto reader =
		    stub->AsyncPerformK8sResourcesStream(&context, request(), &queue, &batch);
		bool started = false;
		while(true)
		{
			void *tag = nullptr;
			bool ok = false;
			if(queue.AsyncNext(&tag, &ok, gpr_time_0(GPR_CLOCK_MONOTONIC)) !=
			   grpc::CompletionQueue::GOT_EVENT)
			{
				continue;
			}
			if(!ok)
			{
				break;
			}
			if(started)
			{
				events += batch.events_size();
			}
			started = true;
			reader->Read(&batch, &batch);
		}
	}
	queue.Shutdown();
	void *tag = nullptr;
	bool ok = false;
	while(queue.Next(&tag, &ok))
	{
	}
	state.SetItemsProcessed(events);
}
BENCHMARK(bare_async_next_read)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char **argv)
{
	tvx_bench::quiet_log("companion_client_bench");
	fake_corvell fake;
	script(fake);
	unix_grpc_server companion({&fake}, "run/corvell.sock");
	g_server = &companion;
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
