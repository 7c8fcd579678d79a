// The collector link's costs: gzip framing of a 1 MB metrics sample
// (message_to_buffer), and a whole linkprobe run on loopback, plain and TLS,
// beside `openssl s_client` completing a TLS handshake with the same server.

#include "protocol/protocol.h"

#include "test_collector.h"
#include "test_peers.h"

#include "tavrix.pb.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
// A sample of at least 1 MiB: many programs with command lines and counters,
// as repetitive as real samples are.
const tavrixproto::metrics &one_megabyte_sample()
{
	static const tavrixproto::metrics sample = []
	{
		tavrixproto::metrics m;
		m.set_timestamp_ns(1700000000000000000ull);
		m.set_machine_id("00:1c:42:aa:bb:cc");
		m.set_customer_id("bench-customer");
		m.mutable_hostinfo()->set_hostname("bench-host");
		for(uint32_t i = 0; m.ByteSizeLong() < (1u << 20); ++i)
		{
			tavrixproto::program *p = m.add_programs();
			tavrixproto::process *proc = p->mutable_procinfo();
			tavrixproto::process_details *d = proc->mutable_details();
			d->set_comm("svc" + std::to_string(i % 64));
			d->set_exe("/opt/app/bin/svc" + std::to_string(i % 64));
			d->add_args("--listen=0.0.0.0:" + std::to_string(8000 + i % 500));
			d->add_args("--instance=" + std::to_string(i));
			proc->mutable_resource_counters()->set_cpu_pct(i * 37 % 10000);
			proc->mutable_resource_counters()->set_resident_memory_usage_kb(10000 +
			                                                                i * 13);
			proc->mutable_tcounters()->mutable_net()->set_count(i % 101);
			proc->mutable_tcounters()->mutable_net()->set_time_ns(i * 1009ull);
			p->add_pids(1000 + i);
		}
		return m;
	}();
	return sample;
}

void bm_message_to_buffer_gzip(benchmark::State &state)
{
	const auto &sample = one_megabyte_sample();
	auto compressor = protobuf_compressor_factory::get(PROTOCOL_COMPRESSION_GZIP);
	size_t compressed = 0;
	for(auto _ : state)
	{
		auto buf = tvagent_protocol::message_to_buffer(1, tavrixproto::METRICS, sample,
		                                               compressor);
		compressed = buf->buffer.size();
		benchmark::DoNotOptimize(buf->buffer.data());
	}
	const auto plain = static_cast<double>(sample.ByteSizeLong());
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sample.ByteSizeLong()));
	state.counters["plain_bytes"] = plain;
	state.counters["gzip_bytes"] = static_cast<double>(compressed);
	state.counters["ratio"] = plain / static_cast<double>(compressed);
}
BENCHMARK(bm_message_to_buffer_gzip)->Unit(benchmark::kMillisecond);

struct bench_peers
{
	std::string dir = tvx_test::make_temp_dir("tvx-bench");
	tvx_test::test_certs certs{dir};
	~bench_peers() { tvx_test::remove_tree(dir); }
};

bench_peers &peers()
{
	static bench_peers p;
	return p;
}

void run_or_stop(benchmark::State &state, const std::vector<std::string> &argv, int expected)
{
	const auto result = tvx_test::run_program(argv, peers().dir);
	if(result.status != expected)
	{
		state.SkipWithError(("run failed: " + result.out + result.err).c_str());
	}
}

void bm_linkprobe_plain(benchmark::State &state)
{
	peers(); // made before timing starts
	tvx_test::test_collector collector;
	const std::vector<std::string> argv{
	    LINKPROBE_PATH, "-c", "127.0.0.1", "-p", std::to_string(collector.port()), "--nossl"};
	for(auto _ : state)
	{
		run_or_stop(state, argv, 0);
	}
}
BENCHMARK(bm_linkprobe_plain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void bm_linkprobe_tls(benchmark::State &state)
{
	tvx_test::test_collector collector(tvx_test::healthy_script(), peers().certs.leaf_cert,
	                                   peers().certs.leaf_key);
	const std::vector<std::string> argv{LINKPROBE_PATH,
	                                    "-c",
	                                    "localhost",
	                                    "-p",
	                                    std::to_string(collector.port()),
	                                    "--cert",
	                                    peers().certs.ca_cert};
	for(auto _ : state)
	{
		run_or_stop(state, argv, 0);
	}
}
BENCHMARK(bm_linkprobe_tls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void bm_openssl_s_client_tls(benchmark::State &state)
{
	tvx_test::test_collector collector(tvx_test::healthy_script(), peers().certs.leaf_cert,
	                                   peers().certs.leaf_key);
	const std::vector<std::string> argv{"/usr/bin/openssl",
	                                    "s_client",
	                                    "-connect",
	                                    "127.0.0.1:" + std::to_string(collector.port()),
	                                    "-CAfile",
	                                    peers().certs.ca_cert,
	                                    "-verify_return_error",
	                                    "-quiet",
	                                    "-no_ign_eof"};
	for(auto _ : state)
	{
		run_or_stop(state, argv, 0);
	}
}
BENCHMARK(bm_openssl_s_client_tls)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
} // namespace

BENCHMARK_MAIN();
