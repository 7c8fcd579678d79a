// Envelopes per second through the listener's tick into a no-op consumer,
// beside a bare completion-queue read loop on the same fake stream; one
// container lookup from the fake runtime beside the one status call it makes.
#include "container_events/containerd.h"
#include "containerd_image_events.pb.h"
#include "containers/cgroup_limits.h"
#include "containers/cri_interface.h"
#include "containers/engines/container_cache_interface.h"
#include "containers/engines/cri_async_source.h"
#include "fake_containerd_events.h"
#include "fake_cri_runtime.h"
#include "inspector/trovi.h"
#include "unix_grpc_server.h"

#include <benchmark/benchmark.h>

#include <atomic>

namespace ev = containerd::services::events::v1;

namespace
{
constexpr int c_batch = 100;

class counting_consumer : public user_event_logger::callback
{
public:
	void log(const trovi_user_event &, user_event_logger::severity) override { ++m_count; }
	std::atomic<size_t> m_count{0};
};

ev::Envelope image_envelope()
{
	containerd::services::images::v1::ImageCreate image;
	image.set_name("docker.io/library/nginx:1.19");
	ev::Envelope e;
	e.set_topic("/images/create");
	e.set_namespace_("k8s.io");
	e.mutable_event()->set_type_url(image.GetDescriptor()->full_name());
	e.mutable_event()->set_value(image.SerializeAsString());
	return e;
}

void push_batch(fake_containerd_events &fake)
{
	const ev::Envelope e = image_envelope();
	for(int i = 0; i < c_batch; ++i)
	{
		fake.push(e);
	}
}

void BM_listener_tick(benchmark::State &state)
{
	fake_containerd_events fake;
	unix_grpc_server server({&fake}, "ev.sock");
	trovi inspector;
	auto consumer = std::make_shared<counting_consumer>();
	user_event_logger::register_callback(consumer);
	containerd_events listener("unix://" + server.path(), "AA:BB", nullptr,
	                           inspector.m_container_manager);
	listener.subscribe();
	for(auto _ : state)
	{
		const size_t target = consumer->m_count + c_batch;
		push_batch(fake);
		while(consumer->m_count < target && listener.subscribed())
		{
			listener.tick();
		}
	}
	user_event_logger::register_callback(nullptr);
	state.SetItemsProcessed(state.iterations() * c_batch);
}
BENCHMARK(BM_listener_tick)->UseRealTime();

// The anchor: the same stream read with blocking Next and nothing else.
void BM_raw_completion_queue(benchmark::State &state)
{
	fake_containerd_events fake;
	unix_grpc_server server({&fake}, "ev.sock");
	auto stub = ev::Events::NewStub(
	    grpc::CreateChannel("unix://" + server.path(), grpc::InsecureChannelCredentials()));
	grpc::ClientContext ctx;
	grpc::CompletionQueue cq;
	ev::SubscribeRequest req;
	ev::Envelope resp;
	auto reader = stub->AsyncSubscribe(&ctx, req, &cq, &cq);
	void *tag = nullptr;
	bool ok = false;
	cq.Next(&tag, &ok);
	for(auto _ : state)
	{
		push_batch(fake);
		for(int i = 0; i < c_batch && ok; ++i)
		{
			reader->Read(&resp, &cq);
			cq.Next(&tag, &ok);
			benchmark::DoNotOptimize(resp.topic().size());
		}
	}
	ctx.TryCancel();
	reader->Read(&resp, &cq);
	cq.Next(&tag, &ok);
	cq.Shutdown();
	while(cq.Next(&tag, &ok))
	{
	}
	state.SetItemsProcessed(state.iterations() * c_batch);
}
BENCHMARK(BM_raw_completion_queue)->UseRealTime();

class null_cache : public libtrovi::container_engine::container_cache_interface
{
public:
	void notify_new_container(const trovi_container_info &, trovi_threadinfo *) override {}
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

fake_cri_runtime::tables runtime_tables()
{
	fake_cri_runtime::tables t;
	runtime::v1alpha2::ContainerStatusResponse &r = t.statuses["abc"];
	r.mutable_status()->set_id("abc");
	r.mutable_status()->mutable_metadata()->set_name("web");
	r.mutable_status()->set_image_ref("docker.io/library/nginx@sha256:" + std::string(64, 'e'));
	r.mutable_status()->mutable_image()->set_image("docker.io/library/nginx:1.19");
	(*r.mutable_info())["info"] =
	    R"({"config":{"envs":[{"key":"A","value":"1"}],"image":{"image":"sha256:aa"}},)"
	    R"("runtimeSpec":{"linux":{"resources":{"memory":{"limit":4096}}},)"
	    R"("process":{"user":{"uid":0}}}})";
	return t;
}

void BM_parse_cri(benchmark::State &state)
{
	fake_cri_runtime fake;
	fake.set(runtime_tables());
	unix_grpc_server server({static_cast<runtime::v1alpha2::RuntimeService::Service *>(&fake),
	                         static_cast<runtime::v1alpha2::ImageService::Service *>(&fake)},
	                        "cri.sock");
	libtrovi::cri::cri_interface client(server.path());
	null_cache cache;
	libtrovi::container_engine::cri_async_source source(&cache, &client, 1000);
	libtrovi::cgroup_limits::cgroup_limits_key key{"abc", "/", "/", "/"};
	for(auto _ : state)
	{
		trovi_container_info info;
		info.m_id = "abc";
		benchmark::DoNotOptimize(source.parse_cri(info, key));
	}
}
BENCHMARK(BM_parse_cri)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_bare_container_status(benchmark::State &state)
{
	fake_cri_runtime fake;
	fake.set(runtime_tables());
	unix_grpc_server server({static_cast<runtime::v1alpha2::RuntimeService::Service *>(&fake),
	                         static_cast<runtime::v1alpha2::ImageService::Service *>(&fake)},
	                        "cri.sock");
	libtrovi::cri::cri_interface client(server.path());
	for(auto _ : state)
	{
		runtime::v1alpha2::ContainerStatusResponse resp;
		benchmark::DoNotOptimize(client.get_container_status("abc", resp).ok());
	}
}
BENCHMARK(BM_bare_container_status)->UseRealTime()->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
