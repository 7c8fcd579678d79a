#include "k8s_store/k8s_namespace_store.h"
#include "log_capture.h"

#include <gtest/gtest.h>

namespace
{
tavrixproto::congroup_update_event event(tavrixproto::congroup_event_type type,
                                         const std::string &kind, const std::string &id,
                                         const std::string &ns)
{
	tavrixproto::congroup_update_event evt;
	evt.set_type(type);
	evt.mutable_object()->mutable_uid()->set_kind(kind);
	evt.mutable_object()->mutable_uid()->set_id(id);
	evt.mutable_object()->set_namespace_(ns);
	return evt;
}

class namespace_store_test : public ::testing::Test
{
protected:
	tvx_test::log_capture m_log;
	k8s_namespace_store m_store;
};
} // namespace

TEST_F(namespace_store_test, objects_before_their_namespace_are_listed_once_it_is_complete)
{
	m_store.handle_event(event(tavrixproto::ADDED, "k8s_pod", "p1", "ns1"));
	EXPECT_TRUE(m_store.has_namespace("ns1"));
	EXPECT_FALSE(m_store.seen_namespace_object("ns1"));
	EXPECT_TRUE(m_store.namespace_has_orphans("ns1"));
	EXPECT_TRUE(m_store.get_all_orphans_of_complete_namespaces().empty());

	m_store.handle_event(event(tavrixproto::ADDED, "k8s_namespace", "uid-ns1", "ns1"));
	EXPECT_TRUE(m_store.seen_namespace_object("ns1"));
	const auto orphans = m_store.get_all_orphans_of_complete_namespaces();
	ASSERT_EQ(1u, orphans.size());
	EXPECT_EQ(std::make_pair(std::string("ns1"), std::string("uid-ns1")),
	          orphans.begin()->first);
	EXPECT_EQ((std::list<k8s_namespace_store::key_t>{{"k8s_pod", "p1"}}),
	          orphans.begin()->second);

	// Later objects of a complete namespace are no orphans.
	m_store.handle_event(event(tavrixproto::ADDED, "k8s_pod", "p2", "ns1"));
	EXPECT_EQ(1u, m_store.get_namespaces().at("ns1").get_orphans().size());

	m_store.clear_namespace_orphans("ns1");
	EXPECT_FALSE(m_store.namespace_has_orphans("ns1"));
}

TEST_F(namespace_store_test, an_orphan_for_a_complete_namespace_is_refused)
{
	m_store.add_namespace("ns1", "uid-ns1");
	EXPECT_THROW(
	    {
		    try
		    {
			    m_store.add_orphan_to_namespace("ns1", "k8s_pod", "p1");
		    }
		    catch(const k8s_namespace_store_error &e)
		    {
			    EXPECT_STREQ("cannot add orphans to a complete namespace", e.what());
			    throw;
		    }
	    },
	    k8s_namespace_store_error);
	// An unknown namespace only warns.
	m_store.add_orphan_to_namespace("nsX", "k8s_pod", "p1");
	EXPECT_TRUE(m_log.contains(
	    "k8s_namespace_store request to add an orphan to a non stored namespace nsX"));
}

TEST_F(namespace_store_test, a_repeated_orphan_is_held_once)
{
	m_store.add_namespace("ns1");
	m_store.add_orphan_to_namespace("ns1", "k8s_pod", "p1");
	m_store.add_orphan_to_namespace("ns1", "k8s_pod", "p1");
	EXPECT_EQ(1u, m_store.get_namespaces().at("ns1").get_orphans().size());
	EXPECT_TRUE(m_log.contains("k8s_namespace_store could not add orphan <k8s_pod,p1>"));
}

TEST_F(namespace_store_test, children_map_to_the_namespace_uid_until_they_are_removed)
{
	m_store.handle_event(event(tavrixproto::ADDED, "k8s_namespace", "u1", "ns1"));
	EXPECT_EQ("", m_store.lookup_ns_by_object_uid("p1"));
	m_store.add_child_to_namespace("ns1", "p1");
	EXPECT_EQ("u1", m_store.lookup_ns_by_object_uid("p1"));
	// A namespace object for a complete record replaces its uid.
	m_store.handle_event(event(tavrixproto::ADDED, "k8s_namespace", "u2", "ns1"));
	EXPECT_EQ("u2", m_store.get_namespaces().at("ns1").uid());
	m_store.handle_event(event(tavrixproto::REMOVED, "k8s_pod", "p1", "ns1"));
	EXPECT_EQ("", m_store.lookup_ns_by_object_uid("p1"));
	m_store.handle_event(event(tavrixproto::REMOVED, "k8s_namespace", "u2", "ns1"));
	EXPECT_FALSE(m_store.has_namespace("ns1"));
}

TEST_F(namespace_store_test, removing_an_object_leaves_the_orphans_and_others_are_ignored)
{
	m_store.handle_event(event(tavrixproto::ADDED, "k8s_pod", "p1", "ns1"));
	m_store.handle_event(event(tavrixproto::REMOVED, "k8s_pod", "p1", "ns1"));
	EXPECT_TRUE(m_store.namespace_has_orphans("ns1"));
	m_store.handle_event(event(tavrixproto::ADDED, "k8s_node", "n1", "ns2"));
	m_store.handle_event(event(tavrixproto::UPDATED, "k8s_pod", "p2", "ns3"));
	EXPECT_FALSE(m_store.has_namespace("ns2"));
	EXPECT_FALSE(m_store.has_namespace("ns3"));
	m_store.handle_event(event(tavrixproto::ADDED, "k8s_service", "s1", ""));
	EXPECT_TRUE(m_log.contains("does not contain any \"namespace\" internal tag"));
}
