// The analyzer's Mesos and Marathon integration: autodetection of a local
// master or agent (from the programs the flush sees, or by probing the host's
// own addresses), the client's creation, its polling into the sample and its
// reset. Owned by the analyzer core and run inside its flush on the capture
// thread; it changes the Mesos and Marathon addresses of the settings it is
// given, and nothing else of the analyzer.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

namespace tavrixproto
{
class metrics;
}

class internal_metrics;
class mesos;
class thread_analyzer_info;
class trovi;
class trovi_configuration;

class mesos_integration
{
public:
	/** The main-thread record of a pid, or null (a pid that is gone becomes -1). */
	using main_thread_lookup = std::function<thread_analyzer_info *(int64_t &)>;

	/**
	 * inspector and metrics may be null; prev_flush_time_ns is the analyzer's
	 * clock of the interval being emitted, read at each reset.
	 */
	mesos_integration(trovi *inspector, trovi_configuration &configuration,
	                  std::shared_ptr<internal_metrics> metrics,
	                  const uint64_t &prev_flush_time_ns, main_thread_lookup main_thread);
	~mesos_integration();
	mesos_integration(const mesos_integration &) = delete;
	mesos_integration &operator=(const mesos_integration &) = delete;

	/** The flush's Mesos step: polls the client (making it when due) into the sample. */
	void emit_mesos(tavrixproto::metrics &sample);
	std::string detect_mesos(thread_analyzer_info *process);
	/** Remembers a Mesos master or agent among the flush's main threads. */
	void note_mesos_process(thread_analyzer_info *main_thread);
	/** The Marathon addresses of the live client, or null without one. */
	const mesos *get_mesos() const { return m_mesos.get(); }

private:
	friend class trovi_analyzer_test_access;
	using server_check_func_t = bool (mesos_integration::*)(std::string &);
	std::string &detect_mesos(std::string &mesos_uri, uint32_t port);
	bool check_mesos_server(std::string &mesos_url);
	uint32_t get_mesos_api_server_port(thread_analyzer_info *process) const;
	std::string detect_local_server(const std::string &protocol, uint32_t port,
	                                server_check_func_t check_func);
	void get_mesos(const std::string &mesos_uri);
	void make_mesos(std::string &&json);
	void get_mesos_data(tavrixproto::metrics &sample);
	void reset_mesos(const std::string &err = "");

	trovi *m_inspector;
	trovi_configuration &m_configuration;
	std::shared_ptr<internal_metrics> m_internal_metrics;
	const uint64_t &m_prev_flush_time_ns;
	main_thread_lookup m_main_thread;

	std::unique_ptr<mesos> m_mesos;
	bool m_mesos_present = false;
	time_t m_last_mesos_refresh = 0;
	uint64_t m_last_mesos_reset_ns = 0;
	int64_t m_mesos_master_pid = -1;
	int64_t m_mesos_slave_pid = -1;
	uint32_t m_mesos_master_port = 5050;
	uint32_t m_mesos_slave_port = 5051;
	int m_mesos_not_found_log_interval_s = 60;
};
