// The agent's own keys, read by tvagent_configuration::init() in a fixed
// order: values derived from several keys are computed at their last key.

#include "configuration/tvagent_configuration.h"

#include "config/user_configured_filter_yaml.h"
#include "config/yaml_configuration.h"
#include "configuration/tvagent_configuration_log.h"
#include "configuration/tvagent_configuration_plain_keys.h"
#include "event/trovi_event_names.h"
#include "files/regular_file.h"
#include "limits/metric_limits.h"
#include "promreap_conf.h"
#include "trovi_exception.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include <strings.h>

#include <climits>
#include <fstream>
#include <limits>
#include <sstream>

static const log_sink &s_log = g_tvagent_configuration_log;

namespace
{
const char *const DEFAULT_COLLECTOR = "collector.tavrix.io";
const uint16_t DEFAULT_COLLECTOR_PORT = 6443;
const uint64_t MIN_MSGQUEUE_LIMIT = 157286400;
const int CUSTOM_CONTAINER_MAX_LIMIT = 150;
const int CUSTOM_CONTAINER_MAX_ID_LENGTH = 100;

/** The child of a mapping node, or an undefined node (never throws on scalars). */
YAML::Node child(const YAML::Node &node, const std::string &key)
{
	if(!node.IsDefined() || !node.IsMap())
	{
		return YAML::Node(YAML::NodeType::Undefined);
	}
	// A missing key yields an invalid node whose type queries throw: hand back a plain
	// undefined one.
	const YAML::Node value = node[key];
	return value.IsDefined() ? value : YAML::Node(YAML::NodeType::Undefined);
}

/** Root joined with a relative directory path; an absolute path still lands below the root. */
std::string below_root(const std::string &root, const std::string &path)
{
	Poco::Path base(root);
	base.makeDirectory();
	base.append(Poco::Path(path));
	return base.toString();
}

/** Narrows to 16 bits, clamping (with a warning) rather than wrapping. */
template <typename T> uint16_t narrow_u16(const char *key, T value)
{
	if(value < 0 || static_cast<uint64_t>(value) > std::numeric_limits<uint16_t>::max())
	{
		const uint16_t clamped = value < 0 ? 0 : std::numeric_limits<uint16_t>::max();
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "%s: %lld is outside 0 to 65535, using %u", key,
		          static_cast<long long>(value), static_cast<unsigned>(clamped));
		return clamped;
	}
	return static_cast<uint16_t>(value);
}

std::unique_ptr<Poco::RegularExpression> compile(const std::string &pattern)
{
	return std::make_unique<Poco::RegularExpression>(pattern, 0, true);
}
} // namespace

int tvagent_configuration::string_to_priority(const std::string &priostr)
{
	static const struct
	{
		const char *name;
		int priority;
	} s_priorities[] = {
	    {"emergency", 0}, {"alert", 1}, {"fatal", 1},  {"critical", 2},
	    {"error", 3},     {"warn", 4},  {"notice", 5}, {"info", 6},
	    {"debug", 7},     {"trace", 8}, {"none", -1},
	};
	if(priostr.empty())
	{
		return -1;
	}
	for(const auto &entry : s_priorities)
	{
		const size_t length = strlen(entry.name);
		if(priostr.size() >= length &&
		   strncasecmp(priostr.c_str(), entry.name, length) == 0)
		{
			return entry.priority;
		}
	}
	throw trovi_exception(
	    "Invalid log priority. Accepted values are: 'none', 'emergency', 'alert', "
	    "'critical', 'error', 'warning', 'notice', 'info', 'debug', 'trace'.");
}

void tvagent_configuration::sanitize_limits(filter_list &filters)
{
	if(filters.empty())
	{
		return;
	}
	const user_configured_filter &first = filters.front();
	if(first.included && (first.pattern.empty() || first.pattern == "*"))
	{
		filters.clear();
		return;
	}
	if(filters.size() > 1 && !first.included && first.pattern == "*")
	{
		filters.erase(filters.begin() + 1, filters.end());
	}
	if(filters.size() > metric_limits::CUSTOM_METRICS_FILTERS_HARD_LIMIT)
	{
		filters.erase(filters.begin() + metric_limits::CUSTOM_METRICS_FILTERS_HARD_LIMIT,
		              filters.end());
	}
}

void tvagent_configuration::add_event_filter(std::shared_ptr<user_event_filter_t> &filter,
                                             const std::string &system,
                                             const std::string &component)
{
	if(!m_config)
	{
		return;
	}
	using type_set = user_event_meta_t::type_set;
	const type_set all = {user_event_meta_t::PERMIT_ALL};

	// A source-level "all" or "none" anywhere outranks every per-kind list.
	for(const YAML::Node &root : m_config->get_roots())
	{
		if(!root.IsMap())
		{
			continue;
		}
		const YAML::Node value = child(child(root, "events"), system);
		if(!value.IsDefined() || value.IsMap())
		{
			continue;
		}
		type_set names;
		try
		{
			if(value.IsSequence())
			{
				for(const YAML::Node &item : value)
				{
					names.insert(item.as<std::string>());
				}
			}
			else if(value.IsScalar())
			{
				names.insert(value.as<std::string>());
			}
		}
		catch(const YAML::Exception &)
		{
			m_config->add_error("Config file error.");
		}
		if(names.count(user_event_meta_t::PERMIT_ALL))
		{
			if(!filter)
			{
				filter = std::make_shared<user_event_filter_t>();
			}
			filter->add(user_event_meta_t(user_event_meta_t::PERMIT_ALL, all));
			return;
		}
		if(names.count("none"))
		{
			return;
		}
	}

	type_set types;
	for(const YAML::Node &root : m_config->get_roots())
	{
		if(!root.IsMap())
		{
			continue;
		}
		try
		{
			yaml_configuration::get_sequence(
			    types, child(child(root, "events"), system), component);
		}
		catch(const YAML::Exception &)
		{
			m_config->add_error("Config file error.");
		}
		if(!types.empty())
		{
			break;
		}
	}
	if(types.empty() || types.count("none"))
	{
		return;
	}
	if(!filter)
	{
		filter = std::make_shared<user_event_filter_t>();
	}
	if(types.count(user_event_meta_t::PERMIT_ALL))
	{
		filter->add(user_event_meta_t(component, all));
	}
	else
	{
		filter->add(user_event_meta_t(component, types));
	}
}

void tvagent_configuration::add_percentiles()
{
	m_config->note_key("percentiles");
	std::vector<double> percentiles;
	for(const YAML::Node &root : m_config->get_roots())
	{
		if(!root.IsMap() || !root["percentiles"].IsDefined())
		{
			continue;
		}
		try
		{
			percentiles = root["percentiles"].as<std::vector<double>>();
			break;
		}
		catch(const YAML::BadConversion &)
		{
			m_config->add_error("Config file error at key: percentiles");
		}
		catch(const YAML::Exception &ex)
		{
			m_config->add_error(
			    std::string("Config file exception at key: percentiles, message: ") +
			    ex.what());
		}
	}
	if(percentiles.size() > 4)
	{
		m_ignored_percentiles.assign(percentiles.begin() + 4, percentiles.end());
		percentiles.resize(4);
	}
	m_percentiles.insert(percentiles.begin(), percentiles.end());
}

void tvagent_configuration::read_plain_keys(key_area area)
{
	for(const plain_key &key : plain_keys(area))
	{
		key.read(*this, *m_config);
	}
}

void tvagent_configuration::read_logging_keys()
{
	const std::string location = m_config->get_scalar<std::string>("log", "location", "logs");
	m_log_location = below_root(c_root_dir.get_value(), location);
	m_log_rotate = narrow_u16("log.rotate", m_config->get_scalar<int>("log", "rotate", 10));
	m_log_max_size =
	    narrow_u16("log.max_size", m_config->get_scalar<int>("log", "max_size", 10));
	read_plain_keys(key_area::logging);
}

void tvagent_configuration::read_identity_keys()
{
	// Read below only when nothing else gave a value, and known all the same.
	for(const char *key : {"customerid", "collector", "collector_port"})
	{
		m_config->note_key(key);
	}
	const std::string key_path = root_relative("etc/kubernetes/secrets/access-key");
	std::string key_text;
	std::string reason;
	const auto read = regular_file::read(key_path, key_text, reason);
	if(read == regular_file::read_status::ok)
	{
		std::istringstream words(key_text);
		std::string word;
		if(words >> word)
		{
			m_customer_id = word;
		}
	}
	else if(read == regular_file::read_status::failed)
	{
		m_config->add_error("Cannot read access key file: " + key_path +
		                    " reason: " + reason);
	}
	if(m_customer_id.empty())
	{
		m_customer_id = m_config->get_scalar<std::string>("customerid", "");
	}
	if(m_collector.empty())
	{
		m_collector = m_config->get_scalar<std::string>("collector", DEFAULT_COLLECTOR);
	}
	if(m_collector_port == 0)
	{
		m_collector_port =
		    m_config->get_scalar<uint16_t>("collector_port", DEFAULT_COLLECTOR_PORT);
	}
	read_plain_keys(key_area::identity);
}

void tvagent_configuration::read_priority_keys()
{
	// Read below only when the command line gave no priority.
	for(const char *key : {"log.file_priority", "log.console_priority", "log.event_priority"})
	{
		m_config->note_key(key);
	}
	if(m_log_file_priority == -1)
	{
		m_log_file_priority = string_to_priority(
		    m_config->get_scalar<std::string>("log", "file_priority", "info"));
	}
	if(m_log_console_priority == -1)
	{
		m_log_console_priority = string_to_priority(
		    m_config->get_scalar<std::string>("log", "console_priority", "info"));
	}
	if(m_log_event_priority == -1)
	{
		m_log_event_priority = string_to_priority(
		    m_config->get_scalar<std::string>("log", "event_priority", "info"));
	}
}

void tvagent_configuration::read_event_filters()
{
	// Read from the roots below (add_event_filter), and known also when unread.
	m_config->note_key("events");
	if(m_log_event_priority == -1)
	{
		return;
	}
	for(const char *kind : {"node", "pod", "replicationController", "replicaSet", "daemonSet",
	                        "deployment", "statefulSet", "service", "horizontalPodAutoscalar"})
	{
		add_event_filter(m_k8s_event_filter, "kubernetes", kind);
	}
	for(const char *kind : {"container", "image", "volume", "network"})
	{
		add_event_filter(m_docker_event_filter, "docker", kind);
	}
	for(const char *kind : {"container", "image"})
	{
		add_event_filter(m_containerd_event_filter, "containerd", kind);
	}
}

void tvagent_configuration::read_percentile_keys()
{
	add_percentiles();
	// Read below only with percentiles.
	m_config->note_key("group_percentiles");
	if(m_percentiles.empty())
	{
		return;
	}
	m_group_pctl_conf = std::make_shared<proc_filter::group_pctl_conf>("Group Percentiles");
	m_group_pctl_conf->set_enabled(
	    m_config->get_scalar<bool>("group_percentiles", "enabled", false));
	m_group_pctl_conf->set_check_interval(
	    m_config->get_scalar<uint32_t>("group_percentiles", "check_interval", 60));
	m_group_pctl_conf->set_max_containers(
	    m_config->get_scalar<uint32_t>("group_percentiles", "max_containers", 50));
	m_group_pctl_conf->set_rules(
	    m_config->get_first_deep_sequence<std::vector<object_filter_config::filter_rule>>(
	        "group_percentiles", "process_filter"));
}

void tvagent_configuration::read_container_filter_keys()
{
	m_container_filter = std::make_shared<proc_filter::conf>("container_filter");
	m_container_filter->set_enabled(m_config->get_scalar<bool>("use_container_filter", false));
	m_container_filter->set_rules(
	    m_config->get_first_deep_sequence<std::vector<object_filter_config::filter_rule>>(
	        "container_filter"));
}

void tvagent_configuration::read_k8s_events_and_profiling_keys()
{
	read_plain_keys(key_area::profiling);
}

void tvagent_configuration::read_tls_keys()
{
	read_plain_keys(key_area::tls);
	const std::string ca_certificate = m_config->get_scalar<std::string>("ca_certificate", "");
	if(!ca_certificate.empty())
	{
		m_ca_certificate = below_root(c_root_dir.get_value(), ca_certificate);
	}
	m_ca_cert_paths =
	    m_config->get_first_deep_sequence<std::vector<std::string>>("ca_cert_paths");
	const std::string ca_cert_dir = m_config->get_scalar<std::string>("ca_cert_dir", "");
	if(!ca_cert_dir.empty())
	{
		m_ca_cert_paths.insert(m_ca_cert_paths.begin(), ca_cert_dir);
	}
}

void tvagent_configuration::read_capture_and_watchdog_keys()
{
	read_plain_keys(key_area::command_lines);

	const std::string capture_mode =
	    m_config->get_scalar<std::string>("commandlines_capture", "capture_mode", "tty");
	if(capture_mode == "tty")
	{
		m_commandlines_capture_mode = 0;
	}
	else if(capture_mode == "shell_ancestor")
	{
		m_commandlines_capture_mode = 1;
	}
	else if(capture_mode == "all")
	{
		m_commandlines_capture_mode = 2;
	}
	m_commandlines_capture_valid_ancestors =
	    m_config->get_deep_merged_sequence<std::set<std::string>>("commandlines_capture",
	                                                              "valid_ancestors");

	read_plain_keys(key_area::thresholds);
	read_plain_keys(key_area::watchdog);
	read_plain_keys(key_area::watchdog_intervals);

	std::map<std::string, unsigned long> memory = {
	    {"vxchecks", 128},          {"vxjagent", 256}, {"mountedfs_reader", 32},
	    {"statsite_forwarder", 32}, {"corvell", 1024}, {"promreap", 640}};
	m_config->get_scalar_depth("watchdog", "max_memory_usage_subprocesses", memory);
	m_watchdog_max_memory_usage_subprocesses.clear();
	m_watchdog_max_memory_usage_subprocesses.insert(memory.begin(), memory.end());

	std::map<std::string, unsigned long> timeouts;
	for(const char *name : {"vxchecks", "vxjagent", "mountedfs_reader", "statsite_forwarder",
	                        "corvell", "promex", "promreap"})
	{
		timeouts[name] = 60;
	}
	m_config->get_scalar_depth("watchdog", "subprocesses_timeout_s", timeouts);
	m_watchdog_subprocesses_timeout_s.clear();
	m_watchdog_subprocesses_timeout_s.insert(timeouts.begin(), timeouts.end());

	std::map<std::string, int> priorities;
	for(const char *name :
	    {"vxchecks", "vxjagent", "mountedfs_reader", "statsite_forwarder", "corvell", "promex"})
	{
		priorities[name] = 0;
	}
	m_config->get_scalar_depth("subprocesses_priority", priorities);
	m_subprocesses_priority = std::move(priorities);
}

void tvagent_configuration::read_java_keys()
{
	read_plain_keys(key_area::java);
	const std::string java_home = m_config->get_scalar<std::string>("java_home", "");
	for(const std::string &candidate :
	    {std::string("/usr/bin/java"), java_home + "/jre/bin/java", java_home + "/bin/java"})
	{
		if(is_executable(candidate))
		{
			m_java_binary = candidate;
			break;
		}
	}
	read_plain_keys(key_area::java_options);
}

void tvagent_configuration::read_velmor_capture_keys()
{
	read_plain_keys(key_area::velmor_capture);
	// Added in unsigned arithmetic: -1 to 9 map to 0 to 10, and the top of
	// the int range does not overflow.
	if(static_cast<unsigned>(m_velmor_capture_compression_level) + 1u > 10u)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "Invalid compression level %d. Setting to -1.",
		          m_velmor_capture_compression_level);
		m_velmor_capture_compression_level = -1;
	}
}

void tvagent_configuration::read_app_check_and_prometheus_keys()
{
	std::vector<app_check> checks = m_config->get_merged_sequence<app_check>("app_checks");
	std::set<std::string> disabled;
	for(const app_check &check : checks)
	{
		if(!check.enabled())
		{
			disabled.insert(check.name());
		}
	}
	m_app_checks.clear();
	for(app_check &check : checks)
	{
		if(!disabled.count(check.name()))
		{
			m_app_checks.push_back(std::move(check));
		}
	}

	using rule_list = std::vector<object_filter_config::filter_rule>;
	prometheus_conf &prom = m_prometheus_conf;
	prom.set_enabled(m_config->get_scalar<bool>("prometheus", "enabled", false));
	prom.set_log_errors(m_config->get_scalar<bool>("prometheus", "log_errors", false));
	prom.set_max_metrics_per_proc(
	    m_config->get_scalar<int>("prometheus", "max_metrics_per_process", -1));
	prom.set_max_tags_per_metric(
	    m_config->get_scalar<int>("prometheus", "max_tags_per_metric", -1));
	prom.set_rules(
	    m_config->get_first_deep_sequence<rule_list>("prometheus", "process_filter"));
	prom.set_host_rules(
	    m_config->get_first_deep_sequence<rule_list>("prometheus", "remote_services"));
	promreap_conf &scrape = prom.promreap();
	scrape.m_interval = m_config->get_scalar<int>("prometheus", "interval", -1);
	scrape.m_metric_expiration =
	    m_config->get_scalar<int>("prometheus", "metric_expiration", 300);
	scrape.m_histograms = m_config->get_scalar<bool>("prometheus", "histograms", false);
	scrape.m_ingest_raw = m_config->get_scalar<bool>("prometheus", "ingest_raw", false);
	scrape.m_ingest_calculated =
	    m_config->get_scalar<bool>("prometheus", "ingest_calculated", true);
	scrape.m_prom_service_discovery =
	    m_config->get_scalar<bool>("prometheus", "prom_service_discovery", false);
}

void tvagent_configuration::read_custom_container_keys()
{
	m_custom_containers = std::make_unique<custom_container::resolver>();
	custom_container::resolver &resolver = *m_custom_containers;
	const std::string section = "custom_container";
	// The two maps are read from the roots (first_map).
	m_config->note_key(section + ".match.environ");
	m_config->note_key(section + ".labels");
	try
	{
		std::string cgroup;
		m_config->get_scalar_depth(section, "match", "cgroup", cgroup);
		if(!cgroup.empty())
		{
			resolver.set_cgroup_match(compile(cgroup));
		}

		// A map is taken whole from the first file that yields an entry.
		auto first_map = [this, &section](const std::string &parent, const std::string &key)
		{
			std::unordered_map<std::string, std::string> entries;
			for(const YAML::Node &root : m_config->get_roots())
			{
				const YAML::Node node = parent.empty()
				                            ? child(root, section)
				                            : child(child(root, section), parent);
				if(!node.IsDefined() || !node.IsMap())
				{
					continue;
				}
				m_config->get_map(entries, node, key);
				if(!entries.empty())
				{
					break;
				}
			}
			return entries;
		};

		for(const auto &entry : first_map("match", "environ"))
		{
			if(entry.first.empty())
			{
				throw Poco::RuntimeException(
				    "Environment variable to match cannot be empty");
			}
			resolver.set_environ_match(entry.first, compile(entry.second));
		}
		std::string text;
		text.clear();
		m_config->get_scalar_depth(section, "id", text);
		resolver.set_id_pattern(custom_container::subst_template(text));
		text.clear();
		m_config->get_scalar_depth(section, "name", text);
		resolver.set_name_pattern(custom_container::subst_template(text));
		text.clear();
		m_config->get_scalar_depth(section, "image", text);
		resolver.set_image_pattern(custom_container::subst_template(text));
		for(const auto &entry : first_map("", "labels"))
		{
			resolver.set_label_pattern(entry.first,
			                           custom_container::subst_template(entry.second));
		}
		resolver.set_max(std::min(m_config->get_scalar<int>(section, "limit", 50),
		                          CUSTOM_CONTAINER_MAX_LIMIT));
		resolver.set_max_id_length(
		    std::min(m_config->get_scalar<int>(section, "max_id_length", 12),
		             CUSTOM_CONTAINER_MAX_ID_LENGTH));
		resolver.set_incremental_metadata(
		    m_config->get_scalar<bool>(section, "incremental_metadata", false));
		resolver.set_enabled(m_config->get_scalar<bool>(section, "enabled", false));
	}
	catch(const Poco::RuntimeException &ex)
	{
		m_config->add_error("config file error inside key custom_containers: " +
		                    ex.message() + ", disabling custom container support");
		resolver.set_enabled(false);
	}
}

void tvagent_configuration::read_exporter_and_python_keys()
{
	read_plain_keys(key_area::exporter);
	m_prometheus_exporter_container_labels = m_config->get_scalar<std::string>(
	    "prometheus_exporter", "container_labels", m_custom_containers->get_labels());

	const std::string python_binary = m_config->get_scalar<std::string>("python_binary", "");
	if(!python_binary.empty() && is_executable(python_binary))
	{
		m_python_binary = python_binary;
		return;
	}
	for(const char *candidate :
	    {"/usr/bin/python3.9", "/usr/bin/python3.8", "/usr/bin/python3.7", "/usr/bin/python3.6",
	     "/usr/bin/python3.5", "/usr/bin/python2.7", "/usr/bin/python27", "/usr/bin/python3",
	     "/usr/bin/python2", "/usr/bin/python2.6", "/usr/bin/python26"})
	{
		if(is_executable(candidate))
		{
			m_python_binary = candidate;
			return;
		}
	}
}

void tvagent_configuration::read_grivet_keys()
{
	m_config->note_key("grivets");
	for(const YAML::Node &root : m_config->get_roots())
	{
		const YAML::Node grivets = child(root, "grivets");
		if(!grivets.IsDefined() || !grivets.IsSequence())
		{
			// The first file without a list ends the search.
			break;
		}
		try
		{
			for(const YAML::Node &entry : grivets)
			{
				trovi_grivet_details details;
				details.m_name = entry["name"].as<std::string>();
				const YAML::Node args = child(entry, "args");
				if(args.IsMap())
				{
					for(const auto &arg : args)
					{
						details.m_args.emplace_back(
						    arg.first.as<std::string>(),
						    arg.second.as<std::string>());
					}
				}
				m_grivets.push_back(std::move(details));
			}
		}
		catch(const YAML::BadConversion &)
		{
			throw trovi_exception("config file error at key: grivets");
		}
	}
}

void tvagent_configuration::read_orchestrator_keys()
{
	const bool dev_new_k8s = m_config->get_scalar<bool>("dev_new_k8s", true);
	m_new_k8s = m_config->get_scalar<bool>("new_k8s", dev_new_k8s);
	if(m_go_k8s_user_events && !m_new_k8s)
	{
		m_config->add_warning("Disabling go_k8s_user_events because new_k8s is disabled");
		m_go_k8s_user_events = false;
	}
	read_plain_keys(key_area::k8s);
	const std::vector<std::string> extensions =
	    m_config->get_merged_sequence<std::string>("k8s_extensions");
	m_k8s_extensions = std::set<std::string>(extensions.begin(), extensions.end());

	read_plain_keys(key_area::mesos);
	const std::vector<std::string> marathon_uris =
	    m_config->get_merged_sequence<std::string>("marathon_uris");
	m_marathon_uris.insert(m_marathon_uris.end(), marathon_uris.begin(), marathon_uris.end());
	m_mesos_follow_leader = m_config->get_scalar<bool>(
	    "mesos_follow_leader", m_mesos_state_uri.empty() ? m_mesos_autodetect : false);
	m_marathon_follow_leader = m_config->get_scalar<bool>(
	    "marathon_follow_leader", marathon_uris.empty() ? m_mesos_autodetect : false);
	m_mesos_credentials.first = m_config->get_scalar<std::string>("mesos_user", "");
	m_mesos_credentials.second = m_config->get_scalar<std::string>("mesos_password", "");
	m_marathon_credentials.first = m_config->get_scalar<std::string>("marathon_user", "");
	m_marathon_credentials.second = m_config->get_scalar<std::string>("marathon_password", "");
	m_dcos_credentials.first = m_config->get_scalar<std::string>("dcos_user", "");
	m_dcos_credentials.second = m_config->get_scalar<std::string>("dcos_password", "");
	const std::vector<std::string> skip_labels = m_config->get_merged_sequence<std::string>(
	    "marathon_skip_labels", {"DCOS_PACKAGE_METADATA", "DCOS_PACKAGE_COMMAND"});
	m_marathon_skip_labels = std::set<std::string>(skip_labels.begin(), skip_labels.end());
}

void tvagent_configuration::read_runtime_switch_keys()
{
	read_plain_keys(key_area::process_switches);
	m_msgqueue_limit = m_config->get_scalar<unsigned long>("msgqueue_limit", m_msgqueue_limit);
	if(m_msgqueue_limit < MIN_MSGQUEUE_LIMIT)
	{
		m_msgqueue_limit = MIN_MSGQUEUE_LIMIT;
	}
	read_plain_keys(key_area::user_events);

	for(std::string &name :
	    m_config->get_merged_sequence<std::string>("skip_events_by_process"))
	{
		m_skip_events_by_process.push_back(std::move(name));
	}
	trovi_utils::parse_suppressed_types(
	    m_config->get_merged_sequence<std::string>("skip_events_by_type"),
	    &m_suppressed_event_types);

	m_mounts_filter = m_config->get_merged_sequence<user_configured_filter>("mounts_filter");
	m_mounts_enabled = m_mounts_limit_size != 0 && Poco::File("/proc/self/ns/mnt").exists();

	std::string run_mode = "standard";
	m_run_mode_configured = m_config->get_scalar_depth("run_mode", run_mode) != -1;
	if(run_mode == "nodriver")
	{
		m_run_mode = 1;
		m_velmor_capture_enabled = false;
	}
	else if(run_mode == "simpledriver")
	{
		m_run_mode = 2;
	}
}

void tvagent_configuration::read_name_filter_keys()
{
	read_plain_keys(key_area::metrics_filters);
	m_metrics_filter = m_config->get_merged_sequence<user_configured_filter>("metrics_filter");
	sanitize_limits(m_metrics_filter);

	m_container_labels_filter =
	    m_config->get_merged_sequence<user_configured_filter>("container_labels_filter");
	sanitize_limits(m_container_labels_filter);

	m_k8s_labels_filter =
	    m_config->get_merged_sequence<user_configured_filter>("k8s_labels_filter");
	sanitize_limits(m_k8s_labels_filter);
}

void tvagent_configuration::read_perf_and_monitor_keys()
{
	m_perf_sensitive_programs =
	    m_config->get_merged_sequence<std::string>("perf_sensitive_programs");
	m_detect_perf_sensitive_programs = !m_perf_sensitive_programs.empty();

	m_monitor_files_check_frequency_s =
	    narrow_u16("monitor_files.check_frequency_s",
	               m_config->get_scalar<uint32_t>("monitor_files", "check_frequency_s", 0));
	for(const std::string &file :
	    m_config->get_deep_merged_sequence<std::vector<std::string>>("monitor_files", "files"))
	{
		m_monitor_files.insert(!file.empty() && file[0] == '/' ? file
		                                                       : root_relative(file));
	}
}

void tvagent_configuration::read_security_keys()
{
	read_plain_keys(key_area::environment);
	m_env_blacklist = std::make_unique<std::list<Poco::RegularExpression>>();
	for(const std::string &pattern :
	    m_config->get_deep_merged_sequence<std::vector<std::string>>("environment_tracking",
	                                                                 "blacklist"))
	{
		// '.' crosses line feeds: a pattern matches the whole entry whatever it holds.
		m_env_blacklist->emplace_back(pattern, Poco::RegularExpression::RE_DOTALL, true);
	}
	if(!m_audit_tap_enabled)
	{
		m_env_send_audit_tap = false;
	}
	if(!m_env_send_metrics && !m_env_send_audit_tap)
	{
		m_env_enabled = false;
	}

	m_procfs_scan_procs =
	    m_config->get_first_deep_sequence<std::set<std::string>>("procfs_scan_procs");
	m_secure_audit_k8s_active_filters =
	    m_config->get_first_deep_sequence<std::vector<std::string>>("secure_audit_streams",
	                                                                "k8s_active_filters");
	m_config->note_key("secure_audit_streams.k8s_filters");
	for(const std::string &name : m_secure_audit_k8s_active_filters)
	{
		std::unordered_map<std::string, std::string> filter;
		for(const YAML::Node &root : m_config->get_roots())
		{
			const YAML::Node filters =
			    child(child(root, "secure_audit_streams"), "k8s_filters");
			if(!filters.IsDefined() || !filters.IsMap())
			{
				continue;
			}
			m_config->get_map(filter, filters, name);
			if(!filter.empty())
			{
				break;
			}
		}
		m_secure_audit_k8s_filters[name] = std::move(filter);
	}
}
