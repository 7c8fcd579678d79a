// The activity audit's per-item cost of connections and file writes (with
// labels and the audit filter, over 10^5 processes of which one is hot),
// beside the LRU cache get and add of the same keys the filter looks up;
// and the audit tap's environment emission of 64 entries (8 KiB) beside
// BLAKE2b over the same bytes.
#include "config/configuration_manager.h"
#include "config/yaml_configuration.h"
#include "inspector/trovi.h"
#include "records/analyzer_thread.h"
#include "security/audit_tap.h"
#include "security/secure_audit.h"
#include "security/secure_audit_filter.h"
#include "settings/env_hash_config.h"

#include <Poco/LRUCache.h>
#include <Poco/RegularExpression.h>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <blake2.h>
#include <secure.pb.h>
#include <tap.pb.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int64_t c_processes = 100000;
constexpr int64_t c_hot = 1;
constexpr size_t c_clear_every = 4096;

/** Every other item comes from the hot process, the rest cycle through all. */
int64_t pid_of(size_t item)
{
	return item % 2 == 0 ? c_hot : 1 + static_cast<int64_t>((item / 2) % c_processes);
}

struct processes
{
	processes()
	{
		configuration_manager::instance()->init_config(yaml_configuration(
		    std::string("secure_audit_streams:\n  connections: true\n  file_writes: true\n"
		                "  connections_limit: 0\n  file_accesses_limit: 0\n"
		                "tags: \"team:core,env:prod\"\n")));
		secure_audit_feature.set_enabled(true);
		for(int64_t pid = 1; pid <= c_processes; ++pid)
		{
			auto *thread = new thread_analyzer_info(&m_inspector, nullptr, 1);
			thread->init();
			thread->m_tid = thread->m_pid = pid;
			thread->m_comm = "worker";
			thread->m_container_id = "c0ffee";
			thread->m_analysis_flags |= thread_analyzer_info::TAF_INTERACTIVE;
			m_inspector.add_thread(thread);
			m_threads.push_back(thread);
		}
	}

	trovi m_inspector;
	std::vector<thread_analyzer_info *> m_threads;
};

processes &world()
{
	static processes s_world;
	return s_world;
}

morv_ipv4_tuple tuple()
{
	morv_ipv4_tuple t{};
	inet_pton(AF_INET, "10.0.0.1", &t.sip);
	inet_pton(AF_INET, "10.0.0.2", &t.dip);
	t.sport = 40000;
	t.dport = 443;
	t.l4proto = 2;
	return t;
}

void BM_emit_connection_async(benchmark::State &state)
{
	processes &w = world();
	secure_audit audit(nullptr, nullptr);
	std::vector<trovi_connection> connections(c_processes + 1);
	for(int64_t pid = 1; pid <= c_processes; ++pid)
	{
		connections[pid].m_client_pid = connections[pid].m_client_tid = pid;
		connections[pid].m_client_thread =
		    w.m_inspector.get_thread_ref(pid, false, true, false);
	}
	const morv_ipv4_tuple t = tuple();
	size_t item = 0;
	for(auto _ : state)
	{
		audit.emit_connection_async(t, connections[pid_of(item)],
		                            {1700000000000000000ULL, 0, 0});
		if(++item % c_clear_every == 0)
		{
			audit.clear();
		}
	}
	state.SetItemsProcessed(static_cast<int64_t>(item));
}

void BM_emit_file_access_async(benchmark::State &state)
{
	processes &w = world();
	secure_audit audit(nullptr, nullptr);
	const std::string path = "/var/log/app/service.log";
	size_t item = 0;
	for(auto _ : state)
	{
		audit.emit_file_access_async(w.m_threads[pid_of(item) - 1], 1700000000000000000ULL,
		                             path, 0x2);
		if(++item % c_clear_every == 0)
		{
			audit.clear();
		}
	}
	state.SetItemsProcessed(static_cast<int64_t>(item));
}

// The anchor: a get and an add per item on the cache the filter keeps, with
// the keys it builds.
void BM_lru_cache_get_add(benchmark::State &state)
{
	Poco::LRUCache<std::string, int> cache(40000);
	size_t item = 0;
	for(auto _ : state)
	{
		const std::string key = secure_audit_filter::conn_to_key(
		    "c0ffee", "worker", static_cast<uint64_t>(pid_of(item++)));
		Poco::SharedPtr<int> count = cache.get(key);
		cache.add(key, count.isNull() ? 1 : *count + 1);
	}
	state.SetItemsProcessed(static_cast<int64_t>(item));
}

std::vector<std::string> environment_8k()
{
	std::vector<std::string> env;
	for(int i = 0; i < 64; ++i)
	{
		std::string name = "VARIABLE_" + std::to_string(100 + i) + "=";
		env.push_back(name + std::string(127 - name.size(), 'v')); // 128 bytes counted
	}
	return env;
}

void BM_emit_environment(benchmark::State &state)
{
	// Distinct environments, so that every emission sends one: the tap
	// skips an environment it sent within its time to live.
	constexpr size_t c_environments = 4096;
	trovi inspector;
	env_hash_config config;
	config.m_envs_per_flush = 1u << 30;
	config.m_max_env_size = 8192;
	config.m_track_environment = true;
	std::vector<std::unique_ptr<thread_analyzer_info>> threads;
	for(size_t i = 0; i < c_environments; ++i)
	{
		auto thread = std::make_unique<thread_analyzer_info>(&inspector, nullptr, 1);
		thread->init();
		thread->m_tid = thread->m_pid = static_cast<int64_t>(i + 1);
		thread->m_env = environment_8k();
		thread->m_env.edit().back().replace(20, 8, std::to_string(10000000 + i));
		thread->main_thread_ainfo()->hash_environment(
		    thread.get(), config.get_environment_blacklist(), true);
		threads.push_back(std::move(thread));
	}
	auto tap = std::make_unique<audit_tap>(&config, "mac", false);
	size_t item = 0;
	for(auto _ : state)
	{
		tap->emit_environment(nullptr, threads[item % c_environments].get());
		if(++item % c_environments == 0)
		{
			state.PauseTiming();
			tap = std::make_unique<audit_tap>(&config, "mac", false);
			state.ResumeTiming();
		}
	}
	state.SetItemsProcessed(static_cast<int64_t>(item));
	state.SetBytesProcessed(static_cast<int64_t>(item) * 8192);
}

// An operator pattern that backtracks on every entry: each entry costs what
// the match limit lets the engine spend, whatever the pattern.
void BM_hash_environment_backtracking_blacklist(benchmark::State &state)
{
	const auto entries = static_cast<size_t>(state.range(0));
	trovi inspector;
	env_hash_config config;
	config.add_environment_blacklist("VAR_[0-9]+=(x+x+)+$");
	thread_analyzer_info thread(&inspector, nullptr, 1);
	thread.init();
	thread.m_tid = thread.m_pid = 1;
	for(size_t i = 0; i < entries; ++i)
	{
		thread.m_env.push_back("VAR_" + std::to_string(i) + "=" + std::string(30, 'x') +
		                       "!");
	}
	for(auto _ : state)
	{
		thread.main_thread_ainfo()->hash_environment(
		    &thread, config.get_environment_blacklist(), true);
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * entries));
}

void BM_blake2b_8k(benchmark::State &state)
{
	const std::vector<std::string> env = environment_8k();
	uint8_t digest[32];
	size_t item = 0;
	for(auto _ : state)
	{
		blake2b_state s;
		blake2b_init(&s, sizeof(digest));
		for(const std::string &entry : env)
		{
			blake2b_update(&s, reinterpret_cast<const uint8_t *>(entry.c_str()),
			               entry.size() + 1);
		}
		blake2b_final(&s, digest, sizeof(digest));
		benchmark::DoNotOptimize(digest);
		++item;
	}
	state.SetItemsProcessed(static_cast<int64_t>(item));
	state.SetBytesProcessed(static_cast<int64_t>(item) * 8192);
}
} // namespace

BENCHMARK(BM_emit_connection_async);
BENCHMARK(BM_emit_file_access_async);
BENCHMARK(BM_lru_cache_get_add);
BENCHMARK(BM_emit_environment);
BENCHMARK(BM_blake2b_8k);
BENCHMARK(BM_hash_environment_backtracking_blacklist)
    ->Arg(200)
    ->Arg(800)
    ->Arg(3200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
