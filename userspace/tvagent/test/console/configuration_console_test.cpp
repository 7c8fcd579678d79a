#include "console/configuration_console.h"

#include "commands/command_line_manager.h"

#include "test_files.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace
{

const char *const s_not_a_map =
    "An error occurred when parsing the config file to remove sensitive content.";
const char *const s_mask = "********";

const char *const s_fixture = R"(customerid: 12345-abcd
http_proxy:
  proxy_host: proxy.local
  proxy_password: secret1
  proxy_user: alice
b_section:
  z: 1
  a: 2
app_checks:
  - name: redis
    pattern:
      comm: redis-server
    conf:
      host: localhost
      password: p2
      nested:
        - x
        - y
  - name: plain
    conf: flat
k8s:
  k8s_ssl_key_password: [one, two]
  mesos_password:
  dcos_password:
    inner: s3
    deeper:
      leaf: s4
list_of_maps:
  - password: p5
    keep: shown
)";

YAML::Node masked(const std::string &text)
{
	return YAML::Load(configuration_console::remove_sensitive_configuration(text));
}

class configuration_console_test : public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_dir = tvx_test::make_temp_dir("configuration_console_test");
		command_line_manager::instance()->clear();
		configuration_console::reset_for_test();
	}
	void TearDown() override
	{
		command_line_manager::instance()->clear();
		ASSERT_TRUE(tvx_test::remove_tree(m_dir));
	}

	std::string write(const std::string &name, const std::string &content)
	{
		const std::string path = m_dir + "/" + name;
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out << content;
		return path;
	}

	static command_line_manager::response
	run(const std::string &line, command_line_permissions held = {VIEW_CONFIGURATION})
	{
		return command_line_manager::instance()->handle(held, line);
	}

	std::string m_dir;
};

} // namespace

TEST(configuration_console_masking, credentials_are_masked_by_key)
{
	const YAML::Node root = masked(s_fixture);
	EXPECT_EQ(s_mask, root["customerid"].as<std::string>());
	EXPECT_EQ("proxy.local", root["http_proxy"]["proxy_host"].as<std::string>());
	EXPECT_EQ("alice", root["http_proxy"]["proxy_user"].as<std::string>());
	EXPECT_EQ(s_mask, root["http_proxy"]["proxy_password"].as<std::string>());

	const YAML::Node redis = root["app_checks"][0];
	EXPECT_EQ("redis", redis["name"].as<std::string>());
	EXPECT_EQ("redis-server", redis["pattern"]["comm"].as<std::string>());
	EXPECT_EQ(s_mask, redis["conf"]["host"].as<std::string>());
	EXPECT_EQ(s_mask, redis["conf"]["password"].as<std::string>());
	EXPECT_EQ(s_mask, redis["conf"]["nested"][1].as<std::string>());
	EXPECT_EQ(s_mask, root["app_checks"][1]["conf"].as<std::string>());

	const YAML::Node k8s = root["k8s"];
	EXPECT_EQ(s_mask, k8s["k8s_ssl_key_password"][0].as<std::string>());
	EXPECT_EQ(s_mask, k8s["k8s_ssl_key_password"][1].as<std::string>());
	EXPECT_TRUE(k8s["mesos_password"].IsNull());
	EXPECT_EQ(s_mask, k8s["dcos_password"]["inner"].as<std::string>());
	EXPECT_EQ(s_mask, k8s["dcos_password"]["deeper"]["leaf"].as<std::string>());

	EXPECT_EQ(s_mask, root["list_of_maps"][0]["password"].as<std::string>());
	EXPECT_EQ("shown", root["list_of_maps"][0]["keep"].as<std::string>());
}

namespace
{
// The parser keeps the document's key order, so the shown text can be walked
// to check that every map, at every depth, lists its keys in ascending order.
void expect_sorted_maps(const YAML::Node &node, const std::string &where)
{
	if(node.IsSequence())
	{
		for(size_t i = 0; i < node.size(); ++i)
		{
			expect_sorted_maps(node[i], where + "[" + std::to_string(i) + "]");
		}
		return;
	}
	if(!node.IsMap())
	{
		return;
	}
	std::string previous;
	bool first = true;
	for(const auto &entry : node)
	{
		const std::string key = entry.first.as<std::string>();
		EXPECT_TRUE(first || previous < key)
		    << where << ": " << previous << " before " << key;
		previous = key;
		first = false;
		expect_sorted_maps(entry.second, where + "." + key);
	}
}
} // namespace

TEST(configuration_console_masking, fixture_is_shown_sorted_at_every_level)
{
	const std::string shown = configuration_console::remove_sensitive_configuration(s_fixture);
	const YAML::Node root = YAML::Load(shown);
	expect_sorted_maps(root, "");
	EXPECT_EQ((std::vector<std::string>{"app_checks", "b_section", "customerid", "http_proxy",
	                                    "k8s", "list_of_maps"}),
	          [&root]
	          {
		          std::vector<std::string> keys;
		          for(const auto &entry : root)
		          {
			          keys.push_back(entry.first.as<std::string>());
		          }
		          return keys;
	          }());
	// List elements keep their order.
	EXPECT_EQ("redis", root["app_checks"][0]["name"].as<std::string>());
	EXPECT_EQ("plain", root["app_checks"][1]["name"].as<std::string>());
	for(const char *secret : {"12345-abcd", "secret1", "p2", "s3", "s4", "p5"})
	{
		EXPECT_EQ(std::string::npos, shown.find(secret)) << secret;
	}
}

TEST(configuration_console_masking, keys_sorted_at_every_level_and_mask_quoted)
{
	const std::string text = configuration_console::remove_sensitive_configuration(
	    "customerid: abc\nb:\n  z: 1\n  a: 2\na:\n  - 3\n  - 1\n");
	EXPECT_EQ("a:\n  - 3\n  - 1\nb:\n  a: 2\n  z: 1\ncustomerid: \"********\"", text);
}

TEST(configuration_console_masking, credentials_inside_urls_are_masked)
{
	const YAML::Node root = masked("proxy_url: http://bob:pw1@proxy.local:3128/path\n"
	                               "token_url: https://tok3n@api.local/x\n"
	                               "list:\n  - ftp://u:p@h\n  - http://plain.local/a@b\n"
	                               "text: no url here\n");
	EXPECT_EQ("http://bob:********@proxy.local:3128/path", root["proxy_url"].as<std::string>());
	EXPECT_EQ("https://********@api.local/x", root["token_url"].as<std::string>());
	EXPECT_EQ("ftp://u:********@h", root["list"][0].as<std::string>());
	EXPECT_EQ("http://plain.local/a@b", root["list"][1].as<std::string>());
	EXPECT_EQ("no url here", root["text"].as<std::string>());
	EXPECT_EQ(std::string::npos,
	          configuration_console::remove_sensitive_configuration("u: http://bob:pw1@h\n")
	              .find("pw1"));
}

TEST(configuration_console_masking, roots_that_are_not_maps)
{
	for(const char *text : {"", "- a\n- b\n", "scalar", "# comment only\n"})
	{
		EXPECT_EQ(s_not_a_map, configuration_console::remove_sensitive_configuration(text))
		    << text;
	}
	EXPECT_THROW(configuration_console::remove_sensitive_configuration("a: [1, 2\n"),
	             YAML::Exception);
	EXPECT_THROW(configuration_console::remove_sensitive_configuration("? [a, b]\n: 1\n"),
	             YAML::Exception);
}

TEST_F(configuration_console_test, nothing_is_registered_for_missing_files)
{
	for(const char *name : {"tvagent", "configmap", "backend", "default"})
	{
		configuration_console::add(name, m_dir + "/absent-" + name, {VIEW_CONFIGURATION});
	}
	EXPECT_EQ("Error: Unrecognized command.", run("agent").second);
	EXPECT_EQ("Error: Unrecognized command.",
	          run("agent configuration show-default-yaml").second);
}

TEST_F(configuration_console_test, one_existing_file_registers_folders_and_its_command)
{
	configuration_console::add("tvagent", m_dir + "/absent", {VIEW_CONFIGURATION});
	configuration_console::add("default", write("default.yaml", "customerid: x\nb: 1\na: 2\n"),
	                           {VIEW_CONFIGURATION});

	EXPECT_EQ("Commands to view status and configuration of the Velmor Agent.",
	          run("agent").second);
	EXPECT_EQ("Commands to view the configuration of the Velmor Agent.",
	          run("agent configuration").second);
	EXPECT_EQ("Error: Unrecognized command.",
	          run("agent configuration show-tvagent-yaml").second);

	const auto shown = run("agent configuration show-default-yaml -any value -flag");
	EXPECT_EQ(command_line_manager::CLI_YAML, shown.first);
	EXPECT_EQ("a: 2\nb: 1\ncustomerid: \"********\"", shown.second);

	const auto refused = run("agent configuration show-default-yaml", {});
	EXPECT_EQ(command_line_manager::CLI_ERROR, refused.first);
	EXPECT_EQ("Error: Inaccessable command. Check with your admin to get VIEW_CONFIGURATION "
	          "permissions.",
	          refused.second);
}

TEST_F(configuration_console_test, command_descriptions)
{
	configuration_console::add("backend", write("auto.yaml", "a: 1\n"), {VIEW_CONFIGURATION});
	const std::string listing =
	    command_line_manager::instance()->commands_json({VIEW_CONFIGURATION});
	EXPECT_NE(std::string::npos, listing.find("\"Show the backend configuration file.\""));
	EXPECT_NE(
	    std::string::npos,
	    listing.find(
	        "Show the backend configuration file.\\n\\nThe configuration file is read and "
	        "sensitive data is removed. The resultant yaml file is displayed."));
}

TEST_F(configuration_console_test, each_run_reads_the_file_again)
{
	const std::string path = write("tvagent.yaml", "a: 1\n");
	configuration_console::add("tvagent", path, {VIEW_CONFIGURATION});
	EXPECT_EQ("a: 1", run("agent configuration show-tvagent-yaml").second);

	write("tvagent.yaml", "b: 2\n");
	EXPECT_EQ("b: 2", run("agent configuration show-tvagent-yaml").second);

	write("tvagent.yaml", "");
	const auto empty = run("agent configuration show-tvagent-yaml");
	EXPECT_EQ(command_line_manager::CLI_YAML, empty.first);
	EXPECT_EQ(s_not_a_map, empty.second);

	write("tvagent.yaml", "a: [1, 2\n");
	const auto broken = run("agent configuration show-tvagent-yaml");
	EXPECT_EQ(command_line_manager::CLI_ERROR, broken.first);
	EXPECT_EQ("Error: An error occurred when parsing the config file.", broken.second);

	write("tvagent.yaml", "? {a: 1}\n: v\n");
	EXPECT_EQ("Error: An error occurred when parsing the config file.",
	          run("agent configuration show-tvagent-yaml").second);

	ASSERT_EQ(0, unlink(path.c_str()));
	const auto gone = run("agent configuration show-tvagent-yaml");
	EXPECT_EQ(command_line_manager::CLI_ERROR, gone.first);
	EXPECT_EQ("Error: The configuration file cannot be read.", gone.second);
}

TEST_F(configuration_console_test, folders_are_registered_only_once)
{
	configuration_console::add("tvagent", write("a.yaml", "a: 1\n"), {VIEW_CONFIGURATION});
	// After a clear the flag stays cleared: later files register only their command.
	command_line_manager::instance()->clear();
	configuration_console::add("default", write("b.yaml", "a: 1\n"), {VIEW_CONFIGURATION});
	EXPECT_EQ("Error: Unrecognized command.",
	          run("agent configuration show-default-yaml").second);
}

TEST_F(configuration_console_test, pipes_are_never_opened)
{
	// A pipe without a writer would block the start-up and, later, the
	// command registry while its lock is held.
	const std::string pipe_path = m_dir + "/pipe.yaml";
	ASSERT_EQ(0, mkfifo(pipe_path.c_str(), 0600));
	configuration_console::add("tvagent", pipe_path, {VIEW_CONFIGURATION});
	EXPECT_EQ("Error: Unrecognized command.",
	          run("agent configuration show-tvagent-yaml").second);

	const std::string path = write("default.yaml", "a: 1\n");
	configuration_console::add("default", path, {VIEW_CONFIGURATION});
	ASSERT_EQ(0, unlink(path.c_str()));
	ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
	const auto shown = run("agent configuration show-default-yaml");
	EXPECT_EQ(command_line_manager::CLI_ERROR, shown.first);
	EXPECT_EQ("Error: The configuration file cannot be read.", shown.second);
}

TEST(configuration_console_masking, every_secret_like_key_is_masked_at_any_depth)
{
	const YAML::Node root = masked(R"(k8s:
  bearer_token: T1
  authorization:
    type: Bearer
    credentials: T2
http_proxy:
  proxy_user: alice
  proxy_pasword: T3
  proxy_passwrod: T4
  proxyPassWord: T5
collector: collector.example
plugins:
  - name: one
    settings:
      apiToken: T6
      client-secret: T7
      tls_private_key: T8
      customer_id: T9
      keep: shown
)");
	EXPECT_EQ(s_mask, root["k8s"]["bearer_token"].as<std::string>());
	EXPECT_EQ("Bearer", root["k8s"]["authorization"]["type"].as<std::string>());
	EXPECT_EQ(s_mask, root["k8s"]["authorization"]["credentials"].as<std::string>());
	EXPECT_EQ("alice", root["http_proxy"]["proxy_user"].as<std::string>());
	for(const char *key : {"proxy_pasword", "proxy_passwrod", "proxyPassWord"})
	{
		EXPECT_EQ(s_mask, root["http_proxy"][key].as<std::string>()) << key;
	}
	EXPECT_EQ("collector.example", root["collector"].as<std::string>());
	const YAML::Node settings = root["plugins"][0]["settings"];
	for(const char *key : {"apiToken", "client-secret", "tls_private_key", "customer_id"})
	{
		EXPECT_EQ(s_mask, settings[key].as<std::string>()) << key;
	}
	EXPECT_EQ("shown", settings["keep"].as<std::string>());
}

TEST(configuration_console_masking, a_document_past_the_loaders_limits_is_not_expanded)
{
	// Seven levels of ten aliases each: ten million nodes once expanded.
	std::string text = "l0: &l0 lol\n";
	for(int level = 1; level <= 7; level++)
	{
		const std::string below = "*l" + std::to_string(level - 1);
		text += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
		for(int i = 0; i < 10; i++)
		{
			text += (i ? ", " : "") + below;
		}
		text += "]\n";
	}
	EXPECT_EQ("The configuration file is not shown: more than 250000 nodes once aliases are "
	          "expanded at key l6.",
	          configuration_console::remove_sensitive_configuration(text));
}
