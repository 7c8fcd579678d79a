// The keys of the files that no lookup read, each with the nearest key that was read.

#include "config/yaml_configuration.h"
#include "temp_yaml_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Reads the keys a small program would know.
void read_known_keys(const yaml_configuration &config)
{
	config.get_scalar<std::string>("collector", "");
	config.get_scalar<int>("collector_port", 0);
	config.get_scalar<std::string>("http_proxy", "proxy_password", "");
	config.get_scalar<std::string>("http_proxy", "proxy_user", "");
	config.get_merged_sequence<std::string>("app_checks");
	config.get_first_deep_sequence<std::vector<std::string>>("secure_audit_streams",
	                                                         "k8s_active_filters");
	config.note_key("events");
}
} // namespace

TEST(yaml_unknown_keys, each_unknown_key_names_its_file_and_the_nearest_known_key)
{
	temp_yaml_files files;
	const std::string main = files.write("main.yaml", "collector: a\n"
	                                                  "colector_port: 1\n"
	                                                  "http_proxy:\n"
	                                                  "  proxy_passwrod: p\n"
	                                                  "  proxy_user: u\n");
	const std::string defaults = files.write("defaults.yaml", "collector_port: 2\n"
	                                                          "secure_audit_streams:\n"
	                                                          "  k8s_active_filter: [a]\n");
	yaml_configuration config({main, defaults});
	read_known_keys(config);
	EXPECT_EQ(config.unknown_keys(),
	          (std::vector<std::string>{
	              main + ": unknown key colector_port, nearest known key: collector_port",
	              main + ": unknown key http_proxy.proxy_passwrod, nearest known key: "
	                     "http_proxy.proxy_password",
	              defaults + ": unknown key secure_audit_streams.k8s_active_filter, nearest "
	                         "known key: secure_audit_streams.k8s_active_filters"}));
}

TEST(yaml_unknown_keys, what_lies_below_a_read_key_is_its_value)
{
	yaml_configuration config(std::string("collector: a\n"
	                                      "app_checks:\n"
	                                      "  - name: x\n"
	                                      "    check_module: y\n"
	                                      "events:\n"
	                                      "  kubernetes:\n"
	                                      "    pod: all\n"
	                                      "http_proxy:\n"
	                                      "  proxy_user: {any: thing}\n"));
	read_known_keys(config);
	EXPECT_TRUE(config.unknown_keys().empty());
	// Nothing is known before anything is read.
	yaml_configuration unread(std::string("collector: a\n"));
	EXPECT_EQ(unread.unknown_keys(),
	          std::vector<std::string>{"configuration: unknown key collector"});
}

// A file's key reaches the log: control characters are escaped, a long key is
// cut, and a file full of unknown keys gives a bounded number of lines.
TEST(yaml_unknown_keys, keys_are_escaped_cut_and_bounded)
{
	std::string yaml = "\"col\\e[2Jlector\": 1\n\"" + std::string(500, 'k') + "\": 2\n";
	for(int i = 0; i < 100; ++i)
	{
		yaml += "other_" + std::to_string(i) + ": 3\n";
	}
	yaml_configuration config(yaml);
	read_known_keys(config);
	const std::vector<std::string> lines = config.unknown_keys();
	ASSERT_EQ(lines.size(), 21u);
	EXPECT_EQ(lines[0],
	          "configuration: unknown key col\\x1b[2Jlector, nearest known key: collector");
	EXPECT_LT(lines[1].size(), 350u);
	EXPECT_NE(lines[1].find("... ("), std::string::npos) << lines[1];
	EXPECT_EQ(lines[20], "configuration: 82 more unknown keys");
	for(const std::string &line : lines)
	{
		EXPECT_EQ(line.find('\x1b'), std::string::npos);
	}
}

// The nearest known key is the one fewest single-byte edits away: each of these
// has a second known key that a comparison of a neighbouring byte would name.
TEST(yaml_unknown_keys, the_nearest_key_is_the_fewest_edits_away)
{
	const struct
	{
		std::string unknown;
		std::vector<std::string> known;
		std::string nearest;
	} cases[] = {
	    {"posrt", {"host", "port"}, "port"},
	    {"prt", {"apt", "port"}, "port"},
	    {"topes", {"nodes", "tops"}, "tops"},
	    {"spost", {"ghost", "spot"}, "spot"},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.unknown);
		yaml_configuration config(c.unknown + ": 1\n");
		for(const std::string &key : c.known)
		{
			config.note_key(key);
		}
		EXPECT_EQ(config.unknown_keys(),
		          std::vector<std::string>{"configuration: unknown key " + c.unknown +
		                                   ", nearest known key: " + c.nearest});
	}
}

// Up to the bound every unknown key has its line; only past it a line counts the rest.
TEST(yaml_unknown_keys, a_count_line_only_past_the_bound)
{
	const struct
	{
		int keys;
		size_t lines;
		std::string last;
	} cases[] = {
	    {19, 19, "configuration: unknown key other_18"},
	    {20, 20, "configuration: unknown key other_19"},
	    {21, 21, "configuration: 1 more unknown keys"},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.keys);
		std::string yaml;
		for(int i = 0; i < c.keys; ++i)
		{
			yaml += "other_" + std::to_string(i) + ": 3\n";
		}
		const std::vector<std::string> lines = yaml_configuration(yaml).unknown_keys();
		ASSERT_EQ(lines.size(), c.lines);
		EXPECT_EQ(lines.back(), c.last);
	}
}

// C1 controls (U+0080 to U+009F, CSI among them) act on a terminal as ESC
// sequences do: escaped too, and the rest of the key shown as it is.
TEST(yaml_unknown_keys, c1_controls_in_a_key_are_escaped)
{
	yaml_configuration config("\"col\\u009b2Jlector\": 1\n\"caf\\u00e9\\x85\": 2\n");
	read_known_keys(config);
	const std::vector<std::string> lines = config.unknown_keys();
	ASSERT_EQ(lines.size(), 2u);
	EXPECT_EQ(lines[0].rfind("configuration: unknown key col\\u009b2Jlector", 0), 0u)
	    << lines[0];
	EXPECT_EQ(lines[1].rfind("configuration: unknown key caf\xc3\xa9\\u0085", 0), 0u)
	    << lines[1];
	for(const std::string &line : lines)
	{
		EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos);
		EXPECT_EQ(line.find("\xc2\x85"), std::string::npos);
	}
}
