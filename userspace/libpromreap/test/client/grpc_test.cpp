// The client over its gRPC connections against an in-process companion.
#include "client_fixture.h"
#include "fake_scrape_service.h"
#include "prom_grpc.h"
#include "unix_grpc_server.h"

#include <chrono>
#include <thread>

using namespace client_test;

namespace
{
class over_grpc : public client_fixture
{
protected:
	over_grpc() : m_server({&m_service}, "run/promreap.sock") {}

	promreap &make_grpc(promreap_conf conf = promreap_conf())
	{
		const std::string address = "unix:" + m_server.path();
		m_client = std::make_unique<promreap>(nullptr, conf, false, nullptr,
		                                      std::make_unique<prom_unarygrpc>(address),
		                                      std::make_unique<prom_streamgrpc>(address));
		// The first turn starts the connect delay.
		m_client->next(now_ns());
		return *m_client;
	}

	// Turns until check holds (30 s at most); the fake clock stands still.
	template <typename F> bool turn_until(F check)
	{
		const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
		while(std::chrono::steady_clock::now() < limit)
		{
			m_client->next(now_ns());
			if(check())
			{
				return true;
			}
			std::this_thread::yield();
		}
		return false;
	}

	fake_scrape_service m_service;
	unix_grpc_server m_server;
};
} // namespace

TEST_F(over_grpc, config_goes_out_and_results_come_back)
{
	promreap &client = make_grpc();
	client.sendconfig({process(10, {9100}, {{"username", "u"}, {"password", "p"}})});
	now_ns() += 11 * c_second;
	ASSERT_TRUE(turn_until([this] { return m_service.configs().size() == 1; }));
	const agent_promreap::Config config = m_service.configs()[0];
	ASSERT_EQ(1, config.scrape_configs_size());
	EXPECT_EQ("localhost:9100", config.scrape_configs(0).target().address());
	EXPECT_EQ("u",
	          config.scrape_configs(0).target().auth_creds().auth_user_passwd().username());

	m_service.push(result_for(config.scrape_configs(0).job_id(), 2, 1));
	ASSERT_TRUE(turn_until([&client] { return client.pid_has_metrics(10); }));
	const auto stored = client.get_job_result_ptr(config.scrape_configs(0).job_id(), nullptr);
	ASSERT_TRUE(stored);
	EXPECT_EQ(3, stored->samples_size());
}

TEST_F(over_grpc, refused_config_is_sent_again)
{
	promreap &client = make_grpc();
	m_service.answer(grpc::StatusCode::UNAVAILABLE);
	client.sendconfig({process(10, {9100})});
	now_ns() += 11 * c_second;
	ASSERT_TRUE(turn_until([this] { return m_service.configs().size() >= 1; }));
	m_service.answer(grpc::StatusCode::OK);
	ASSERT_TRUE(turn_until([this] { return m_service.configs().size() >= 2; }));
	ASSERT_TRUE(turn_until([&client] { return !client.config_pending(); }));
	EXPECT_TRUE(m_log.contains("failed to send config, retrying"));
}

TEST_F(over_grpc, ended_stream_reconnects_after_the_interval_and_resends)
{
	promreap &client = make_grpc();
	client.sendconfig({process(10, {9100})});
	now_ns() += 11 * c_second;
	ASSERT_TRUE(turn_until([this] { return m_service.configs().size() == 1; }));
	ASSERT_TRUE(turn_until([this] { return m_service.streams_opened() == 1; }));
	m_service.end_streams();
	ASSERT_TRUE(turn_until([this] { return m_log.contains("resetting connection"); }));
	// Ended before any result: the stream reports a failed call.
	EXPECT_TRUE(m_log.contains("promreap start grpc failed") ||
	            m_log.contains("promreap grpc shut down"));
	EXPECT_EQ(1, m_service.streams_opened());

	// The companion restarts on the same path.
	m_server.stop();
	m_server.start();
	now_ns() += 11 * c_second;
	ASSERT_TRUE(turn_until([this] { return m_service.configs().size() == 2; }));
	ASSERT_TRUE(turn_until([this] { return m_service.streams_opened() == 2; }));
	EXPECT_EQ(m_service.configs()[0].ShortDebugString(),
	          m_service.configs()[1].ShortDebugString());
}

TEST_F(over_grpc, missing_companion_is_a_failed_start)
{
	m_server.stop();
	promreap &client = make_grpc();
	now_ns() += 11 * c_second;
	ASSERT_TRUE(turn_until([this] { return m_log.contains("promreap start grpc failed"); }));
	EXPECT_FALSE(client.started());
}
