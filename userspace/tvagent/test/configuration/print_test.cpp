#include "configuration_fixture.h"

#include "json_error_log/json_error_log.h"
#include "platform/agent_platform.h"
#include "user_event/user_event.h"

#include <unistd.h>

#include <algorithm>

namespace
{
/** Keeps the user events the printout emits. */
class event_sink : public user_event_logger::callback
{
public:
	void log(const trovi_user_event &event, user_event_logger::severity sev) override
	{
		m_names.push_back(event.name());
		m_descriptions.push_back(event.description());
		m_severities.push_back(sev);
	}
	std::vector<std::string> m_names;
	std::vector<std::string> m_descriptions;
	std::vector<int> m_severities;
};

const char *const s_secrets[] = {"ACCESS-KEY-0042",  "CUSTOMER-ID-0042", "MESOS-PW-0042",
                                 "MARATHON-PW-0042", "DCOS-PW-0042",     "URI-PW-0042",
                                 "STATE-PW-0042"};

class printout : public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_root.write(
		    "etc/tvagent.yaml",
		    "customerid: CUSTOMER-ID-0042\n"
		    "collector: collector.example\n"
		    "collector_port: 6667\n"
		    "mesos_state_uri: http://admin:STATE-PW-0042@mesos.example:5050/state\n"
		    "marathon_uris: [\"http://ops:URI-PW-0042@marathon.example:8080\"]\n"
		    "mesos_user: admin\nmesos_password: MESOS-PW-0042\n"
		    "marathon_user: ops\nmarathon_password: MARATHON-PW-0042\n"
		    "dcos_user: dc\ndcos_password: DCOS-PW-0042\n"
		    "percentiles: [50, 95, 99, 99.9, 99.99]\n"
		    "json_parse_errors_logfile: /tmp/json-errors.log\n"
		    "machine_id_prefix: pre-\n"
		    "skip_events_by_type: [open, read]\n"
		    "metrics_filter:\n  - include: app.*\n  - exclude: \"*\"\n"
		    "monitor_files:\n  files: [/etc/hosts]\n");
		m_root.write("etc/kubernetes/secrets/access-key", "ACCESS-KEY-0042\n");
		// Lines of the reading itself count too: no secret may appear there either.
		captured_log::instance().clear();
		m_config = load_installed(m_root);
		m_events = std::make_shared<event_sink>();
		user_event_logger::register_callback(m_events);
		g_json_error_log = json_error_log();
	}

	void TearDown() override
	{
		user_event_logger::register_callback(nullptr);
		captured_log::instance().set_level(Poco::Message::PRIO_TRACE);
	}

	std::vector<std::string> texts_starting(const std::string &prefix) const
	{
		std::vector<std::string> result;
		for(const std::string &text : captured_log::instance().texts())
		{
			if(text.compare(0, prefix.size(), prefix) == 0)
			{
				result.push_back(text);
			}
		}
		return result;
	}

	temp_root m_root;
	std::unique_ptr<tvagent_configuration> m_config;
	std::shared_ptr<event_sink> m_events;
};

TEST_F(printout, shows_no_secret_anywhere)
{
	ASSERT_EQ("ACCESS-KEY-0042", m_config->m_customer_id);
	m_config->print_configuration();
	const auto lines = captured_log::instance().lines();
	ASSERT_GT(lines.size(), 50u);
	for(const captured_line &line : lines)
	{
		for(const char *secret : s_secrets)
		{
			EXPECT_EQ(std::string::npos, line.text.find(secret)) << line.text;
		}
	}
}

TEST_F(printout, hides_credentials_of_addresses)
{
	m_config->print_configuration();
	EXPECT_EQ((std::vector<std::string>{
	              "Marathon groups API server: http://***:***@marathon.example:8080"}),
	          texts_starting("Marathon groups API server: "));
	EXPECT_EQ((std::vector<std::string>{
	              "Marathon apps API server: http://***:***@marathon.example:8080"}),
	          texts_starting("Marathon apps API server: "));
	EXPECT_EQ((std::vector<std::string>{
	              "Mesos state API server: http://***:***@mesos.example:5050/state"}),
	          texts_starting("Mesos state API server: "));
	EXPECT_EQ(1u, texts_starting("Mesos credentials provided.").size());
	EXPECT_EQ(1u, texts_starting("Marathon credentials provided.").size());
	EXPECT_EQ(1u, texts_starting("DC/OS Enterprise credentials provided.").size());
}

struct hidden_case
{
	const char *address;
	const char *printed;
};

TEST_F(printout, unparsable_addresses_are_still_hidden)
{
	const hidden_case cases[] = {
	    {"http://ops:URI-PW-0042@bad host:8080/x", "http://***:***@bad host:8080/x"},
	    {"http://ops:URI/PW-0042@h:1", "http://***:***@h:1"},
	    {"http://ops:URI@PW-0042@h:1/p", "http://***:***@h:1/p"},
	    {"ops:URI-PW-0042@h", "***:***@h"},
	    {"http://opsURI-PW-0042@h", "http://***:***@h"},
	};
	for(const hidden_case &c : cases)
	{
		captured_log::instance().clear();
		m_config->m_marathon_uris = {c.address};
		m_config->print_configuration();
		EXPECT_EQ((std::vector<std::string>{std::string("Marathon groups API server: ") +
		                                    c.printed}),
		          texts_starting("Marathon groups API server: "))
		    << c.address;
	}
}

TEST_F(printout, exporter_addresses_hide_credentials)
{
	m_config->m_prometheus_exporter_enabled = true;
	m_config->m_prometheus_exporter_connect_url = "http://u:URI-PW-0042@exporter:9544";
	m_config->print_configuration();
	EXPECT_EQ((std::vector<std::string>{
	              "external prometheus exporter address: http://***:***@exporter:9544"}),
	          texts_starting("external prometheus exporter address: "));
	EXPECT_EQ((std::vector<std::string>{"prometheus exporter listen address: 0.0.0.0:9544"}),
	          texts_starting("prometheus exporter listen address: "));
}

TEST_F(printout, values_and_derived_lines)
{
	m_config->print_configuration();
	const auto texts = captured_log::instance().texts();
	auto has = [&texts](const std::string &text)
	{ return std::find(texts.begin(), texts.end(), text) != texts.end(); };
	EXPECT_TRUE(has("machine id: pre-" + m_config->m_machine_id));
	EXPECT_TRUE(has("collector: collector.example"));
	EXPECT_TRUE(has("collector_port: 6667"));
	EXPECT_TRUE(has("log.file_priority: 6"));
	EXPECT_TRUE(has("Percentiles: [50,95,99,99.9]"));
	EXPECT_TRUE(has("Group Percentiles: false"));
	EXPECT_TRUE(has("Percentiles ignored (max allowed 4): [99.99]"));
	EXPECT_TRUE(has("velmor capture.transmit rate (bytes/sec): 1048576"));
	EXPECT_TRUE(has("Will ignore all events for the following types: open(2), read(6)"));
	EXPECT_TRUE(has("Will not ignore any events by process name"));
	EXPECT_TRUE(has("Metrics filters:\ninclude: app.*\nexclude: *"));
	EXPECT_TRUE(has("Files to monitor:"));
	EXPECT_TRUE(has("   /etc/hosts"));
	EXPECT_TRUE(has("Will not include container health checks in collected commandlines"));
	EXPECT_TRUE(has("K8s events not enabled.") ||
	            !texts_starting("K8s events filter:").empty());
	EXPECT_TRUE(has("Auto config enabled. File types and digests:"));
	// Digest of empty input for the missing automatic files.
	EXPECT_TRUE(
	    has("    tvagent.auto.yaml: file digest: da39a3ee5e6b4b0d3255bfef95601890afd80709"));
	// The infos of the layered configuration come last, at debug priority.
	const auto lines = captured_log::instance().lines();
	ASSERT_FALSE(lines.empty());
	EXPECT_EQ(Poco::Message::PRIO_DEBUG, lines.back().priority);
	EXPECT_NE(std::string::npos, lines.back().text.find("does not exist"));
}

TEST_F(printout, host_independent_lines_in_order)
{
	const std::string r = m_root.path();
	const std::string no_digest = "file digest: da39a3ee5e6b4b0d3255bfef95601890afd80709";
	const std::vector<std::string> expected = {
	    "machine id: pre-" + m_config->m_machine_id,
	    "rootdir: " + r,
	    "conffile: " + r + "/etc/tvagent.yaml",
	    "log.location: " + r + "/logs",
	    "log.globally_readable: false",
	    "collector: collector.example",
	    "collector_port: 6667",
	    "log.file_priority: 6",
	    "log.console_priority: 6",
	    "log.event_priority: 6",
	    "CURL debug: false",
	    "ssl: true",
	    "ca_certificate: ",
	    "secure_audit_streams: ",
	    "secure_audit_streams.k8s_active_filters:",
	    "secure_audit_streams.k8s_filters:",
	    "dumpdir: /tmp/",
	    "commandlines_capture.capture_mode: 0",
	    "Will not include container health checks in collected commandlines",
	    "commandlines_capture.valid_ancestors: ",
	    "absorb_event_bursts: false",
	    "autoupdate_enabled: true",
	    "Will log json parse errors to; /tmp/json-errors.log",
	    "watchdog_enabled: true",
	    "watchdog.connection_manager_timeout_s: 100",
	    "watchdog.subprocesses_logger_timeout_s: 60",
	    "watchdog.max_memory_usage_subprocesses.corvell: 1024",
	    "watchdog.max_memory_usage_subprocesses.mountedfs_reader: 32",
	    "watchdog.max_memory_usage_subprocesses.promreap: 640",
	    "watchdog.max_memory_usage_subprocesses.statsite_forwarder: 32",
	    "watchdog.max_memory_usage_subprocesses.vxchecks: 128",
	    "watchdog.max_memory_usage_subprocesses.vxjagent: 256",
	    "watchdog.analyzer_tid_collision_check_interval_s: 600",
	    "watchdog.trovi_data_handler_timeout_s: 65",
	    "watchdog.heap_profiling_interval_s: 0",
	    "capture_tvagent_events: false",
	    "User events rate: 1",
	    "User events max burst: 1000",
	    "Percentiles: [50,95,99,99.9]",
	    "Group Percentiles: false",
	    "Percentiles ignored (max allowed 4): [99.99]",
	    "protocols_truncation_size: 512",
	    "remotefs: false",
	    "jmx.sampling: 1",
	    "vxjagent_opts:-Xmx256m",
	    "velmor.capture_enabled: true",
	    "velmor capture.max outstanding: 1",
	    "velmor capture.transmit rate (bytes/sec): 1048576",
	    "velmor capture.compression level: -1",
	    "prometheus autodetection enabled: false",
	    "prometheus service discovery enabled: false",
	    "prometheus exporter enabled: false",
	    "Use new K8s integration",
	    "K8s metadata local update frequency: 1",
	    "K8s metadata cluster update frequency: 1",
	    "Mesos state API server: http://***:***@mesos.example:5050/state",
	    "Marathon groups API server: http://***:***@marathon.example:8080",
	    "Marathon apps API server: http://***:***@marathon.example:8080",
	    "Mesos autodetect enabled: true",
	    "Mesos connection timeout [ms]: 10000",
	    "Mesos leader following enabled: false",
	    "Marathon leader following enabled: false",
	    "Mesos credentials provided.",
	    "Marathon credentials provided.",
	    "DC/OS Enterprise credentials provided.",
	    "coredump enabled: false",
	    "POSIX queue limit: 157286400",
	    "Will not ignore any events by process name",
	    "Will ignore all events for the following types: open(2), read(6)",
	    "K8s events channel: Go",
	    "K8s events not enabled.",
	    "Docker events not enabled.",
	    "ContainerD events not enabled.",
	    "Auto config enabled. File types and digests:",
	    "    tvagent.auto.injected.yaml: " + no_digest,
	    "    tvagent.auto.yaml: " + no_digest,
	    "Metric filters and over limit logging:false",
	    "Metrics filters:\ninclude: app.*\nexclude: *",
	    "Metrics filter log disabled",
	    "Metrics cache disabled",
	    "Monitor file frequency: 0 seconds",
	    "Files to monitor:",
	    "   /etc/hosts",
	};
	captured_log::instance().clear();
	m_config->print_configuration();
	const auto texts = captured_log::instance().texts();
	auto next = texts.begin();
	for(const std::string &line : expected)
	{
		next = std::find(next, texts.end(), line);
		ASSERT_NE(texts.end(), next) << "missing or out of order: " << line;
	}
}

TEST_F(printout, init_hands_over_values_even_when_lines_are_filtered)
{
	captured_log::instance().clear();
	captured_log::instance().set_level(Poco::Message::PRIO_ERROR);
	m_config->init();
	for(const captured_line &line : captured_log::instance().lines())
	{
		EXPECT_LE(line.priority, Poco::Message::PRIO_ERROR) << line.text;
	}
	EXPECT_EQ("/tmp/json-errors.log", g_json_error_log.json_parse_errors_file());
	EXPECT_EQ("pre-" + m_config->m_machine_id, g_json_error_log.m_machine_id);
	EXPECT_DOUBLE_EQ(0.00333, g_json_error_log.events_rate());
	EXPECT_EQ(10u, g_json_error_log.events_max_burst());
	ASSERT_EQ(1u, m_events->m_names.size());
	EXPECT_EQ("PercentileLimitExceeded", m_events->m_names[0]);
	EXPECT_EQ("Percentiles ignored (max allowed 4): [99.99]", m_events->m_descriptions[0]);
	EXPECT_EQ(3, m_events->m_severities[0]);
}

TEST_F(printout, printing_changes_nothing_outside)
{
	captured_log::instance().set_level(Poco::Message::PRIO_TRACE);
	m_config->print_configuration();
	EXPECT_EQ("", g_json_error_log.json_parse_errors_file());
	EXPECT_EQ("", g_json_error_log.m_machine_id);
	EXPECT_TRUE(m_events->m_names.empty());
	EXPECT_EQ(1u, texts_starting("Percentiles ignored (max allowed 4): [99.99]").size());
}

pid_t s_parent_pid = 0;
int s_parent_asked = 0;

pid_t fake_getppid()
{
	++s_parent_asked;
	return s_parent_pid;
}

/** Installs a system-call table whose parent process id the test chooses. */
class parent_pid_seam
{
public:
	parent_pid_seam()
	{
		m_table.getppid = fake_getppid;
		tvagent::set_agent_platform(&m_table);
	}
	~parent_pid_seam() { tvagent::set_agent_platform(nullptr); }

private:
	tvagent::agent_platform m_table{};
};

struct jmx_case
{
	const char *main_file;
	pid_t parent;
	bool warned;
	bool asked;
};

TEST(printout_jmx, warning_only_for_enabled_jmx_under_process_1)
{
	const char *const warning = "Velmor Agent container has been launched without `--pid host` "
	                            "parameter, JMX metrics will not be available";
	const jmx_case cases[] = {
	    {"jmx:\n  enabled: true\n", 1, true, true},
	    {"jmx:\n  enabled: true\n", 4242, false, true},
	    {"jmx:\n  enabled: false\n", 1, false, false},
	    {"jmx:\n  sampling: 2\n", 1, false, false},
	};
	parent_pid_seam seam;
	for(const jmx_case &c : cases)
	{
		s_parent_pid = c.parent;
		s_parent_asked = 0;
		temp_root root;
		root.write("etc/tvagent.yaml", c.main_file);
		auto config = load_installed(root);
		captured_log::instance().clear();
		config->print_configuration();
		EXPECT_EQ(c.warned, captured_log::instance().contains(warning))
		    << c.main_file << " parent " << c.parent;
		EXPECT_EQ(c.asked, s_parent_asked > 0) << c.main_file;
	}
}

TEST(printout_defaults, runs_without_any_file)
{
	temp_root root;
	auto config = load_installed(root);
	captured_log::instance().clear();
	config->print_configuration();
	const auto texts = captured_log::instance().texts();
	auto has = [&texts](const std::string &text)
	{ return std::find(texts.begin(), texts.end(), text) != texts.end(); };
	EXPECT_TRUE(has("Percentiles: false"));
	EXPECT_TRUE(has("Marathon API server not configured."));
	EXPECT_TRUE(has("Will not ignore any events by type"));
	EXPECT_TRUE(has("Metrics cache disabled"));
	EXPECT_TRUE(has("POSIX queue limit: 157286400"));
	EXPECT_TRUE(has("rootdir: " + root.path()));
}
TEST(printout_long_values, every_line_is_cut)
{
	const std::string huge(1 << 20, 'c');
	temp_root root;
	root.write("etc/tvagent.yaml", "ca_certificate: " + huge +
	                                   "\n"
	                                   "k8s_extensions: [" +
	                                   huge +
	                                   "]\n"
	                                   "collector: " +
	                                   huge + "\n");
	auto config = load_installed(root);
	captured_log::instance().clear();
	config->print_configuration();
	size_t cut = 0;
	for(const std::string &text : captured_log::instance().texts())
	{
		EXPECT_LT(text.size(), 4200u) << text.substr(0, 80);
		if(text.size() > 4096)
		{
			EXPECT_NE(std::string::npos, text.find("... (", 4000))
			    << text.substr(0, 80);
			EXPECT_EQ(" bytes)", text.substr(text.size() - 7));
			++cut;
		}
	}
	EXPECT_TRUE(captured_log::instance().contains("ca_certificate: " + root.path()));
	EXPECT_GE(cut, 3u) << "the certificate, the extensions and the collector";
}
} // namespace
