// Check definitions as decoded from the configuration, matched against
// thread records, and the request objects that describe a matched process.

#include "config/yaml_configuration.h"
#include "records/analyzer_thread.h"
#include "settings/app_check.h"
#include "trovi_log_recorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
// A node the conversion rejects makes as() throw, so the tests pass only definitions that decode;
// refused ones go through yaml_configuration in the first test.
app_check decode(const std::string &text)
{
	return YAML::Load(text).as<app_check>();
}

// A thread record without inspector: its listening ports are given, never scanned.
std::unique_ptr<thread_analyzer_info>
process(const std::string &comm, std::vector<std::string> args = {}, std::set<uint16_t> ports = {})
{
	auto thread = std::make_unique<thread_analyzer_info>(nullptr, nullptr, 1);
	// The host id and the id inside the container differ on purpose, so that the request test can
	// tell which of the two went into "pid" and which into "vpid".
	thread->m_tid = thread->m_pid = 4242;
	thread->m_vpid = 42;
	thread->m_comm = comm;
	thread->m_exe = "/usr/bin/" + comm;
	thread->m_args = std::move(args);
	// The set is allocated even when no ports are given, so "listens on nothing" is an empty set
	// here and never a null pointer.
	thread->m_listening_ports = std::make_unique<std::set<uint16_t>>(std::move(ports));
	return thread;
}

TEST(app_check_model, list_entries_that_do_not_decode_are_skipped)
{
	// Six entries, of which four must fail: a name that is a list, an entry without a name, a port
	// above 65535 and a port that is no number. One bad entry must not cost the good ones after
	// it.
	const yaml_configuration config(
	    std::string("app_checks:\n"
	                "  - name: [a, b]\n"
	                "  - check_module: nameless\n"
	                "  - name: bad\n    pattern: {port: 70000}\n"
	                "  - name: text\n    pattern: {port: http}\n"
	                "  - name: only\n"
	                "  - name: redis\n    pattern: {comm: redis}\n"));
	const std::vector<app_check> checks = config.get_merged_sequence<app_check>("app_checks");
	ASSERT_EQ(2u, checks.size());
	// The survivors keep the order of the configuration. An entry with nothing but a name is valid
	// too, although it can match no process by itself.
	EXPECT_EQ("only", checks[0].name());
	EXPECT_EQ("redis", checks[1].name());
	// One error is kept for each of the four refused entries, so a skipped check does not go
	// unnoticed.
	EXPECT_EQ(4u, config.errors().size());
}

TEST(app_check_model, matching)
{
	// Given conditions are joined by "and": nginx on 5432 fails on the name, postgres on 5433
	// fails on the port.
	const app_check postgres = decode("name: pg\npattern: {comm: postgres, port: 5432}");
	// Without a pattern there is no condition to meet, and that counts as no match rather than as
	// a match for everything.
	const app_check only_name = decode("name: only");
	const app_check only_port = decode("name: p\npattern: {port: 5432}");
	// The argument pattern is looked for inside each argument: "--cluster" is found in
	// "a--cluster=b", the second one, although that argument is longer on both sides.
	const app_check only_arg = decode("name: a\npattern: {arg: --cluster}");
	// process() sets the executable to "/usr/bin/postgres", which does not contain "/opt/", so the
	// matching name alone is not enough.
	const app_check exe_too = decode("name: e\npattern: {comm: postgres, exe: /opt/}");
	struct
	{
		const char *name;
		// A reference, so the definitions above have to outlive the table.
		const app_check &check;
		std::unique_ptr<thread_analyzer_info> thread;
		bool matches;
	} cases[] = {
	    {"postgres on 5432", postgres, process("postgres", {}, {5432}), true},
	    {"postgres elsewhere", postgres, process("postgres", {}, {5433}), false},
	    {"other program on 5432", postgres, process("nginx", {}, {5432}), false},
	    {"name only", only_name, process("postgres", {"--cluster"}, {5432}), false},
	    {"port only", only_port, process("anything", {}, {80, 5432}), true},
	    {"argument only", only_arg, process("x", {"-v", "a--cluster=b"}), true},
	    {"argument missing", only_arg, process("x", {"-v"}), false},
	    {"executable does not hold the pattern", exe_too, process("postgres"), false},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.matches, c.check.match(c.thread.get())) << c.name;
	}
}

// An interval is written only when it is positive: 0, -1 and a missing key all leave the member
// out. For conf, a missing key and a list give a value that is not null, while an explicit empty
// map gives null.
TEST(app_check_model, definition_object)
{
	struct
	{
		const char *yaml;
		const char *interval;
		// Compared with "null" only; any other text just means that the member must not be null.
		const char *conf;
		bool has_module;
	} cases[] = {
	    {"name: x\ninterval: 0", nullptr, "{}", false},
	    {"name: x\ninterval: -1", nullptr, "{}", false},
	    {"name: x", nullptr, "{}", false},
	    {"name: x\ninterval: 30\ncheck_module: redisdb", "30", "{}", true},
	    {"name: x\nconf: [a, b]", nullptr, "{}", false},
	    {"name: x\nconf: {}", nullptr, "null", false},
	};
	for(const auto &c : cases)
	{
		const Json::Value json = decode(c.yaml).to_json();
		EXPECT_EQ("x", json["name"].asString()) << c.yaml;
		EXPECT_EQ(c.interval != nullptr, json.isMember("interval")) << c.yaml;
		if(c.interval != nullptr)
		{
			EXPECT_EQ(std::stoi(c.interval), json["interval"].asInt()) << c.yaml;
		}
		EXPECT_EQ(c.has_module, json.isMember("check_module")) << c.yaml;
		// Checked before the value is read, because reading a missing member also yields null and
		// would pass for a conf that is present and null.
		ASSERT_TRUE(json.isMember("conf")) << c.yaml;
		EXPECT_EQ(std::string(c.conf) == "null", json["conf"].isNull()) << c.yaml;
		EXPECT_TRUE(json["log_errors"].asBool()) << c.yaml;
		EXPECT_TRUE(json["retry"].asBool()) << c.yaml;
		// The pattern and the enabled switch are used on this side for matching and do not travel
		// with the request.
		EXPECT_FALSE(json.isMember("pattern") || json.isMember("enabled")) << c.yaml;
	}
}

// YAML scalars are plain text, so the conversion has to find the type itself. A check that expects
// a number would otherwise receive "8080" as a string.
TEST(app_check_model, conf_scalars_keep_their_types)
{
	const Json::Value conf =
	    decode("name: x\nconf: {port: 8080, ratio: 0.5, on: true, host: db01, list: [a, 2]}")
	        .conf();
	EXPECT_TRUE(conf["port"].isInt());
	EXPECT_EQ(8080, conf["port"].asInt());
	// isDouble() holds for integers as well; the comparison with 0.5 is what shows that the
	// fraction was kept.
	EXPECT_TRUE(conf["ratio"].isDouble());
	EXPECT_DOUBLE_EQ(0.5, conf["ratio"].asDouble());
	EXPECT_TRUE(conf["on"].isBool());
	EXPECT_TRUE(conf["on"].asBool());
	EXPECT_TRUE(conf["host"].isString());
	EXPECT_EQ("db01", conf["host"].asString());
	ASSERT_TRUE(conf["list"].isArray());
	EXPECT_EQ(2u, conf["list"].size());
	// An empty sequence becomes null, not an empty array, in line with the empty map in the test
	// above.
	EXPECT_TRUE(yaml_to_json(YAML::Load("[]")).isNull());
}

TEST(app_check_model, request_object)
{
	const app_check check = decode("name: redis\ncheck_module: redisdb");
	const auto thread = process("redis-server", {}, {6380, 6379});
	const app_process proc(check, thread.get());
	const Json::Value json = proc.to_json();
	EXPECT_EQ(4242, json["pid"].asInt());
	EXPECT_EQ(42, json["vpid"].asInt());
	EXPECT_EQ("redis", json["check"]["name"].asString());
	ASSERT_EQ(2u, json["ports"].size());
	// Given as 6380, 6379 but sent in ascending order, since the ports are held in a std::set.
	EXPECT_EQ(6379u, json["ports"][0].asUInt());
	EXPECT_EQ(6380u, json["ports"][1].asUInt());
	EXPECT_FALSE(json.isMember("solr_port"));
	// Without attached values the member is an empty object, so the receiver can look up keys
	// without a check for null.
	EXPECT_TRUE(json["conf_vals"].isObject());
	EXPECT_TRUE(json["conf_vals"].empty());
}

// The first argument with a value decides: of 8983 and 1 the result is 8983. An empty value is
// passed over silently and the search goes on, which is how 7574 is found. Cut to 16 bits, 70000
// would have become 4464, a port that looks valid.
TEST(app_check_model, solr_port_from_the_command_line)
{
	const app_check solr = decode("name: solr\ncheck_module: solr");
	struct
	{
		std::vector<std::string> args;
		uint16_t port;
		bool logged;
	} cases[] = {
	    {{"-Xmx1g", "-Djetty.port=8983"}, 8983, false},
	    {{"-Djetty.port="}, 0, false},
	    {{"-Djetty.port=", "-Djetty.port=7574"}, 7574, false},
	    {{"-Djetty.port=abc"}, 0, true},
	    // Outside a port's range the value is refused, not cut to 16 bits.
	    {{"-Djetty.port=70000"}, 0, true},
	    {{"-Djetty.port=0"}, 0, true},
	    {{"-Djetty.port=99999999999"}, 0, true},
	    {{"-Djetty.port=8983", "-Djetty.port=1"}, 8983, false},
	};
	for(const auto &c : cases)
	{
		// A new recorder for each case, created before the process object, so that lines logged
		// during construction are counted and those of earlier cases are not.
		trovi_log_recorder log;
		const auto thread = process("java", c.args, {8983});
		const app_process proc(solr, thread.get());
		EXPECT_EQ(c.port, proc.solr_port()) << c.args.back();
		// Port 0 stands for "not found" and leaves the member out instead of being sent as a
		// number.
		EXPECT_EQ(c.port != 0, proc.to_json().isMember("solr_port")) << c.args.back();
		EXPECT_EQ(c.logged ? 1u : 0u, log.count("unable to get solr port from arg"))
		    << c.args.back();
	}
}

// A missing port list is worth a log line but no reason to drop the process: the object is built
// and still counts as solr.
TEST(app_check_model, solr_without_ports_is_logged_and_still_built)
{
	trovi_log_recorder log;
	std::vector<std::string> args;
	for(int i = 0; i < 10; ++i)
	{
		args.push_back("a" + std::to_string(i));
	}
	const auto thread = process("java", args);
	const app_process proc(decode("name: solr\ncheck_module: solr"), thread.get());
	EXPECT_EQ(1u, log.count("No listening ports found for solr process: 4242: java a0 a1 a2 a3 "
	                        "a4 a5 a6 a7 a8 a9 ..."));
	// A default Json::Value is null, so an empty port list has to be made an array explicitly to
	// keep its type.
	EXPECT_TRUE(proc.to_json()["ports"].isArray());
	EXPECT_TRUE(proc.is_solr());
}
} // namespace
