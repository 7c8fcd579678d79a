#pragma once

#include "promreap_conf.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class promreap;

namespace agent_promreap
{
class ScrapeResult;
} // namespace agent_promreap

namespace Json
{
class Value;
} // namespace Json

/**
 * Per-endpoint series counts of the first-generation client, with a
 * periodic summary in the log; in service-discovery mode also the
 * companion's target list and metric metadata, fetched from its web
 * interface; and the console commands "prometheus target show",
 * "prometheus metadata show", "prometheus target scrape" and "prometheus
 * stats show". m_mutex guards the counters and metadata, m_target_mutex
 * the two documents (taken first when both are held). The registry keeps
 * the first handler of a path, so the commands reach the newest object
 * through one process-wide binding, which a destructor clears: a command
 * issued after the client is gone says so.
 */
class promreap_stats
{
public:
	/** Counts per endpoint url, all signed 32-bit. */
	struct metric_stats
	{
		int32_t raw_scraped = 0;
		int32_t raw_job_filter_dropped = 0;
		int32_t raw_over_job_limit = 0;
		int32_t raw_global_filter_dropped = 0;
		int32_t raw_sent = 0;
		int32_t calc_scraped = 0;
		int32_t calc_job_filter_dropped = 0;
		int32_t calc_over_job_limit = 0;
		int32_t calc_global_filter_dropped = 0;
		int32_t calc_sent = 0;
		int32_t over_global_limit = 0;
	};

	/** What the companion reports about one metric of one instance. */
	struct metric_metadata
	{
		std::string type;
		std::string unit;
		std::string help;
		int32_t timeseries = 0;
	};

	using stats_map = std::map<std::string, metric_stats>;
	using metadata_map = std::map<std::string, metric_metadata>;

	static constexpr const char *c_default_web_host = "127.0.0.1";
	/** Whichever of the scrape client and the Prometheus configuration comes first registers
	 * it. */
	static constexpr const char *c_prometheus_folder_description =
	    "Commands to manage Prometheus configuration and targets.";
	static constexpr uint16_t c_default_web_port = 9990;

	promreap_stats(const promreap_conf &conf, promreap *owner);
	~promreap_stats();
	promreap_stats(const promreap_stats &) = delete;
	promreap_stats &operator=(const promreap_stats &) = delete;

	void set_stats(const std::string &url, int raw_scraped, int raw_job_filter_dropped,
	               int raw_over_job_limit, int raw_global_filter_dropped, int calc_scraped,
	               int calc_job_filter_dropped, int calc_over_job_limit,
	               int calc_global_filter_dropped);
	void add_stats(const std::string &url, int over_global_limit, int raw_sent, int calc_sent);
	/** Series per metric of the instance's result, for the metadata display. */
	void process_scrape(const std::string &instance,
	                    const std::shared_ptr<agent_promreap::ScrapeResult> &result);
	void process_metadata();
	void gather_target_stats();
	void periodic_gather_stats();
	bool gather_stats_enabled() const;
	void enable_gather_stats(bool enable);
	void log_summary();
	void periodic_log_summary();
	void clear();
	void init_command_line();

	/**
	 * Take a reply of the web interface's target list or metric metadata;
	 * false (and no document) when it does not parse.
	 */
	bool parse_target_data(const std::string &text);
	bool parse_target_metadata(const std::string &text);

	/** Where the companion's web interface listens; 127.0.0.1:9990 unless changed. */
	void set_web_address(const std::string &host, uint16_t port);

	/** (name, value) pairs as the console parsed them. */
	using argument_list = std::vector<std::pair<std::string, std::string>>;

	/** The console commands' texts. */
	std::string target_show(const argument_list &arguments);
	std::string metadata_show(const argument_list &arguments);
	std::string target_scrape(const argument_list &arguments);
	std::string stats_show(const argument_list &arguments);

	stats_map get_stats();
	std::map<std::string, metadata_map> get_metadata();

private:
	struct command_binding;
	static const std::shared_ptr<command_binding> &binding();

	bool service_discovery() const;
	/**
	 * Why a show command cannot run yet (starting: the text when it just
	 * switched gathering on), or null with its first argument read.
	 */
	const char *show_refusal(const argument_list &arguments, const char *starting,
	                         std::string &url, bool &details);
	/** One GET of the web interface; throws with the reason when it fails. */
	std::string fetch(const std::string &path);
	/** document = text parsed, or null when it does not parse (false). */
	bool parse_document(const std::string &text, Json::Value &document);

	std::mutex m_mutex;
	stats_map m_stats;
	std::map<std::string, metadata_map> m_metadata;
	uint64_t m_last_log_ts = 0;
	uint64_t m_log_interval;
	promreap_conf m_conf;
	uint64_t m_last_gather_ts = 0;
	uint64_t m_gather_interval;
	std::atomic<bool> m_gather_enabled{false};
	std::atomic<int32_t> m_gather_count{0};
	std::mutex m_target_mutex;
	std::unique_ptr<Json::Value> m_target_data;
	std::unique_ptr<Json::Value> m_target_metadata;
	promreap *m_promreap;
	std::string m_web_host = c_default_web_host;
	uint16_t m_web_port = c_default_web_port;
};
