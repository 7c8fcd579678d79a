// A scrape client over scripted connections, a settable wall clock, the
// real metric limits and a recording infrastructure state.
#pragma once

#include "agent-prom.pb.h"
#include "agent_platform_scope.h"
#include "limits/metric_limits.h"
#include "log_capture.h"
#include "prom_grpc_iface.h"
#include "promreap.h"
#include "recording_prom_infra.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace client_test
{
constexpr uint64_t c_second = 1000000000ULL;

inline uint64_t &now_ns()
{
	static uint64_t s_now = 1000 * c_second;
	return s_now;
}

inline uint64_t fake_realtime()
{
	return now_ns();
}

struct unary_state
{
	int resets = 0;
	bool accept = true;
	bool answer = true;
	std::vector<std::shared_ptr<agent_promreap::Config>> sent;
	std::deque<prom_unarygrpc_iface::done_cb> pending;
};

class scripted_unary : public prom_unarygrpc_iface
{
public:
	explicit scripted_unary(std::shared_ptr<unary_state> s) : m_s(std::move(s)) {}
	bool send_config(uint64_t, std::shared_ptr<agent_promreap::Config> config,
	                 done_cb callback) override
	{
		if(!m_s->accept)
		{
			return false;
		}
		m_s->sent.push_back(config);
		m_s->pending.push_back(std::move(callback));
		return true;
	}
	void reset() override
	{
		m_s->resets++;
		m_s->pending.clear();
	}
	void process_queue() override
	{
		while(!m_s->pending.empty())
		{
			done_cb cb = std::move(m_s->pending.front());
			m_s->pending.pop_front();
			cb(m_s->answer);
		}
	}

private:
	std::shared_ptr<unary_state> m_s;
};

struct stream_state
{
	int starts = 0;
	int resets = 0;
	bool running = false;
	prom_streamgrpc_iface::result_cb callback;
	std::deque<std::pair<streaming_grpc::Status, agent_promreap::ScrapeResult>> queued;
};

class scripted_stream : public prom_streamgrpc_iface
{
public:
	explicit scripted_stream(std::shared_ptr<stream_state> s) : m_s(std::move(s)) {}
	void start_stream_connection(uint64_t, result_cb callback) override
	{
		m_s->starts++;
		m_s->running = true;
		m_s->callback = std::move(callback);
	}
	bool started() override { return m_s->running; }
	void reset() override
	{
		m_s->resets++;
		m_s->running = false;
		m_s->callback = nullptr;
	}
	void process_queue() override
	{
		while(m_s->running && !m_s->queued.empty())
		{
			auto item = std::move(m_s->queued.front());
			m_s->queued.pop_front();
			if(item.first != streaming_grpc::OK)
			{
				m_s->running = false;
			}
			m_s->callback(item.first, item.second);
		}
	}

private:
	std::shared_ptr<stream_state> m_s;
};

using recording_infra = recording_prom_infra;

inline agent_promreap::Sample
sample(const std::string &name, double value,
       agent_promreap::Sample_LegacyMetricType type = agent_promreap::Sample::MT_RAW,
       std::vector<std::pair<std::string, std::string>> labels = {})
{
	agent_promreap::Sample s;
	s.set_metric_name(name);
	s.set_value(value);
	s.set_legacy_metric_type(type);
	s.set_raw_metric_type(agent_promreap::Sample::RAW_GAUGE);
	for(const auto &l : labels)
	{
		agent_promreap::Label *label = s.add_labels();
		label->set_name(l.first);
		label->set_value(l.second);
	}
	return s;
}

inline void add_label(google::protobuf::RepeatedPtrField<agent_promreap::Label> *labels,
                      const std::string &name, const std::string &value)
{
	agent_promreap::Label *label = labels->Add();
	label->set_name(name);
	label->set_value(value);
}

/** A result of raw and calculated samples with the companion's three meta samples. */
inline agent_promreap::ScrapeResult result_for(int64_t job_id, int raw, int calc,
                                               const std::string &instance = "h:9100")
{
	agent_promreap::ScrapeResult r;
	r.set_job_id(job_id);
	r.set_timestamp(77);
	for(int i = 0; i < raw; ++i)
	{
		*r.add_samples() = sample("raw_" + std::to_string(i), i,
		                          agent_promreap::Sample::MT_RAW, {{"instance", instance}});
	}
	for(int i = 0; i < calc; ++i)
	{
		*r.add_samples() =
		    sample("calc_" + std::to_string(i), i, agent_promreap::Sample::MT_LEGACY_GAUGE,
		           {{"instance", instance}});
	}
	const double total = raw + calc;
	*r.add_meta_samples() =
	    sample("scrape_samples_scraped", total, agent_promreap::Sample::MT_RAW,
	           {{"instance", instance}, {"job", "j"}});
	*r.add_meta_samples() =
	    sample("scrape_samples_post_metric_relabeling", total, agent_promreap::Sample::MT_RAW);
	*r.add_meta_samples() =
	    sample("scrape_series_added", total, agent_promreap::Sample::MT_RAW);
	return r;
}

inline prom_process process(int pid, std::set<uint16_t> ports,
                            std::map<std::string, std::string> options = {},
                            const std::string &path = "/metrics")
{
	prom_process p;
	p.m_name = "app";
	p.m_pid = pid;
	p.m_vpid = pid;
	p.m_ports = std::move(ports);
	p.m_path = path;
	p.m_options = std::move(options);
	p.m_tags = {{"team", "a"}};
	return p;
}

class client_fixture : public ::testing::Test
{
protected:
	client_fixture() : m_clock(clock_table()) { now_ns() = 1000 * c_second; }

	static const tvagent::agent_platform &clock_table()
	{
		static tvagent::agent_platform s_table = []
		{
			tvagent::agent_platform t{};
			t.realtime_ns = fake_realtime;
			return t;
		}();
		return s_table;
	}

	promreap &make(promreap_conf conf = promreap_conf(),
	               std::shared_ptr<metric_limits> limits = {}, bool threaded = false,
	               std::function<int()> flush_interval = {})
	{
		m_client.reset();
		m_unary = std::make_shared<unary_state>();
		m_stream = std::make_shared<stream_state>();
		m_client = std::make_unique<promreap>(std::move(limits), conf, threaded,
		                                      std::move(flush_interval),
		                                      std::make_unique<scripted_unary>(m_unary),
		                                      std::make_unique<scripted_stream>(m_stream));
		m_client->set_infra_state(&m_infra);
		return *m_client;
	}

	/** A first turn, then one past the connect delay: the stream is up. */
	void start_stream()
	{
		for(int turn = 0; turn < 2 && !m_stream->running; ++turn)
		{
			if(turn > 0)
			{
				now_ns() += 11 * c_second;
			}
			m_client->next(now_ns());
			if(!m_stream->running)
			{
				m_client->next_th();
			}
		}
		ASSERT_TRUE(m_stream->running);
	}

	/** Delivers one result through the stream in the next turn. */
	void deliver(agent_promreap::ScrapeResult result)
	{
		m_stream->queued.emplace_back(streaming_grpc::OK, std::move(result));
		m_client->next(now_ns());
	}

	int64_t only_job_id()
	{
		const auto jobs = m_client->jobs();
		EXPECT_EQ(1u, jobs.size());
		return jobs.empty() ? 0 : jobs.begin()->first;
	}

	agent_platform_scope m_clock;
	tvx_test::log_capture m_log;
	std::shared_ptr<unary_state> m_unary = std::make_shared<unary_state>();
	std::shared_ptr<stream_state> m_stream = std::make_shared<stream_state>();
	recording_infra m_infra;
	std::unique_ptr<promreap> m_client;
};
} // namespace client_test
