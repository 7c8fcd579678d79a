/*
 * Follows connection records through the second model: an event puts a record in new_conns(), a
 * flush pass moves records that are old enough to ready_conns(), and serialize() writes those with
 * their owners and cron jobs and empties the tables. The first fixture feeds a model of its own by
 * hand, while the second lets the component create and drive one. Passes depend on the clock, so
 * the order of feeding, setting the time and flushing decides the outcome.
 */
#include "netsec_fixture.h"
#include "security/secure_netsec_conn.h"
#include "security/secure_netsec_util.h"
#include "security/secure_netsec_v2.h"

using namespace tvx_test;

namespace
{
class second_model : public netsec_test
{
protected:
	// The infrastructure state has to exist before the model is built, because the model receives
	// its pointer.
	second_model()
	{
		make_infra();
		add_thread(100, 100, "curl", "c1");
		add_thread(200, 200, "nginx", "c2");
		m_v2 = std::make_unique<secure_netsec_v2>(&m_manager, m_infra.get(), *m_netsec);
	}
	// The model was given the manager, the infrastructure state and the component, all held by the
	// base fixture, so it is destroyed before them.
	~second_model() override { m_v2.reset(); }

	// The event carries the address of conn, not a copy, so the connection must be alive during
	// the call. Type 0 opens a record, and one test sends 3 to close it.
	void feed(const trovi_connection &conn, const morv_ipv4_tuple &t, int32_t type = 0)
	{
		m_v2->on_conn_event({type, t, &conn, false});
	}

	// Seconds count from c_start_ns, not from the previous call, so successive calls need growing
	// values.
	void at(uint64_t seconds_after_start)
	{
		m_clock.set(c_start_ns + seconds_after_start * c_s);
		m_v2->flush();
	}

	// Adds the chain from the top down, owner, pod, container, so that each parent exists before
	// the group that refers to it.
	void owned_pod(const std::string &pod, const std::string &address,
	               const std::string &container, const std::string &kind,
	               const std::string &owner, const std::string &name_tag)
	{
		add_group(group(kind, owner).tag(name_tag, owner + "-name"));
		add_group(group("k8s_pod", pod).ip(address).parent(kind, owner));
		add_group(group("container", container).parent("k8s_pod", pod));
	}

	std::unique_ptr<secure_netsec_v2> m_v2;
};
} // namespace

TEST_F(second_model, records_age_into_the_report_table_once_per_pass)
{
	trovi_connection first = connection(100, 0, c_start_ns);
	feed(first, tuple("10.0.0.1", 1, "10.0.0.2", 80));
	EXPECT_EQ(1, m_netsec->get_counters().connections);
	at(5);
	EXPECT_EQ(1u, m_v2->new_conns().size()) << "a pass within 10 s changes nothing";
	at(10);
	EXPECT_EQ(0u, m_v2->new_conns().size());
	EXPECT_EQ(1u, m_v2->ready_conns().size());

	// The connection itself is old enough, so what holds it back is when its record was made.
	// Passes run at 10, 21 and 31 s, the one at 15 s being too early. A record made at 12 s is
	// newer than the pass at 10 s, so the pass at 21 s skips it and the one at 31 s moves it.
	m_clock.set(c_start_ns + 12 * c_s);
	trovi_connection old = connection(100, 0, c_start_ns);
	feed(old, tuple("10.0.0.1", 2, "10.0.0.3", 80));
	at(15);
	EXPECT_EQ(1u, m_v2->new_conns().size()) << "within 10 s of the last pass";
	at(21);
	EXPECT_EQ(1u, m_v2->new_conns().size()) << "made after the previous pass: not examined";
	at(31);
	EXPECT_EQ(0u, m_v2->new_conns().size());
	EXPECT_EQ(2u, m_v2->ready_conns().size());
}

TEST_F(second_model, a_young_record_waits_for_a_later_pass)
{
	// The record is made at the start, so the connection's own time is what delays it: begun at 8
	// s, it is 2 s old at the first pass and 12 s old at the second.
	trovi_connection young = connection(100, 0, c_start_ns + 8 * c_s);
	feed(young, tuple("10.0.0.1", 1, "10.0.0.2", 80));
	at(10);
	EXPECT_EQ(1u, m_v2->new_conns().size()) << "2 s old at the pass";
	at(20);
	EXPECT_EQ(0u, m_v2->new_conns().size());
	EXPECT_EQ(1u, m_v2->ready_conns().size());
}

TEST_F(second_model, a_key_already_waiting_for_the_report_keeps_its_older_record)
{
	const morv_ipv4_tuple t = tuple("10.0.0.1", 1, "10.0.0.2", 80);
	trovi_connection first = connection(100, 0, c_start_ns);
	feed(first, t);
	at(10);
	ASSERT_EQ(1u, m_v2->ready_conns().size());
	trovi_connection second = connection(100, 0, c_start_ns);
	feed(second, t);
	ASSERT_EQ(1u, m_v2->new_conns().size()) << "a fresh record for a key that moved on";
	at(20);
	at(30);
	EXPECT_EQ(0u, m_v2->new_conns().size());
	ASSERT_EQ(1u, m_v2->ready_conns().size());
	// The second record has left new_conns() without replacing the waiting one, so the id is still
	// that of the first connection.
	EXPECT_EQ(first.m_id, m_v2->ready_conns().begin()->second->conn_id());
}

TEST_F(second_model, a_report_writes_each_owner_once_and_the_cron_jobs_of_its_jobs)
{
	add_group(group("k8s_cronjob", "cj-1").tag("kubernetes.cronJob.name", "nightly"));
	add_group(group("k8s_cronjob", "cj-2").tag("kubernetes.cronJob.name", "weekly"));
	// One job with two cron job parents. The connection's thread runs in c1, which leads through
	// pod-a to job-1 and on to both cron jobs.
	add_group(group("k8s_job", "job-1")
	              .tag("kubernetes.job.name", "job-1-name")
	              .parent("k8s_cronjob", "cj-1")
	              .parent("k8s_cronjob", "cj-2"));
	add_group(group("k8s_pod", "pod-a").ip("10.0.0.1").parent("k8s_job", "job-1"));
	add_group(group("container", "c1").parent("k8s_pod", "pod-a"));
	trovi_connection one = connection(100, 0, c_start_ns);
	trovi_connection two = connection(100, 0, c_start_ns);
	feed(one, tuple("10.0.0.1", 1, "10.0.0.2", 80));
	feed(two, tuple("10.0.0.1", 2, "10.0.0.3", 80));
	// The cron jobs are collected when the events arrive, before any pass has run.
	EXPECT_EQ(2u, m_v2->cronjobs().size());
	at(10);

	secure::K8SClusterCommunication cc;
	m_v2->serialize(&cc);
	EXPECT_EQ(2, cc.egresses_size());
	ASSERT_EQ(1, cc.pod_owners_size());
	EXPECT_EQ("job-1", cc.pod_owners(0).metadata().uid());
	ASSERT_EQ(2, cc.cronjobs_size());
	for(const auto &cj : cc.cronjobs())
	{
		// Two connections reached the same job, yet its uid must be listed once under each cron
		// job.
		ASSERT_EQ(1, cj.job_uids_size());
		EXPECT_EQ("job-1", cj.job_uids(0));
	}
	EXPECT_EQ(2, m_netsec->get_counters().egresses);
	EXPECT_TRUE(m_v2->ready_conns().empty());
	EXPECT_TRUE(m_v2->cronjobs().empty());
}

TEST_F(second_model, a_deployment_owner_leaves_the_cron_jobs_alone)
{
	owned_pod("pod-a", "10.0.0.1", "c1", "k8s_deployment", "dep", "kubernetes.deployment.name");
	trovi_connection conn = connection(100, 0, c_start_ns);
	feed(conn, tuple("10.0.0.1", 1, "10.0.0.2", 80));
	EXPECT_TRUE(m_v2->cronjobs().empty());
}

TEST_F(second_model, later_messages_of_a_key_go_to_its_record)
{
	const morv_ipv4_tuple t = tuple("10.0.0.1", 1, "10.0.0.2", 80);
	trovi_connection conn = connection(100, 0, c_start_ns);
	feed(conn, t);
	// The same key with type 3 changes the existing record to closed, and the connection counter
	// stays at 1.
	feed(conn, t, 3);
	EXPECT_EQ(1, m_netsec->get_counters().connections);
	EXPECT_EQ(secure_netsec_conn::closed, m_v2->new_conns().begin()->second->get_state());
}

namespace
{
// Builds no model of its own, so the one under test is the one the component creates in start().
class second_model_report : public netsec_test
{
};
} // namespace

TEST_F(second_model_report, the_component_drives_the_second_model_after_its_first_report)
{
	make_infra();
	start();
	// With an infrastructure state present, the component subscribes to the manager's messages in
	// place of new TCP connections, so one connection does not feed both models.
	ASSERT_NE(nullptr, m_netsec->v2());
	EXPECT_EQ(1u, m_manager.m_message_handlers.size());
	EXPECT_TRUE(m_manager.m_new_tcp_handlers.empty());
	add_thread(100, 100, "curl", "c1");
	add_group(group("k8s_deployment", "dep").tag("kubernetes.deployment.name", "web"));
	// Created at the connection's time: not taken by address, only through its container.
	add_group(group("k8s_pod", "pod-a")
	              .ip("10.0.0.1")
	              .parent("k8s_deployment", "dep")
	              .tag("kubernetes.pod.meta.creationTimestamp",
	                   std::to_string(c_start_ns / 1000000)));

	m_manager.add_connection(tuple("10.0.0.1", 1, "10.0.0.2", 80), nullptr, 100, 100, 3, true,
	                         c_start_ns, 0, 0);
	EXPECT_TRUE(m_netsec->v2()->new_conns().empty()) << "ignored until the first report";
	m_netsec->flush(c_start_ns);
	// Removes the first connection from the manager, so that only the one added next can appear in
	// the following window.
	m_manager.m_connections.clear();

	m_manager.add_connection(tuple("10.0.0.1", 2, "10.0.0.2", 80), nullptr, 100, 100, 3, true,
	                         c_start_ns, 0, 0);
	ASSERT_EQ(1u, m_netsec->v2()->new_conns().size());
	// This refers to a record owned through new_conns(), so it is read before the next flush,
	// which may move or release that record.
	const secure_netsec_conn &record = *m_netsec->v2()->new_conns().begin()->second;
	EXPECT_EQ(nullptr, record.client().m_owner) << "its container is not known yet";
	add_group(group("container", "c1").parent("k8s_pod", "pod-a"));
	ASSERT_NE(nullptr, record.client().m_owner) << "the state's add_cg retried the owner";
	m_manager.m_connections.clear();
	m_clock.advance(180 * c_s);
	m_netsec->flush(c_start_ns + 180 * c_s);
	ASSERT_EQ(1u, m_handler.m_reports.size()) << "the first window had nothing";
	const secure::K8SClusterCommunication &cc = reported();
	ASSERT_EQ(1, cc.egresses_size());
	EXPECT_EQ("dep", cc.egresses(0).client_owner_uid());
	ASSERT_EQ(1, cc.pod_owners_size());
	EXPECT_EQ("web", cc.pod_owners(0).metadata().name());
	const std::array<int, 8> &counters = m_sink.m_counters.back();
	// A single connection is counted in this window: the one ignored before the first report does
	// not come back.
	EXPECT_EQ(1, counters[0]);
	EXPECT_EQ(1, counters[6]);
}

TEST_F(second_model_report, without_an_infrastructure_state_the_first_model_runs)
{
	// No make_infra() here, and that alone selects the first model and its subscription to new TCP
	// connections.
	start();
	EXPECT_EQ(nullptr, m_netsec->v2());
	EXPECT_EQ(1u, m_manager.m_new_tcp_handlers.size());
	EXPECT_TRUE(m_manager.m_message_handlers.empty());
}
