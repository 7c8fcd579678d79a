/*
 * Exercises the store that merges connections and cluster objects for a reporting window and
 * writes them out as a protobuf message. The tests feed a model of their own, separate from the
 * component's, with ready-made communications or objects, then inspect the entries or the result
 * of written(). Merging happens on insert and filtering on write, so settings changed between the
 * two still take effect.
 */
#include "netsec_fixture.h"

using namespace tvx_test;

namespace
{
class model : public netsec_test
{
protected:
	// The key leaves the source port at 0 and the port goes into the set instead, so
	// communications that differ just in client port have equal keys.
	k8s_communication comm(uint16_t client_port, bool client_side = true,
	                       bool server_side = false)
	{
		k8s_communication c;
		c.m_client_ports.insert(client_port);
		c.m_key = tuple("10.0.0.1", 0, "10.0.0.2", 80);
		c.m_client_side = client_side;
		c.m_server_side = server_side;
		c.m_msg.set_client_ipv4(host_ip("10.0.0.1"));
		c.m_msg.set_server_ipv4(host_ip("10.0.0.2"));
		c.m_msg.set_server_port(80);
		return c;
	}

	secure::K8SClusterCommunication written()
	{
		secure::K8SClusterCommunication out;
		secure::K8SClusterCommunication *cc = &out;
		m_model.serialize_protobuf(cc);
		return out;
	}

	k8s_cluster_communication m_model;
};
} // namespace

TEST_F(model, three_client_ports_of_one_pair_make_one_entry)
{
	for(uint16_t port : {1001, 1002, 1003})
	{
		// True means a new entry was made, which holds for port 1001; 1002 and 1003 merge into it
		// and return false.
		EXPECT_EQ(port == 1001, m_model.insert_or_update_communication(
		                            m_model.m_egresses,
		                            tuple("10.0.0.1", port, "10.0.0.2", 80), comm(port)));
	}
	ASSERT_EQ(1u, m_model.m_egresses.size());
	EXPECT_EQ((std::set<uint16_t>{1001, 1002, 1003}),
	          m_model.m_egresses.begin()->second->m_client_ports);
	EXPECT_EQ(1, written().egresses_size());
}

TEST_F(model, owners_and_names_learned_late_are_set_once_and_kept)
{
	k8s_communication first = comm(1);
	first.m_msg.set_client_comm("default_command");
	first.m_client_command = true;
	m_model.insert_or_update_communication(m_model.m_egresses,
	                                       tuple("10.0.0.1", 1, "10.0.0.2", 80), first);
	k8s_communication owned = comm(2);
	owned.m_msg.set_client_comm("curl");
	owned.m_client_command = true;
	owned.m_msg.set_client_owner_uid("a");
	owned.m_client_owner = true;
	owned.m_msg.set_server_owner_uid("s");
	owned.m_server_owner = true;
	m_model.insert_or_update_communication(m_model.m_egresses,
	                                       tuple("10.0.0.1", 2, "10.0.0.2", 80), owned);
	// Each field is filled by the first communication that has it: the name comes from the first,
	// both owners from the second, and owner b arrives too late.
	k8s_communication other = owned;
	other.m_msg.set_client_owner_uid("b");
	m_model.insert_or_update_communication(m_model.m_egresses,
	                                       tuple("10.0.0.1", 3, "10.0.0.2", 80), other);
	const secure::K8SCommunication &msg = m_model.m_egresses.begin()->second->m_msg;
	EXPECT_EQ("a", msg.client_owner_uid());
	EXPECT_EQ("s", msg.server_owner_uid());
	EXPECT_EQ("default_command", msg.client_comm());
}

TEST_F(model, host_activity_is_written_only_when_not_skipped)
{
	k8s_communication host = comm(1);
	host.m_host_activity = true;
	m_model.insert_or_update_communication(m_model.m_egresses,
	                                       tuple("10.0.0.1", 1, "10.0.0.2", 80), host);
	EXPECT_EQ(0, written().egresses_size());
	// The entry was stored before this change, so the setting is read when the model is written,
	// not on insert.
	settings("  skip_host_activity: false\n");
	EXPECT_EQ(1, written().egresses_size());
}

TEST_F(model, a_local_pair_of_one_address_is_self_local_in_both_lists)
{
	k8s_communication self = comm(1, true, true);
	self.m_key = tuple("10.0.0.1", 0, "10.0.0.1", 80);
	const morv_ipv4_tuple t = tuple("10.0.0.1", 1, "10.0.0.1", 80);
	m_model.insert_or_update_communication(m_model.m_egresses, t, self);
	m_model.insert_or_update_communication(m_model.m_ingresses, t, self);
	const secure::K8SClusterCommunication out = written();
	ASSERT_EQ(1, out.egresses_size());
	ASSERT_EQ(1, out.ingresses_size());
	EXPECT_TRUE(out.egresses(0).is_self_local());
	EXPECT_TRUE(out.ingresses(0).is_self_local());
}

TEST_F(model, a_cron_job_is_written_only_with_the_jobs_of_the_window_in_order)
{
	secure::K8SCronJob cj;
	cj.mutable_metadata()->set_uid("cj-1");
	m_model.add_cronjob("cj-1", cj);
	// The same message is reused after it was stored; cj-1 keeps its uid because the model holds a
	// copy.
	cj.mutable_metadata()->set_uid("cj-2");
	m_model.add_cronjob("cj-2", cj);
	m_model.add_job_to_cronjob("cj-1", "job-b");
	m_model.add_job_to_cronjob("cj-1", "job-a");
	// cj-2 has no job and is left out. The job uids come out sorted, though job-b went in first.
	const secure::K8SClusterCommunication out = written();
	ASSERT_EQ(1, out.cronjobs_size());
	EXPECT_EQ("cj-1", out.cronjobs(0).metadata().uid());
	ASSERT_EQ(2, out.cronjobs(0).job_uids_size());
	EXPECT_EQ("job-a", out.cronjobs(0).job_uids(0));
	EXPECT_EQ("job-b", out.cronjobs(0).job_uids(1));
}

TEST_F(model, an_object_is_stored_once_per_uid)
{
	secure::K8SService first;
	first.set_type("ClusterIP");
	secure::K8SService second;
	second.set_type("NodePort");
	EXPECT_TRUE(m_model.add_service("svc", first));
	EXPECT_FALSE(m_model.add_service("svc", second));
	EXPECT_EQ("ClusterIP", m_model.m_services.at("svc")->type());
}
