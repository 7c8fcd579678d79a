#include "jmx/jmx_proxy.h"

#include "limits/metric_limits.h"
#include "records/analyzer_thread.h"

#include "java_helper_stand_in.h"
#include "json_text.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
std::unique_ptr<thread_analyzer_info> java_thread(int64_t pid, int64_t vpid, std::string root,
                                                  std::vector<std::string> args)
{
	auto thread = std::make_unique<thread_analyzer_info>(nullptr, nullptr, 1);
	thread->m_tid = pid;
	thread->m_pid = pid;
	thread->m_vpid = vpid;
	thread->m_root = std::move(root);
	thread->m_comm = "java";
	thread->m_args = std::move(args);
	return thread;
}

jmx_proxy proxy_on(const java_helper_stand_in &helper)
{
	return jmx_proxy(helper.request_name(), helper.answer_name(), helper.max_messages(),
	                 java_helper_stand_in::MESSAGE_SIZE);
}

const char *const REPLY =
    R"({"id":1,"body":[)"
    R"({"pid":100,"name":"tomcat","beans":[{"name":"java.lang:type=Threading",)"
    R"("attributes":[{"name":"ThreadCount","value":25,"type":2}]}]},)"
    R"({"pid":200,"name":"kafka","beans":[]}]})";
} // namespace

TEST(jmx_proxy_args, two_passes)
{
	const std::string d99 = "-Dcom.sun.management.jmxremote.port=" + std::string(99 - 36, '9');
	const std::string d100 = d99 + "9";
	ASSERT_EQ(99u, d99.size());
	const std::string perf = "-XX:-UsePerfData" + std::string(200, 'x');
	struct
	{
		std::vector<std::string> args;
		std::vector<std::string> expected;
	} cases[] = {
	    {{"-Dcom.sun.management.jmxremote.port=9010", "-jar", "app.jar"},
	     {"-Dcom.sun.management.jmxremote.port=9010", "-jar:app.jar", "app.jar"}},
	    {{"-Xmx1g", "-jar"}, {}},
	    {{"-jar", "-Djmx.x=1"}, {"-jar:-Djmx.x=1"}},
	    {{perf}, {perf}},
	    {{d99}, {d99}},
	    {{d100}, {}},
	    {{"-Dfoo=1", "-cp", "a:b"}, {}},
	    {{"org.example.Main", "-Xmx1g"}, {"org.example.Main"}},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.expected, jmx_proxy::select_args(c.args)) << c.args.front();
	}
}

// The helper gets the arguments as they are; the log line masks every value
// that follows a secret-like name, in either form.
TEST(jmx_proxy_args, secret_values_are_masked_in_the_logged_form)
{
	const std::vector<std::string> args = {"-Dcom.sun.management.jmxremote.token=t0ken",
	                                       "-Djmx.apikey=k3y",
	                                       "-jar",
	                                       "app.jar",
	                                       "--password",
	                                       "hunter3"};
	std::string logged;
	EXPECT_EQ((std::vector<std::string>{"-Dcom.sun.management.jmxremote.token=t0ken",
	                                    "-Djmx.apikey=k3y", "-jar:app.jar", "hunter3"}),
	          jmx_proxy::select_args(args, &logged));
	EXPECT_EQ("-Dcom.sun.management.jmxremote.token=*** -Djmx.apikey=*** app.jar ***", logged);
}

TEST(jmx_proxy, request_names_the_processes_and_reply_is_read)
{
	tvx_test::log_capture log;
	java_helper_stand_in helper;
	jmx_proxy proxy = proxy_on(helper);
	auto first = java_thread(100, 7, "/var/lib/c1",
	                         {"-Dcom.sun.management.jmxremote", "-jar", "app.jar"});
	auto second = java_thread(200, 200, "", {"kafka.Kafka"});

	EXPECT_TRUE(proxy.read_metrics(nullptr).empty());
	EXPECT_EQ(1u, log.count("JMX metrics are not ready"));

	std::future<std::string> request = helper.answer_next({REPLY});
	proxy.send_get_metrics({first.get(), second.get()});
	EXPECT_EQ(R"({"body":[{"args":["-Dcom.sun.management.jmxremote","-jar:app.jar","app.jar"],)"
	          R"("pid":100,"root":"/var/lib/c1","vpid":7},)"
	          R"({"args":["kafka.Kafka"],"pid":200,"root":"/","vpid":200}],)"
	          R"("command":"getMetrics"})"
	          "\n",
	          request.get());
	EXPECT_EQ(1u,
	          log.count("Adding process for JMX getMetrics command: pid: 100 vpid: 7 root: "
	                    "/var/lib/c1 args: -Dcom.sun.management.jmxremote app.jar app.jar"));
	EXPECT_EQ(1u, log.count("Sending JMX getMetrics command for 2 processes"));

	const jmx_proxy::process_map_t metrics = proxy.read_metrics(nullptr);
	ASSERT_EQ(2u, metrics.size());
	EXPECT_EQ("tomcat", metrics.at(100).name());
	ASSERT_EQ(1u, metrics.at(100).beans().size());
	EXPECT_EQ(1u, metrics.at(100).total_metrics());
	EXPECT_TRUE(metrics.at(200).beans().empty());
	EXPECT_TRUE(proxy.read_metrics(nullptr).empty()) << "a reply is read once";
}

TEST(jmx_proxy, unusable_replies_give_nothing)
{
	struct
	{
		std::string reply;
		const char *log;
		size_t processes;
	} cases[] = {
	    {"not json", "Cannot deserialize JMX metrics", 0},
	    {"[1,2]", "Cannot deserialize JMX metrics", 0},
	    {R"({"id":1})", "Cannot deserialize JMX metrics", 0},
	    {std::string(2000, '[') + std::string(2000, ']'), "Cannot deserialize JMX metrics", 0},
	    // The second process is malformed: the first stays.
	    {R"({"body":[{"pid":1,"name":"a"},{"pid":"x2","name":"b"},{"pid":3}]})",
	     "jmx_proxy::read_metrics error", 1},
	    {R"({"body":[{"pid":1,"name":"a","beans":[{"name":"b","attributes":[{"name":"x","segment_by":"t"}]}]}]})",
	     "jmx_proxy::read_metrics error", 0},
	};
	for(const auto &c : cases)
	{
		tvx_test::log_capture log;
		const auto processes =
		    jmx_proxy::parse_metrics(c.reply.data(), c.reply.size(), nullptr);
		EXPECT_EQ(c.processes, processes.size()) << c.reply.substr(0, 40);
		EXPECT_EQ(1u, log.count(c.log)) << c.reply.substr(0, 40);
	}
}

TEST(jmx_proxy, first_of_a_repeated_pid_is_kept_and_body_may_be_an_object)
{
	const std::string reply =
	    R"({"body":{"x":{"pid":5,"name":"first"},"y":{"pid":5,"name":"second"},"z":{"pid":6}}})";
	const auto processes = jmx_proxy::parse_metrics(reply.data(), reply.size(), nullptr);
	ASSERT_EQ(2u, processes.size());
	EXPECT_EQ("first", processes.at(5).name());
}

TEST(jmx_proxy, filters_apply_to_the_reply)
{
	const std::string reply = REPLY;
	const auto limits = std::make_shared<metric_limits>(
	    std::vector<user_configured_filter>{{"Thread*", false}}, 0, 0);
	const auto processes = jmx_proxy::parse_metrics(reply.data(), reply.size(), limits);
	EXPECT_TRUE(processes.at(100).beans().empty());
	EXPECT_EQ(1u, processes.at(100).total_metrics());
}

TEST(jmx_proxy, printed_reply_is_cut)
{
	tvx_test::log_capture log;
	java_helper_stand_in helper;
	jmx_proxy proxy = proxy_on(helper);
	proxy.m_print_json = true;
	std::string reply = R"({"body":[],"pad":")" + std::string(6000, 'p') + R"("})";
	ASSERT_TRUE(helper.put(reply));
	EXPECT_TRUE(proxy.read_metrics(nullptr).empty());
	EXPECT_EQ(1u, log.count("JMX metrics json size is: " + std::to_string(reply.size())));
	EXPECT_EQ(1u, log.count("... (" + std::to_string(reply.size()) + " bytes)"));
	for(const std::string &line : log.lines())
	{
		EXPECT_LT(line.size(), jmx_proxy::LOGGED_REPLY_BYTES + 200);
	}
}

// What a process or the helper hands over reaches a log line escaped, and a
// password or secret given on a command line is never shown; the helper still
// gets the arguments as they are.
TEST(jmx_proxy, peer_text_is_escaped_and_secrets_masked_in_log_lines)
{
	tvx_test::log_capture log;
	java_helper_stand_in helper;
	jmx_proxy proxy = proxy_on(helper);
	proxy.m_print_json = true;
	const std::vector<std::string> args = {
	    "-Dcom.sun.management.jmxremote.password=hunter2",
	    "-Dcom.sun.management.jmxremote.SECRET.key=s3cr3t",
	    "-Djavax.net.ssl.keyStorePassword=topsecret-UsePerfData",
	    "-Dcom.sun.management.jmxremote.port=9010\x1b[2J",
	    "-jar",
	    "app.jar"};
	auto thread = java_thread(100, 7,
	                          "/var/lib/\r\x07"
	                          "c1",
	                          args);
	std::future<std::string> request = helper.answer_next({REPLY});
	proxy.send_get_metrics({thread.get()});
	const std::string sent = request.get();
	for(const char *value : {"hunter2", "s3cr3t", "topsecret-UsePerfData"})
	{
		EXPECT_NE(std::string::npos, sent.find(value)) << "the helper gets " << value;
		EXPECT_FALSE(log.contains(value)) << log.joined();
	}
	EXPECT_EQ(1u, log.count("root: /var/lib/\\r\\x07c1 args: "
	                        "-Dcom.sun.management.jmxremote.password=*** "
	                        "-Dcom.sun.management.jmxremote.SECRET.key=*** "
	                        "-Djavax.net.ssl.keyStorePassword=*** "
	                        "-Dcom.sun.management.jmxremote.port=9010\\x1b[2J app.jar app.jar"))
	    << log.joined();

	EXPECT_EQ(2u, proxy.read_metrics(nullptr).size()) << "the answer to the request";

	// A reply that is no JSON, and one that is, each holding CR, ESC and BEL.
	for(const std::string &reply :
	    {std::string("\r\x1b]0;forged\x07") + std::string(7000, 'x'),
	     std::string("{\"body\":[],\"pad\":\"\r\x1b]0;forged\x07\"}")})
	{
		ASSERT_TRUE(helper.put(reply));
		EXPECT_TRUE(proxy.read_metrics(nullptr).empty());
	}
	EXPECT_LE(3u, log.count("\\r\\x1b]0;forged\\x07")) << log.joined().substr(0, 2000);
	EXPECT_EQ("", log.unsafe_line(jmx_proxy::LOGGED_REPLY_BYTES + 200).substr(0, 300));
}

TEST(jmx_proxy, queue_that_cannot_open_leaves_a_working_object)
{
	tvx_test::log_capture log;
	jmx_proxy proxy("/tvx_jmx_bad/name", "/tvx_jmx_bad/name2", 1, 8192);
	auto thread = java_thread(1, 1, "/", {});
	proxy.send_get_metrics({thread.get()});
	EXPECT_TRUE(proxy.read_metrics(nullptr).empty());
	EXPECT_EQ(2u, log.count("Cannot create queue"));
}
