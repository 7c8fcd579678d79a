#pragma once

#include "config/type_config.h"

#include <Poco/SHA1Engine.h>
#include <yaml-cpp/yaml.h>

#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace tavrixproto
{
class config_file;
} // namespace tavrixproto

/**
 * The Prometheus configuration files of the scraping companion and the
 * cluster collector: files the backend pushes, local source directories
 * with priority subdirectories, the default and the operator's custom
 * file. Each kind's stored files are merged in priority order into the one
 * file its consumer reads; the priority each scrape job came from ranks it
 * at emission; a changed companion file asks the companion to reload. One
 * recursive mutex guards it all.
 */
class prom_config_file_manager
{
public:
	/** Priority of a job that no merge named. */
	static constexpr int c_default_job_priority = 50;

	enum source_t
	{
		LOCAL_FILE = 0,
		BACKEND = 1
	};

	struct prom_config_info_t
	{
		source_t source = LOCAL_FILE;
		std::string content;
		std::string digest;
		YAML::Node yaml;
	};

	static type_config<int> c_promreap_reload_interval;

	static prom_config_file_manager *instance();

	/** A manager over its own install root; the process uses instance(). */
	explicit prom_config_file_manager(std::string root_dir = "/opt/tavrix");

	bool enabled() const;
	void set_enabled(bool enabled) { m_enabled = enabled; }

	void load_local_configs();
	/** 1 stored and written, 0 already stored, -1 refused or failed (error says why). */
	int save_config(const tavrixproto::config_file &file, std::string &error);
	/** Merges and writes one kind; false when off, unhandled or not written. */
	bool merge_and_save_configs(int kind);
	/** Every kind with changes, in kind order, until one fails. */
	bool merge_and_save_configs();
	/** The periodic step: custom file, merge, the companion's reload. */
	void update_files();
	bool have_changes();
	bool have_changes(int kind);

	/** The priority the last merge recorded for the job. */
	int get_job_priority(const std::string &job_name) const;
	/** Records the priority of the file a merge took the job from. */
	void set_job_priority(const std::string &job_name, int priority);

	/** 1 stored or replaced, 0 unchanged, -1 not valid YAML. */
	int store_config(source_t source, int kind, int priority, const std::string &name,
	                 const std::string &content);
	/** Files read, or -1 when the directory cannot be listed. */
	int load_dir(int kind, const std::string &dir, int priority);
	void refresh_custom_configs();
	std::string get_digest(const std::string &content);

	static bool read_file(const std::string &path, std::string &content);
	static bool copy_file(const std::string &from, const std::string &to);
	/**
	 * Replaces dir/name (mode 0600, made directories 0700) with data, or
	 * keeps the old file and fails with error set.
	 */
	template <typename T>
	static bool write_file(const std::string &dir, const std::string &name, const T &data,
	                       std::string &error);

private:
	using file_key = std::pair<int, std::string>;

	std::string resolve(const std::string &path) const;
	bool validate_job(YAML::Node &job) const;
	void merge_file(YAML::Node &root, const YAML::Node &document, int priority,
	                std::set<std::string> &merged_jobs);
	void merge_scrape_configs(YAML::Node &root, const YAML::Node &jobs, int priority,
	                          std::set<std::string> &merged_jobs);
	void signal_reload() const;

	mutable std::recursive_mutex m_mutex;
	std::map<int, std::map<file_key, prom_config_info_t>> m_configs;
	std::map<std::string, int> m_job_priorities;
	Poco::SHA1Engine m_digest_engine;
	std::string m_root_dir;
	std::map<int, bool> m_changed;
	time_t m_custom_config_mtime = 0;
	bool m_enabled = false;
};

extern type_config<bool> c_prom_config_enabled;
extern type_config<bool> c_prom_config_merge_default;
extern type_config<bool> c_prom_handle_upgrade;
extern type_config<std::string> c_scraper_src_dir;
extern type_config<std::string> c_scraper_out_dir;
extern type_config<std::string> c_scraper_out_file;
extern type_config<std::string> c_cluster_conf_src_dir;
extern type_config<std::string> c_cluster_conf_out_dir;
extern type_config<std::string> c_cluster_conf_out_file;
extern type_config<std::string> c_cluster_rules_src_dir;
extern type_config<std::string> c_cluster_rules_out_dir;
extern type_config<std::string> c_cluster_rules_out_file;
