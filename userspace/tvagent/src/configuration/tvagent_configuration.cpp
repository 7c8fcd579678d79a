/*
 * Finds the agent's configuration files, layers them into one configuration and passes the values
 * read from it on to the rest of the process. The init with arguments settles the root directory
 * and file paths, then calls the plain init, which builds the layers, runs the read steps and
 * finally warns about keys that were not read. Building the layers also fills m_auto_configs, so
 * save_auto_config and set_auto_config_directory have something to work on only after that. The
 * remaining functions answer questions about the host and process, such as distribution, memory or
 * Python version.
 */
#include "configuration/tvagent_configuration.h"

#include "auto_config/tvagent_yaml_auto_configuration.h"
#include "config/configuration_manager.h"
#include "config/yaml_configuration.h"
#include "configuration/python_version.h"
#include "configuration/tvagent_configuration_log.h"
#include "console/configuration_console.h"
#include "json_error_log/json_error_log.h"
#include "limits/metric_forwarding_configuration.h"
#include "platform/agent_platform.h"
#include "utils/epoch_time.h"

#include <Poco/Environment.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Util/Application.h>

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <fstream>

const log_sink g_tvagent_configuration_log(__FILE__, "tvagent");
static const log_sink &s_log = g_tvagent_configuration_log;

// "/" holds only until build_layered_configuration replaces the default with the root directory
// found at start-up.
type_config<std::string>
    tvagent_configuration::c_root_dir("/", "the root directory for all logs and other artifacts",
                                      "rootdir", "", "");

namespace
{
// These names are both the file names under "etc" and the keys of m_auto_configs, so
// save_auto_config accepts exactly these two.
const char *const AUTO_CONFIG_FILE = "tvagent.auto.yaml";
const char *const INJECTED_AUTO_CONFIG_FILE = "tvagent.auto.injected.yaml";

/** Joins with exactly one "/" between the parts. */
std::string join_path(const std::string &dir, const std::string &name)
{
	if(dir.empty())
	{
		return name;
	}
	return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The result ends with "/", and an empty answer becomes "/". An installed root normally has no
// trailing slash, which is why paths are put together with join_path.
std::string current_directory()
{
	std::string cwd = Poco::Path::current();
	if(cwd.empty() || cwd.back() != '/')
	{
		cwd += '/';
	}
	return cwd;
}

// Poco gives the Ethernet address of a network adapter and throws when it cannot get one. An empty
// id then lets start-up continue.
std::string node_id()
{
	try
	{
		return Poco::Environment::nodeId();
	}
	catch(const Poco::Exception &ex)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "Cannot read the node id: %s",
		          ex.displayText().c_str());
		return "";
	}
}
} // namespace

// m_auto_config starts as true and is tested in build_layered_configuration before any read step
// runs. To leave the auto files out, it must therefore be cleared before init, not through a key
// in the files.
tvagent_configuration::tvagent_configuration()
    : m_log_console_priority(-1), m_log_file_priority(-1), m_log_event_priority(-1),
      m_curl_debug(false), m_log_rotate(0), m_log_max_size(0), m_log_globally_readable(false),
      m_collector_port(0), m_ssl(false), m_tracepoint_hits_threshold(0),
      m_tracepoint_hits_seconds(0), m_cpu_usage_max_sr_threshold(0.0),
      m_cpu_usage_max_sr_seconds(0), m_autoupdate_enabled(true),
      m_json_parse_errors_events_rate(0.00333), m_json_parse_errors_events_max_burst(10),
      m_watchdog_enabled(true), m_watchdog_connection_manager_timeout_s(0),
      m_watchdog_subprocesses_logger_timeout_s(0), m_watchdog_timer_thread_timeout_s(0),
      m_watchdog_analyzer_tid_collision_check_interval_s(0),
      m_watchdog_trovi_data_handler_timeout_s(0), m_watchdog_heap_profiling_interval_s(0),
      m_capture_tvagent_events(false), m_jmx_sampling(1), m_protocols_truncation_size(0),
      m_remotefs(false), m_velmor_capture_enabled(true), m_velmor_capture_max_outstanding(1),
      m_velmor_capture_transmit_rate(1048576.0), m_velmor_capture_compression_level(-1),
      m_mounts_enabled(false), m_prometheus_exporter_enabled(false), m_new_k8s(false),
      m_k8s_local_update_frequency(1), m_k8s_cluster_update_frequency(1), m_mesos_autodetect(false),
      m_mesos_timeout_ms(0), m_mesos_follow_leader(false), m_marathon_follow_leader(false),
      m_commandlines_capture_mode(0), m_commandlines_capture_include_container_healthchecks(false),
      m_metrics_excess_log(false), m_k8s_labels_cache_size(0), m_k8s_labels_excess_log(false),
      m_metrics_cache_size(0), m_container_labels_cache_size(0),
      m_container_labels_excess_log(false), m_mounts_limit_size(0), m_coredump(false),
      m_auto_config(true), m_enable_grpc_tracing(false), m_msgqueue_limit(157286400),
      m_user_events_rate(1), m_user_events_max_burst(1000), m_run_mode(0),
      m_run_mode_configured(false), m_detect_perf_sensitive_programs(false),
      m_enable_large_environments(false), m_go_k8s_user_events(false),
      m_corvell_cpu_profile_enabled(false), m_corvell_events_per_profile(0),
      m_corvell_total_profiles(0), m_corvell_mem_profile_enabled(false),
      m_monitor_files_check_frequency_s(0), m_env_enabled(false), m_env_max_per_flush(0),
      m_env_max_size(0), m_env_hash_ttl(0), m_env_send_metrics(true), m_env_send_audit_tap(true),
      m_audit_tap_enabled(false), m_secure_audit_k8s_filters(10)
{
}

tvagent_configuration::~tvagent_configuration() = default;

// Strips the program name and its directory: "/opt/agent/bin/tvagent" gives "/opt/agent".
// "/bin/tvagent", "bin/tvagent" and "tvagent" all give an empty string, which makes init fall back
// to the current directory.
std::string tvagent_configuration::install_prefix_of(const std::string &executable_path)
{
	const size_t last = executable_path.rfind('/');
	if(last == std::string::npos)
	{
		return "";
	}
	const std::string dir = executable_path.substr(0, last);
	const size_t parent = dir.rfind('/');
	if(parent == std::string::npos)
	{
		return "";
	}
	return dir.substr(0, parent);
}

std::string tvagent_configuration::get_install_prefix(const Poco::Util::Application *app)
{
	if(app == nullptr)
	{
		// Without an application the prefix is the current directory, so an installed layout is
		// looked for under "./etc".
		return ".";
	}
	return install_prefix_of(app->config().getString("application.path", ""));
}

// The paths must be settled before the plain init at the end, which reads the files. use_installed
// is only a wish: without an existing prefix directory, the files are taken directly from the
// current directory, with no "etc" in between.
void tvagent_configuration::init(Poco::Util::Application *app, bool use_installed,
                                 const std::string *conf_file)
{
	m_machine_id = node_id();
	const std::string root = get_install_prefix(app);
	// The empty test comes before exists() because Poco::File cannot query an empty path.
	if(use_installed && !root.empty() && Poco::File(root).exists())
	{
		m_root_dir = root;
		m_config_file = join_path(join_path(root, "etc"), "tvagent.yaml");
		m_defaults_file = join_path(join_path(root, "etc"), "tvagent.default.yaml");
	}
	else
	{
		m_root_dir = current_directory();
		m_config_file = join_path(m_root_dir, "tvagent.yaml");
		m_defaults_file = join_path(m_root_dir, "tvagent.default.yaml");
	}
	// Replaces only the main file; the root directory and the defaults file stay as chosen above.
	if(conf_file != nullptr && !conf_file->empty())
	{
		m_config_file = *conf_file;
	}
	init();
}

std::string tvagent_configuration::configmap_file() const
{
	return m_root_dir + "/etc/kubernetes/config/tvagent.yaml";
}

// Needs m_root_dir, m_config_file and m_defaults_file to be set. It creates m_config, on which the
// read steps of init depend.
void tvagent_configuration::build_layered_configuration()
{
	const std::string auto_dir = join_path(m_root_dir, "etc");
	auto auto_config =
	    std::make_unique<tvagent_yaml_auto_configuration>(AUTO_CONFIG_FILE, auto_dir);
	auto injected =
	    std::make_unique<tvagent_yaml_auto_configuration>(INJECTED_AUTO_CONFIG_FILE, auto_dir);

	std::vector<std::string> files = {m_config_file, configmap_file()};
	// With auto configuration off, the two files are left out of the layers only. Their objects
	// are still registered below, so save_auto_config keeps working.
	if(m_auto_config)
	{
		files.push_back(injected->config_path());
		files.push_back(auto_config->config_path());
	}
	// The defaults stay at the end of the list whether or not the auto files are in it.
	files.push_back(m_defaults_file);
	m_config = std::make_unique<yaml_configuration>(files);

	const command_line_permissions view = {VIEW_CONFIGURATION};
	configuration_console::add("tvagent", m_config_file, view);
	configuration_console::add("configmap", configmap_file(), view);
	configuration_console::add("backend", auto_config->config_path(), view);
	configuration_console::add("default", m_defaults_file, view);

	// The moves come after the last use of config_path(), because they leave the local pointers
	// null.
	m_auto_configs[AUTO_CONFIG_FILE] = std::move(auto_config);
	m_auto_configs[INJECTED_AUTO_CONFIG_FILE] = std::move(injected);

	// Set before init_config, so that the default is already the real root when the configuration
	// manager goes through the settings.
	c_root_dir.set_default(m_root_dir);
	configuration_manager::instance()->init_config(*m_config);
	metric_forwarding_configuration::s_instance.init();
}

// The layers come first because the read steps take their values from m_config. A new read step
// belongs above the loop over unknown_keys, or its keys would be reported as unknown.
void tvagent_configuration::init()
{
	build_layered_configuration();
	read_logging_keys();
	read_identity_keys();
	read_priority_keys();
	read_event_filters();
	read_percentile_keys();
	read_container_filter_keys();
	read_k8s_events_and_profiling_keys();
	read_tls_keys();
	read_capture_and_watchdog_keys();
	read_java_keys();
	read_velmor_capture_keys();
	read_app_check_and_prometheus_keys();
	read_custom_container_keys();
	read_exporter_and_python_keys();
	read_grivet_keys();
	read_orchestrator_keys();
	read_runtime_switch_keys();
	read_name_filter_keys();
	read_perf_and_monitor_keys();
	read_security_keys();
	// Stands after the read steps, whose values it passes on, and before the unknown-key check,
	// because it looks up "jmx.enabled" itself.
	hand_over_process_wide_values();
	// Every key has been read: what is left in the files is unknown, most often misspelt.
	for(const std::string &line : m_config->unknown_keys())
	{
		m_config->add_warning(line);
	}
}

// Copies settings into objects outside this class. An empty log file name leaves the file of
// g_json_error_log as it is, and the percentile event is sent only when some percentiles were
// ignored.
void tvagent_configuration::hand_over_process_wide_values()
{
	if(!m_json_parse_errors_logfile.empty())
	{
		g_json_error_log.set_json_parse_errors_file(m_json_parse_errors_logfile);
	}
	g_json_error_log.m_machine_id = m_machine_id_prefix + m_machine_id;
	g_json_error_log.set_events_rate(m_json_parse_errors_events_rate,
	                                 m_json_parse_errors_events_max_burst);

	if(!m_ignored_percentiles.empty())
	{
		trovi_user_event event(get_epoch_utc_seconds_now(), "PercentileLimitExceeded",
		                       ignored_percentiles_text(), "", {{"source", "tvagent"}}, 3);
		user_event_logger::log(event, user_event_logger::SEV_EVT_ERROR);
	}

	// The parent is asked for only when the warning could matter.
	bool jmx_enabled = false;
	// The first operand fills jmx_enabled, so it has to stay in front. Enabled with parent 1 gives
	// true, enabled with parent 4120 gives false, and a missing key (-1) gives false without
	// asking for the parent.
	m_jmx_without_host_pids = m_config->get_scalar_depth("jmx", "enabled", jmx_enabled) != -1 &&
	                          jmx_enabled && tvagent::get_agent_platform()->getppid() == 1;
}

// Starts from the configured root, which may differ from m_root_dir. With root "/opt/agent",
// "logs" becomes "/opt/agent/logs", so path needs no leading slash.
std::string tvagent_configuration::root_relative(const std::string &path) const
{
	return c_root_dir.get_value() + "/" + path;
}

void tvagent_configuration::refresh_machine_id()
{
	m_machine_id = node_id();
}

// The first file that can be read to its end wins, and its raw text is returned, line breaks
// included. An empty string means that none could be read or that the winner was empty.
std::string tvagent_configuration::get_distribution()
{
	for(const char *path :
	    {"/etc/system-release-cpe", "/etc/lsb-release", "/etc/debian_version"})
	{
		std::ifstream in(path, std::ios::binary);
		if(!in)
		{
			continue;
		}
		std::string content;
		char buffer[8192];
		// The last, partial block makes read() fail but still has a count. A file of 10000 bytes
		// arrives as 8192 and then 1808; the next pass counts 0 and ends the loop.
		while(in.read(buffer, sizeof(buffer)) || in.gcount() > 0)
		{
			content.append(buffer, static_cast<size_t>(in.gcount()));
		}
		// A read error drops the partial text and moves on to the next file.
		if(in.bad())
		{
			continue;
		}
		return content;
	}
	return "";
}

// Reports the peak resident size of the process so far, not the present one. Linux counts
// ru_maxrss in KiB, so 204800 becomes 200. On failure *memory is left untouched.
bool tvagent_configuration::get_memory_usage_mb(uint64_t *memory)
{
	struct rusage usage;
	if(getrusage(RUSAGE_SELF, &usage) != 0)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "getrusage%s", strerror(errno));
		return false;
	}
	*memory = static_cast<uint64_t>(usage.ru_maxrss) / 1024;
	return true;
}

// Takes what follows the first blank and cuts it at the last dot: "Python 2.6.9" leaves "2.6" and
// matches, while "Python 2.7.18" leaves "2.7" and does not. A line without a blank is no version.
bool tvagent_configuration::is_python_version26(const std::string &first_line)
{
	const size_t blank = first_line.find(' ');
	if(blank == std::string::npos)
	{
		return false;
	}
	const std::string version = first_line.substr(blank + 1);
	const size_t dot = version.rfind('.');
	return version.substr(0, dot) == "2.6";
}

// Starts the interpreter and may block the caller for up to the default 5000 ms. False also covers
// an interpreter that could not be started or gave no answer, so it does not prove another
// version.
bool tvagent_configuration::check_python_version26()
{
	std::string first_line;
	if(!python_version::first_output_line(m_python_binary, first_line))
	{
		return false;
	}
	return is_python_version26(first_line);
}

bool tvagent_configuration::is_executable(const std::string &path)
{
	try
	{
		Poco::File file(path);
		// exists() goes first because canExecute() throws for a missing file. The catch also
		// covers a file that disappears between the two calls.
		return file.exists() && file.canExecute();
	}
	catch(const Poco::Exception &)
	{
		return false;
	}
}

// The name is only looked up among the registered ones and never turned into a path here. An
// unknown name gives -1 with errstr filled; otherwise the result is that of the object's own save.
int tvagent_configuration::save_auto_config(const std::string &config_filename,
                                            const std::string &config_data, std::string &errstr)
{
	auto it = m_auto_configs.find(config_filename);
	if(it == m_auto_configs.end())
	{
		errstr = "Auto config filename " + config_filename +
		         " is not a supported auto configuration file type";
		return -1;
	}
	return it->second->save(*this, config_data, errstr);
}

void tvagent_configuration::set_auto_config_directory(const std::string &config_directory)
{
	for(auto &entry : m_auto_configs)
	{
		// The directory is changed first so that init_digest runs with the new location. m_config
		// is not rebuilt here and keeps the file list it was given at start-up.
		entry.second->set_config_directory(config_directory);
		entry.second->init_digest();
	}
}
