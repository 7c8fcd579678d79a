// Discovered scraping's costs: one emission of 100 cached targets of 1,000
// samples per sample, beside building the same entries from a vector; a
// 10-entry value update merged into targets of 1,000 and 100,000 samples,
// beside 10 std::map::find; and the merge of 20 configuration files of 50
// jobs into the companion's file, beside loading and emitting their text
// with yaml-cpp.
#include "config_files/prom_config_file_manager.h"
#include "discovery/prom_emitter.h"
#include "prom_sample_writer.h"
#include "tavrix.pb.h"
#include "test_files.h"

#include <benchmark/benchmark.h>
#include <yaml-cpp/yaml.h>

#include <map>
#include <vector>

namespace
{
// The two throughput benchmarks below both handle 100 * 1,000 = 100,000 samples per iteration, so
// their items per second compare directly. Change the counts here, not in one of the two.
const int c_targets = 100;
const int c_target_samples = 1000;
const int c_files = 20;
const int c_jobs = 50;

// Names repeat every 50 samples and the code and method values every 7, so name and labels
// together repeat every 350: samples 0 and 350 differ only in value and index.
agent_promreap::Sample sample_of(int i)
{
	agent_promreap::Sample s;
	s.set_metric_name("http_requests_total_" + std::to_string(i % 50));
	s.set_value(i);
	s.set_index(i);
	s.set_raw_metric_type(agent_promreap::Sample::RAW_COUNTER);
	for(const char *name : {"instance", "code", "method"})
	{
		agent_promreap::Label *l = s.add_labels();
		l->set_name(name);
		// Only "instance" starts with an i, so it gets the fixed address while code and method
		// both get i % 7.
		l->set_value(name[0] == 'i' ? "localhost:9100" : std::to_string(i % 7));
	}
	return s;
}

// Builds a target as if already scraped. The map key equals the sample's index, so the keys run
// from 0 to samples - 1 without gaps; value_update_merge relies on that to hit existing samples.
std::shared_ptr<prom_protobuf> target_of(int t, int samples)
{
	auto r = std::make_shared<prom_protobuf>();
	r->url = "http://10.0.0." + std::to_string(t) + ":9100/metrics";
	r->job_name = "job";
	for(int i = 0; i < samples; ++i)
	{
		r->samples[i] = std::make_shared<agent_promreap::Sample>(sample_of(i));
	}
	// The samples go straight into the map, so the count has to be set by hand to match.
	r->num_samples = samples;
	return r;
}

void emission_of_cached_targets(benchmark::State &state)
{
	promreap_conf conf;
	conf.m_metric_expiration = 1 << 30;
	// The capacity equals the number of targets because all of them are queued before the emitter
	// runs; the result of put is discarded below, so a target that did not fit would go unnoticed.
	auto queue = std::make_shared<prom_emitter::result_queue>(c_targets);
	prom_emitter emitter(conf, nullptr, queue, nullptr);
	for(int t = 0; t < c_targets; ++t)
	{
		static_cast<void>(queue->put(target_of(t, c_target_samples)));
	}
	// Nothing is queued inside the loop, so passes after the first can only emit what the emitter
	// has kept.
	for(auto _ : state)
	{
		// A fresh message and a full budget of 100,000 for each pass keep one iteration's output
		// from affecting the next.
		tavrixproto::metrics message;
		uint32_t remaining = c_targets * c_target_samples;
		benchmark::DoNotOptimize(emitter.emit(&message, remaining));
	}
	state.SetItemsProcessed(state.iterations() * c_targets * c_target_samples);
}
BENCHMARK(emission_of_cached_targets)->Unit(benchmark::kMillisecond);

void entries_from_a_vector(benchmark::State &state)
{
	std::vector<agent_promreap::Sample> samples;
	for(int i = 0; i < c_target_samples; ++i)
	{
		samples.push_back(sample_of(i));
	}
	for(auto _ : state)
	{
		tavrixproto::metrics message;
		for(int t = 0; t < c_targets; ++t)
		{
			tavrixproto::prom_metrics *entry = message.add_prometheus();
			// The same 1,000 samples are written once per target. The number of writes matches the
			// emission benchmark, but far less source memory is touched than with its 100,000
			// separate samples.
			for(const agent_promreap::Sample &s : samples)
			{
				prom_sample_writer::write_raw(s, s.value(), s.raw_metric_type(),
				                              entry);
			}
		}
		benchmark::DoNotOptimize(message);
	}
	state.SetItemsProcessed(state.iterations() * c_targets * c_target_samples);
}
BENCHMARK(entries_from_a_vector)->Unit(benchmark::kMillisecond);

void value_update_merge(benchmark::State &state)
{
	const int size = static_cast<int>(state.range(0));
	prom_emitter emitter(promreap_conf(), nullptr, nullptr, nullptr);
	std::shared_ptr<prom_protobuf> cached = target_of(0, size);
	for(auto _ : state)
	{
		// The update is moved into the merge, so it must be built anew each time; its allocation
		// and ten insertions are part of the measured time.
		auto fresh = std::make_shared<prom_protobuf>();
		for(int i = 0; i < 10; ++i)
		{
			// Spreads ten keys evenly over the target: size 1,000 gives 0, 100, ... 900 and size
			// 100,000 gives 0, 10,000, ... 90,000, all present in the cached target.
			fresh->cmap[static_cast<uint64_t>(i * (size / 10))] = i;
		}
		emitter.update_protobuf_cache(cached, std::move(fresh));
	}
	// One item is a whole merge of ten values, as one item in ten_map_finds is ten lookups.
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(value_update_merge)->Arg(1000)->Arg(100000);

void ten_map_finds(benchmark::State &state)
{
	const int size = static_cast<int>(state.range(0));
	std::map<uint64_t, double> values;
	for(int i = 0; i < size; ++i)
	{
		values[i] = i;
	}
	for(auto _ : state)
	{
		for(int i = 0; i < 10; ++i)
		{
			benchmark::DoNotOptimize(
			    values.find(static_cast<uint64_t>(i * (size / 10))));
		}
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ten_map_finds)->Arg(1000)->Arg(100000);

// The file number is part of each job name, from job_0_0 to job_19_49, so no two of the 1,000 jobs
// share a name. The intervals differ too, from 1s to 20s, while the target addresses repeat in
// every file.
std::vector<std::string> config_texts()
{
	std::vector<std::string> texts;
	for(int f = 0; f < c_files; ++f)
	{
		std::string text =
		    "global:\n  scrape_interval: " + std::to_string(f + 1) + "s\nscrape_configs:\n";
		for(int j = 0; j < c_jobs; ++j)
		{
			text += "- job_name: job_" + std::to_string(f) + "_" + std::to_string(j) +
			        "\n  metrics_path: /metrics\n  static_configs:\n  - targets: "
			        "['10.0.0." +
			        std::to_string(j) + ":9100']\n    labels:\n      team: t" +
			        std::to_string(f) + "\n";
		}
		texts.push_back(text);
	}
	return texts;
}

void merge_and_save(benchmark::State &state)
{
	tvx_test::temp_dir root("promreap_bench");
	// This switch outlives the function, so it is turned off again at the end; otherwise later
	// benchmarks in this program would run with it on.
	c_prom_config_enabled.set(true);
	prom_config_file_manager manager(root.path());
	manager.set_enabled(true);
	const std::vector<std::string> texts = config_texts();
	for(int f = 0; f < c_files; ++f)
	{
		manager.store_config(prom_config_file_manager::LOCAL_FILE,
		                     tavrixproto::PROM_LOCAL_CONFIG, f,
		                     "f" + std::to_string(f) + ".yaml", texts[f]);
	}
	// Storing is done before the timing starts, and every pass merges the same 20 unchanged files.
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(
		    manager.merge_and_save_configs(tavrixproto::PROM_LOCAL_CONFIG));
	}
	c_prom_config_enabled.set(false);
}
BENCHMARK(merge_and_save)->Unit(benchmark::kMillisecond);

void yaml_load_and_emit(benchmark::State &state)
{
	const std::vector<std::string> texts = config_texts();
	for(auto _ : state)
	{
		// Each text is parsed and emitted by itself, with no merging and no file written.
		for(const std::string &text : texts)
		{
			YAML::Emitter out;
			out << YAML::Load(text);
			benchmark::DoNotOptimize(out.c_str());
		}
	}
}
BENCHMARK(yaml_load_and_emit)->Unit(benchmark::kMillisecond);
} // namespace
