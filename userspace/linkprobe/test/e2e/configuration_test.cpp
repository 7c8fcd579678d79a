// Settings taken from the agent configuration of an installed layout:
// R/bin/linkprobe reads R/etc/tvagent.yaml.

#include "e2e_fixture.h"

#include "test_files.h"

#include <Poco/Environment.h>

#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
class from_configuration : public e2e::linkprobe_test
{
protected:
	void SetUp() override
	{
		linkprobe_test::SetUp();
		m_root = m_dir + "/root";
		mkdir(m_root.c_str(), 0755);
		mkdir((m_root + "/bin").c_str(), 0755);
		mkdir((m_root + "/etc").c_str(), 0755);
		m_program = m_root + "/bin/linkprobe";
		ASSERT_EQ(symlink(LINKPROBE_PATH, m_program.c_str()), 0);
	}

	void write_config(const std::string &yaml)
	{
		tvx_test::write_file(m_root + "/etc/tvagent.yaml", yaml);
	}

	std::string collector_yaml(uint16_t port) const
	{
		return "customerid: configured-key\n"
		       "collector: 127.0.0.1\n"
		       "collector_port: " +
		       std::to_string(port) +
		       "\n"
		       "ssl: false\n"
		       "machine_id_prefix: \"prefix-\"\n";
	}

	void write_defaults(const std::string &yaml)
	{
		tvx_test::write_file(m_root + "/etc/tvagent.default.yaml", yaml);
	}

	std::string m_root;
	std::string m_program;
};
} // namespace

TEST_F(from_configuration, yaml_option_reads_the_installed_files)
{
	tvx_test::test_collector collector;
	write_config(collector_yaml(collector.port()));
	const auto result = run({"-y"}, m_program);
	ASSERT_EQ(result.status, 0) << result.out << result.err;
	EXPECT_TRUE(e2e::has_line(result.out, "\tcustomer key: <redacted>"));
	EXPECT_TRUE(e2e::has_line(result.out, "\tcollector hostname: 127.0.0.1"));
	EXPECT_TRUE(e2e::has_line(result.out, "\tcollector ssl: false"));
	EXPECT_TRUE(e2e::has_line(result.out, "\tproxy cert: root.cert"));
	EXPECT_EQ(result.out.find("configured-key"), std::string::npos);
	tavrixproto::protocol_init init;
	ASSERT_TRUE(collector.received_init(init));
	EXPECT_EQ(init.customer_id(), "configured-key");
	// The configured prefix, the host's network MAC address as text, "-test".
	EXPECT_EQ(init.machine_id(), "prefix-" + Poco::Environment::nodeId() + "-test");
}

TEST_F(from_configuration, read_without_connection_options)
{
	tvx_test::test_collector collector;
	write_config(collector_yaml(collector.port()));
	for(const auto &args :
	    std::vector<std::vector<std::string>>{{}, {"-v"}, {"--certpath", "/etc/ssl/certs"}})
	{
		const auto result = run(args, m_program);
		EXPECT_EQ(result.status, 0) << result.out << result.err;
		EXPECT_TRUE(e2e::has_line(result.out,
		                          "\tcollector port: " + std::to_string(collector.port())));
	}
	tavrixproto::protocol_init init;
	ASSERT_TRUE(collector.received_init(init));
	EXPECT_EQ(init.customer_id(), "configured-key");
}

TEST_F(from_configuration, command_line_wins_over_the_files)
{
	tvx_test::test_collector collector;
	write_config(collector_yaml(1) + "http_proxy:\n  proxy_host: 127.0.0.1\n  proxy_port: 1\n");
	const auto result =
	    run({"-y", "-p", std::to_string(collector.port()), "-k", "given-key"}, m_program);
	// The proxy from the file has no listener: the configured proxy is used and fails.
	EXPECT_EQ(result.status, 253) << result.out << result.err;
	EXPECT_TRUE(e2e::has_line(result.out, "\tproxy hostname: 127.0.0.1"));
	EXPECT_TRUE(e2e::has_line(result.out, "\tproxy port: 1"));
	EXPECT_TRUE(
	    e2e::has_line(result.out, "\tcollector port: " + std::to_string(collector.port())));
}

TEST_F(from_configuration, connection_option_alone_keeps_the_files_out)
{
	tvx_test::test_collector collector;
	write_config(collector_yaml(collector.port()));
	const auto result =
	    run({"-c", "127.0.0.1", "-p", std::to_string(collector.port()), "--nossl"}, m_program);
	EXPECT_EQ(result.status, 0) << result.err;
	EXPECT_TRUE(e2e::has_line(result.out, "\tcustomer key: "));
	tavrixproto::protocol_init init;
	ASSERT_TRUE(collector.received_init(init));
	EXPECT_EQ(init.customer_id(), "");
	EXPECT_EQ(init.machine_id(), "");
}

TEST_F(from_configuration, broken_configuration_is_a_clear_error)
{
	write_config("collector: [127.0.0.1\n  bad: : yaml\n");
	const auto result = run({"-y"}, m_program);
	EXPECT_EQ(result.status, 255) << result.out << result.err;
	EXPECT_NE(result.err.find("Error reading the agent configuration: "), std::string::npos)
	    << result.err;
	EXPECT_EQ(result.err.find("AddressSanitizer"), std::string::npos);
}

TEST_F(from_configuration, proxy_port_beyond_sixteen_bits_is_a_configuration_error)
{
	write_config(collector_yaml(1) +
	             "http_proxy:\n  proxy_host: 127.0.0.1\n  proxy_port: 70000\n");
	const auto result = run({"-y"}, m_program);
	EXPECT_EQ(result.status, 255) << result.out << result.err;
	EXPECT_NE(
	    result.err.find(
	        "Error reading the agent configuration: http_proxy.proxy_port out of range: 70000"),
	    std::string::npos)
	    << result.err;
	// Nothing is printed or connected with a setting that cannot be honoured.
	EXPECT_EQ(result.out.find("Using settings:"), std::string::npos);
}

// A bad value in the main file falls through to the defaults file, as it
// does for the agent: the error is reported and the link is still tested.
TEST_F(from_configuration, bad_values_fall_through_to_the_defaults_file)
{
	struct fall_through_case
	{
		std::string name;
		std::string main;     // the main file, besides the collector
		std::string defaults; // the defaults file, besides the collector port
		bool defaults_port;   // the defaults file supplies the port
		std::string error;    // start of the line on standard error
	};
	const std::vector<fall_through_case> cases = {
	    {"ssl", "ssl: tRUE\n", "ssl: false\n", false,
	     "Configuration error: Config file error at key: ssl"},
	    {"collector_port", "ssl: false\ncollector_port: 70000\n", "", true,
	     "Configuration error: Config file error at key: collector_port"},
	    {"unreadable main file", "collector: [127.0.0.1\n  bad: : yaml\n", "ssl: false\n", true,
	     "Configuration error: YAML::ParserException:Cannot read config file: "},
	};
	for(const fall_through_case &c : cases)
	{
		SCOPED_TRACE(c.name);
		tvx_test::test_collector collector;
		const std::string port =
		    "collector_port: " + std::to_string(collector.port()) + "\n";
		write_config("customerid: configured-key\ncollector: 127.0.0.1\n" +
		             (c.defaults_port ? "" : port) + c.main);
		write_defaults("collector: 127.0.0.1\n" + (c.defaults_port ? port : "") +
		               c.defaults);
		const auto result = run({"-y"}, m_program);
		EXPECT_EQ(result.status, 0) << result.out << result.err;
		// The entry comes first, on a line of its own, before the link's lines.
		std::istringstream lines(result.err);
		std::string line;
		ASSERT_TRUE(std::getline(lines, line));
		EXPECT_EQ(line.rfind(c.error, 0), 0u) << result.err;
		EXPECT_EQ(result.err.find("Error reading the agent configuration"),
		          std::string::npos);
		EXPECT_TRUE(e2e::has_line(result.out, "\tcollector ssl: false")) << result.out;
		EXPECT_TRUE(e2e::has_line(result.out,
		                          "\tcollector port: " + std::to_string(collector.port())))
		    << result.out;
		tavrixproto::protocol_init init;
		ASSERT_TRUE(collector.received_init(init));
	}
}

// Errors reported, the link tested: a link that fails still gives its own
// status, not a usage error.
TEST_F(from_configuration, bad_value_with_a_dead_collector_is_a_link_failure)
{
	write_config("collector: 127.0.0.1\ncollector_port: 1\nssl: nope\n");
	write_defaults("ssl: false\n");
	const auto result = run({"-y"}, m_program);
	EXPECT_EQ(result.status, 253) << result.out << result.err;
	EXPECT_TRUE(e2e::has_line(result.err, "Configuration error: Config file error at key: ssl"))
	    << result.err;
	EXPECT_TRUE(e2e::has_line(result.out, "\tcollector port: 1"));
}

// The README's example file, as committed: installed under the root with the
// collector's CA where it says, only the hosts and ports pointed at the test's
// peers. A key renamed in the example, or read differently, fails here.
TEST_F(from_configuration, the_example_configuration_reaches_a_tls_collector_through_its_proxy)
{
	std::string yaml = tvx_test::read_file(EXAMPLE_CONFIGURATION);
	tvx_test::tinyproxy_peer proxy(m_dir, "agent", "change-me");
	tvx_test::test_collector collector(tvx_test::healthy_script(), e2e::certs().leaf_cert,
	                                   e2e::certs().leaf_key);
	const std::vector<std::pair<std::string, std::string>> local_peers = {
	    {"collector: collector.example.com\n", "collector: localhost\n"},
	    {"collector_port: 6443\n",
	     "collector_port: " + std::to_string(collector.port()) + "\n"},
	    {"proxy_host: proxy.example.com\n", "proxy_host: 127.0.0.1\n"},
	    {"proxy_port: 3128\n", "proxy_port: " + std::to_string(proxy.port()) + "\n"},
	};
	for(const auto &[from, to] : local_peers)
	{
		const size_t at = yaml.find(from);
		ASSERT_NE(at, std::string::npos) << "the example no longer has: " << from;
		yaml.replace(at, from.size(), to);
	}
	write_config(yaml);
	tvx_test::write_file(m_root + "/etc/collector-ca.pem",
	                     tvx_test::read_file(e2e::certs().ca_cert));

	const auto result = run({"-y", "-v"}, m_program);
	ASSERT_EQ(result.status, 0) << result.out << result.err;
	EXPECT_TRUE(e2e::has_line(result.out, "\tcollector ssl: true")) << result.out;
	EXPECT_TRUE(e2e::has_line(result.out, "\tproxy hostname: 127.0.0.1")) << result.out;
	EXPECT_NE(result.err.find("Connected through HTTP proxy"), std::string::npos) << result.err;
	EXPECT_TRUE(e2e::has_line(result.out, e2e::SUCCESS)) << result.out;
	EXPECT_EQ((result.out + result.err).find("change-me"), std::string::npos);
	// Every key of the example is one the agent reads.
	EXPECT_EQ(result.err.find("Configuration warning"), std::string::npos) << result.err;
	tavrixproto::protocol_init init;
	ASSERT_TRUE(collector.received_init(init));
	EXPECT_EQ(init.customer_id(), "00000000-0000-0000-0000-000000000000");
}

// A misspelt key would leave its setting at the default without a word: a
// warning names the file, the key and the nearest known key, and the test
// goes on with what the files say.
TEST_F(from_configuration, a_misspelt_key_is_named_with_the_nearest_known_key)
{
	tvx_test::test_collector collector;
	const std::string file = m_root + "/etc/tvagent.yaml";
	struct
	{
		const char *yaml;
		const char *key;
		const char *nearest;
	} cases[] = {
	    {"http_proxy:\n  proxy_passwrod: secret\n", "http_proxy.proxy_passwrod",
	     "http_proxy.proxy_password"},
	    {"colector_port: 1\n", "colector_port", "collector_port"},
	    {"htp_proxy:\n  proxy_host: 127.0.0.1\n", "htp_proxy", "http_proxy"},
	    // A C1 control (CSI) in the key reaches the terminal escaped.
	    {"\"colector\\u009b_port\": 1\n", "colector\\u009b_port", "collector_port"},
	};
	for(const auto &c : cases)
	{
		write_config(collector_yaml(collector.port()) + c.yaml);
		const auto result = run({"-y"}, m_program);
		EXPECT_EQ(result.status, 0) << c.key << result.err;
		EXPECT_TRUE(e2e::has_line(result.err, "Configuration warning: " + file +
		                                          ": unknown key " + c.key +
		                                          ", nearest known key: " + c.nearest))
		    << result.err;
		EXPECT_EQ(result.err.find("secret"), std::string::npos) << result.err;
		EXPECT_TRUE(e2e::has_line(result.out, e2e::SUCCESS)) << c.key;
	}
}

// The collector's CA named in the file (ca_certificate), through the proxy:
// the proxy's own CA file is the default, which nobody made and nothing
// uses, so no line mentions it; one named on the command line or in the
// file is still reported when it cannot be read.
TEST_F(from_configuration, no_line_about_a_ca_file_that_is_not_used)
{
	tvx_test::tinyproxy_peer proxy(m_dir);
	tvx_test::test_collector collector(tvx_test::healthy_script(), e2e::certs().leaf_cert,
	                                   e2e::certs().leaf_key);
	tvx_test::write_file(m_root + "/etc/collector-ca.pem",
	                     tvx_test::read_file(e2e::certs().ca_cert));
	const std::string yaml = "collector: localhost\n"
	                         "collector_port: " +
	                         std::to_string(collector.port()) +
	                         "\n"
	                         "ssl: true\n"
	                         "ca_certificate: etc/collector-ca.pem\n"
	                         "http_proxy:\n"
	                         "  proxy_host: 127.0.0.1\n"
	                         "  proxy_port: " +
	                         std::to_string(proxy.port()) + "\n";
	const std::string missing = m_root + "/etc/missing-proxy-ca.pem";
	struct
	{
		const char *name;
		std::string more_yaml;
		std::vector<std::string> args;
		std::string line; // the CA file a line names, empty for none
	} cases[] = {
	    {"the default proxy CA", "", {"-y", "-v"}, ""},
	    {"the collector's CA also on the command line",
	     "",
	     {"-y", "-v", "--cert", "etc/collector-ca.pem"},
	     ""},
	    {"a proxy CA named in the file",
	     "  ca_certificate: etc/missing-proxy-ca.pem\n",
	     {"-y", "-v"},
	     missing},
	    {"a proxy CA named on the command line",
	     "",
	     {"-y", "-v", "--proxycert", "etc/missing-proxy-ca.pem"},
	     missing},
	};
	for(const auto &c : cases)
	{
		write_config(yaml + c.more_yaml);
		const auto result = run(c.args, m_program);
		EXPECT_EQ(result.status, 0) << c.name << result.out << result.err;
		const size_t cert_line = result.err.find("Cannot open CA cert file: ");
		if(c.line.empty())
		{
			EXPECT_EQ(cert_line, std::string::npos) << c.name << ":\n" << result.err;
		}
		else
		{
			EXPECT_NE(result.err.find("Cannot open CA cert file: " + c.line),
			          std::string::npos)
			    << c.name << ":\n"
			    << result.err;
		}
	}
}
