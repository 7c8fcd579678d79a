/*
 * Decodes YAML text through the yaml-cpp conversions and checks the resulting objects field by
 * field, so what is pinned here is the mapping from configuration text to conditions, port matches
 * and the conf block. decode_rule gives most tests one rule from one mapping, while the app check
 * test loads documents of its own. Text forms are compared as exact strings, so a change of
 * wording or spacing in to_string breaks tests. The last test goes through the process-wide
 * command line manager and depends on how long a configuration object lives.
 */
#include "rules/object_filter_config.h"
#include "settings/app_check.h"

#include <gtest/gtest.h>

namespace
{
using namespace object_filter_config;

// Takes a single rule, not a list: the top-level key is the action, such as include or deny. as<>
// throws when the conversion refuses the node, which the tests of bad input rely on.
filter_rule decode_rule(const std::string &yaml)
{
	return YAML::Load(yaml).as<filter_rule>();
}

TEST(filter_rule, scalar_all_and_always)
{
	for(const char *word : {"all", "always"})
	{
		// The word is kept as the parameter, so the two spellings can still be told apart although
		// both have the type ALL.
		const filter_rule rule = decode_rule(std::string("include: ") + word);
		EXPECT_TRUE(rule.m_include);
		ASSERT_EQ(1u, rule.m_cond.size());
		EXPECT_EQ(filter_condition::ALL, rule.m_cond[0].m_param_type);
		EXPECT_EQ(word, rule.m_cond[0].m_param);
	}
}

TEST(filter_rule, condition_kinds)
{
	// param is what the decoder stores, which is not always the YAML key: container.label.app is
	// cut down to app, while the annotation key keeps its full text. A key such as
	// kubernetes.namespace.name becomes a TAG condition.
	struct kind_case
	{
		const char *yaml;
		filter_condition::param_type type;
		const char *param;
		const char *pattern;
	} cases[] = {
	    {"exclude: {process.name: nginx}", filter_condition::PROCESS_NAME, "process.name",
	     "nginx"},
	    {"deny: {container.label.app: web}", filter_condition::CONTAINER_LABEL, "app", "web"},
	    {"include: {kubernetes.pod.annotation.x: y}", filter_condition::K8S_ANNOTATION,
	     "kubernetes.pod.annotation.x", "y"},
	    {"include: {kubernetes.namespace.name: ns}", filter_condition::TAG,
	     "kubernetes.namespace.name", "ns"},
	    {"include: {port: 8080}", filter_condition::PORT, "port", "8080"},
	};
	for(const kind_case &c : cases)
	{
		const filter_rule rule = decode_rule(c.yaml);
		// Fatal, because the checks below index the first condition.
		ASSERT_EQ(1u, rule.m_cond.size()) << c.yaml;
		EXPECT_EQ(c.type, rule.m_cond[0].m_param_type) << c.yaml;
		EXPECT_EQ(c.param, rule.m_cond[0].m_param) << c.yaml;
		EXPECT_EQ(c.pattern, rule.m_cond[0].m_pattern) << c.yaml;
	}
	// deny acts as exclude, but m_name keeps the word that was written.
	const filter_rule deny = decode_rule("deny: {container.name: x}");
	EXPECT_FALSE(deny.m_include);
	EXPECT_EQ("deny", deny.m_name);
}

TEST(filter_rule, port_definitions)
{
	// A single port is held as a range with equal ends.
	const filter_rule single = decode_rule("include: {port: 8080}");
	EXPECT_EQ("Port filter\n\tRule 0: include range: 8080-8080", single.m_cond[0].to_string());
	const filter_rule range = decode_rule("include: {port: 8000-8100}");
	EXPECT_EQ("include range: 8000-8100", range.m_cond[0].m_port_match[0].to_string());
	// A sequence gives a set instead of a range. The 0 in it is dropped, and the space after the
	// last port belongs to the printed form.
	const filter_rule set = decode_rule("include: {port: [80, 0, 443]}");
	EXPECT_EQ("include set: 80 443 ", set.m_cond[0].m_port_match[0].to_string());
	EXPECT_EQ("", set.m_cond[0].m_pattern);
	port_filter_rule rule;
	EXPECT_TRUE(portdef_to_pfrule(std::string("90-80"), rule));
	EXPECT_EQ(90, rule.m_range_start);
	EXPECT_EQ(80, rule.m_range_end);
	// The rule object is reused, so this call has to overwrite the 90 left in m_range_start for
	// the last check to hold.
	EXPECT_TRUE(portdef_to_pfrule(std::string("x"), rule));
	EXPECT_EQ(0, rule.m_range_start);
}

TEST(filter_rule, conf_block)
{
	const filter_rule rule =
	    decode_rule("include:\n  process.name: node\n  conf:\n    path: "
	                "{kubernetes.pod.annotation.prometheus.io/path}\n"
	                "    port: 9100\n    host: \"{h}\"\n    port_filter:\n      - include: "
	                "9100\n      - exclude: 1-1024\n"
	                "      - deny: [22, 23]\n    tags:\n      team: ops\n");
	// path and port have members of their own, each with a flag for text that holds tokens. host
	// goes into m_options, where one flag covers the whole map, as for the tags.
	const rule_config &conf = rule.m_config;
	EXPECT_EQ("{kubernetes.pod.annotation.prometheus.io/path}", conf.m_path);
	EXPECT_TRUE(conf.m_path_subst);
	EXPECT_EQ("9100", conf.m_port);
	EXPECT_FALSE(conf.m_port_subst);
	EXPECT_EQ("{h}", conf.m_options.at("host"));
	EXPECT_TRUE(conf.m_options_subst);
	EXPECT_EQ("ops", conf.m_tags.at("team"));
	EXPECT_FALSE(conf.m_tags_subst);
	// The entries keep their written order, which matters because filter_ports lets the first
	// matching rule decide. A deny entry prints as exclude.
	ASSERT_EQ(3u, conf.m_port_rules.size());
	EXPECT_EQ("include range: 9100-9100", conf.m_port_rules[0].to_string());
	EXPECT_EQ("exclude range: 1-1024", conf.m_port_rules[1].to_string());
	EXPECT_EQ("exclude set: 22 23 ", conf.m_port_rules[2].to_string());
}

TEST(filter_rule, non_rules_do_not_convert)
{
	// A conf block alone is no condition, and neither is a bare word other than all or always.
	EXPECT_THROW(decode_rule("include: {conf: {port: 1}}"), YAML::BadConversion);
	EXPECT_THROW(decode_rule("include: process.name"), YAML::BadConversion);
	EXPECT_THROW(decode_rule("- a"), YAML::BadConversion);
	// A label key without a label name throws as well. The exception type is left open here, and
	// the rule list test shows it reported with a different text from a bad conversion.
	EXPECT_ANY_THROW(decode_rule("include: {container.label: x}"));
}

TEST(filter_rule, text_forms_and_tokens)
{
	EXPECT_EQ("INCLUDE\n\tCondition 0: All", decode_rule("include: all").to_string());
	EXPECT_EQ("EXCLUDE\n\tCondition 0: Container Image Glob: busybox*",
	          decode_rule("exclude: {container.image: busybox*}").to_string());
	EXPECT_EQ((std::vector<std::string>{"x", "y"}), get_str_tokens("a{x}b{y}"));
	EXPECT_TRUE(get_str_tokens("{x").empty());
	// A closing brace ahead of the first opening one is skipped, and the search goes on behind it.
	EXPECT_EQ((std::vector<std::string>{"x"}), get_str_tokens("}{x}"));
	// A token needs an opening brace followed by a closing one, though nothing has to stand
	// between them.
	EXPECT_FALSE(has_tokens("}{"));
	EXPECT_TRUE(has_tokens("{}"));
}

TEST(app_check, decode)
{
	const app_check check =
	    YAML::Load("name: redis\ncheck_module: redisdb\nenabled: false\n"
	               "pattern: {comm: redis-server, port: 6379}\ninterval: 30\n"
	               "conf: {host: localhost, ports: [1, 2]}\n")
	        .as<app_check>();
	EXPECT_EQ("redis", check.name());
	EXPECT_EQ("redisdb", check.module());
	EXPECT_FALSE(check.enabled());
	// The document does not set this, so it shows the default.
	EXPECT_TRUE(check.log_errors());
	EXPECT_EQ("redis-server", check.comm_pattern());
	EXPECT_EQ(6379, check.port_pattern());
	EXPECT_EQ(30, check.interval());
	EXPECT_EQ("localhost", check.conf()["host"].asString());
	EXPECT_EQ(2u, check.conf()["ports"].size());

	// Calling decode directly shows the plain false for a check without a name; as<> would turn it
	// into a BadConversion.
	app_check unnamed;
	EXPECT_FALSE(YAML::convert<app_check>::decode(YAML::Load("check_module: x"), unnamed));
	EXPECT_THROW(YAML::Load("name: x\npattern: {port: http}").as<app_check>(),
	             YAML::BadConversion);
	EXPECT_TRUE(app_check().enabled());
	EXPECT_TRUE(app_check().conf().isObject());
}
} // namespace

#include "commands/command_line_manager.h"
#include "rules/prometheus.h"

namespace
{
TEST(prometheus_conf, console_command_shows_live_object_only)
{
	const command_line_permissions all = {AGENT_STATUS};
	{
		// The command answers from a live prometheus_conf, so the object has to exist during the
		// first handle call and be gone before the second. The inner braces arrange that.
		prometheus_conf conf;
		conf.set_enabled(true);
		const auto reply =
		    command_line_manager::instance()->handle(all, "prometheus config show");
		EXPECT_NE(std::string::npos, reply.second.find(" Enabled ")) << reply.second;
		EXPECT_NE(std::string::npos, reply.second.find(" True\n")) << reply.second;
		prometheus_conf copy = conf;
		EXPECT_EQ("Prometheus autodetection", copy.get_name());
		EXPECT_EQ(-1, copy.max_metrics_per_proc());
		EXPECT_TRUE(copy.log_errors());
	}
	// The copy and then the original have been destroyed by now, and the reply is a fixed sentence
	// instead of the table.
	const auto reply = command_line_manager::instance()->handle(all, "prometheus config show");
	EXPECT_EQ("Prometheus configuration is not available", reply.second);
}
} // namespace
