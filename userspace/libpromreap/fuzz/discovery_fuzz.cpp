// libFuzzer targets of discovered scraping and the configuration files
// (build and run with run_promreap_fuzz.sh): a streamed result's bytes into
// the scrape manager, its bypass handler and an emission in either order;
// or bytes as configuration files into storing and the merge.
#include "agent-prom.pb.h"
#include "config_files/prom_config_file_manager.h"
#include "discovery/bypass_handler.h"
#include "discovery/prom_emitter.h"
#include "discovery/prom_stats.h"
#include "discovery/scrape_mgr.h"
#include "limits/metric_limits.h"
#include "prom_helper.h"
#include "tavrix.pb.h"
#include "test_files.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
const bool c_config_files = std::strcmp(PROMREAP_FUZZ_TARGET, "config_files") == 0;

void fuzz_manager(const uint8_t *data, size_t size)
{
	agent_promreap::ScrapeResult result;
	if(size == 0 || !result.ParseFromArray(data + 1, static_cast<int>(size - 1)))
	{
		return;
	}
	const uint8_t flags = data[0];
	prom_helper::c_promreap_emit_all.set((flags & 1) != 0);
	promreap_conf conf;
	conf.m_metric_expiration = flags >> 4;
	auto queue = std::make_shared<prom_emitter::result_queue>(16);
	auto stats = std::make_shared<prom_stats>(conf);
	auto bypass = std::make_shared<bypass_handler>(conf, stats);
	bypass->set_allow_bypass(true);
	bypass->set_bypass_cb([](bypass_handler::message_ptr) {});
	scrape_mgr mgr(metric_limits::build({{"drop_*", false}, {"*", true}}, false, 100, 60), conf,
	               queue, bypass);
	prom_emitter emitter(
	    conf, [] { return 10; }, queue, stats);
	mgr.handle_result(result, 1);
	// The same target again, as a value-only update or a replacement.
	result.set_refresh_cache((flags & 2) != 0);
	mgr.handle_result(result, 2);
	uint32_t remaining = flags & 0x0c ? size % 64 : 1000;
	tavrixproto::metrics sample;
	emitter.emit(&sample, remaining);
	tavrixproto::app_info app;
	emitter.to_protobuf(&app, 3);
	mgr.prune_jobs(uint64_t(flags) * 1000000000ULL);
	tavrixproto::prometheus_info prom;
	emitter.to_protobuf(&prom, uint64_t(flags) * 2000000000ULL);
	stats->log_summary_imp();
	prom_helper::c_promreap_emit_all.set(false);
}

const std::string &config_root()
{
	static const tvx_test::temp_dir s_root("promreap_config_fuzz");
	return s_root.path();
}

void fuzz_config_files(const uint8_t *data, size_t size)
{
	if(size == 0)
	{
		return;
	}
	const uint8_t flags = data[0];
	const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
	const size_t split = text.find("\n---\n");
	const std::string first = text.substr(0, split);
	const std::string second = split == std::string::npos ? text : text.substr(split + 5);
	c_prom_config_enabled.set(true);
	c_prom_handle_upgrade.set((flags & 1) != 0);
	prom_config_file_manager manager(config_root());
	manager.set_enabled(true);
	const int kind = 1 + flags % 3;
	manager.store_config(prom_config_file_manager::BACKEND, kind, flags >> 4, "a.yaml", first);
	manager.store_config(prom_config_file_manager::LOCAL_FILE, kind, 7, "b.yaml", second);
	manager.merge_and_save_configs(kind);
	manager.get_job_priority(first);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if(c_config_files)
	{
		// The cluster outputs stay inside the fuzz root.
		c_cluster_conf_out_dir.set("var/run");
		c_cluster_rules_out_dir.set("var/run");
		fuzz_config_files(data, size);
	}
	else
	{
		fuzz_manager(data, size);
	}
	return 0;
}
