#include "client_fixture.h"
#include "config_files/prom_config_file_manager.h"
#include "prom_helper.h"

using namespace client_test;

namespace
{
const agent_promreap::Config &last_config(const unary_state &unary)
{
	static const agent_promreap::Config s_none;
	return unary.sent.empty() || !unary.sent.back() ? s_none : *unary.sent.back();
}
} // namespace

TEST_F(client_fixture, first_start_waits_for_the_delay_then_for_the_interval)
{
	promreap &client = make();
	const uint64_t t = now_ns();
	client.next(t);
	EXPECT_EQ(0, m_stream->starts);
	now_ns() = t + 9 * c_second;
	client.next(now_ns());
	EXPECT_EQ(0, m_stream->starts);
	now_ns() = t + 10 * c_second;
	client.next(now_ns());
	EXPECT_EQ(1, m_stream->starts);
	EXPECT_TRUE(client.started());

	// Down again: the next attempt comes only after the connect interval.
	m_stream->queued.emplace_back(streaming_grpc::ERROR, agent_promreap::ScrapeResult());
	client.next(now_ns());
	EXPECT_FALSE(client.started());
	now_ns() += 10 * c_second;
	client.next(now_ns());
	EXPECT_EQ(1, m_stream->starts);
	// The wall clock counts whole microseconds.
	now_ns() += 1000;
	client.next(now_ns());
	EXPECT_EQ(2, m_stream->starts);
}

TEST_F(client_fixture, stream_error_resets_once_and_resends_the_config)
{
	promreap &client = make();
	client.sendconfig({process(10, {8080})});
	// Built before the stream runs: pending, not sent.
	EXPECT_TRUE(m_unary->sent.empty());
	start_stream();
	ASSERT_EQ(1u, m_unary->sent.size());
	EXPECT_FALSE(client.config_pending());

	m_stream->queued.emplace_back(streaming_grpc::ERROR, agent_promreap::ScrapeResult());
	client.next(now_ns());
	EXPECT_EQ(1, m_stream->resets);
	EXPECT_EQ(1, m_unary->resets);
	EXPECT_TRUE(client.config_pending());
	EXPECT_TRUE(m_log.contains("promreap start grpc failed"));
	client.next(now_ns());
	EXPECT_EQ(1, m_stream->resets);
	EXPECT_EQ(1u, m_unary->sent.size());

	now_ns() += 11 * c_second;
	client.next(now_ns());
	EXPECT_EQ(2, m_stream->starts);
	ASSERT_EQ(2u, m_unary->sent.size());
	EXPECT_EQ(m_unary->sent[0]->ShortDebugString(), m_unary->sent[1]->ShortDebugString());
}

TEST_F(client_fixture, failed_send_is_retried_every_turn)
{
	promreap &client = make();
	start_stream();
	m_unary->answer = false;
	client.sendconfig({process(10, {8080})});
	ASSERT_EQ(1u, m_unary->sent.size());
	client.next(now_ns());
	EXPECT_TRUE(m_log.contains("failed to send config, retrying"));
	m_unary->answer = true;
	client.next(now_ns());
	EXPECT_EQ(2u, m_unary->sent.size());
	client.next(now_ns());
	client.next(now_ns());
	EXPECT_EQ(2u, m_unary->sent.size());
}

TEST_F(client_fixture, jobs_of_urls_and_ports)
{
	promreap_conf conf;
	conf.m_interval = 15;
	conf.m_ingest_raw = true;
	promreap &client = make(conf);
	start_stream();
	prom_process both = process(10, {8080, 9090}, {{"url", "http://h:9100/m?x=1"}});
	both.m_infra_tags = {{"kubernetes.pod.name", "p"}};
	client.sendconfig({both, process(11, {9090, 8080}), process(12, {}),
	                   process(13, {}, {{"url", "http://h/metrics"}}),
	                   process(14, {}, {{"url", "http://[::1]:9100/m"}}),
	                   process(15, {9100}, {{"host", "::1"}, {"use_https", "True"}}),
	                   process(16, {}, {{"url", "http://h:99999/"}})});
	const agent_promreap::Config &config = last_config(*m_unary);
	EXPECT_EQ(15, config.scrape_interval_sec());
	EXPECT_TRUE(config.ingest_raw());
	ASSERT_EQ(6, config.scrape_configs_size());

	const agent_promreap::Target &url = config.scrape_configs(0).target();
	EXPECT_EQ("http", url.scheme());
	EXPECT_EQ("h:9100", url.address());
	EXPECT_EQ("/m?x=1", url.metrics_path());
	ASSERT_EQ(2, url.tags_size());
	EXPECT_EQ("port", url.tags(0).name());
	EXPECT_EQ("9100", url.tags(0).value());
	EXPECT_EQ("kubernetes.pod.name", url.tags(1).name());

	EXPECT_EQ("localhost:8080", config.scrape_configs(1).target().address());
	EXPECT_EQ("localhost:9090", config.scrape_configs(2).target().address());
	EXPECT_EQ("h:80", config.scrape_configs(3).target().address());
	EXPECT_EQ("/metrics", config.scrape_configs(3).target().metrics_path());
	EXPECT_EQ("[::1]:9100", config.scrape_configs(4).target().address());
	EXPECT_EQ("https", config.scrape_configs(5).target().scheme());
	EXPECT_EQ("[::1]:9100", config.scrape_configs(5).target().address());

	EXPECT_TRUE(m_log.contains("scrape rule for pid 12 doesn't include port number or url"));
	EXPECT_TRUE(m_log.contains("Could not parse the url http://h:99999/"));

	const auto jobs = client.jobs();
	ASSERT_EQ(6u, jobs.size());
	EXPECT_EQ("http://localhost:8080/metrics", jobs.at(config.scrape_configs(1).job_id()).url);
	EXPECT_EQ(99, jobs.at(config.scrape_configs(1).job_id()).priority);
	EXPECT_TRUE(client.pid_has_jobs(11));
	EXPECT_FALSE(client.pid_has_jobs(12));
}

TEST_F(client_fixture, credentials_by_the_first_option_that_applies)
{
	promreap &client = make();
	start_stream();
	client.sendconfig(
	    {process(1, {1},
	             {{"auth_cert_path", "/c"}, {"auth_key_path", "/k"}, {"username", "u"}}),
	     process(2, {1}, {{"auth_token_path", "/t"}, {"username", "u"}}),
	     process(3, {1}, {{"username", "u"}, {"password", "s3cret-pw"}}), process(4, {1})});
	const agent_promreap::Config &config = last_config(*m_unary);
	ASSERT_EQ(4, config.scrape_configs_size());
	const agent_promreap::AuthCreds &cert = config.scrape_configs(0).target().auth_creds();
	EXPECT_EQ(agent_promreap::AuthCreds::kAuthCert, cert.auth_creds_case());
	EXPECT_EQ("/k", cert.auth_cert().auth_key_path());
	EXPECT_EQ("/t", config.scrape_configs(1).target().auth_creds().auth_token_path());
	EXPECT_EQ("s3cret-pw",
	          config.scrape_configs(2).target().auth_creds().auth_user_passwd().password());
	EXPECT_FALSE(config.scrape_configs(3).target().has_auth_creds());
	EXPECT_TRUE(m_log.contains("sending config"));
	EXPECT_FALSE(m_log.contains("s3cret-pw"));
}

TEST_F(client_fixture, url_credentials_are_masked_in_logs)
{
	promreap &client = make();
	client.sendconfig({process(1, {}, {{"url", "http://user:pw-secret@h:1/m"}}),
	                   process(2, {}, {{"url", "http://user:pw-secret@h:99999/m"}})});
	EXPECT_TRUE(m_log.contains("creating job"));
	EXPECT_TRUE(m_log.contains("Could not parse the url"));
	EXPECT_FALSE(m_log.contains("pw-secret"));
}

TEST_F(client_fixture, url_credentials_reach_the_target_unless_options_name_others)
{
	promreap &client = make();
	start_stream();
	client.sendconfig(
	    {process(1, {}, {{"url", "http://user:pw%40secret@h:1/m"}}),
	     process(2, {}, {{"url", "http://a:pw-other@h:2/m"}, {"username", "u"}})});
	const agent_promreap::Config &config = last_config(*m_unary);
	ASSERT_EQ(2, config.scrape_configs_size());
	const agent_promreap::Target &target = config.scrape_configs(0).target();
	EXPECT_EQ("h:1", target.address());
	EXPECT_EQ("user", target.auth_creds().auth_user_passwd().username());
	EXPECT_EQ("pw@secret", target.auth_creds().auth_user_passwd().password());
	const agent_promreap::AuthUserPasswd &option =
	    config.scrape_configs(1).target().auth_creds().auth_user_passwd();
	EXPECT_EQ("u", option.username());
	EXPECT_EQ("", option.password());
	EXPECT_TRUE(m_log.contains("sending config"));
	for(const char *secret : {"pw@secret", "pw%40secret", "pw-other"})
	{
		EXPECT_FALSE(m_log.contains(secret)) << secret;
	}
}

TEST_F(client_fixture, duplicate_lists_are_not_sent_again)
{
	promreap &client = make();
	start_stream();
	client.sendconfig({});
	EXPECT_TRUE(m_unary->sent.empty());
	std::vector<prom_process> list = {process(1, {80}), process(2, {81})};
	client.sendconfig(list);
	client.sendconfig(list);
	EXPECT_EQ(1u, m_unary->sent.size());
	list[1].m_tags["team"] = "b";
	client.sendconfig(list);
	ASSERT_EQ(2u, m_unary->sent.size());
	EXPECT_EQ(2, m_unary->sent[1]->scrape_configs_size());
}

TEST_F(client_fixture, jobs_keep_their_id_and_go_stale_when_left_out)
{
	promreap &client = make();
	client.next(now_ns());
	client.sendconfig({process(1, {80}), process(2, {81})});
	const auto first = client.jobs();
	ASSERT_EQ(2u, first.size());
	now_ns() += c_second;
	client.next(now_ns());
	client.sendconfig({process(1, {80})});
	const auto second = client.jobs();
	ASSERT_EQ(2u, second.size());
	const int64_t kept = first.begin()->first;
	const int64_t left = std::next(first.begin())->first;
	EXPECT_FALSE(second.at(kept).stale);
	EXPECT_TRUE(second.at(left).stale);
	EXPECT_EQ(kept, m_client->config()->scrape_configs(0).job_id());
}

TEST_F(client_fixture, service_discovery_sends_no_config_and_expires_jobs)
{
	promreap_conf conf;
	conf.m_prom_service_discovery = true;
	conf.m_metric_expiration = 300;
	promreap &client = make(conf, {}, true);
	start_stream();
	client.sendconfig({process(1, {80})});
	client.next_th();
	EXPECT_TRUE(m_unary->sent.empty());
	EXPECT_FALSE(client.config_pending());

	agent_promreap::ScrapeResult r = result_for(0, 1, 0);
	r.set_url("http://t:1/metrics");
	m_stream->queued.emplace_back(streaming_grpc::OK, r);
	client.next(now_ns());
	client.next_th();
	const int64_t id = only_job_id();
	EXPECT_EQ(0, client.jobs().at(id).pid);
	EXPECT_TRUE(client.pid_has_metrics(0));

	now_ns() += 299 * c_second;
	client.next(now_ns());
	client.next_th();
	EXPECT_FALSE(client.jobs().at(id).stale);
	now_ns() += c_second;
	client.next(now_ns());
	client.next_th();
	EXPECT_TRUE(client.jobs().at(id).stale);
}

TEST_F(client_fixture, refused_list_is_offered_again)
{
	promreap &client = make(promreap_conf(), {}, true);
	const std::vector<prom_process> lists[] = {
	    {process(1, {1})}, {process(2, {1})}, {process(3, {1})}, {process(4, {1})}};
	for(const auto &list : lists)
	{
		client.sendconfig(list);
	}
	EXPECT_TRUE(m_log.contains("config queue full"));
	// The refused list was not recorded as the last one: offered again once
	// the worker took a list, it is queued.
	client.next_th();
	m_log.clear();
	client.sendconfig(lists[3]);
	EXPECT_FALSE(m_log.contains("config queue full"));
	EXPECT_FALSE(m_log.contains("not sending duplicate config"));
	for(int i = 0; i < 3; ++i)
	{
		client.next_th();
	}
	EXPECT_TRUE(client.pid_has_jobs(4));
}

TEST_F(client_fixture, deleted_discovery_job_leaves_its_own_priority_list)
{
	promreap_conf conf;
	conf.m_prom_service_discovery = true;
	conf.m_metric_expiration = 10;
	promreap &client = make(conf);
	start_stream();
	prom_config_file_manager::instance()->set_job_priority("moved", 10);
	agent_promreap::ScrapeResult r = result_for(0, 1, 0);
	r.set_url("http://t:2/metrics");
	r.mutable_meta_samples(0)->mutable_labels(1)->set_value("moved");
	deliver(r);
	const int64_t id = only_job_id();
	EXPECT_EQ(10, client.jobs().at(id).priority);
	// A later merge gives the job name another priority; the job keeps its own.
	prom_config_file_manager::instance()->set_job_priority("moved", 20);
	now_ns() += 11 * c_second;
	client.prune_jobs(now_ns());
	ASSERT_TRUE(client.jobs().at(id).stale);
	tavrixproto::metrics sample;
	uint32_t remaining = 100;
	client.pid_to_protobuf(0, &sample, remaining, 100, nullptr, nullptr);
	EXPECT_TRUE(client.jobs().empty());
	m_log.clear();
	client.pid_to_protobuf(0, &sample, remaining, 100, nullptr, nullptr);
	EXPECT_FALSE(m_log.contains("missing config for job"));
	prom_config_file_manager::instance()->set_job_priority("moved", 50);
}

TEST_F(client_fixture, missing_connections_are_logged_and_nothing_else)
{
	m_client =
	    std::make_unique<promreap>(nullptr, promreap_conf(), false, nullptr, nullptr, nullptr);
	m_client->next(now_ns());
	now_ns() += 11 * c_second;
	m_client->next(now_ns());
	m_client->sendconfig({process(1, {1})});
	EXPECT_TRUE(m_log.contains("No stream connection object provided to Promreap"));
	EXPECT_FALSE(m_client->started());
}
