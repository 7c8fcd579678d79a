#include "configuration_fixture.h"

#include "case_names.h"
#include "config/yaml_configuration.h"
#include "promreap_conf.h"
#include "trovi_exception.h"

#include <Poco/File.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>

namespace
{
bool has_error(const tvagent_configuration &config, const std::string &text)
{
	const auto &errors = config.get_raw_config()->errors();
	return std::find(errors.begin(), errors.end(), text) != errors.end();
}

/** One main file, what it must produce, and the log line it must write (if any). */
struct key_case
{
	const char *name;
	const char *main_file;
	std::function<void(const tvagent_configuration &)> check;
	const char *log_line;
};

void PrintTo(const key_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "main_file", c.main_file, "log_line", c.log_line);
}

class derived_values : public ::testing::TestWithParam<key_case>
{
};

TEST_P(derived_values, main_file_gives_expected_fields)
{
	temp_root root;
	root.write("etc/tvagent.yaml", GetParam().main_file);
	captured_log::instance().clear();
	auto config = load_installed(root);
	GetParam().check(*config);
	if(GetParam().log_line != nullptr)
	{
		EXPECT_TRUE(captured_log::instance().contains(GetParam().log_line))
		    << GetParam().log_line;
	}
}

const key_case s_key_cases[] = {
    {"compression_level_too_high", "velmor capture:\n  compression level: 12\n",
     [](const tvagent_configuration &c) { EXPECT_EQ(-1, c.m_velmor_capture_compression_level); },
     "Invalid compression level 12. Setting to -1."},
    {"compression_level_too_low", "velmor capture:\n  compression level: -2\n",
     [](const tvagent_configuration &c) { EXPECT_EQ(-1, c.m_velmor_capture_compression_level); },
     "Invalid compression level -2. Setting to -1."},
    // The range test must not overflow at the top of the int range.
    {"compression_level_largest_int", "velmor capture:\n  compression level: 2147483647\n",
     [](const tvagent_configuration &c) { EXPECT_EQ(-1, c.m_velmor_capture_compression_level); },
     "Invalid compression level 2147483647. Setting to -1."},
    {"compression_level_smallest_int", "velmor capture:\n  compression level: -2147483648\n",
     [](const tvagent_configuration &c) { EXPECT_EQ(-1, c.m_velmor_capture_compression_level); },
     "Invalid compression level -2147483648. Setting to -1."},
    {"compression_level_minus_one_accepted", "velmor capture:\n  compression level: -1\n",
     [](const tvagent_configuration &c) { EXPECT_EQ(-1, c.m_velmor_capture_compression_level); },
     nullptr},
    {"compression_level_nine_accepted",
     "velmor capture:\n  compression level: 9\n  max outstanding: 3\n  transmit rate: 2048\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_EQ(9, c.m_velmor_capture_compression_level);
	     EXPECT_EQ(3u, c.m_velmor_capture_max_outstanding);
	     EXPECT_EQ(2048.0, c.m_velmor_capture_transmit_rate);
     },
     nullptr},
    {"msgqueue_limit_floor", "msgqueue_limit: 1000\n",
     [](const tvagent_configuration &c) { EXPECT_EQ(157286400u, c.m_msgqueue_limit); }, nullptr},
    {"msgqueue_limit_above_floor_kept", "msgqueue_limit: 200000000\n",
     [](const tvagent_configuration &c) { EXPECT_EQ(200000000u, c.m_msgqueue_limit); }, nullptr},
    {"run_mode_nodriver_turns_captures_off", "run_mode: nodriver\nvelmor_capture_enabled: true\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_EQ(1, c.m_run_mode);
	     EXPECT_TRUE(c.m_run_mode_configured);
	     EXPECT_FALSE(c.m_velmor_capture_enabled);
     },
     nullptr},
    {"run_mode_simpledriver", "run_mode: simpledriver\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_EQ(2, c.m_run_mode);
	     EXPECT_TRUE(c.m_velmor_capture_enabled);
     },
     nullptr},
    {"run_mode_in_capitals_only_configured", "run_mode: NODRIVER\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_EQ(0, c.m_run_mode);
	     EXPECT_TRUE(c.m_run_mode_configured);
     },
     nullptr},
    {"run_mode_absent", "",
     [](const tvagent_configuration &c)
     {
	     EXPECT_EQ(0, c.m_run_mode);
	     EXPECT_FALSE(c.m_run_mode_configured);
     },
     nullptr},
    {"percentiles_beyond_four_ignored", "percentiles: [50, 95, 99, 99.9, 99.99]\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_EQ((std::set<double>{50, 95, 99, 99.9}), c.m_percentiles);
	     EXPECT_EQ((std::vector<double>{99.99}), c.m_ignored_percentiles);
	     ASSERT_NE(nullptr, c.m_group_pctl_conf);
	     EXPECT_FALSE(c.m_group_pctl_conf->get_enabled());
     },
     nullptr},
    {"percentiles_duplicates_collapse",
     "percentiles: [99, 50, 99]\ngroup_percentiles:\n  enabled: true\n  check_interval: 30\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_EQ((std::set<double>{50, 99}), c.m_percentiles);
	     EXPECT_TRUE(c.m_ignored_percentiles.empty());
	     ASSERT_NE(nullptr, c.m_group_pctl_conf);
	     EXPECT_TRUE(c.m_group_pctl_conf->get_enabled());
	     EXPECT_EQ(30u, c.m_group_pctl_conf->get_check_interval());
	     EXPECT_EQ(50u, c.m_group_pctl_conf->get_max_containers());
     },
     nullptr},
    {"group_percentiles_without_percentiles", "group_percentiles:\n  enabled: true\n",
     [](const tvagent_configuration &c) { EXPECT_EQ(nullptr, c.m_group_pctl_conf); }, nullptr},
    {"percentiles_scalar_is_error", "percentiles: 50\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_TRUE(c.m_percentiles.empty());
	     EXPECT_TRUE(has_error(c, "Config file error at key: percentiles"));
     },
     nullptr},
    {"log_rotate_clamped_not_wrapped", "log:\n  rotate: 70000\n  max_size: -5\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_EQ(65535, c.m_log_rotate);
	     EXPECT_EQ(0, c.m_log_max_size);
     },
     "log.rotate: 70000 is outside 0 to 65535, using 65535"},
    // Keys kept in 16 bits are never wrapped: a value outside the range is a
    // conversion error of the lookup, and the default stands.
    {"sixteen_bit_keys_out_of_range_keep_defaults",
     "collector_port: 70000\njmx:\n  sampling: 65536\nk8s_local_update_frequency: -1\n"
     "k8s_cluster_update_frequency: 131073\ncontainer_labels_cache_size: 70000\n"
     "k8s_labels_cache_size: -3\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_EQ(6443, c.m_collector_port);
	     EXPECT_EQ(1, c.m_jmx_sampling);
	     EXPECT_EQ(1, c.m_k8s_local_update_frequency);
	     EXPECT_EQ(1, c.m_k8s_cluster_update_frequency);
	     EXPECT_EQ(0, c.m_container_labels_cache_size);
	     EXPECT_EQ(0, c.m_k8s_labels_cache_size);
	     EXPECT_FALSE(c.get_raw_config()->errors().empty());
     },
     nullptr},
    {"sixteen_bit_keys_at_their_limit",
     "collector_port: 65535\njmx:\n  sampling: 65535\nk8s_labels_cache_size: 65535\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_EQ(65535, c.m_collector_port);
	     EXPECT_EQ(65535, c.m_jmx_sampling);
	     EXPECT_EQ(65535, c.m_k8s_labels_cache_size);
     },
     nullptr},
    {"monitor_frequency_clamped", "monitor_files:\n  check_frequency_s: 100000\n",
     [](const tvagent_configuration &c) { EXPECT_EQ(65535, c.m_monitor_files_check_frequency_s); },
     "monitor_files.check_frequency_s: 100000 is outside 0 to 65535, using 65535"},
    {"log_location_below_root", "log:\n  location: /var/log/agent\n",
     [](const tvagent_configuration &c) {
	     EXPECT_EQ(tvagent_configuration::c_root_dir.get_value() + "/var/log/agent",
	               c.m_log_location);
     },
     nullptr},
    {"ca_dir_searched_first", "ca_cert_paths: [/a, /b]\nca_cert_dir: /c\n",
     [](const tvagent_configuration &c) {
	     EXPECT_EQ((std::vector<std::string>{"/c", "/a", "/b"}), c.m_ca_cert_paths);
     },
     nullptr},
    {"event_priority_none_builds_no_filter",
     "log:\n  event_priority: none\nevents:\n  docker: all\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_EQ(-1, c.m_log_event_priority);
	     EXPECT_EQ(nullptr, c.m_docker_event_filter);
	     EXPECT_EQ(nullptr, c.m_k8s_event_filter);
     },
     nullptr},
    {"docker_all", "log:\n  event_priority: debug\nevents:\n  docker: all\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_EQ(7, c.m_log_event_priority);
	     ASSERT_NE(nullptr, c.m_docker_event_filter);
	     EXPECT_TRUE(c.m_docker_event_filter->allows_all("docker"));
	     EXPECT_EQ(1u, c.m_docker_event_filter->entries().size());
	     EXPECT_EQ(nullptr, c.m_k8s_event_filter);
	     EXPECT_EQ(nullptr, c.m_containerd_event_filter);
     },
     nullptr},
    {"docker_kind_lists",
     "events:\n  docker:\n    container: [ALL]\n    image: none\n    volume: [create, Destroy]\n",
     [](const tvagent_configuration &c)
     {
	     ASSERT_NE(nullptr, c.m_docker_event_filter);
	     EXPECT_TRUE(c.m_docker_event_filter->has("container", "all"));
	     EXPECT_EQ(c.m_docker_event_filter->end(), c.m_docker_event_filter->get("image"));
	     EXPECT_TRUE(c.m_docker_event_filter->has("volume", "destroy"));
	     EXPECT_EQ("\ncontainer:all, \nvolume:create, Destroy, ",
	               c.m_docker_event_filter->to_string());
     },
     nullptr},
    {"no_events_section", "",
     [](const tvagent_configuration &c)
     {
	     EXPECT_EQ(nullptr, c.m_docker_event_filter);
	     EXPECT_EQ(nullptr, c.m_k8s_event_filter);
	     EXPECT_EQ(nullptr, c.m_containerd_event_filter);
     },
     nullptr},
    {"capture_mode_and_ancestors",
     "commandlines_capture:\n  capture_mode: shell_ancestor\n  valid_ancestors: [bash, sh, bash]\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_EQ(1, c.m_commandlines_capture_mode);
	     EXPECT_EQ((std::set<std::string>{"bash", "sh"}),
	               c.m_commandlines_capture_valid_ancestors);
     },
     nullptr},
    {"capture_mode_unknown_unchanged", "commandlines_capture:\n  capture_mode: shell\n",
     [](const tvagent_configuration &c) { EXPECT_EQ(0, c.m_commandlines_capture_mode); }, nullptr},
    {"watchdog_map_replaces_default",
     "watchdog:\n  max_memory_usage_subprocesses:\n    vxjagent: 512\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_EQ((std::map<std::string, uint64_t>{{"vxjagent", 512}}),
	               c.m_watchdog_max_memory_usage_subprocesses);
	     EXPECT_EQ(7u, c.m_watchdog_subprocesses_timeout_s.size());
	     EXPECT_EQ(6u, c.m_subprocesses_priority.size());
	     EXPECT_EQ(0u, c.m_subprocesses_priority.count("promreap"));
     },
     nullptr},
    {"watchdog_defaults", "",
     [](const tvagent_configuration &c)
     {
	     EXPECT_EQ(640u, c.m_watchdog_max_memory_usage_subprocesses.at("promreap"));
	     EXPECT_EQ(0u, c.m_watchdog_max_memory_usage_subprocesses.count("promex"));
	     EXPECT_EQ(100u, c.m_watchdog_connection_manager_timeout_s);
	     EXPECT_EQ(600u, c.m_watchdog_analyzer_tid_collision_check_interval_s);
	     EXPECT_EQ(512u, c.m_protocols_truncation_size);
	     EXPECT_EQ(15u, c.m_mounts_limit_size);
	     EXPECT_EQ("/tmp/", c.m_dumpdir);
	     EXPECT_EQ("-Xmx256m", c.m_vxjagent_opts);
	     EXPECT_EQ((std::set<std::string>{"DCOS_PACKAGE_METADATA", "DCOS_PACKAGE_COMMAND"}),
	               c.m_marathon_skip_labels);
     },
     nullptr},
    {"mounts_limit_zero_disables", "mounts_limit_size: 0\n",
     [](const tvagent_configuration &c) { EXPECT_FALSE(c.m_mounts_enabled); }, nullptr},
    {"skip_events", "skip_events_by_process: [nginx]\nskip_events_by_type: [open, no_such_event]\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_EQ((std::vector<std::string>{"nginx"}), c.m_skip_events_by_process);
	     EXPECT_EQ((std::vector<uint16_t>{2, 3}), c.m_suppressed_event_types);
     },
     nullptr},
    {"perf_sensitive_programs", "perf_sensitive_programs: [java]\n",
     [](const tvagent_configuration &c) { EXPECT_TRUE(c.m_detect_perf_sensitive_programs); },
     nullptr},
    {"go_channel_off_without_new_k8s", "new_k8s: false\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_FALSE(c.m_go_k8s_user_events);
	     const auto &warnings = c.get_raw_config()->warnings();
	     EXPECT_NE(warnings.end(),
	               std::find(warnings.begin(), warnings.end(),
	                         "Disabling go_k8s_user_events because new_k8s is disabled"));
     },
     nullptr},
    {"dev_new_k8s_alone", "dev_new_k8s: false\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_FALSE(c.m_new_k8s);
	     EXPECT_FALSE(c.m_go_k8s_user_events);
     },
     nullptr},
    {"follow_leader_defaults", "marathon_uris: [http://m:8080]\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_TRUE(c.m_mesos_follow_leader);
	     EXPECT_FALSE(c.m_marathon_follow_leader);
     },
     nullptr},
    {"marathon_skip_labels_empty_list", "marathon_skip_labels: []\n",
     [](const tvagent_configuration &c) { EXPECT_TRUE(c.m_marathon_skip_labels.empty()); },
     nullptr},
    {"custom_container_without_match", "custom_container:\n  enabled: true\n  id: <HOSTNAME>\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_TRUE(has_error(
	         c,
	         "config file error inside key custom_containers: Custom containers enabled with "
	         "neither cgroup nor environ match set, disabling custom container support"));
	     EXPECT_FALSE(c.m_custom_containers->get_enabled());
     },
     nullptr},
    {"custom_container_empty_variable",
     "custom_container:\n  match:\n    environ:\n      \"\": x\n  limit: 10\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_TRUE(has_error(
	         c, "config file error inside key custom_containers: Environment variable to match "
	            "cannot be empty, disabling custom container support"));
	     EXPECT_EQ(0, c.m_custom_containers->max());
     },
     nullptr},
    {"custom_container_enabled",
     "custom_container:\n  enabled: true\n  match:\n    cgroup: ^/docker/(.*)\n  id: <cgroup:1>\n"
     "  labels:\n    app: a\n  limit: 500\n  max_id_length: 40\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_TRUE(c.m_custom_containers->get_enabled());
	     EXPECT_EQ(150, c.m_custom_containers->max());
	     EXPECT_EQ(40, c.m_custom_containers->max_id_length());
	     EXPECT_EQ("app", c.m_prometheus_exporter_container_labels);
     },
     nullptr},
    {"grivets", "grivets:\n  - name: spy\n    args:\n      a: 1\n      b: two\n",
     [](const tvagent_configuration &c)
     {
	     ASSERT_EQ(1u, c.m_grivets.size());
	     EXPECT_EQ("spy", c.m_grivets[0].m_name);
	     EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "two"}}),
	               c.m_grivets[0].m_args);
     },
     nullptr},
    {"environment_tracking_without_destination",
     "environment_tracking:\n  enabled: true\n  send_metrics: false\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_FALSE(c.m_env_enabled);
	     EXPECT_FALSE(c.m_env_send_audit_tap);
     },
     nullptr},
    {"environment_tracking_metrics_only",
     "environment_tracking:\n  enabled: true\n  blacklist: [\"^AWS_\", \"SECRET\"]\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_TRUE(c.m_env_enabled);
	     EXPECT_TRUE(c.m_env_send_metrics);
	     EXPECT_FALSE(c.m_env_send_audit_tap);
	     ASSERT_NE(nullptr, c.m_env_blacklist);
	     EXPECT_EQ(2u, c.m_env_blacklist->size());
     },
     nullptr},
    {"audit_tap_keeps_flag",
     "audit_tap:\n  enabled: true\nenvironment_tracking:\n  send_audit_tap: false\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_TRUE(c.m_audit_tap_enabled);
	     EXPECT_FALSE(c.m_env_send_audit_tap);
     },
     nullptr},
    {"app_checks_disabled_name_removed",
     "app_checks:\n  - name: redis\n  - name: redis\n    enabled: false\n  - name: nginx\n",
     [](const tvagent_configuration &c)
     {
	     ASSERT_EQ(1u, c.m_app_checks.size());
	     EXPECT_EQ("nginx", c.m_app_checks[0].name());
     },
     nullptr},
    {"prometheus_keys",
     "prometheus:\n  enabled: true\n  max_metrics_per_process: 10\n  process_filter:\n"
     "    - include:\n        process.name: node\n",
     [](const tvagent_configuration &c)
     {
	     EXPECT_TRUE(c.m_prometheus_conf.get_enabled());
	     EXPECT_EQ(10, c.m_prometheus_conf.max_metrics_per_proc());
	     ASSERT_EQ(1u, c.m_prometheus_conf.get_rules().size());
	     EXPECT_TRUE(c.m_prometheus_conf.get_rules()[0].m_include);
	     EXPECT_EQ(300, c.m_prometheus_conf.promreap().m_metric_expiration);
	     EXPECT_TRUE(c.m_prometheus_conf.promreap().m_ingest_calculated);
     },
     nullptr},
    {"container_filter",
     "use_container_filter: true\ncontainer_filter:\n  - exclude:\n      container.image: "
     "busybox*\n",
     [](const tvagent_configuration &c)
     {
	     ASSERT_NE(nullptr, c.m_container_filter);
	     EXPECT_EQ("container_filter", c.m_container_filter->get_name());
	     EXPECT_TRUE(c.m_container_filter->get_enabled());
	     ASSERT_EQ(1u, c.m_container_filter->get_rules().size());
	     EXPECT_FALSE(c.m_container_filter->get_rules()[0].m_include);
     },
     nullptr},
    {"metrics_filter_sanitized",
     "metrics_filter:\n  - exclude: \"*\"\n  - include: a*\nk8s_labels_filter:\n  - include: "
     "\"*\"\n"
     "  - exclude: b\n",
     [](const tvagent_configuration &c)
     {
	     ASSERT_EQ(1u, c.m_metrics_filter.size());
	     EXPECT_EQ("*", c.m_metrics_filter[0].pattern);
	     EXPECT_TRUE(c.m_k8s_labels_filter.empty());
     },
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(keys, derived_values, ::testing::ValuesIn(s_key_cases),
                         tvx_test::case_name());

struct priority_case
{
	const char *text;
	int priority;
};

TEST(string_to_priority, accepted_prefixes)
{
	const priority_case cases[] = {
	    {"Error", 3},       {"warning", 4},     {"warn", 4},      {"", -1},     {"NONE", -1},
	    {"informative", 6}, {"Information", 6}, {"emergency", 0}, {"alert", 1}, {"fatal", 1},
	    {"critical", 2},    {"notice", 5},      {"debug", 7},     {"trace", 8}};
	for(const priority_case &c : cases)
	{
		EXPECT_EQ(c.priority, tvagent_configuration::string_to_priority(c.text)) << c.text;
	}
}

TEST(string_to_priority, rejects_other_texts)
{
	for(const char *text : {"err", "verbose", "5"})
	{
		try
		{
			tvagent_configuration::string_to_priority(text);
			ADD_FAILURE() << text;
		}
		catch(const trovi_exception &ex)
		{
			EXPECT_EQ(std::string("Invalid log priority. Accepted values are: 'none', "
			                      "'emergency', 'alert', "
			                      "'critical', 'error', 'warning', 'notice', 'info', "
			                      "'debug', 'trace'."),
			          ex.what());
		}
	}
}

TEST(string_to_priority, bad_priority_ends_init)
{
	temp_root root;
	root.write("etc/tvagent.yaml", "log:\n  console_priority: loud\n");
	fake_application app(root.executable());
	tvagent_configuration config;
	EXPECT_THROW(config.init(&app, true, nullptr), trovi_exception);
}

TEST(grivets, bad_argument_ends_init)
{
	temp_root root;
	root.write("etc/tvagent.yaml", "grivets:\n  - name: spy\n    args:\n      a: [1, 2]\n");
	fake_application app(root.executable());
	tvagent_configuration config;
	try
	{
		config.init(&app, true, nullptr);
		ADD_FAILURE();
	}
	catch(const trovi_exception &ex)
	{
		EXPECT_STREQ("config file error at key: grivets", ex.what());
	}
}

TEST(grivets, only_first_file_with_list_counts)
{
	temp_root root;
	root.write("etc/tvagent.yaml", "dumpdir: /d/\n");
	root.write("etc/tvagent.default.yaml", "grivets:\n  - name: spy\n");
	auto config = load_installed(root);
	EXPECT_TRUE(config->m_grivets.empty());
}

TEST(event_filters, source_level_none_anywhere_outranks_kind_lists)
{
	temp_root root;
	root.write("etc/tvagent.yaml", "events:\n  kubernetes:\n    pod: [Killing, Failed]\n");
	root.write("etc/tvagent.default.yaml", "events:\n  kubernetes: none\n");
	auto config = load_installed(root);
	EXPECT_EQ(nullptr, config->m_k8s_event_filter);
}

TEST(audit_filters, first_file_with_non_empty_map)
{
	temp_root root;
	root.write(
	    "etc/tvagent.yaml",
	    "secure_audit_streams:\n  k8s_active_filters: [a, b, c]\n  k8s_filters:\n    a: {}\n"
	    "    c: {x: '1'}\n");
	root.write("etc/tvagent.default.yaml",
	           "secure_audit_streams:\n  k8s_filters:\n    a: {y: '2'}\n");
	auto config = load_installed(root);
	EXPECT_EQ((std::unordered_map<std::string, std::string>{{"y", "2"}}),
	          config->m_secure_audit_k8s_filters.at("a"));
	EXPECT_TRUE(config->m_secure_audit_k8s_filters.at("b").empty());
	EXPECT_EQ("1", config->m_secure_audit_k8s_filters.at("c").at("x"));
}

TEST(percentiles, bad_main_list_falls_back_to_next_file)
{
	temp_root root;
	root.write("etc/tvagent.yaml", "percentiles: [50, x]\n");
	root.write("etc/tvagent.default.yaml", "percentiles: [90]\n");
	auto config = load_installed(root);
	EXPECT_EQ((std::set<double>{90}), config->m_percentiles);
	EXPECT_TRUE(has_error(*config, "Config file error at key: percentiles"));
}

TEST(ancestors, union_over_files_without_duplicates)
{
	temp_root root;
	root.write("etc/tvagent.yaml", "commandlines_capture:\n  valid_ancestors: [bash]\n");
	root.write("etc/tvagent.default.yaml",
	           "commandlines_capture:\n  valid_ancestors: [bash, zsh]\n");
	auto config = load_installed(root);
	EXPECT_EQ((std::set<std::string>{"bash", "zsh"}),
	          config->m_commandlines_capture_valid_ancestors);
}

TEST(python_binary, configured_executable_is_taken)
{
	temp_root root;
	root.write("python", "#!/bin/sh\n");
	const std::string python = root.path() + "/python";
	ASSERT_EQ(0, chmod(python.c_str(), 0755));
	root.write("etc/tvagent.yaml", "python_binary: " + python + "\n");
	auto config = load_installed(root);
	EXPECT_EQ(python, config->m_python_binary);
}

TEST(app_checks, defaults_file_check_disabled_by_main_file)
{
	temp_root root;
	root.write("etc/tvagent.yaml", "app_checks:\n  - name: redis\n    enabled: false\n");
	root.write("etc/tvagent.default.yaml", "app_checks:\n  - name: redis\n  - name: mysql\n");
	auto config = load_installed(root);
	ASSERT_EQ(1u, config->m_app_checks.size());
	EXPECT_EQ("mysql", config->m_app_checks[0].name());
}

TEST(blacklist, patterns_merged_main_first_and_bad_pattern_throws)
{
	temp_root root;
	root.write("etc/tvagent.yaml", "environment_tracking:\n  blacklist: [\"^A\"]\n");
	root.write("etc/tvagent.default.yaml", "environment_tracking:\n  blacklist: [\"^B\"]\n");
	auto config = load_installed(root);
	ASSERT_EQ(2u, config->m_env_blacklist->size());
	Poco::RegularExpression::Match found;
	EXPECT_EQ(1, config->m_env_blacklist->front().match("AX", 0, found));
	EXPECT_EQ(0, config->m_env_blacklist->front().match("BX", 0, found));
	EXPECT_EQ(1, config->m_env_blacklist->back().match("BX", 0, found));

	root.write("etc/tvagent.yaml", "environment_tracking:\n  blacklist: [\"(\"]\n");
	fake_application app(root.executable());
	tvagent_configuration bad;
	EXPECT_ANY_THROW(bad.init(&app, true, nullptr));
}

user_configured_filter rule(bool included, const std::string &pattern)
{
	user_configured_filter filter;
	filter.pattern = pattern;
	filter.included = included;
	return filter;
}

TEST(sanitize_limits, shortens_to_what_matters)
{
	tvagent_configuration::filter_list everything = {rule(true, "*"), rule(false, "a*")};
	tvagent_configuration::sanitize_limits(everything);
	EXPECT_TRUE(everything.empty());

	tvagent_configuration::filter_list empty_pattern = {rule(true, ""), rule(false, "a*")};
	tvagent_configuration::sanitize_limits(empty_pattern);
	EXPECT_TRUE(empty_pattern.empty());

	tvagent_configuration::filter_list nothing = {rule(false, "*"), rule(true, "a*"),
	                                              rule(true, "b*")};
	tvagent_configuration::sanitize_limits(nothing);
	ASSERT_EQ(1u, nothing.size());
	EXPECT_FALSE(nothing[0].included);

	tvagent_configuration::filter_list many = {rule(false, "x")};
	for(int i = 0; i < 150; ++i)
	{
		many.push_back(rule(true, "p" + std::to_string(i)));
	}
	tvagent_configuration::sanitize_limits(many);
	ASSERT_EQ(100u, many.size());
	EXPECT_EQ("x", many[0].pattern);
	EXPECT_EQ("p98", many[99].pattern);
}
} // namespace
