/*
 * Drives prometheus_conf from rule lists to scrape targets. match_and_fill appends a prom_process
 * for a matching process or remote service, and filter_prom_procs then thins such a list using the
 * thread table and earlier results. c_use_promreap is shared by the whole program and decides
 * which side of a port mapping a target reports, so the fixture restores it after each test. The
 * remaining tests cover validation, which can switch the configuration off, and the JSON and table
 * output.
 */
#include "captured_log.h"
#include "containers/trovi_container_info.h"
#include "filter_rules_yaml.h"
#include "prom_helper.h"
#include "records/analyzer_thread.h"
#include "rules/prometheus.h"

#include <gtest/gtest.h>

namespace
{
using object_filter_config::filter_rule;

// The container id and clone time matter to filter_prom_procs, which compares processes of one
// container by age. The result is a shared_ptr so that it can also be placed in a
// threadinfo_map_t.
std::shared_ptr<thread_analyzer_info> process(int64_t pid, const std::set<uint16_t> &ports,
                                              const std::string &container_id = "",
                                              uint64_t clone_ts = 0)
{
	auto thread = std::make_shared<thread_analyzer_info>(nullptr, nullptr, 1);
	// The pid seen inside the container is set to the same number as the one on the host.
	thread->m_tid = thread->m_pid = thread->m_vpid = pid;
	thread->init();
	thread->m_comm = "exporter";
	thread->m_container_id = container_id;
	thread->m_clone_ts = clone_ts;
	thread->m_listening_ports = std::make_unique<std::set<uint16_t>>(ports);
	return thread;
}

class prometheus_rules : public ::testing::Test
{
protected:
	// Runs after a failed assertion too, so a changed setting does not reach the next test.
	~prometheus_rules() override { prom_helper::c_use_promreap.set(m_saved_use_promreap); }

	// An empty argument leaves that list unset. The second list holds the remote services, which
	// match_and_fill uses when its last argument is true.
	prometheus_conf conf(const std::string &process_rules, const std::string &remote_rules = "")
	{
		prometheus_conf result;
		result.set_enabled(true);
		if(!process_rules.empty())
		{
			result.set_rules(rules(process_rules));
		}
		if(!remote_rules.empty())
		{
			result.set_host_rules(rules(remote_rules));
		}
		return result;
	}

	// Read while the fixture is constructed, before a test body can change the setting.
	const bool m_saved_use_promreap = prom_helper::c_use_promreap.get_value();
};

TEST_F(prometheus_rules, host_port_maps_to_the_container_port)
{
	trovi_container_info container;
	container.m_id = "c1";
	trovi_container_info::container_port_mapping mapping;
	// The rule names the host side, 8080, while the process listens on the container side, 80. The
	// match therefore works only if the rule's port is translated through this mapping.
	mapping.m_host_port = 8080;
	mapping.m_container_port = 80;
	container.m_port_mappings.push_back(mapping);
	const prometheus_conf prom =
	    conf("- include:\n    process.name: exporter\n    conf: {port: 8080, path: /m}\n");
	for(bool companion : {true, false})
	{
		prom_helper::c_use_promreap.set(companion);
		auto proc = process(10, {80});
		std::vector<prom_process> targets;
		EXPECT_TRUE(prom.match_and_fill(proc.get(), proc.get(), &container, nullptr,
		                                targets, false));
		ASSERT_EQ(1u, targets.size());
		// With the setting on, the target carries the host port 8080; with it off, the port 80
		// that the process itself has open.
		EXPECT_EQ((std::set<uint16_t>{static_cast<uint16_t>(companion ? 8080 : 80)}),
		          targets[0].m_ports);
		EXPECT_EQ("/m", targets[0].m_path);
		EXPECT_EQ("exporter", targets[0].m_infra_tags.at("process"));
		EXPECT_EQ(1u, targets[0].m_infra_tags.count("host"));
		// A match is also recorded on the thread, not just in the list of targets.
		EXPECT_TRUE(proc->m_prom_matched);

		// Listening on 8080 inside the container is not enough: the rule's 8080 has been
		// translated to 80, which this process does not have open. No target is added, so the list
		// keeps its one entry.
		auto elsewhere = process(11, {8080});
		EXPECT_FALSE(prom.match_and_fill(elsewhere.get(), elsewhere.get(), &container,
		                                 nullptr, targets, false));
		EXPECT_EQ(1u, targets.size());
	}
}

TEST_F(prometheus_rules, port_text_beyond_16_bits_is_no_port)
{
	prom_helper::c_use_promreap.set(false);
	// 65616 would wrap onto 80.
	const prometheus_conf prom = conf("- include:\n    process.name: exporter\n"
	                                  "    conf: {port: 65616}\n");
	// Port 80 is open so that a port number cut to 16 bits would produce a target and fail the
	// test.
	auto proc = process(10, {80});
	std::vector<prom_process> targets;
	EXPECT_FALSE(prom.match_and_fill(proc.get(), proc.get(), nullptr, nullptr, targets, false));
	EXPECT_TRUE(targets.empty());
}

TEST_F(prometheus_rules, exclude_stops_and_port_filter_selects)
{
	// The exclusion comes first and ends the search, so the catch-all behind it never gets to add
	// a target.
	const prometheus_conf prom = conf("- exclude: {process.name: exporter}\n"
	                                  "- include: all\n");
	auto proc = process(10, {9100});
	std::vector<prom_process> targets;
	EXPECT_FALSE(prom.match_and_fill(proc.get(), proc.get(), nullptr, nullptr, targets, false));
	EXPECT_TRUE(targets.empty());

	// all: x is the catch-all in its mapping form, which leaves room for a conf block; the scalar
	// form has none.
	const prometheus_conf filtered =
	    conf("- include:\n    all: x\n    conf:\n      port_filter:\n        - exclude: 22\n"
	         "        - include: 9000-9999\n");
	// 22 falls to the exclusion, 9100 and 9200 lie in the included range, and 10000 meets no rule
	// and is dropped as well. One target carries both remaining ports.
	auto many = process(12, {22, 9100, 9200, 10000});
	EXPECT_TRUE(
	    filtered.match_and_fill(many.get(), many.get(), nullptr, nullptr, targets, false));
	ASSERT_EQ(1u, targets.size());
	EXPECT_EQ((std::set<uint16_t>{9100, 9200}), targets[0].m_ports);
}

TEST_F(prometheus_rules, token_substitution)
{
	trovi_container_info container;
	container.m_labels["app"] = "web";
	const std::pair<std::string, std::string> entity("container", "c1");
	// A token without a value vanishes and the text around it stays, so {container.label.none}x
	// becomes x. An opening brace that is never closed loses just the brace: a{container.label
	// becomes acontainer.label. A label token needs a dot and a name after container.label.
	struct token_case
	{
		const char *text;
		const char *result;
	} cases[] = {
	    {"{container.label.app}", "web"},
	    {"/{container.label.app}/metrics", "/web/metrics"},
	    {"{container.label.none}x", "x"},
	    {"{kubernetes.pod.annotation.x}", ""},
	    {"a{container.label", "acontainer.label"},
	    {"{container.label}", ""},
	    {"{container.labelapp}", ""},
	};
	for(const token_case &c : cases)
	{
		EXPECT_EQ(c.result,
		          prometheus_conf::subst_tokens(c.text, &container, nullptr, entity))
		    << c.text;
	}
}

TEST_F(prometheus_rules, option_and_tag_substitution)
{
	trovi_container_info container;
	container.m_id = "c1";
	container.m_labels["team"] = "ops";
	const prometheus_conf prom = conf(
	    "- include:\n    all: x\n    conf:\n      tags: {team: \"{container.label.team}\", "
	    "gone: \"{container.label.none}\"}\n");
	auto proc = process(10, {9100});
	std::vector<prom_process> targets;
	// Fatal, because the checks below index the first target.
	ASSERT_TRUE(
	    prom.match_and_fill(proc.get(), proc.get(), &container, nullptr, targets, false));
	EXPECT_EQ("ops", targets[0].m_tags.at("team"));
	EXPECT_EQ("", targets[0].m_tags.at("gone"));

	// Options are stricter than tags: when the token of an option finds no value, match_and_fill
	// returns false and adds nothing, whereas the tag gone above is still present in its target.
	const prometheus_conf empty_option =
	    conf("- include:\n    all: x\n    conf: {auth: \"{container.label.none}\"}\n");
	EXPECT_FALSE(empty_option.match_and_fill(proc.get(), proc.get(), &container, nullptr,
	                                         targets, false));
	EXPECT_EQ(1u, targets.size());
}

TEST_F(prometheus_rules, remote_services)
{
	const prometheus_conf prom =
	    conf("", "- remote1:\n    all: x\n    conf: {url: \"http://localhost:9090\"}\n"
	             "- remote2:\n    all: x\n    conf: {host: localhost}\n"
	             "- remote3:\n    all: x\n    conf: {port: 0}\n");
	// No ports are open here, so the targets below cannot come from the process itself.
	auto self = process(1, {});
	std::vector<prom_process> targets;
	// For remote services the outcome is read from the list, as the return value is false even
	// though targets were added. A url or a port makes a service a target and a host alone does
	// not, so remote2 is left out.
	EXPECT_FALSE(prom.match_and_fill(self.get(), self.get(), nullptr, nullptr, targets, true));
	ASSERT_EQ(2u, targets.size());
	EXPECT_TRUE(targets[0].m_ports.empty());
	EXPECT_EQ("http://localhost:9090", targets[0].m_options.at("url"));
	// This is remote3: targets follow the order of the rules, and a configured port of 0 still
	// counts as a port.
	EXPECT_EQ((std::set<uint16_t>{0}), targets[1].m_ports);
}

TEST_F(prometheus_rules, one_process_per_port_of_a_container)
{
	threadinfo_map_t threads;
	// The last argument is the clone time, where a smaller number means an older process.
	// Processes 1 to 3 share container c1 and port 9090, so at most one of them may keep that
	// port.
	threads[1] = process(1, {9090}, "c1", 200);
	threads[2] = process(2, {9090, 9100}, "c1", 100);
	threads[3] = process(3, {9090}, "c1", 100);
	threads[4] = process(4, {9090}, "", 50);
	const auto target = [](int pid, std::set<uint16_t> ports)
	{
		prom_process p;
		p.m_pid = pid;
		p.m_ports = std::move(ports);
		return p;
	};
	// The order matters here, because processes of equal age are told apart by their place in this
	// list.
	std::vector<prom_process> procs = {target(1, {9090}), target(2, {9090, 9100}),
	                                   target(3, {9090}), target(4, {9090})};
	prometheus_conf::filter_prom_procs(procs, threads, {}, 1000000000000ull);
	// 2 is older than 1; 3 is as old as 2 and comes later; the host's 4 is apart.
	ASSERT_EQ(2u, procs.size());
	EXPECT_EQ(2, procs[0].m_pid);
	// The winner keeps its whole set, the contested 9090 as well as 9100, which no other target
	// asked for.
	EXPECT_EQ((std::set<uint16_t>{9090, 9100}), procs[0].m_ports);
	// An empty container id keeps process 4 out of the contest for 9090, although it is the oldest
	// of the four.
	EXPECT_EQ(4, procs[1].m_pid);
}

TEST_F(prometheus_rules, current_metrics_are_not_scraped_again)
{
	threadinfo_map_t threads;
	threads[1] = process(1, {9090, 9100}, "c1", 100);
	threads[2] = process(2, {9100}, "c1", 200);
	app_check_results_t results;
	// The number is the time, in seconds, up to which the results count as current.
	results[1]["prometheus"] =
	    std::make_shared<app_check_data>(app_check_data::PROMETHEUS, 2000);
	results[2]["prometheus"] =
	    std::make_shared<app_check_data>(app_check_data::PROMETHEUS, 999);
	std::vector<prom_process> procs(2);
	procs[0].m_pid = 1;
	procs[0].m_ports = {9090, 9100};
	procs[1].m_pid = 2;
	procs[1].m_ports = {9100, 9200};
	// The current time is passed in nanoseconds and comes to 1000 seconds, so 2000 lies ahead and
	// 999 has passed.
	prometheus_conf::filter_prom_procs(procs, threads, results, 1000ull * 1000000000ull);
	// Process 1's results are current for both its ports; 2's have expired.
	ASSERT_EQ(1u, procs.size());
	EXPECT_EQ(2, procs[0].m_pid);
	// 9100 is gone as well, since process 1 of the same container has current metrics for it. Only
	// 9200 is left to scrape.
	EXPECT_EQ((std::set<uint16_t>{9200}), procs[0].m_ports);

	// A single target without current metrics is left alone, ports or not.
	std::vector<prom_process> single(1);
	// Pid 5 has no entry in threads, and the target stays nevertheless.
	single[0].m_pid = 5;
	prometheus_conf::filter_prom_procs(single, threads, {}, 0);
	EXPECT_EQ(1u, single.size());
}

TEST_F(prometheus_rules, validation)
{
	captured_log log;
	prometheus_conf none;
	none.set_enabled(true);
	// Set so that the lack of rules is the one reason left for switching off.
	none.promreap().m_ingest_calculated = true;
	none.validate_config("/opt/agent");
	EXPECT_FALSE(none.get_enabled());
	EXPECT_TRUE(log.contains("Prometheus enabled, but no rules found for process_filter or "
	                         "remote_services, disabling"));

	// "10s_flush_enable" is off by default: the interval stays.
	prometheus_conf prom = conf("- include: all\n");
	prom.promreap().m_ingest_calculated = true;
	prom.validate_config("/opt/agent");
	EXPECT_TRUE(prom.get_enabled());
	EXPECT_EQ(-1, prom.promreap().m_interval);

	// Rules exist this time, so the switch-off comes from the ingest flags alone. The raw flag
	// keeps its default.
	prometheus_conf neither = conf("- include: all\n");
	neither.promreap().m_ingest_calculated = false;
	neither.validate_config("/opt/agent");
	EXPECT_FALSE(neither.get_enabled());
	EXPECT_TRUE(log.contains("neither ingest_raw or ingest_calculated are selected"));
}

TEST_F(prometheus_rules, json_and_annotations)
{
	prometheus_conf prom = conf("- include:\n    kubernetes.pod.annotation.scrape: \"true\"\n"
	                            "    conf: {port: \"{kubernetes.pod.annotation.port}\"}\n",
	                            "- r:\n    app: x\n    conf: {url: u}\n");
	prom.promreap().m_interval = 30;
	prom.set_max_metrics_per_proc(100);
	Json::Value object;
	prom.to_json(object);
	EXPECT_EQ(30, object["interval"].asInt());
	EXPECT_EQ(100, object["max_metrics"].asInt());
	// A limit that was not set is left out of the object, unlike max_metrics, which was set to 100
	// above.
	EXPECT_FALSE(object.isMember("max_tags"));
	EXPECT_TRUE(object["log_errors"].asBool());

	std::vector<std::string> names;
	// Process rules are visited before remote ones: the condition key, then the token in port,
	// then app from the remote rule. The url u holds no token and adds nothing.
	prom.register_annotations([&names](const std::string &name) { names.push_back(name); });
	EXPECT_EQ((std::vector<std::string>{"kubernetes.pod.annotation.scrape",
	                                    "kubernetes.pod.annotation.port", "app"}),
	          names);

	std::string table;
	prom.show_config(table);
	EXPECT_NE(std::string::npos, table.find(" Process filter rules  1\n")) << table;
	EXPECT_NE(std::string::npos, table.find(" Remote service rules  1\n")) << table;
	// With service discovery on, the table shows that line in place of the process filter count.
	prom.promreap().m_prom_service_discovery = true;
	// Cleared so that text from the first call cannot upset the search for a line that must be
	// absent.
	table.clear();
	prom.show_config(table);
	EXPECT_EQ(std::string::npos, table.find("Process filter rules")) << table;
	EXPECT_NE(std::string::npos, table.find("Prometheus service discovery")) << table;
}
} // namespace
