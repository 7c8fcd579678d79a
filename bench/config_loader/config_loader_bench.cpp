// The configuration loader on files of many keys and of many aliases, at
// three sizes within its limits, and on files of keys past them (refused):
// its time and its peak memory (in a fresh process) against the file's
// size, beside reading the file and the YAML library's own parse of the same
// text. The loader scans the text as events before it builds it
// (bounds_scan: that scan alone, after reading the file), then builds it
// with the library; a file over the size limit is refused before it is read.
#include "config/yaml_bounds.h"
#include "config/yaml_configuration.h"
#include "fresh_process_memory.h"

#include <yaml-cpp/yaml.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace
{
enum shape
{
	many_keys,
	many_aliases,
	// Keys past the node limit at 1x, past the size limit from 4x: refused.
	past_the_limits
};

enum way
{
	loader,
	bounds_scan,
	library_parse,
	file_read
};

// A map of keys * scale settings: two nodes a key, within the node limit
// at the largest size.
const int c_keys = 7500;
// aliases * scale keys, each an alias of one list of c_list_values
// scalars: about a hundred nodes an alias once expanded.
const int c_aliases = 140;
const int c_list_values = 100;
const int c_refused_keys = 150000;

std::string text_of(shape s, int scale)
{
	std::string text = "log:\n  file_priority: info\n";
	if(s != many_aliases)
	{
		const int keys = (s == many_keys ? c_keys : c_refused_keys) * scale;
		text += "k8s_extensions:\n";
		for(int i = 0; i < keys; i++)
		{
			text += "  key_number_" + std::to_string(i) + ": value_" +
			        std::to_string(i) + "\n";
		}
		return text;
	}
	text += "base: &base [";
	for(int i = 0; i < c_list_values; i++)
	{
		text += (i ? ", v" : "v") + std::to_string(i);
	}
	text += "]\nk8s_extensions:\n";
	for(int i = 0; i < c_aliases * scale; i++)
	{
		text += "  copy_" + std::to_string(i) + ": *base\n";
	}
	return text;
}

std::string path_of(shape s, int scale)
{
	const char *dir = getenv("TMPDIR");
	return std::string(dir != nullptr ? dir : "/tmp") + "/config_loader_bench_" +
	       std::to_string(getpid()) + "_" + std::to_string(s) + "_" + std::to_string(scale) +
	       ".yaml";
}

std::string read_text(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One load of the file the way w takes it; false when it does not do what
// the shape expects (build the file, or refuse it).
bool load(shape s, way w, const std::string &path)
{
	const bool within = s != past_the_limits;
	if(w == file_read)
	{
		const std::string text = read_text(path);
		benchmark::DoNotOptimize(text.data());
		return !text.empty();
	}
	if(w == bounds_scan)
	{
		return yaml_bounds().check(read_text(path)).empty() == within;
	}
	if(w == library_parse)
	{
		const YAML::Node root = YAML::Load(read_text(path));
		return root.IsMap();
	}
	const yaml_configuration config({path});
	return config.errors().empty() == within && config.get_roots().size() == (within ? 1u : 0u);
}

constexpr const char *c_memory_option = "--measure-load=";

// The fresh process's side: prints the peak growth in kB of one load.
int measure_load(const char *arguments)
{
	int s = 0;
	int w = 0;
	char path[4096] = {};
	if(sscanf(arguments, "%d,%d,%4095s", &s, &w, path) != 3)
	{
		return 1;
	}
	const long before = tvx_bench::resident_kb();
	if(!load(static_cast<shape>(s), static_cast<way>(w), path))
	{
		return 1;
	}
	printf("%ld\n", tvx_bench::peak_kb() - before);
	return 0;
}

void bm_load(benchmark::State &state, shape s, way w)
{
	const int scale = static_cast<int>(state.range(0));
	const std::string path = path_of(s, scale);
	const std::string text = text_of(s, scale);
	{
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out << text;
	}
	// Every size of the first two shapes within the loader's limits: the
	// figures are of loads it builds.
	const std::string refused = yaml_bounds().check(text);
	if(refused.empty() != (s != past_the_limits))
	{
		state.SkipWithError(refused.empty() ? "not refused" : refused.c_str());
		unlink(path.c_str());
		return;
	}
	for(auto _ : state)
	{
		if(!load(s, w, path))
		{
			state.SkipWithError("the file did not load");
			break;
		}
	}
	state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
	state.counters["file_KB"] = static_cast<double>(text.size()) / 1024.0;
	const long peak_kb = tvx_bench::growth_in_fresh_process(
	    std::string(c_memory_option) + std::to_string(static_cast<int>(s)) + "," +
	    std::to_string(static_cast<int>(w)) + "," + path);
	state.counters["peak_KB"] = static_cast<double>(peak_kb);
	unlink(path.c_str());
}

void sizes(benchmark::internal::Benchmark *b)
{
	b->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(bm_load, many_keys_loader, many_keys, loader)->Apply(sizes);
BENCHMARK_CAPTURE(bm_load, many_keys_bounds_scan, many_keys, bounds_scan)->Apply(sizes);
BENCHMARK_CAPTURE(bm_load, many_keys_library_parse, many_keys, library_parse)->Apply(sizes);
BENCHMARK_CAPTURE(bm_load, many_keys_file_read, many_keys, file_read)->Apply(sizes);
BENCHMARK_CAPTURE(bm_load, many_aliases_loader, many_aliases, loader)->Apply(sizes);
BENCHMARK_CAPTURE(bm_load, many_aliases_bounds_scan, many_aliases, bounds_scan)->Apply(sizes);
BENCHMARK_CAPTURE(bm_load, many_aliases_library_parse, many_aliases, library_parse)->Apply(sizes);
BENCHMARK_CAPTURE(bm_load, many_aliases_file_read, many_aliases, file_read)->Apply(sizes);
BENCHMARK_CAPTURE(bm_load, past_the_limits_loader, past_the_limits, loader)->Apply(sizes);
BENCHMARK_CAPTURE(bm_load, past_the_limits_bounds_scan, past_the_limits, bounds_scan)->Apply(sizes);
// Only the smallest: the larger ones would take gigabytes once built.
BENCHMARK_CAPTURE(bm_load, past_the_limits_library_parse, past_the_limits, library_parse)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_load, past_the_limits_file_read, past_the_limits, file_read)->Apply(sizes);
} // namespace

int main(int argc, char **argv)
{
	if(argc == 2 && strncmp(argv[1], c_memory_option, strlen(c_memory_option)) == 0)
	{
		return measure_load(argv[1] + strlen(c_memory_option));
	}
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	return 0;
}
