// Per-call costs of the trovi library's path and number helpers, each beside
// its anchor in the same run: joining and cleaning a file event's path
// beside std::filesystem's lexically_normal of the same join, and the
// strict and length-bounded number parsers beside std::from_chars on the
// same texts.
#include "utils/trovi_numparser.h"
#include "utils/trovi_paths.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
struct join
{
	std::string directory;
	std::string path;
};

// Working directories and the relative and absolute names file events carry.
const std::vector<join> &joins()
{
	static const std::vector<join> s_joins = {
	    {"/var/lib/docker/overlay2/3f1c/", "../merged/etc/hosts"},
	    {"/home/user/project/", "./src//main.cpp"},
	    {"/", "../../tmp/x"},
	    {"/proc/self/", "fd/3"},
	    {"/usr/lib/", "/etc/../etc/ld.so.cache"},
	    {"/srv/app/releases/20240101/", "../../shared/log/production.log"},
	};
	return s_joins;
}

void bm_concatenate_paths(benchmark::State &state)
{
	char target[1024];
	size_t i = 0;
	for(auto _ : state)
	{
		const join &j = joins()[i++ % joins().size()];
		benchmark::DoNotOptimize(trovi_utils::concatenate_paths(
		    target, sizeof(target), j.directory.data(), j.directory.size(), j.path.c_str(),
		    j.path.size()));
		benchmark::ClobberMemory();
	}
}

void bm_lexically_normal(benchmark::State &state)
{
	size_t i = 0;
	for(auto _ : state)
	{
		const join &j = joins()[i++ % joins().size()];
		const std::filesystem::path joined = std::filesystem::path(j.directory) / j.path;
		benchmark::DoNotOptimize(joined.lexically_normal());
	}
}

const std::vector<std::string> &numbers()
{
	static const std::vector<std::string> s_numbers = {
	    "0", "42", "8080", "65535", "2147483647", "4000000000", "123456", "7"};
	return s_numbers;
}

void bm_tryparseu32_fast(benchmark::State &state)
{
	size_t i = 0;
	uint32_t value = 0;
	for(auto _ : state)
	{
		const std::string &text = numbers()[i++ % numbers().size()];
		benchmark::DoNotOptimize(
		    trovi_numparser::tryparseu32_fast(text.data(), text.size(), value));
		benchmark::DoNotOptimize(value);
	}
}

void bm_parseu32(benchmark::State &state)
{
	size_t i = 0;
	for(auto _ : state)
	{
		const std::string &text = numbers()[i++ % numbers().size()];
		benchmark::DoNotOptimize(trovi_numparser::parseu32(text));
	}
}

void bm_from_chars(benchmark::State &state)
{
	size_t i = 0;
	uint32_t value = 0;
	for(auto _ : state)
	{
		const std::string &text = numbers()[i++ % numbers().size()];
		benchmark::DoNotOptimize(
		    std::from_chars(text.data(), text.data() + text.size(), value));
		benchmark::DoNotOptimize(value);
	}
}
} // namespace

BENCHMARK(bm_concatenate_paths);
BENCHMARK(bm_lexically_normal);
BENCHMARK(bm_tryparseu32_fast);
BENCHMARK(bm_parseu32);
BENCHMARK(bm_from_chars);

BENCHMARK_MAIN();
