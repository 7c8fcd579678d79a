/*
 * Checks what becomes of a single connection handed to the topology component: dropped, counted as
 * invalid, or stored as an ingress or egress with names and owners. The fixture initialises the
 * component and fills the inspector's thread table; a test then passes thread ids and an address
 * tuple through add(), which builds the record and returns the component's verdict. Results are
 * read from the counters, the model and the captured log. Tests with owners call make_infra()
 * before adding groups, since the groups go into the state it creates.
 */
#include "netsec_fixture.h"

using namespace tvx_test;

namespace
{
class intake : public netsec_test
{
protected:
	intake()
	{
		start();
		add_thread(100, 100, "curl", "c1");
		add_thread(200, 200, "nginx", "c2");
		add_thread(300, 300, "sshd", "");
		add_thread(400, 400, "kubelet", "");
	}

	// An id of 0 makes that side remote. Any other id must have been given to add_thread first,
	// because the record takes its thread reference from the inspector's table.
	bool add(int64_t client, int64_t server, const morv_ipv4_tuple &t)
	{
		trovi_connection conn = connection(client, server);
		return m_netsec->add_connection(conn, t);
	}

	/** A deployment owning a pod at the address, through a replica set. */
	void deployed_pod(const std::string &pod, const std::string &address,
	                  const std::string &deployment)
	{
		// Parents are added before children, so each parent link names a group the state already
		// holds. Just the pod carries the address; its owner is found by climbing from there.
		add_group(group("k8s_deployment", deployment)
		              .tag("kubernetes.deployment.name", deployment + "-name")
		              .ns("prod")
		              .match_label("app", deployment));
		add_group(group("k8s_replicaset", "rs-" + deployment)
		              .parent("k8s_deployment", deployment));
		add_group(
		    group("k8s_pod", pod).ip(address).parent("k8s_replicaset", "rs-" + deployment));
	}

	const secure_netsec::counters &counts() { return m_netsec->get_counters(); }
};
} // namespace

TEST_F(intake, a_loopback_connection_counts_only_as_a_connection)
{
	EXPECT_FALSE(add(100, 0, tuple("127.0.0.1", 1, "10.0.0.2", 80)));
	EXPECT_FALSE(add(100, 0, tuple("10.0.0.1", 1, "127.0.0.1", 80)));
	EXPECT_EQ(2, counts().connections);
	EXPECT_EQ(0, counts().invalid);
	EXPECT_TRUE(m_netsec->model().m_egresses.empty());
}

TEST_F(intake, connections_the_topology_does_not_show_are_invalid)
{
	// The filtered cases pair thread 400 with thread 200 or 100, which sit in containers, so the
	// container rule alone would let them through and the process name decides.
	const struct
	{
		const char *name;
		int64_t client;
		int64_t server;
		morv_ipv4_tuple t;
	} cases[] = {
	    {"zero tuple", 100, 0, morv_ipv4_tuple{}},
	    {"no end in a container", 300, 0, tuple("10.0.0.1", 1, "10.0.0.2", 80)},
	    {"filtered client", 400, 200, tuple("10.0.0.1", 1, "10.0.0.2", 80)},
	    {"filtered server", 100, 400, tuple("10.0.0.1", 1, "10.0.0.2", 80)},
	};
	int invalid = 0;
	for(const auto &c : cases)
	{
		EXPECT_FALSE(add(c.client, c.server, c.t)) << c.name;
		EXPECT_EQ(++invalid, counts().invalid) << c.name;
	}
	EXPECT_TRUE(m_netsec->model().m_egresses.empty());
	EXPECT_TRUE(m_netsec->model().m_ingresses.empty());
}

TEST_F(intake, a_name_that_only_starts_with_a_filtered_one_passes)
{
	add_thread(500, 500, "kubelet2", "c5");
	EXPECT_TRUE(add(500, 0, tuple("10.0.0.1", 1, "10.0.0.2", 80)));
}

TEST_F(intake, a_connection_between_two_local_processes_is_an_ingress_and_an_egress)
{
	EXPECT_TRUE(add(100, 200, tuple("10.0.0.1", 1, "10.0.0.2", 80)));
	EXPECT_EQ(1, counts().ingresses);
	EXPECT_EQ(1, counts().egresses);
	const auto &egress = *m_netsec->model().m_egresses.begin()->second;
	EXPECT_EQ("curl", egress.m_msg.client_comm());
	EXPECT_EQ("nginx", egress.m_msg.server_comm());
	EXPECT_EQ(6u, egress.m_msg.l4_protocol());
	EXPECT_EQ(80u, egress.m_msg.server_port());
	EXPECT_EQ(host_ip("10.0.0.1"), egress.m_msg.client_ipv4());
	// The source port is cleared from the stored key, here from 1 to 0, so connections from
	// different client ports can share an entry.
	EXPECT_EQ(0, egress.m_key.sport);
}

TEST_F(intake, a_process_name_that_is_not_utf8_is_mended_for_the_report)
{
	add_thread(700, 700, "cu\xffrl", "c7");
	EXPECT_TRUE(add(700, 200, tuple("10.0.0.1", 1, "10.0.0.2", 80)));
	const auto &egress = *m_netsec->model().m_egresses.begin()->second;
	// The byte 0xFF cannot occur in UTF-8 and is replaced by U+FFFD, three bytes long, while the
	// letters around it stay.
	EXPECT_EQ("cu\xEF\xBF\xBDrl", egress.m_msg.client_comm());
	std::string bytes;
	ASSERT_TRUE(egress.m_msg.SerializeToString(&bytes));
	secure::K8SCommunication back;
	EXPECT_TRUE(back.ParseFromString(bytes));
}

TEST_F(intake, a_local_server_without_a_name_is_shown_as_unknown)
{
	add_thread(600, 600, "", "c6");
	EXPECT_TRUE(add(100, 600, tuple("10.0.0.1", 1, "10.0.0.2", 80)));
	EXPECT_EQ("<N/A>", m_netsec->model().m_ingresses.begin()->second->m_msg.server_comm());
	EXPECT_EQ(Poco::Message::PRIO_ERROR,
	          m_log.priority_of("secure_netsec: missing server comm (is_client_and_server)"));
}

TEST_F(intake, an_end_at_a_node_marks_host_activity_and_gets_no_owner)
{
	make_infra();
	add_group(group("k8s_node", "node-1").ip("10.0.0.2"));
	EXPECT_TRUE(add(100, 0, tuple("10.0.0.1", 1, "10.0.0.2", 80)));
	const auto &egress = *m_netsec->model().m_egresses.begin()->second;
	EXPECT_TRUE(egress.m_host_activity);
	EXPECT_FALSE(egress.m_server_owner);
	EXPECT_EQ("", egress.m_msg.server_owner_uid());
}

TEST_F(intake, both_owners_are_resolved_and_stored_once)
{
	make_infra();
	deployed_pod("pod-a", "10.0.0.1", "front");
	deployed_pod("pod-b", "10.0.0.2", "back");
	EXPECT_TRUE(add(100, 0, tuple("10.0.0.1", 1, "10.0.0.2", 80)));
	const auto &egress = *m_netsec->model().m_egresses.begin()->second;
	EXPECT_EQ("front", egress.m_msg.client_owner_uid());
	EXPECT_EQ("back", egress.m_msg.server_owner_uid());
	EXPECT_EQ(2, counts().owners_added);
	const secure::K8SPodOwner &owner = *m_netsec->model().m_pod_owners.at("front");
	EXPECT_EQ("front-name", owner.metadata().name());
	EXPECT_EQ("k8s_deployment", owner.metadata().kind());
	EXPECT_EQ("prod", owner.metadata().namespace_());
	EXPECT_EQ("front", owner.label_selector().match_labels().at("app"));

	// Cleared so that the check below sees just what the repeated connection logs. Both owners are
	// already set, so it is turned away before the state is asked.
	m_log.clear();
	EXPECT_FALSE(add(100, 0, tuple("10.0.0.1", 1, "10.0.0.2", 80)))
	    << "a complete communication is skipped";
	EXPECT_FALSE(m_log.contains("infra_state")) << "before any lookup";
	EXPECT_EQ(2, counts().owners_added);
}

TEST_F(intake, with_known_ranges_a_connection_outside_both_is_dropped_before_any_lookup)
{
	settings("  cluster_cidr: 10.0.0.0/16\n  service_cidr: 10.96.0.0/12\n");
	make_infra();
	// The constructor's init ran before the ranges were set, so it is repeated here under the new
	// settings.
	start();
	m_log.clear();
	EXPECT_FALSE(add(100, 0, tuple("192.168.0.1", 1, "192.168.0.2", 80)));
	EXPECT_EQ(1, counts().cidr_out);
	EXPECT_FALSE(m_log.contains("Cannot find IP address"));
	EXPECT_TRUE(add(100, 0, tuple("192.168.0.1", 1, "10.0.0.2", 80)));
	EXPECT_EQ(1, counts().cidr_in);
	EXPECT_TRUE(m_log.contains("Cannot find IP address 10.0.0.2"));
}

TEST_F(intake, a_job_owner_is_recorded_under_each_of_its_cron_jobs)
{
	make_infra();
	add_group(group("k8s_job", "job-1")
	              .tag("kubernetes.job.name", "nightly-1")
	              .parent("k8s_cronjob", "cj-1")
	              .parent("k8s_cronjob", "cj-2"));
	add_group(group("k8s_pod", "pod-j").ip("10.0.0.1").parent("k8s_job", "job-1"));
	EXPECT_TRUE(add(100, 0, tuple("10.0.0.1", 1, "10.0.0.2", 80)));
	// Neither cron job is added as a group; the entries come from the job's parent links alone,
	// when the pod's owner is resolved.
	const auto &jobs = m_netsec->model().m_cronjob_jobs;
	ASSERT_EQ(2u, jobs.size());
	EXPECT_EQ(1u, jobs.at("cj-1")->count("job-1"));
	EXPECT_EQ(1u, jobs.at("cj-2")->count("job-1"));
}
