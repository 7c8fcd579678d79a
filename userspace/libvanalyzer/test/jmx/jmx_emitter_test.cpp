#include "jmx/jmx_emitter.h"

#include "limits/metric_limits.h"
#include "records/analyzer_thread.h"
#include "records/trovi_procinfo.h"

#include "log_capture.h"

#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
// A reply of processes, each pid with its count of attributes in one bean.
std::string reply_of(const std::vector<std::pair<int, int>> &processes)
{
	std::string body;
	for(const auto &process : processes)
	{
		std::string attributes;
		for(int i = 0; i < process.second; ++i)
		{
			attributes += std::string(i == 0 ? "" : ",") + R"({"name":"a)" +
			              std::to_string(i) + R"(","value":)" + std::to_string(i) + "}";
		}
		body += std::string(body.empty() ? "" : ",") + R"({"pid":)" +
		        std::to_string(process.first) + R"(,"name":"p)" +
		        std::to_string(process.first) + R"(","beans":[{"name":"b","attributes":[)" +
		        attributes + "]}]}";
	}
	return R"({"body":[)" + body + "]}";
}

jmx_proxy::process_map_t metrics_of(const std::vector<std::pair<int, int>> &processes,
                                    const std::shared_ptr<metric_limits> &limits = nullptr)
{
	const std::string reply = reply_of(processes);
	return jmx_proxy::parse_metrics(reply.data(), reply.size(), limits);
}

/** One process record of the flush: its merged pids and main thread. */
struct record
{
	record(std::set<int64_t> pids, std::string container = "") : thread(nullptr, nullptr, 1)
	{
		procinfo.m_program_pids = std::move(pids);
		thread.m_pid = *procinfo.m_program_pids.begin();
		thread.m_container_id = std::move(container);
	}
	trovi_procinfo procinfo;
	thread_analyzer_info thread;
	tavrixproto::process out;
};

/** A proxy on queues that need not open: only its flag is used. */
std::shared_ptr<jmx_proxy> flag_only_proxy()
{
	return std::make_shared<jmx_proxy>("/tvx_jmx_flag/x", "/tvx_jmx_flag/y", 1, 8192);
}

unsigned sent(const jmx_emitter::tally_t &tally, const std::string &id)
{
	return std::get<0>(tally.at(id));
}
unsigned total(const jmx_emitter::tally_t &tally, const std::string &id)
{
	return std::get<1>(tally.at(id));
}
} // namespace

TEST(jmx_emitter, budget_of_the_sample_and_per_process_cap)
{
	tvx_test::log_capture log;
	const auto metrics = metrics_of({{10, 1800}, {20, 1800}});
	jmx_emitter::tally_t tally;
	const auto proxy = flag_only_proxy();
	jmx_emitter emitter(metrics, 1, 2000, tally, proxy);
	record first({10}, "c1");
	record second({20});
	emitter.emit_jmx(first.procinfo, first.thread, first.out);
	EXPECT_EQ(1500u, first.out.resource_counters().jmx_sent());
	EXPECT_EQ(1800u, first.out.resource_counters().jmx_total());
	EXPECT_FALSE(proxy->metrics_over_max_limit());
	emitter.emit_jmx(second.procinfo, second.thread, second.out);
	EXPECT_EQ(500u, second.out.resource_counters().jmx_sent());
	EXPECT_EQ(1u, log.count("JMX metrics limit (2000) reached"));
	EXPECT_TRUE(proxy->metrics_over_max_limit());
	EXPECT_EQ(2000u, sent(tally, ""));
	EXPECT_EQ(3600u, total(tally, ""));
	EXPECT_EQ(1500u, sent(tally, "c1"));
	EXPECT_EQ(2u, tally.size()) << "no entry for a process without a container";

	record third({20});
	emitter.emit_jmx(third.procinfo, third.thread, third.out);
	EXPECT_FALSE(third.out.has_protos());
	EXPECT_FALSE(third.out.has_resource_counters());
}

TEST(jmx_emitter, zero_limit_raises_the_flag_for_every_record)
{
	const auto metrics = metrics_of({{10, 3}});
	jmx_emitter::tally_t tally;
	const auto proxy = flag_only_proxy();
	jmx_emitter emitter(metrics, 1, 0, tally, proxy);
	record without({99});
	emitter.emit_jmx(without.procinfo, without.thread, without.out);
	EXPECT_TRUE(proxy->metrics_over_max_limit());
	record with({10});
	emitter.emit_jmx(with.procinfo, with.thread, with.out);
	EXPECT_FALSE(with.out.has_protos());
	EXPECT_TRUE(tally.empty());
}

TEST(jmx_emitter, lowest_pid_of_a_merged_record_and_sampling)
{
	const std::string reply =
	    R"({"body":[{"pid":30,"name":"high","beans":[{"name":"b","attributes":[{"name":"c","value":120,"type":1}]}]},)"
	    R"({"pid":20,"name":"low","beans":[{"name":"b","attributes":[{"name":"c","value":120,"type":1}]}]}]})";
	const auto metrics = jmx_proxy::parse_metrics(reply.data(), reply.size(), nullptr);
	jmx_emitter::tally_t tally;
	jmx_emitter emitter(metrics, 4, 100, tally, nullptr);
	record merged({5, 30, 20});
	emitter.emit_jmx(merged.procinfo, merged.thread, merged.out);
	EXPECT_EQ("low", merged.out.protos().java().process_name());
	EXPECT_DOUBLE_EQ(30, merged.out.protos().java().beans(0).attributes(0).value());
	EXPECT_EQ(1u, merged.out.resource_counters().jmx_sent());
}

TEST(jmx_emitter, filtered_out_process_gets_its_name_and_total)
{
	const auto limits = std::make_shared<metric_limits>(
	    std::vector<user_configured_filter>{{"a*", false}}, 0, 0);
	const auto metrics = metrics_of({{10, 4}}, limits);
	jmx_emitter::tally_t tally;
	jmx_emitter emitter(metrics, 1, 100, tally, nullptr);
	record r({10});
	emitter.emit_jmx(r.procinfo, r.thread, r.out);
	EXPECT_EQ("p10", r.out.protos().java().process_name());
	EXPECT_EQ(0, r.out.protos().java().beans_size());
	EXPECT_EQ(0u, r.out.resource_counters().jmx_sent());
	EXPECT_EQ(4u, r.out.resource_counters().jmx_total());
}

TEST(jmx_emitter, spent_budget_warns_only_while_decision_log_is_open)
{
	tvx_test::log_capture log;
	auto &flag = user_configured_limits::log_flags<metric_limits>::m_log;
	const bool saved = flag.load();
	const auto metrics = metrics_of({{10, 2}});
	jmx_emitter::tally_t tally;
	jmx_emitter emitter(metrics, 1, 0, tally, nullptr);
	record r({10});
	flag = false;
	emitter.emit_jmx(r.procinfo, r.thread, r.out);
	EXPECT_EQ(0u, log.count("exceed limit"));
	flag = true;
	emitter.emit_jmx(r.procinfo, r.thread, r.out);
	flag = saved;
	EXPECT_EQ(1u, log.count("All JMX metrics for pid 10 exceed limit, will not be emitted."));
	EXPECT_FALSE(r.out.has_protos());
}
