// libFuzzer targets of the scraping library (build and run with
// run_promreap_fuzz.sh): a streamed result's bytes into the intake of a
// configured or a discovery client and from there into every export; or
// bytes as the companion's target list and metric metadata into the
// statistics and the console tables.
#include "agent-prom.pb.h"
#include "limits/metric_limits.h"
#include "promreap.h"
#include "promreap_cli.h"
#include "tavrix.pb.h"

#include <json/reader.h>

#include <cstring>
#include <memory>
#include <string>

namespace
{
// Both flags come from one string, so at most one is true. With neither name, the run feeds
// results to a client that has one configured process.
const bool c_documents = std::strcmp(PROMREAP_FUZZ_TARGET, "documents") == 0;
const bool c_discovery = std::strcmp(PROMREAP_FUZZ_TARGET, "discovery") == 0;

// Builds a client ready to take a result and hands back the id of its first job through job_id, or
// 0 when it has no jobs.
std::unique_ptr<promreap> client(int64_t &job_id)
{
	promreap_conf conf;
	conf.m_prom_service_discovery = c_discovery;
	conf.m_metric_expiration = 0;
	auto made =
	    std::make_unique<promreap>(metric_limits::build({{"drop_*", false}}, false, 100, 60),
	                               conf, false, nullptr, nullptr, nullptr);
	made->set_allow_bypass(true);
	// The callback drops what it is given, so the bypass export can run without a consumer.
	made->set_bypass_cb([](std::shared_ptr<tavrixproto::raw_prometheus_metrics>) {});
	prom_process p;
	p.m_pid = 10;
	p.m_ports = {9100};
	// This must come before jobs() is read: the id handed back is that of a job known after this
	// process, pid 10 on port 9100, was configured.
	made->sendconfig({p});
	const auto jobs = made->jobs();
	job_id = jobs.empty() ? 0 : jobs.begin()->first;
	return made;
}

void fuzz_result(const uint8_t *data, size_t size)
{
	agent_promreap::ScrapeResult result;
	// Bytes that do not form a message end the run before a client is built, which keeps such
	// inputs cheap.
	if(!result.ParseFromArray(data, static_cast<int>(size)))
	{
		return;
	}
	int64_t job_id = 0;
	const std::unique_ptr<promreap> scraper = client(job_id);
	// An even first byte swaps in the id of the real job, while an odd one keeps the id from the
	// input, so both known and arbitrary ids reach the intake. The size test guards data[0] on
	// empty input.
	if(!c_discovery && size > 0 && data[0] % 2 == 0)
	{
		result.set_job_id(job_id);
	}
	scraper->handle_result(result);
	scraper->prune_jobs(1);
	// The exports must ask for the pid that client() configured, or for 0 under discovery.
	const int pid = c_discovery ? 0 : 10;
	// The allowance follows the input length: 130 bytes give 2 and 128 give 0, so exhausted and
	// partly used limits are both reached.
	uint32_t remaining = size % 64;
	uint32_t filtered = 0;
	uint32_t total = 0;
	tavrixproto::metrics sample;
	scraper->pid_to_protobuf(pid, &sample, remaining, 64, &filtered, &total);
	tavrixproto::app_info app;
	scraper->pid_to_protobuf(pid, &app, remaining, 64, &filtered, &total);
	tavrixproto::prometheus_info prom;
	scraper->pid_to_protobuf(pid, &prom, remaining, 64, &filtered, &total);
	scraper->create_bypass_protobuf(-1);
	scraper->stats().log_summary();
}

void fuzz_documents(const uint8_t *data, size_t size)
{
	const std::string text(reinterpret_cast<const char *>(data), size);
	promreap_conf conf;
	conf.m_prom_service_discovery = true;
	promreap scraper(nullptr, conf, false, nullptr, nullptr, nullptr);
	promreap_stats &stats = scraper.stats();
	stats.parse_target_metadata(text);
	stats.process_metadata();
	std::string out;
	for(const auto &instance : stats.get_metadata())
	{
		promreap_cli::display_target_metadata(instance.first, instance.second, out, true);
		promreap_cli::display_target_metadata(instance.first, instance.second, out, false);
	}
	// The statistics get the raw text before it is parsed here, so malformed JSON reaches their
	// own parser too.
	stats.parse_target_data(text);
	Json::Value targets;
	Json::CharReaderBuilder builder;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	std::string errors;
	if(!reader->parse(text.data(), text.data() + text.size(), &targets, &errors))
	{
		return;
	}
	const promreap_stats::stats_map counts = stats.get_stats();
	promreap_cli::display_targets(targets, counts, out);
	promreap_cli::display_target_instances(targets, counts, out);
	std::vector<promreap_cli::target_data> collected;
	promreap_cli::collect_targets(targets, counts, collected);
	// The url of a collected target makes the lookup find something; with no targets an empty url
	// is looked up instead.
	promreap_cli::display_target(targets, counts, collected.empty() ? "" : collected[0].url,
	                             out);
	promreap_cli::display_prometheus_stats(counts, out);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if(c_documents)
	{
		fuzz_documents(data, size);
	}
	else
	{
		fuzz_result(data, size);
	}
	return 0;
}
