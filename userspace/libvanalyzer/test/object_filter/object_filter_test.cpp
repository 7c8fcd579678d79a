// Rule lists compiled into filter chains: which rule decides, whether it was
// a catch-all, and the conditions on names, command lines, ports, labels,
// tags and custom metrics.

#include "captured_log.h"
#include "containers/trovi_container_info.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "object_filter/object_filter.h"
#include "records/analyzer_thread.h"
#include "tavrix.pb.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using object_filter_config::filter_rule;
using object_filter_config::port_filter_rule;

std::vector<filter_rule> rules(const std::string &yaml)
{
	return YAML::Load(yaml).as<std::vector<filter_rule>>();
}

// An empty string still calls set_rules(), with an empty list. That differs from a filter whose
// rules were never set: the former includes everything, the latter matches nothing.
object_filter filter(const std::string &yaml)
{
	object_filter f("test filter");
	f.set_rules(yaml.empty() ? std::vector<filter_rule>() : rules(yaml));
	return f;
}

// Builds a main thread, with tid equal to pid. The executable path is derived from comm, for
// example /usr/sbin/nginx, which the command line test relies on, and the port set is allocated
// even when it is empty.
std::unique_ptr<thread_analyzer_info>
process(const std::string &comm, std::vector<std::string> args = {}, std::set<uint16_t> ports = {})
{
	auto thread = std::make_unique<thread_analyzer_info>(nullptr, nullptr, 1);
	thread->m_tid = thread->m_pid = 4242;
	thread->init();
	thread->m_comm = comm;
	thread->m_exepath = "/usr/sbin/" + comm;
	thread->m_args = std::move(args);
	thread->m_listening_ports = std::make_unique<std::set<uint16_t>>(std::move(ports));
	return thread;
}

trovi_container_info container(const std::string &name)
{
	// The tag test stores its group under this same id, which is how the filter finds the tags of
	// the container.
	trovi_container_info info;
	info.m_id = "c0ffee";
	info.m_name = name;
	info.m_image = "repo/" + name + ":1";
	return info;
}

// The decision on one process: matched (included), catch-all, deciding rule name.
struct decision
{
	bool included;
	bool generic;
	std::string rule;
	std::string reason;
};

decision decide(const object_filter &f, const thread_analyzer_info *thread,
                const trovi_container_info *cont = nullptr,
                const infrastructure_state *infra = nullptr)
{
	decision d{false, false, "<untouched>", ""};
	const filter_rule *rule = nullptr;
	const filter_rule **rule_out = &rule;
	d.included = f.matches(thread, thread, cont, infra, &d.generic, rule_out, &d.reason);
	if(rule != nullptr)
	{
		d.rule = rule->m_name.empty() ? "<rule>" : rule->m_name;
	}
	else if(!d.reason.empty())
	{
		d.rule = "<none>";
	}
	return d;
}

TEST(object_filter, no_rules_include_everything_as_a_catch_all)
{
	const object_filter f = filter("");
	const auto thread = process("anything");
	const decision d = decide(f, thread.get());
	EXPECT_TRUE(d.included);
	EXPECT_TRUE(d.generic);
	EXPECT_EQ("<none>", d.rule);
	EXPECT_EQ("all", d.reason);
	// A filter that never received rules matches nothing, although an empty rule list matches
	// everything.
	EXPECT_FALSE(object_filter("unset").matches(thread.get(), thread.get(), nullptr, nullptr));
}

TEST(object_filter, deciding_rule_and_priority)
{
	const auto nginx = process("nginx");
	const auto redis = process("redis");
	const trovi_container_info web = container("web");
	// Rules are tried in order and the first match decides, so the exclusion of nginx wins over
	// the later include. The pattern '*' accepts the missing container name of a host process,
	// while '?*' requires at least one character and so needs a container. A rule containing "all"
	// stays a catch-all even with a process name beside it. Tag and annotation conditions fail
	// without an infrastructure state, even for '*'.
	struct
	{
		const char *name;
		const char *rules;
		const thread_analyzer_info *thread;
		const trovi_container_info *cont;
		bool included;
		bool generic;
	} cases[] = {
	    {"container name * on a host process", "- include: {container.name: '*'}\n",
	     nginx.get(), nullptr, true, false},
	    {"container name ?* on a host process", "- include: {container.name: '?*'}\n",
	     nginx.get(), nullptr, false, false},
	    {"container name ?* in a container", "- include: {container.name: '?*'}\n", nginx.get(),
	     &web, true, false},
	    {"all and a process name", "- include: {all: x, process.name: ngin*}\n", nginx.get(),
	     nullptr, true, true},
	    {"nginx excluded", "- exclude: {process.name: nginx}\n- include: all\n", nginx.get(),
	     nullptr, false, false},
	    {"others included as catch-all", "- exclude: {process.name: nginx}\n- include: all\n",
	     redis.get(), nullptr, true, true},
	    {"matched by no rule", "- include: {process.name: nginx}\n", redis.get(), nullptr,
	     false, false},
	    {"image glob", "- include: {container.image: 'repo/w+(e)b:*'}\n", nginx.get(), &web,
	     true, false},
	    {"tag without state", "- include: {kubernetes.namespace.name: '*'}\n", nginx.get(),
	     &web, false, false},
	    {"annotation without state", "- include: {kubernetes.pod.annotation.a: '*'}\n",
	     nginx.get(), &web, false, false},
	};
	for(const auto &c : cases)
	{
		const decision d = decide(filter(c.rules), c.thread, c.cont);
		EXPECT_EQ(c.included, d.included) << c.name;
		// When no rule matches, matches() leaves the flag alone, so comparing it would test the
		// initial value set in decide().
		if(c.included)
		{
			EXPECT_EQ(c.generic, d.generic) << c.name;
		}
	}
}

TEST(object_filter, deciding_rule_is_reported_and_misses_touch_nothing)
{
	const object_filter f =
	    filter("- exclude: {process.name: nginx}\n- include: {process.name: redis}\n");
	const auto redis = process("redis");
	const filter_rule *rule = nullptr;
	// Starts as the opposite of the expected result, so that false proves matches() wrote it.
	bool generic = true;
	EXPECT_TRUE(f.matches(redis.get(), redis.get(), nullptr, nullptr, &generic, &rule));
	// The pointer refers to the filter's own rule list, so it is usable only while the filter and
	// its rules remain in place.
	ASSERT_EQ(&f.rules()[1], rule);
	EXPECT_FALSE(generic);

	const auto other = process("other");
	// Both variables are reset to known values, and a miss must leave them exactly so.
	rule = nullptr;
	generic = true;
	EXPECT_FALSE(f.matches(other.get(), other.get(), nullptr, nullptr, &generic, &rule));
	EXPECT_EQ(nullptr, rule);
	EXPECT_TRUE(generic);
}

TEST(object_filter, rules_without_built_conditions_match_as_particular)
{
	// The first round uses a rule with no conditions at all, the second a rule whose single
	// condition has no type set. Both include the process without counting as a catch-all, and
	// only the second logs a message.
	for(bool with_none : {false, true})
	{
		captured_log log;
		object_filter f("named");
		std::vector<filter_rule> list(1);
		list[0].m_include = true;
		if(with_none)
		{
			list[0].m_cond.resize(1);
			list[0].m_cond[0].m_param = "mystery";
		}
		f.set_rules(list);
		EXPECT_EQ(with_none ? 1u : 0u,
		          log.count("Object filter rule is type none: param mystery"));
		const auto thread = process("x");
		const decision d = decide(f, thread.get());
		EXPECT_TRUE(d.included) << with_none;
		EXPECT_FALSE(d.generic) << with_none;
	}
}

TEST(object_filter, command_line)
{
	// An argument must match the whole pattern: "-Dfoo=*" covers "-Dfoo=bar", but "foo" does not,
	// although it occurs inside. The executable path is treated more loosely, since "sbin" is
	// found within /usr/sbin/nginx.
	struct
	{
		const char *pattern;
		std::vector<std::string> args;
		bool matches;
	} cases[] = {
	    {"nginx", {}, true},
	    {"-Dfoo=*", {"-Dfoo=bar"}, true},
	    {"foo", {"-Dfoo=bar"}, false},
	    {"sbin", {"-Dfoo=bar"}, true},
	};
	for(const auto &c : cases)
	{
		const auto thread = process("nginx", c.args);
		const decision d = decide(
		    filter(std::string("- include: {process.cmdline: '") + c.pattern + "'}\n"),
		    thread.get());
		EXPECT_EQ(c.matches, d.included) << c.pattern;
		if(c.matches)
		{
			// The reason quotes the pattern from the rule, not the argument that matched it.
			EXPECT_EQ(std::string("and filter matches:arg_found: ") + c.pattern + ";",
			          d.reason);
		}
	}
}

TEST(object_filter, ports)
{
	// The exclusion comes first in the list, so 8080 is rejected although it also lies within 8000
	// to 9000. A process listening on 8080 and 8443 is matched through 8443 alone, and one
	// listening just on 8080 is not matched.
	port_filter_rule exclude_8080;
	exclude_8080.m_use_set = true;
	exclude_8080.m_ports = {8080};
	port_filter_rule include_range;
	include_range.m_include = true;
	include_range.m_range_start = 8000;
	include_range.m_range_end = 9000;
	std::vector<filter_rule> list(1);
	list[0].m_include = true;
	list[0].m_cond.resize(1);
	list[0].m_cond[0].m_param_type = object_filter_config::filter_condition::PORT;
	list[0].m_cond[0].m_port_match = {exclude_8080, include_range};
	object_filter f("ports");
	f.set_rules(list);
	const auto both = process("x", {}, {8080, 8443});
	const decision d = decide(f, both.get());
	EXPECT_TRUE(d.included);
	EXPECT_EQ("and filter matches:1 ports match: 8443;", d.reason);
	const auto only_excluded = process("x", {}, {8080});
	EXPECT_FALSE(decide(f, only_excluded.get()).included);

	port_filter_rule exclude;
	exclude.m_use_set = true;
	exclude.m_ports = {80};
	port_filter_rule include;
	include.m_include = true;
	include.m_range_start = 1;
	include.m_range_end = 1000;
	// Port 80 is excluded, 22 and 443 fall within 1 to 1000, and 5000 is dropped because no rule
	// covers it.
	EXPECT_EQ((std::set<uint16_t>{22, 443}), port_filter<process_filter_args>::filter_ports(
	                                             {22, 80, 443, 5000}, {exclude, include}));
}

TEST(object_filter, labels_custom_metrics_and_checks)
{
	trovi_container_info web = container("web");
	web.m_labels["app"] = "frontend";
	const auto thread = process("x");
	EXPECT_TRUE(decide(filter("- include: {container.label.app: front*}\n"), thread.get(), &web)
	                .included);
	// A missing label does not satisfy even '*', nor does a process without a container, in
	// contrast to the container name condition.
	EXPECT_FALSE(decide(filter("- include: {container.label.tier: '*'}\n"), thread.get(), &web)
	                 .included);
	EXPECT_FALSE(
	    decide(filter("- include: {container.label.app: '*'}\n"), thread.get()).included);

	const object_filter metrics = filter("- include: {has_metrics: true}\n");
	EXPECT_FALSE(decide(metrics, thread.get()).included);
	// The flag is read at match time, so the same filter object gives a different answer once the
	// thread has custom metrics.
	thread->m_has_custom_metrics = true;
	EXPECT_EQ("and filter matches:found custom metrics;", decide(metrics, thread.get()).reason);

	thread->m_app_check_names.insert("redis");
	EXPECT_TRUE(decide(filter("- include: {appcheck.match: red*}\n"), thread.get()).included);
	EXPECT_FALSE(decide(filter("- include: {appcheck.match: pg}\n"), thread.get()).included);
}

TEST(object_filter, tags_from_the_infrastructure_state)
{
	trovi inspector;
	tvx_test::temp_dir root("object_filter_test");
	infrastructure_state::parameters params;
	params.root_dir = root.path();
	infrastructure_state infra(std::move(params), &inspector, nullptr, nullptr, false);
	{
		// The inner block releases the write handle before matches() reads the same store.
		auto group = infra.store().add_or_get_write({"container", "c0ffee"});
		(*group->mutable_tags())["kubernetes.namespace.name"] = "prod";
	}
	const trovi_container_info info = container("db");
	const auto thread = process("x");
	const decision d = decide(filter("- include: {kubernetes.namespace.name: pr*}\n"),
	                          thread.get(), &info, &infra);
	EXPECT_TRUE(d.included);
	EXPECT_EQ("and filter matches:kubernetes.namespace.name equals pr*;", d.reason);
	EXPECT_FALSE(decide(filter("- include: {kubernetes.namespace.name: dev}\n"), thread.get(),
	                    &info, &infra)
	                 .included);
	// No infrastructure state means no tags, so the condition fails, and it must do so without
	// needing a thread.
	EXPECT_FALSE(
	    decide(filter("- include: {kubernetes.namespace.name: pr*}\n"), nullptr, &info, nullptr)
	        .included);
}

TEST(object_filter, reasons_only_when_asked)
{
	const object_filter f = filter("- include: {process.name: x}\n");
	const auto thread = process("x");
	bool generic = true;
	// The trailing out-parameters are optional. This call asks for the catch-all flag alone, and
	// the later one for the reason alone, with null in the places between.
	EXPECT_TRUE(f.matches(thread.get(), nullptr, nullptr, nullptr, &generic));
	EXPECT_FALSE(generic);
	std::string reason;
	EXPECT_TRUE(f.matches(thread.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &reason));
	EXPECT_EQ("and filter matches:x matches wildcard x;", reason);
}

TEST(object_filter, register_annotations)
{
	captured_log log;
	const object_filter f =
	    filter("- include:\n    kubernetes.namespace.name: ns\n    conf:\n"
	           "      port: \"{kubernetes.pod.annotation.port}\"\n"
	           "      path: \"{a}/{b}\"\n      x: \"{opt}\"\n      tags: {t: \"{tag}\"}\n");
	std::vector<std::string> names;
	f.register_annotations([&names](const std::string &name) { names.push_back(name); });
	// The condition's tag name comes first, followed by the names in braces from port, path and x.
	// The path "{a}/{b}" yields two names, and the placeholder under tags is not registered.
	EXPECT_EQ((std::vector<std::string>{"kubernetes.namespace.name",
	                                    "kubernetes.pod.annotation.port", "a", "b", "opt"}),
	          names);
	EXPECT_EQ(1u, log.count("test filter: registering path annotation a"));
}
} // namespace
