// Building, sizing and writing a realistic metrics sample (300 programs,
// 100 containers, 120 connections), plain and through gzip. Reports the
// encoded bytes per sample and the throughput.
#include "tavrix.pb.h"

#include <benchmark/benchmark.h>

#include <google/protobuf/io/gzip_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <memory>
#include <string>

namespace
{

using namespace tavrixproto;

// Fills one time breakdown from a seed. The field values depend on the seed alone, so equal seeds
// give equal content.
void fill_time(time_categories &t, uint32_t seed)
{
	for(counter_time *c :
	    {t.mutable_other(), t.mutable_file(), t.mutable_net(), t.mutable_processing()})
	{
		c->set_count(seed % 97 + 1);
		// The ull suffix makes the arithmetic 64-bit. Seed 299 gives 299017 ns, with a count of
		// 299 % 97 + 1 = 9.
		c->set_time_ns(1000ull * seed + 17);
		c->set_time_percentage(seed % 100);
	}
	t.mutable_io_file()->set_bytes_in(seed * 13);
	t.mutable_io_file()->set_time_ns_in(seed * 31);
	t.mutable_io_net()->set_bytes_out(seed * 7);
}

void fill_resources(resource_categories &r, uint32_t seed)
{
	r.set_cpu_pct(seed % 10000);
	r.set_resident_memory_usage_kb(20000 + seed);
	r.set_virtual_memory_usage_kb(80000 + seed);
	r.set_swap_memory_usage_kb(seed % 50);
	r.set_major_pagefaults(seed % 3);
	r.set_minor_pagefaults(seed * 11);
	r.set_fd_count(seed % 200);
	r.set_threads_count(seed % 40 + 1);
	r.set_count_processes(1);
	r.set_syscall_count(seed * 101);
}

// Each call appends three percentile entries, so it expects a message with none yet. Seed 7 gives
// the values 350, 665 and 693.
void fill_transactions(counter_time_bidirectional &c, uint32_t seed)
{
	c.set_count_in(seed % 50);
	c.set_count_out(seed % 30);
	c.set_time_ns_in(seed * 1000003ull);
	c.set_time_ns_out(seed * 700001ull);
	for(uint32_t p : {50u, 95u, 99u})
	{
		counter_percentile *pc = c.add_percentile_in();
		pc->set_percentile(p);
		pc->set_value(seed * p);
	}
}

// Builds the whole message from constants and loop indices, with no clock or random source, so the
// benchmarks below all measure the same content. The caller owns the result. Pointers taken from
// mutable_ and add_ calls belong to the message and must not be deleted.
std::unique_ptr<metrics> build_sample()
{
	auto m = std::make_unique<metrics>();
	m->set_timestamp_ns(1700000000000000000ull);
	m->set_machine_id("00:1c:42:aa:bb:cc");
	m->set_customer_id("3f1a9c2e-5b7d-4e08-9a61-2c4d8e0f7b13");
	m->set_sampling_ratio(1);
	m->set_version("1.0.0");
	host *h = m->mutable_hostinfo();
	h->set_hostname("worker-node-17");
	h->set_num_cpus(16);
	for(uint32_t cpu = 0; cpu < 16; ++cpu)
	{
		h->add_cpu_loads(cpu * 311 % 10000);
		h->add_cpu_steal(0);
		// Load and idle add up to 10000 for each CPU. The remainder is below 10000, so the
		// unsigned subtraction cannot wrap: CPU 15 has load 4665 and idle 5335.
		h->add_cpu_idle(10000 - cpu * 311 % 10000);
		h->add_user_cpu(cpu * 200);
		h->add_nice_cpu(0);
		h->add_system_cpu(cpu * 100);
		h->add_iowait_cpu(cpu);
	}
	fill_time(*h->mutable_tcounters(), 7);
	fill_resources(*h->mutable_resource_counters(), 7);
	fill_transactions(*h->mutable_transaction_counters(), 7);
	for(uint32_t i = 0; i < 300; ++i)
	{
		program *p = m->add_programs();
		process *proc = p->mutable_procinfo();
		process_details *d = proc->mutable_details();
		d->set_comm("worker" + std::to_string(i % 40));
		d->set_exe("/usr/bin/worker" + std::to_string(i % 40));
		d->add_args("--config");
		d->add_args("/etc/worker/" + std::to_string(i) + ".yaml");
		if(i % 3 == 0)
		{
			// The id must match the format used for containers below. The 100 multiples of 3 below
			// 300 have distinct remainders modulo 100, so each container gets exactly one program:
			// program 102 belongs to c0ffee100002.
			d->set_container_id("c0ffee" + std::to_string(100000 + i % 100));
		}
		fill_time(*proc->mutable_tcounters(), i);
		fill_resources(*proc->mutable_resource_counters(), i);
		fill_transactions(*proc->mutable_transaction_counters(), i);
		proc->set_netrole(i % 2 ? 16 : 2);
		p->add_pids(1000 + i);
		p->add_uids(i % 5);
		// The product wraps modulo 2^64, which is well defined for unsigned values. An odd
		// multiplier keeps the results distinct for distinct i.
		p->set_tiuid(0x9e3779b97f4a7c15ull * (i + 1));
		p->add_real_pids(1000 + i);
	}
	for(uint32_t i = 0; i < 100; ++i)
	{
		container *c = m->add_containers();
		c->set_id("c0ffee" + std::to_string(100000 + i));
		c->set_type(DOCKER);
		c->set_name("service-" + std::to_string(i));
		c->set_image("registry.example.com/team/service:" + std::to_string(i % 7));
		c->set_image_id("0123456789ab");
		fill_time(*c->mutable_tcounters(), i + 5);
		fill_resources(*c->mutable_resource_counters(), i + 5);
		fill_transactions(*c->mutable_transaction_counters(), i + 5);
		for(int l = 0; l < 6; ++l)
		{
			container_label *label = c->add_labels();
			label->set_key("io.kubernetes.label." + std::to_string(l));
			label->set_value("value-" + std::to_string(i * l));
		}
		network_by_port *port = c->add_network_by_serverports();
		port->set_port(8080);
		port->mutable_counters()->mutable_server()->set_bytes_in(i * 1000);
	}
	for(uint32_t i = 0; i < 120; ++i)
	{
		ipv4_connection *c = m->add_ipv4_connections();
		ipv4tuple *t = c->mutable_tuple();
		t->set_sip(0x0a000000u + i);
		t->set_dip(0x0a000100u + i % 10);
		t->set_sport(0);
		t->set_dport(443);
		t->set_l4proto(2);
		// Source pids 1000 to 1119 are those of the first 120 programs. Destination pids 2000 to
		// 2009 match no program in the sample.
		c->set_spid(1000 + i);
		c->set_dpid(2000 + i % 10);
		connection_categories *cc = c->mutable_counters();
		cc->mutable_client()->set_count_out(i);
		cc->mutable_client()->set_bytes_out(i * 1500);
		cc->set_n_aggregated_connections(1);
		fill_transactions(*cc->mutable_transaction_counters(), i);
		c->set_state(CONN_SUCCESS);
		c->set_error_code(ERR_NONE);
	}
	return m;
}

// The message is destroyed at the end of each iteration, so the time covers freeing it as well as
// building it.
void bm_build_sample(benchmark::State &state)
{
	for(auto _ : state)
	{
		std::unique_ptr<metrics> m = build_sample();
		benchmark::DoNotOptimize(m.get());
	}
}
BENCHMARK(bm_build_sample);

void bm_serialize_plain(benchmark::State &state)
{
	std::unique_ptr<metrics> m = build_sample();
	std::string out;
	for(auto _ : state)
	{
		out.clear();
		// The partial variant skips the check that required fields are set.
		m->SerializePartialToString(&out);
		benchmark::DoNotOptimize(out.data());
	}
	// The message does not change in the loop, so the size left by the last iteration holds for
	// every one.
	state.counters["bytes_per_sample"] = static_cast<double>(out.size());
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
	                        static_cast<int64_t>(out.size()));
}
BENCHMARK(bm_serialize_plain);

void bm_serialize_gzip(benchmark::State &state)
{
	std::unique_ptr<metrics> m = build_sample();
	const size_t plain = m->ByteSizeLong();
	std::string out;
	for(auto _ : state)
	{
		// The string stream appends to its target. Without this clear, each iteration's output
		// would pile up behind the previous one.
		out.clear();
		{
			// The inner scope destroys the gzip stream, then the sink it writes to, before the
			// string is read.
			google::protobuf::io::StringOutputStream sink(&out);
			google::protobuf::io::GzipOutputStream::Options options;
			options.format = google::protobuf::io::GzipOutputStream::GZIP;
			google::protobuf::io::GzipOutputStream gzip(&sink, options);
			m->SerializePartialToZeroCopyStream(&gzip);
			// Close flushes the pending compressed data and writes the gzip trailer. Until then
			// the output is incomplete.
			gzip.Close();
		}
		benchmark::DoNotOptimize(out.data());
	}
	state.counters["bytes_per_sample"] = static_cast<double>(out.size());
	state.counters["plain_bytes"] = static_cast<double>(plain);
	// Throughput counts uncompressed input, which makes it comparable with the plain benchmark,
	// while bytes_per_sample above is the compressed size.
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
	                        static_cast<int64_t>(plain));
}
BENCHMARK(bm_serialize_gzip);

} // namespace

BENCHMARK_MAIN();
