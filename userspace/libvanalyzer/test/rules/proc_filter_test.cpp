/*
 * Builds rule lists from YAML and thread and container records by hand, then asks
 * proc_filter::conf whether they match. Rules are tried in order, and the first one whose
 * conditions all hold decides, by its include flag or, where one is given, by the callback.
 * Process, container and infrastructure state are passed as pointers, null where a test leaves one
 * out, so a case shows which input a condition needs. filter_ports applies the same first-match
 * order to single ports.
 */
#include "captured_log.h"
#include "containers/trovi_container_info.h"
#include "filter_rules_yaml.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "records/analyzer_thread.h"
#include "rules/proc_filter.h"
#include "tavrix.pb.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
using object_filter_config::filter_rule;
using object_filter_config::port_filter_rule;

// The constructor's name is the prefix of the log lines checked below, so those tests depend on
// it. Enabling is explicit because a disabled configuration matches nothing.
proc_filter::conf enabled_conf(const std::string &yaml)
{
	proc_filter::conf conf("test_filter");
	conf.set_enabled(true);
	conf.set_rules(rules(yaml));
	return conf;
}

std::unique_ptr<thread_analyzer_info> process(const std::string &comm,
                                              const std::set<uint16_t> &ports = {})
{
	auto thread = std::make_unique<thread_analyzer_info>(nullptr, nullptr, 1);
	// Equal ids make this the main thread of its process. The log check below expects this pid in
	// its text.
	thread->m_tid = thread->m_pid = 4242;
	thread->init();
	thread->m_comm = comm;
	// The ports are copied into a set the thread owns, so the caller's argument may be a
	// temporary.
	thread->m_listening_ports = std::make_unique<std::set<uint16_t>>(ports);
	return thread;
}

trovi_container_info container(const std::string &name)
{
	trovi_container_info info;
	// The same id is the key of the container in the infrastructure state test, which is how its
	// tags are found.
	info.m_id = "c0ffee";
	info.m_name = name;
	// The image follows from the name: web gives repo/web:1, which the glob repo/web* matches.
	info.m_image = "repo/" + name + ":1";
	return info;
}

port_filter_rule range(bool include, uint16_t start, uint16_t end)
{
	port_filter_rule rule;
	rule.m_include = include;
	rule.m_range_start = start;
	rule.m_range_end = end;
	return rule;
}

port_filter_rule set(bool include, std::set<uint16_t> ports)
{
	port_filter_rule rule;
	rule.m_include = include;
	// Without this flag the rule would go by its range fields and not by m_ports.
	rule.m_use_set = true;
	rule.m_ports = std::move(ports);
	return rule;
}

TEST(filter_ports, order_of_rules_decides)
{
	const std::set<uint16_t> ports = {22, 80, 443};
	// Each port takes the first rule it falls under. With the exclusion of 1-1024 in front, 22, 80
	// and 443 are all gone before the set is consulted; with the set in front, 80 is kept and the
	// other two fall to the exclusion.
	EXPECT_TRUE(proc_filter::filter_ports(ports, {range(false, 1, 1024), set(true, {80, 443})})
	                .empty());
	EXPECT_EQ((std::set<uint16_t>{80}),
	          proc_filter::filter_ports(ports, {set(true, {80}), range(false, 1, 1024)}));
	// A port that no rule covers is dropped, so an empty list selects nothing.
	EXPECT_TRUE(proc_filter::filter_ports(ports, {}).empty());
}

TEST(proc_filter, containers_by_name_then_catch_all)
{
	const proc_filter::conf conf =
	    enabled_conf("- exclude: {container.name: web*}\n- include: all\n");
	struct name_case
	{
		const char *name;
		bool included;
		// Expected value of the flag that match reports through its last argument: true when the
		// catch-all rule decided, as for db.
		bool generic;
	} cases[] = {{"web1", false, false}, {"db", true, true}};
	for(const name_case &c : cases)
	{
		const trovi_container_info info = container(c.name);
		// Starts as the opposite of the expected value, so the check passes only if match writes
		// the flag in both outcomes.
		bool generic = !c.generic;
		EXPECT_EQ(c.included, conf.match(nullptr, nullptr, &info, nullptr, {}, &generic))
		    << c.name;
		EXPECT_EQ(c.generic, generic) << c.name;
	}
}

TEST(proc_filter, disabled_or_empty_includes_nothing)
{
	proc_filter::conf conf = enabled_conf("- include: all\n");
	// The rule itself would include db, so the result below comes from the switch alone.
	conf.set_enabled(false);
	const trovi_container_info info = container("db");
	bool generic = false;
	EXPECT_FALSE(conf.match(nullptr, nullptr, &info, nullptr, {}, &generic));
	EXPECT_FALSE(generic);

	// Enabled but without rules, the configuration gives the same answer as a disabled one.
	proc_filter::conf none("none");
	none.set_enabled(true);
	generic = false;
	EXPECT_FALSE(none.match(nullptr, nullptr, &info, nullptr, {}, &generic));
	EXPECT_FALSE(generic);
}

TEST(proc_filter, process_conditions)
{
	auto proc = process("nginx", {8080, 22});
	proc->m_exe = "/usr/bin/nginx";
	// The cmdline cases tell the executable from the arguments: bin/ng is found inside
	// /usr/bin/nginx, and the glob -? fits the whole argument -c, but mp does not match although
	// tmp contains it.
	proc->m_args = {"-c", "tmp"};
	trovi_container_info info = container("web");
	info.m_labels["app"] = "frontend";

	// The container has no tier label, so a rule that asks for both nginx and tier fails on the
	// second condition. It is then passed over, and the next rule, if there is one, decides. A
	// process condition cannot hold without a process, while an image condition needs just the
	// container.
	struct condition_case
	{
		const char *yaml;
		bool with_process;
		bool included;
	} cases[] = {
	    {"- include: {process.name: \"ngin?\"}\n", true, true},
	    {"- include: {process.name: nginx}\n", false, false},
	    {"- include: {process.name: nginx, container.label.tier: x}\n"
	     "- include: {container.label.app: front*}\n",
	     true, true},
	    {"- include: {process.name: nginx, container.label.tier: x}\n", true, false},
	    {"- include: {process.cmdline: bin/ng}\n", true, true},
	    {"- include: {process.cmdline: \"-?\"}\n", true, true},
	    {"- include: {process.cmdline: mp}\n", true, false},
	    {"- include: {container.image: \"repo/web*\"}\n", false, true},
	    {"- include: {port: 8000-8100}\n", true, true},
	    {"- include: {port: 9000}\n", true, false},
	};
	for(const condition_case &c : cases)
	{
		const proc_filter::conf conf = enabled_conf(c.yaml);
		thread_analyzer_info *tinfo = c.with_process ? proc.get() : nullptr;
		EXPECT_EQ(c.included, conf.match(tinfo, tinfo, &info, nullptr)) << c.yaml;
	}
}

TEST(proc_filter, port_condition_describes_the_match)
{
	// Has to exist before match runs, since the line it looks for is written during the match.
	captured_log log;
	auto proc = process("app", {8080, 22});
	const proc_filter::conf conf = enabled_conf("- include: {port: 8000-8100}\n");
	// 8080 lies in 8000-8100 and 22 does not, so the message counts one port.
	EXPECT_TRUE(conf.match(proc.get(), proc.get(), nullptr, nullptr));
	EXPECT_TRUE(log.contains(
	    "test_filter: Process with pid 4242 matches rule: 0: 1 ports match: 8080"));
}

TEST(proc_filter, on_match_decides_and_stops)
{
	const proc_filter::conf conf = enabled_conf("- include: all\n- include: all\n");
	int calls = 0;
	// A refusal ends the search: if match went on to the second catch-all rule, the count would be
	// 2.
	const auto refuse = [&calls](const filter_rule &)
	{
		calls++;
		return false;
	};
	const trovi_container_info info = container("db");
	EXPECT_FALSE(conf.match(nullptr, nullptr, &info, nullptr, refuse));
	EXPECT_EQ(1, calls);
}

TEST(proc_filter, unsupported_kind_logs_and_fails)
{
	captured_log log;
	// This condition kind decodes but is not evaluated by the filter. It counts as not holding,
	// and one line is logged for the attempt.
	const proc_filter::conf conf = enabled_conf("- include: {has_metrics: true}\n");
	auto proc = process("app");
	EXPECT_FALSE(conf.match(proc.get(), proc.get(), nullptr, nullptr));
	EXPECT_EQ(1u, log.count("test_filter: Condition for param_type 8 not yet implemented"));
}

TEST(proc_filter, tags_from_the_infrastructure_state)
{
	// Declared ahead of the infrastructure state, which is given its address, so that it is
	// destroyed after it.
	trovi inspector;
	tvx_test::temp_dir root("proc_filter_test");
	infrastructure_state::parameters params;
	params.root_dir = root.path();
	infrastructure_state infra(std::move(params), &inspector, nullptr, nullptr, false);
	{
		// The tag sits on the pod alone, and the container only names the pod as its parent, so a
		// match proves that tags are looked up through parents. Both handles go out of scope
		// before match reads the state.
		auto pod = infra.store().add_or_get_write({"k8s_pod", "p1"});
		(*pod->mutable_tags())["kubernetes.namespace.name"] = "prod";
		auto group = infra.store().add_or_get_write({"container", "c0ffee"});
		auto *parent = group->add_parents();
		parent->set_kind("k8s_pod");
		parent->set_id("p1");
	}
	const trovi_container_info info = container("db");
	EXPECT_TRUE(enabled_conf("- include: {kubernetes.namespace.name: pr*}\n")
	                .match(nullptr, nullptr, &info, &infra));
	EXPECT_FALSE(enabled_conf("- include: {kubernetes.namespace.name: dev}\n")
	                 .match(nullptr, nullptr, &info, &infra));
	EXPECT_FALSE(enabled_conf("- include: {kubernetes.pod.annotation.a: x}\n")
	                 .match(nullptr, nullptr, &info, &infra));
}

TEST(proc_filter, register_annotations)
{
	const proc_filter::conf conf = enabled_conf(
	    "- include:\n    kubernetes.namespace.name: ns\n    conf:\n"
	    "      port: \"{kubernetes.pod.annotation.port}\"\n"
	    "      path: \"{a}/{b}\"\n      x: \"{opt}\"\n      tags: {t: \"{tag}\", u: plain}\n");
	std::vector<std::string> names;
	// Names arrive in a fixed order: condition keys first, then the tokens of port, path, options
	// and tags. The path {a}/{b} gives two names, and the tag value plain gives none.
	conf.register_annotations([&names](const std::string &name) { names.push_back(name); });
	EXPECT_EQ(
	    (std::vector<std::string>{"kubernetes.namespace.name", "kubernetes.pod.annotation.port",
	                              "a", "b", "opt", "tag"}),
	    names);
}
} // namespace
