/*
 * Covers the conversion of Kubernetes groups into the protobuf objects of the report, and their
 * way through the component into a flushed report. The fixture creates the infrastructure state in
 * its constructor, so groups added to it reach the component. Most tests call a converter directly
 * on a built group and inspect the message; the last two add groups, initialise the component
 * without a connection manager, add one connection and flush. Converting a job owner also writes
 * to the component's model, which links cron jobs to their jobs.
 */
#include "netsec_fixture.h"

using namespace tvx_test;

namespace
{
class objects : public netsec_test
{
protected:
	objects() { make_infra(); }
};
} // namespace

TEST_F(objects, a_service_without_address_has_its_ports_and_no_cluster_ip)
{
	secure::K8SService svc;
	m_netsec->congroup_to_service(group("k8s_service", "svc-1")
	                                  .tag("kubernetes.service.name", "web")
	                                  .internal_tag("kubernetes.service.type", "ClusterIP")
	                                  .ns("prod")
	                                  .port(80, 8080, "TCP")
	                                  .port(443, 0, "TCP")
	                                  .port(53, 53, "UDP")
	                                  .cg,
	                              &svc);
	EXPECT_EQ("svc-1", svc.metadata().uid());
	EXPECT_EQ("web", svc.metadata().name());
	EXPECT_EQ("k8s_service", svc.metadata().kind());
	EXPECT_EQ("prod", svc.metadata().namespace_());
	EXPECT_EQ("ClusterIP", svc.type());
	// Without an address the details message stays absent instead of holding 0. Port 443 has no
	// target and is reported with 0, not with 443.
	EXPECT_FALSE(svc.has_cluster_ip_details());
	ASSERT_EQ(3, svc.ports_size());
	EXPECT_EQ(8080u, svc.ports(0).target_port());
	EXPECT_EQ(0u, svc.ports(1).target_port());
	EXPECT_EQ("UDP", svc.ports(2).protocol());
}

TEST_F(objects, a_service_address_is_its_cluster_ip_in_number_form)
{
	secure::K8SService svc;
	m_netsec->congroup_to_service(
	    group("k8s_service", "svc-1").tag("kubernetes.service.name", "web").ip("10.96.0.10").cg,
	    &svc);
	EXPECT_EQ(host_ip("10.96.0.10"), svc.cluster_ip_details().cluster_ip());
}

TEST_F(objects, an_endpoints_object_lists_addresses_and_ports_in_one_subset)
{
	secure::K8SEndpoint empty;
	m_netsec->congroup_to_endpoint(
	    group("k8s_endpoints", "ep-0").tag("kubernetes.endpoints.name", "none").cg, &empty);
	// One subset is made even for a group without addresses or ports, so subsets(0) exists for
	// both groups here.
	ASSERT_EQ(1, empty.subsets_size());
	EXPECT_EQ(0, empty.subsets(0).addresses_size());
	EXPECT_EQ(0, empty.subsets(0).ports_size());

	secure::K8SEndpoint ep;
	m_netsec->congroup_to_endpoint(group("k8s_endpoints", "ep-1")
	                                   .tag("kubernetes.endpoints.name", "web")
	                                   .ip("10.0.0.5")
	                                   .ip("not-an-address")
	                                   .port(8080, 0, "TCP")
	                                   .cg,
	                               &ep);
	ASSERT_EQ(1, ep.subsets_size());
	// The bad address keeps its place as 0, so the count matches the group's two addresses.
	ASSERT_EQ(2, ep.subsets(0).addresses_size());
	EXPECT_EQ(host_ip("10.0.0.5"), ep.subsets(0).addresses(0));
	EXPECT_EQ(0u, ep.subsets(0).addresses(1)) << "an address that does not parse is 0";
	EXPECT_EQ(8080u, ep.subsets(0).ports(0));
}

TEST_F(objects, namespace_labels_follow_the_prefix_and_one_separator)
{
	secure::K8SNamespace ns;
	m_netsec->congroup_to_namespace(group("k8s_namespace", "ns-1")
	                                    .tag("kubernetes.namespace.name", "prod")
	                                    .tag("kubernetes.namespace.label.team", "blue")
	                                    .tag("kubernetes.namespace.labels", "odd")
	                                    .tag("kubernetes.namespace.label", "bare")
	                                    .cg,
	                                &ns);
	EXPECT_EQ("prod", ns.metadata().name());
	// The key is what follows the prefix kubernetes.namespace.label after one more character is
	// dropped, be it a dot or not. From .label.team the dot goes and team is left; from .labels
	// the s goes and the key is empty. The tag equal to the prefix leaves no trace: there are two
	// labels, and the empty key holds odd, not bare.
	const auto &labels = ns.label_selector().match_labels();
	EXPECT_EQ(2u, labels.size());
	EXPECT_EQ("blue", labels.at("team"));
	EXPECT_EQ("odd", labels.at(""));
}

TEST_F(objects, a_group_without_namespace_takes_the_nearest_namespace_tag)
{
	add_group(group("k8s_namespace", "ns-1").tag("kubernetes.namespace.name", "prod"));
	secure::K8SObjectMeta meta;
	add_group(group("k8s_cronjob", "cj-1").parent("k8s_namespace", "ns-1"));
	// This group is built anew without a parent, so the namespace comes from the state, which
	// knows cj-1 with its link to ns-1.
	m_netsec->congroup_to_metadata(group("k8s_cronjob", "cj-1").cg, &meta);
	EXPECT_EQ("cj-1", meta.uid());
	EXPECT_EQ("prod", meta.namespace_());
}

TEST_F(objects, pod_owner_kinds_and_their_name_tags)
{
	const struct
	{
		const char *kind;
		const char *tag; // null: not a pod owner
	} cases[] = {
	    {"k8s_deployment", "kubernetes.deployment.name"},
	    {"k8s_daemonset", "kubernetes.daemonSet.name"},
	    {"k8s_statefulset", "kubernetes.statefulset.name"},
	    {"k8s_job", "kubernetes.job.name"},
	    {"k8s_replicaset", nullptr},
	};
	for(const auto &c : cases)
	{
		// The tag is an output written just for an accepted kind; the replica set case shows that
		// a refusal leaves the caller's text alone.
		std::string tag = "unchanged";
		EXPECT_EQ(c.tag != nullptr, secure_netsec::validate_pod_owner(c.kind, tag))
		    << c.kind;
		EXPECT_EQ(c.tag != nullptr ? c.tag : "unchanged", tag) << c.kind;
	}
}

TEST_F(objects, a_job_owner_names_both_its_cron_jobs)
{
	secure::K8SPodOwner owner;
	EXPECT_TRUE(m_netsec->congroup_to_pod_owner(group("k8s_job", "job-1")
	                                                .tag("kubernetes.job.name", "nightly")
	                                                .parent("k8s_cronjob", "cj-1")
	                                                .parent("k8s_cronjob", "cj-2")
	                                                .template_label("app", "batch")
	                                                .cg,
	                                            "kubernetes.job.name", &owner));
	EXPECT_EQ("batch", owner.template_labels().at("app"));
	// The conversion also records job-1 in the model under both parents, though neither cron job
	// was added as a group.
	EXPECT_EQ(2u, m_netsec->model().m_cronjob_jobs.size());

	secure::K8SPodOwner none;
	// Without its name tag the group is refused, and the message gets no metadata.
	EXPECT_FALSE(m_netsec->congroup_to_pod_owner(group("k8s_job", "job-2").cg,
	                                             "kubernetes.job.name", &none));
	EXPECT_FALSE(none.has_metadata());
}

TEST_F(objects, the_state_hands_its_objects_to_the_topology_and_the_report_carries_them)
{
	add_group(group("k8s_service", "svc-1").tag("kubernetes.service.name", "web"));
	add_group(group("k8s_endpoints", "ep-1")); // no name tag: stored empty
	add_group(group("k8s_networkpolicy", "np-1")
	              .tag("kubernetes.networkpolicy.name", "deny")
	              .tag("kubernetes.networkpolicy.version", "7")
	              .internal_tag("kubernetes.networkpolicy.spec", "{}"));
	add_group(group("k8s_namespace", "ns-1").tag("kubernetes.namespace.name", "prod"));
	EXPECT_EQ(1u, m_netsec->model().m_services.size());
	EXPECT_EQ(1u, m_netsec->model().m_endpoints.size());
	EXPECT_EQ("7", m_netsec->model().m_knps.at("np-1")->version());
	EXPECT_EQ("{}", m_netsec->model().m_knps.at("np-1")->spec());

	secure_netsec_cg_iface &iface = *m_netsec;
	// The service already arrived through the state, so offering svc-1 again returns false; the
	// pod is new but is refused for its kind.
	EXPECT_FALSE(iface.add_cg(group("k8s_service", "svc-1").cg)) << "stored once per window";
	EXPECT_FALSE(iface.add_cg(group("k8s_pod", "p").cg));

	start(false);
	add_thread(100, 100, "curl", "c1");
	trovi_connection conn = connection(100, 0);
	m_netsec->add_connection(conn, tuple("10.0.0.1", 1, "10.0.0.2", 80));
	m_netsec->flush(c_start_ns);
	ASSERT_EQ(1u, m_handler.m_reports.size());
	EXPECT_EQ(1, reported().services_size());
	ASSERT_EQ(1, reported().endpoints_size());
	// The unnamed endpoints group is still counted and sent, but even its uid ep-1 is missing from
	// the object.
	EXPECT_EQ("", reported().endpoints(0).metadata().uid());
	EXPECT_EQ(1, reported().knps_size());
	EXPECT_EQ(1, reported().namespaces_size());
	EXPECT_EQ(1u, m_netsec->model().m_services.size()) << "fetched again for the next window";
}

TEST_F(objects, group_texts_that_are_not_utf8_are_mended_so_the_report_parses_back)
{
	// The first model, whose report carries the cron jobs' job uids.
	settings("  netsec_v2: false\n");
	// Replacement goes byte by byte: one U+FFFD for each byte outside a valid sequence. The
	// cut-off pair E2 82 gives two, the surrogate ED A0 80 three, and F4 90, which would lie above
	// U+10FFFF, two. After C3 the bracket is no continuation byte, so just C3 is replaced and the
	// bracket stays.
	const std::string fffd = "\xEF\xBF\xBD";
	// Some literals are split because a hex escape takes in all hex digits after it: without the
	// break, the 1 after \xFF or the a after \xFE would join the escape.
	add_group(group("k8s_service", "svc-\xFF"
	                               "1")
	              .tag("kubernetes.service.name", "web\xC3(app")
	              .internal_tag("kubernetes.service.type", "Cluster\x80IP")
	              .ns("pr\xC0od"));
	add_group(group("k8s_namespace", "ns-1")
	              .tag("kubernetes.namespace.name", "prod")
	              .tag("kubernetes.namespace.label.te\xFE"
	                   "am",
	                   "blue\xED\xA0\x80"));
	start(false);
	secure_netsec_cg_iface &iface = *m_netsec;
	// The cron job is stored first and the job below is then recorded under it; without a job it
	// would be left out of the report.
	EXPECT_TRUE(iface.add_cg(
	    group("k8s_cronjob", "cj-1").tag("kubernetes.cronJob.name", "nightly").cg));
	secure::K8SPodOwner owner;
	ASSERT_TRUE(m_netsec->congroup_to_pod_owner(group("k8s_job", "job-\xF4\x90"
	                                                             "1")
	                                                .tag("kubernetes.job.name", "n\xFF")
	                                                .parent("k8s_cronjob", "cj-1")
	                                                .template_label("app\xFF", "batch")
	                                                .match_label("tier", "\xE2\x82")
	                                                .cg,
	                                            "kubernetes.job.name", &owner));
	std::string bytes;
	// Parsing back is part of the check because protobuf string fields must hold UTF-8, and a
	// parser may refuse a message where they do not.
	ASSERT_TRUE(owner.SerializeToString(&bytes));
	secure::K8SPodOwner owner_back;
	ASSERT_TRUE(owner_back.ParseFromString(bytes));
	EXPECT_EQ("n" + fffd, owner_back.metadata().name());
	EXPECT_EQ("job-" + fffd + fffd + "1", owner_back.metadata().uid());
	EXPECT_EQ("batch", owner_back.template_labels().at("app" + fffd));
	EXPECT_EQ(fffd + fffd, owner_back.label_selector().match_labels().at("tier"));

	add_thread(100, 100, "curl", "c1");
	trovi_connection conn = connection(100, 0);
	m_netsec->add_connection(conn, tuple("10.0.0.1", 1, "10.0.0.2", 80));
	m_netsec->flush(c_start_ns);
	ASSERT_EQ(1u, m_handler.m_reports.size());
	ASSERT_TRUE(m_handler.m_reports[0].second.SerializeToString(&bytes));
	secure::K8SCommunicationSummary back;
	ASSERT_TRUE(back.ParseFromString(bytes));
	const secure::K8SClusterCommunication &cluster = back.clusters(0);
	ASSERT_EQ(1, cluster.services_size());
	EXPECT_EQ("svc-" + fffd + "1", cluster.services(0).metadata().uid());
	EXPECT_EQ("web" + fffd + "(app", cluster.services(0).metadata().name());
	EXPECT_EQ("pr" + fffd + "od", cluster.services(0).metadata().namespace_());
	EXPECT_EQ("Cluster" + fffd + "IP", cluster.services(0).type());
	ASSERT_EQ(1, cluster.namespaces_size());
	EXPECT_EQ("blue" + fffd + fffd + fffd,
	          cluster.namespaces(0).label_selector().match_labels().at("te" + fffd + "am"));
	ASSERT_EQ(1, cluster.cronjobs_size());
	ASSERT_EQ(1, cluster.cronjobs(0).job_uids_size());
	// The uid in the cron job's list is mended the same way as the owner's own uid, so the two
	// still match.
	EXPECT_EQ("job-" + fffd + fffd + "1", cluster.cronjobs(0).job_uids(0));
}
