// Wire form, reading rules and message handling of the network-topology
// summary.
#include "secure.pb.h"
#include "security_wire.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using security_wire::bytes;
using security_wire::hex;
using security_wire::serialized;
using security_wire::serialized_deterministic;

TEST(security_netsec_wire, cleared_summary_is_zero_bytes)
{
	secure::K8SCommunicationSummary summary;
	summary.set_timestamp_ns(1);
	// Both a scalar and a nested, present sub-message are set here, so Clear has to drop presence
	// and list elements as well as values.
	summary.add_clusters()->mutable_cluster_metadata();
	summary.Clear();
	EXPECT_EQ(serialized(summary), "");
}

TEST(security_netsec_wire, communication_golden_bytes)
{
	secure::K8SCommunication comm;
	comm.set_client_ipv4(0x0A010203); // 10.1.2.3
	comm.set_server_ipv4(0x0A010204); // 10.1.2.4
	comm.set_server_port(443);
	comm.set_l4_protocol(6);
	comm.set_is_self_local(false);
	comm.set_via_service_uid("");
	// Addresses are fixed32, stored low byte first, so 0x0A010203 appears as 03 02 01 0A. The port
	// is a varint: 443 = 3 * 128 + 59 gives BB (59 with the continuation bit) and 03. The false
	// flag and the empty service uid are not written.
	EXPECT_EQ(hex(serialized(comm)), "0D 03 02 01 0A 25 04 02 01 0A 38 BB 03 40 06");
	comm.set_is_self_local(true);
	EXPECT_EQ(hex(serialized(comm)), "0D 03 02 01 0A 25 04 02 01 0A 38 BB 03 40 06 50 01");
}

TEST(security_netsec_wire, empty_list_element_is_written_and_read_back)
{
	secure::K8SClusterCommunication cluster;
	cluster.add_ingresses();
	EXPECT_EQ(hex(serialized(cluster)), "12 00");
	secure::K8SClusterCommunication back;
	ASSERT_TRUE(back.ParseFromString(serialized(cluster)));
	// The element count survives although the element itself holds nothing.
	EXPECT_EQ(back.ingresses_size(), 1);
}

TEST(security_netsec_wire, cluster_metadata_is_written_between_namespaces_and_cronjobs)
{
	secure::K8SClusterCommunication cluster;
	// Calling the mutable accessor is enough to make the sub-message present, even if no field in
	// it is ever set; a present empty one is written as tag and length 0.
	cluster.mutable_cluster_metadata();
	EXPECT_EQ(hex(serialized(cluster)), "42 00");
	cluster.add_knps();
	cluster.add_cronjobs();
	cluster.add_namespaces();
	cluster.set_cluster_id("c");
	// The setters ran in a different order, but the output follows field numbers: cluster id (1),
	// namespaces (7), metadata (8), cronjobs (9), knps (10).
	EXPECT_EQ(hex(serialized(cluster)), "0A 01 63 3A 00 42 00 4A 00 52 00");
}

TEST(security_netsec_wire, service_type_comes_between_metadata_and_address)
{
	secure::K8SService svc;
	svc.mutable_cluster_ip_details()->set_cluster_ip(0x0A600001); // 10.96.0.1
	svc.set_type("ClusterIP");
	svc.mutable_metadata()->set_kind("k8s_service");
	auto *port = svc.add_ports();
	port->set_port(80);
	port->set_protocol("TCP");
	port->set_target_port(8080);
	// The metadata takes 13 bytes, 2 of header and 11 for "k8s_service". The port message takes
	// 10: 2 for port 80, 5 for "TCP" and 3 for the target port, where 8080 = 63 * 128 + 16 becomes
	// 90 3F. Again the setters ran in another order than the fields are written.
	EXPECT_EQ(hex(serialized(svc)), "0A 0D 22 0B 6B 38 73 5F 73 65 72 76 69 63 65"
	                                " 12 09 43 6C 75 73 74 65 72 49 50 1A 05 0D 01 00 60 0A"
	                                " 32 0A 08 50 12 03 54 43 50 18 90 3F");
	EXPECT_EQ(hex(serialized(svc.cluster_ip_details())), "0D 01 00 60 0A");
}

TEST(security_netsec_wire, subset_lists_are_packed)
{
	secure::K8SSubset subset;
	EXPECT_EQ(serialized(subset), "");
	subset.add_addresses(0x0A000001);
	EXPECT_EQ(hex(serialized(subset)), "0A 04 01 00 00 0A");
	subset.add_addresses(0x0A000002);
	subset.add_ports(80);
	subset.add_ports(443);
	// One tag and one length cover the whole list. The two addresses make 8 bytes, while the ports
	// make 3, since 80 fits in one varint byte and 443 needs two. An empty list is left out
	// altogether.
	EXPECT_EQ(hex(serialized(subset)), "0A 08 01 00 00 0A 02 00 00 0A 12 03 50 BB 03");
}

TEST(security_netsec_wire, subset_reads_packed_and_unpacked_forms_in_wire_order)
{
	struct read_case
	{
		const char *wire;
		std::vector<uint32_t> addresses;
		std::vector<uint32_t> ports;
	};
	// Tags 0D and 10 carry one unpacked value each, 0A and 12 a packed run. The last case mixes
	// both forms in both lists, and values must still be appended in the order they arrive: the
	// address from the packed run lands between the two unpacked ones.
	const read_case cases[] = {
	    {"0D 01 00 00 0A 10 50", {0x0A000001}, {80}},
	    {"0D 01 00 00 0A 10 50 10 BB 03", {0x0A000001}, {80, 443}},
	    {"0D 01 00 00 0A 0A 04 02 00 00 0A 0D 03 00 00 0A 12 01 50 10 BB 03",
	     {0x0A000001, 0x0A000002, 0x0A000003},
	     {80, 443}},
	};
	for(const auto &c : cases)
	{
		secure::K8SSubset subset;
		ASSERT_TRUE(subset.ParseFromString(bytes(c.wire))) << c.wire;
		EXPECT_EQ(
		    std::vector<uint32_t>(subset.addresses().begin(), subset.addresses().end()),
		    c.addresses)
		    << c.wire;
		EXPECT_EQ(std::vector<uint32_t>(subset.ports().begin(), subset.ports().end()),
		          c.ports)
		    << c.wire;
	}
}

TEST(security_netsec_wire, packed_addresses_of_a_length_not_a_multiple_of_four_fail)
{
	secure::K8SSubset subset;
	// Six bytes hold one full fixed32 value and two bytes of a second. The read fails as a whole
	// instead of keeping the complete address.
	EXPECT_FALSE(subset.ParseFromString(bytes("0A 06 01 00 00 0A 02 00")));
}

TEST(security_netsec_wire, cidr_is_two_varints_in_the_integer_form)
{
	secure::K8SCidr cidr; // 10.96.0.0/12
	cidr.set_ip(0x0A600000);
	cidr.set_netmask(0xFFF00000);
	// Here the address is a varint, not fixed32 as in the other messages, so its bytes run in
	// groups of seven bits, lowest first. The mask 0xFFF00000 has its top bit set and therefore
	// needs five bytes, while the address fits in four.
	EXPECT_EQ(hex(serialized(cidr)), "08 80 80 80 53 10 80 80 C0 FF 0F");
}

TEST(security_netsec_wire, label_entries_write_key_and_value_and_read_empty_values)
{
	secure::K8SLabelSelector selector;
	(*selector.mutable_match_labels())["app"] = "web";
	EXPECT_EQ(hex(serialized(selector)), "0A 0A 0A 03 61 70 70 12 03 77 65 62");
	(*selector.mutable_match_labels())["app"] = "";
	EXPECT_EQ(hex(serialized(selector)), "0A 07 0A 03 61 70 70 12 00");

	struct read_case
	{
		const char *wire;
		const char *value;
	};
	// The second case lacks the value record and the third lacks the key record. Each still yields
	// one entry with the absent half empty, so the check goes through begin() instead of looking
	// up "app".
	for(const auto &c :
	    {read_case{"0A 07 0A 03 61 70 70 12 00", ""}, read_case{"0A 05 0A 03 61 70 70", ""},
	     read_case{"0A 05 12 03 77 65 62", "web"}})
	{
		secure::K8SLabelSelector back;
		ASSERT_TRUE(back.ParseFromString(bytes(c.wire))) << c.wire;
		ASSERT_EQ(back.match_labels().size(), 1u) << c.wire;
		EXPECT_EQ(back.match_labels().begin()->second, c.value) << c.wire;
	}
}

TEST(security_netsec_wire, map_tags_of_the_three_maps)
{
	secure::K8SCronJob cron;
	(*cron.mutable_template_labels())["a"] = "b";
	cron.add_job_uids("u");
	// The same entry bytes appear under a different tag per message: 12 (field 2) for the cronjob,
	// 1A (field 3) for the pod owner, and 0A (field 1) for the selector in the test above.
	EXPECT_EQ(hex(serialized(cron)), "12 06 0A 01 61 12 01 62 1A 01 75");
	secure::K8SPodOwner owner;
	(*owner.mutable_template_labels())["a"] = "b";
	EXPECT_EQ(hex(serialized(owner)), "1A 06 0A 01 61 12 01 62");
}

TEST(security_netsec_wire, deterministic_output_sorts_map_entries_by_key_bytes)
{
	secure::K8SCronJob cron;
	auto &labels = *cron.mutable_template_labels();
	labels["zeta"] = "1";
	labels["ab"] = "2";
	labels["a"] = "3";
	// Keys compare byte by byte and a prefix comes first, so "a" precedes "ab", then "zeta". The
	// insertion order was the reverse.
	EXPECT_EQ(
	    hex(serialized_deterministic(cron)),
	    "12 06 0A 01 61 12 01 33 12 07 0A 02 61 62 12 01 32 12 09 0A 04 7A 65 74 61 12 01 31");

	// A plain array follows the map's own iteration order.
	std::string expected;
	// Writing every entry through a message of its own and joining the pieces gives the expected
	// bytes without assuming a particular map order. This works because map entries are
	// independent records, and because the map is not changed between this loop and the final
	// write.
	for(const auto &entry : cron.template_labels())
	{
		secure::K8SCronJob single;
		(*single.mutable_template_labels())[entry.first] = entry.second;
		expected += serialized(single);
	}
	EXPECT_EQ(hex(serialized(cron)), hex(expected));
}

TEST(security_netsec_wire, unknown_field_of_a_cluster_is_written_after_knps)
{
	secure::K8SClusterCommunication cluster;
	// 58 01 is field 11, which the schema does not know, and 52 00 is an empty knps element. The
	// unknown record arrives first but is written last.
	ASSERT_TRUE(cluster.ParseFromString(bytes("58 01 52 00")));
	EXPECT_EQ(cluster.knps_size(), 1);
	EXPECT_EQ(hex(serialized(cluster)), "52 00 58 01");
}

TEST(security_netsec_messages, merge_keeps_target_values_and_appends_lists)
{
	secure::K8SCommunicationSummary target;
	target.set_window_end_ns(50);
	target.add_clusters()->set_cluster_id("a");
	secure::K8SCommunicationSummary source;
	source.set_timestamp_ns(7);
	source.add_clusters()->set_cluster_id("b");
	target.MergeFrom(source);
	EXPECT_EQ(target.window_end_ns(), 50u);
	EXPECT_EQ(target.timestamp_ns(), 7u);
	ASSERT_EQ(target.clusters_size(), 2);
	EXPECT_EQ(target.clusters(1).cluster_id(), "b");

	secure::K8SNamespace ns;
	(*ns.mutable_label_selector()->mutable_match_labels())["team"] = "x";
	secure::K8SNamespace bare;
	bare.mutable_metadata()->set_name("default");
	// The other namespace has no label selector, so merging it leaves the existing one alone and
	// just adds the metadata.
	ns.MergeFrom(bare);
	ASSERT_TRUE(ns.has_label_selector());
	EXPECT_EQ(ns.label_selector().match_labels().at("team"), "x");
	EXPECT_EQ(ns.metadata().name(), "default");

	secure::K8SSubset s1;
	s1.add_addresses(1);
	s1.add_ports(80);
	secure::K8SSubset s2;
	s2.add_addresses(2);
	s2.add_ports(443);
	s1.MergeFrom(s2);
	// Merging joins the values, not the bytes: each list comes out as one packed record with the
	// target's values first.
	EXPECT_EQ(hex(serialized(s1)), "0A 08 01 00 00 00 02 00 00 00 12 03 50 BB 03");

	secure::K8SLabelSelector sel1;
	(*sel1.mutable_match_labels())["k"] = "old";
	secure::K8SLabelSelector sel2;
	(*sel2.mutable_match_labels())["k"] = "new";
	// Maps merge by key, so unlike a list, an entry of the source replaces the target's entry with
	// the same key.
	sel1.MergeFrom(sel2);
	EXPECT_EQ(sel1.match_labels().at("k"), "new");
}

TEST(security_netsec_messages, copy_from_a_stored_object_into_a_list_element)
{
	secure::K8SService stored;
	stored.mutable_metadata()->set_uid("u1");
	stored.add_ports()->set_port(80);
	secure::K8SCommunicationSummary summary;
	secure::K8SService *element = summary.add_clusters()->add_services();
	element->mutable_metadata()->set_name("leftover");
	// CopyFrom empties the element before taking over the stored values. A merge would have kept
	// "leftover", since the stored name is empty and empty strings do not overwrite.
	element->CopyFrom(stored);
	EXPECT_EQ(serialized(*element), serialized(stored));
	EXPECT_EQ(element->metadata().name(), "");
}

TEST(security_netsec_messages, short_debug_string_prints_through_the_descriptor)
{
	secure::K8SClusterMeta meta;
	meta.set_cluster_name("prod");
	meta.mutable_cluster_cidr()->set_ip(1);
	// Names come out as they are spelled in the schema, and fields that hold their default, here
	// the netmask, are left out.
	EXPECT_EQ(meta.ShortDebugString(), R"(cluster_name: "prod" cluster_cidr { ip: 1 })");
}

} // namespace
