#pragma once

#include "prom_grpc_iface.h"
#include "prom_process.h"
#include "promreap_conf.h"
#include "promreap_stats.h"
#include "thread_safe_container/blocking_queue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class metric_limits;
class prom_infra_iface;

namespace agent_promreap
{
class Config;
class ScrapeResult;
class Target;
} // namespace agent_promreap

namespace tavrixproto
{
class app_info;
class metrics;
class prom_metrics;
class prometheus_info;
class raw_prometheus_metrics;
} // namespace tavrixproto

/**
 * The first-generation client of the scraping companion. The analyzer hands
 * it the processes to scrape every interval; it turns them into scrape jobs,
 * sends the whole job list with ApplyConfig, keeps the GetData stream open
 * and stores the latest result of every job for the exports into the
 * metrics sample. In service-discovery mode the companion picks its targets
 * and the client only names and keeps the jobs that results arrive for.
 *
 * Not threaded, everything runs on the analyzer's thread. Threaded, the
 * owner calls next_th from a worker of its own, and the turn with both
 * connection callbacks (so the intake) runs there; sendconfig, next, the
 * pid queries and the exports stay on the analyzer's thread. m_mutex guards
 * the job tables and results, m_export_pids_mutex the pending export pids
 * (taken first when both are held). The client owns both connections.
 */
class promreap
{
public:
	/** One scrape job, copied by value. */
	struct prom_job_config
	{
		int32_t pid = 0;
		std::string url;
		std::string container_id;
		uint64_t config_ts = 0;
		uint64_t data_ts = 0;
		int64_t num_samples = 0;
		std::map<std::string, std::string> add_tags;
		bool bypass_limits = false;
		bool stale = false;
		bool omit_source = false;
		int32_t priority = 0;
	};

	static constexpr int32_t c_configured_job_priority = 99;
	static constexpr unsigned c_config_queue_size = 3;
	static constexpr int c_config_queue_wait_ms = 100;

	using bypass_cb_t =
	    std::function<void(std::shared_ptr<tavrixproto::raw_prometheus_metrics>)>;
	using flush_interval_t = std::function<int()>;

	promreap(std::shared_ptr<metric_limits> limits, const promreap_conf &conf, bool threaded,
	         flush_interval_t flush_interval, std::unique_ptr<prom_unarygrpc_iface> unary,
	         std::unique_ptr<prom_streamgrpc_iface> stream);
	~promreap();
	promreap(const promreap &) = delete;
	promreap &operator=(const promreap &) = delete;

	/** The owner's wiring, set once after construction. */
	void set_infra_state(prom_infra_iface *infra) { m_infra_state = infra; }
	void set_bypass_cb(bypass_cb_t cb) { m_bypass_cb = std::move(cb); }
	void set_allow_bypass(bool allow) { m_allow_bypass = allow; }

	/** The analyzer's flush time; runs a turn unless threaded. */
	void next(uint64_t ts);
	/** One turn. */
	void next_th();
	/** Offers the current process list; an unchanged list costs one comparison. */
	void sendconfig(const std::vector<prom_process> &processes);

	bool pid_has_jobs(int pid);
	bool pid_has_metrics(int pid);
	bool started();
	bool allow_bypass() const;
	bool emit_counters() const;

	/** Files one streamed result under its job (may take its contents). */
	void handle_result(agent_promreap::ScrapeResult &result);

	/**
	 * Writes the stored results of a process's jobs (pid 0: the discovery
	 * jobs by priority) under the Prometheus limit; remaining is the caller's
	 * count across one flush. Returns the samples written.
	 */
	template <typename T>
	uint32_t pid_to_protobuf(int pid, T *proto, uint32_t &remaining, uint32_t limit,
	                         uint32_t *filtered, uint32_t *total, bool from_callback = false);
	template <typename T>
	uint32_t job_to_protobuf(int64_t job_id, T *proto, uint32_t &remaining, uint32_t limit,
	                         uint32_t *filtered, uint32_t *total);
	uint32_t result_to_protobuf(int64_t job_id,
	                            const std::shared_ptr<agent_promreap::ScrapeResult> &result,
	                            const prom_job_config *job, tavrixproto::prom_metrics *proto,
	                            bool enforce_limit, uint32_t &remaining, uint32_t limit,
	                            uint32_t *filtered, uint32_t *total);
	/** The standalone message of one job, or of every bypassing job for a negative id. */
	std::shared_ptr<tavrixproto::raw_prometheus_metrics> create_bypass_protobuf(int64_t job_id);
	/** The Prometheus part of a separate sample, for the fast protocol. */
	std::shared_ptr<tavrixproto::metrics> metrics_request_callback();

	/** The job's stored result (and a copy of its record), empty when none. */
	std::shared_ptr<agent_promreap::ScrapeResult> get_job_result_ptr(int64_t job_id,
	                                                                 prom_job_config *out);
	void delete_job(int64_t job_id);
	void prune_jobs(uint64_t ts);

	promreap_stats &stats() { return m_stats; }
	const promreap_conf &conf() const { return m_conf; }
	/** Copies of the job registry, for inspection. */
	std::map<int64_t, prom_job_config> jobs();
	std::shared_ptr<agent_promreap::Config> config() const { return m_config; }
	bool config_pending() const { return m_config_pending; }

private:
	void reset();
	void applyconfig();
	void try_start();
	void start();
	void sendconfig_th(const std::vector<prom_process> &processes);
	/** Caller holds m_mutex. */
	void addscrapeconfig(int pid, const std::string &url, const std::string &container_id,
	                     const std::map<std::string, std::string> &options,
	                     const std::string &path, uint16_t port,
	                     const std::map<std::string, std::string> &tags,
	                     const std::unordered_map<std::string, std::string> &infra_tags,
	                     uint64_t ts);
	/** Caller holds m_mutex. */
	int64_t assign_job_id(int pid, const std::string &url, const std::string &container_id,
	                      const std::map<std::string, std::string> &tags, uint64_t ts);
	int64_t job_url_to_job_id(const std::string &url, const std::string &job_name);
	static void settargetauth(agent_promreap::Target *target,
	                          const std::map<std::string, std::string> &options);
	/**
	 * The job's stored result and record for the sample export; none when
	 * the result already went out through the bypass sink.
	 */
	std::shared_ptr<agent_promreap::ScrapeResult> exportable_result(int64_t job_id,
	                                                                prom_job_config &job);
	/** The job's samples in the legacy per-process form. */
	template <typename T, typename M>
	uint32_t legacy_job_to_protobuf(int64_t job_id, T *proto, uint32_t &remaining,
	                                uint32_t limit, uint32_t *filtered, uint32_t *total);

	std::mutex m_mutex;
	std::map<int64_t, std::shared_ptr<agent_promreap::ScrapeResult>> m_jobresults;
	std::map<int64_t, prom_job_config> m_jobs;
	std::map<int32_t, std::list<int64_t>> m_pids;
	std::map<std::pair<std::string, std::string>, int64_t> m_joburls;
	std::map<int32_t, std::list<int64_t>> m_prio_jobs;

	std::unique_ptr<prom_streamgrpc_iface> m_stream_conn;
	std::unique_ptr<prom_unarygrpc_iface> m_unary_conn;
	uint64_t m_last_connect = 0;
	uint64_t m_connect_interval;
	uint64_t m_boot_ts = 0;
	std::atomic<uint64_t> m_next_ts{0};
	uint64_t m_last_config_ts = 0;
	uint64_t m_last_ts = 0;
	bool m_stream_error = false;
	std::shared_ptr<metric_limits> m_metric_limits;
	bool m_threaded;
	promreap_conf m_conf;
	thread_safe_container::blocking_queue<std::vector<prom_process>> m_config_queue;
	std::vector<prom_process> m_last_procs;
	std::shared_ptr<agent_promreap::Config> m_config;
	bool m_config_pending = false;
	flush_interval_t m_flush_interval;
	uint64_t m_last_proto_ts = 0;
	uint64_t m_last_prune_ts = 0;
	std::mutex m_export_pids_mutex;
	std::set<int32_t> m_export_pids;
	bool m_emit_counters = true;
	prom_infra_iface *m_infra_state = nullptr;
	bypass_cb_t m_bypass_cb;
	bool m_allow_bypass = false;
	// Last member: its commands may call into the client until it is gone.
	promreap_stats m_stats;
};

template <>
uint32_t promreap::job_to_protobuf(int64_t job_id, tavrixproto::metrics *proto, uint32_t &remaining,
                                   uint32_t limit, uint32_t *filtered, uint32_t *total);
template <>
uint32_t promreap::job_to_protobuf(int64_t job_id, tavrixproto::app_info *proto,
                                   uint32_t &remaining, uint32_t limit, uint32_t *filtered,
                                   uint32_t *total);
template <>
uint32_t promreap::job_to_protobuf(int64_t job_id, tavrixproto::prometheus_info *proto,
                                   uint32_t &remaining, uint32_t limit, uint32_t *filtered,
                                   uint32_t *total);
