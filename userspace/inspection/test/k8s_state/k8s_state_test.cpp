/*
 * Exercises k8s_state_t through its tables, one for each kind, and through m_uid_types, the index
 * that tells get_component which kind a uid belongs to. Several tests bring the two out of step on
 * purpose, by clearing tables or writing to the index, to pin down which operations read or update
 * it. The rest covers replacing labels and selectors, comparing pods, cache keys for container
 * ids, and updates from JSON. In update_pod_sequence one pod is carried through the steps, so
 * their order matters.
 */
#include "json_text.h"
#include "k8s/k8s_state.h"
#include "trovi_exception.h"
#include "trovi_log_lines.h"
#include "trovi_thrown.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <functional>

namespace
{
using kind = k8s_component::type;

// One record of every kind, uids "u0" to "u8".
void fill(k8s_state_t &state)
{
	// The counter doubles as the kind, so the digit in a uid tells which table holds the record:
	// "u2" is a pod, "u4" a service.
	for(int k = 0; k < k8s_component::K8S_TYPE_COUNT; ++k)
	{
		state.add_common_single_value(static_cast<kind>(k), "n" + std::to_string(k),
		                              "u" + std::to_string(k), "ns");
	}
}

size_t table_size(const k8s_state_t &s, int k)
{
	// The order has to follow the numeric values of the kinds, since k is used directly as the
	// index; k must lie within 0 to 8.
	const size_t sizes[] = {s.m_nodes.size(),        s.m_namespaces.size(),
	                        s.m_pods.size(),         s.m_replication_controllers.size(),
	                        s.m_services.size(),     s.m_events.size(),
	                        s.m_replica_sets.size(), s.m_daemon_sets.size(),
	                        s.m_deployments.size()};
	return sizes[k];
}

TEST(k8s_state, every_kind_has_its_table_and_word)
{
	// Indexed by kind number, like table_size. These words start in lower case, unlike the kind
	// names that component_from_json accepts.
	const char *words[] = {"node",      "namespace", "pod",        "replicationController",
	                       "service",   "event",     "replicaSet", "daemonSet",
	                       "deployment"};
	k8s_state_t state(false, 2);
	fill(state);
	for(int k = 0; k < k8s_component::K8S_TYPE_COUNT; ++k)
	{
		SCOPED_TRACE(k);
		EXPECT_EQ(1u, table_size(state, k));
		// A filled string shows that get_component really overwrites it.
		std::string word = "unchanged";
		const k8s_component *found = state.get_component("u" + std::to_string(k), &word);
		ASSERT_NE(nullptr, found);
		EXPECT_EQ(k, found->m_type);
		EXPECT_EQ("n" + std::to_string(k), found->m_name);
		EXPECT_EQ(words[k], word);
		// The word argument can be left out; the lookup then yields the same record.
		EXPECT_EQ(found, state.get_component("u" + std::to_string(k)));
	}
	// get_node answers for nodes alone: "u1" exists, but as a namespace, and gives null.
	EXPECT_EQ(&state.m_nodes[0], state.get_node("u0"));
	EXPECT_EQ(nullptr, state.get_node("u1"));
}

TEST(k8s_state, add_common_single_value_keeps_one_record_per_uid)
{
	k8s_state_t state(false, 2);
	k8s_component *first =
	    state.add_common_single_value(k8s_component::K8S_POD, "a", "u", "ns");
	// Plants a wrong kind in the index, to see whether adding a known uid corrects it. It does
	// not: the record already there is returned, and the name "b" is not applied.
	state.m_uid_types["u"] = k8s_component::K8S_SERVICE;
	k8s_component *second =
	    state.add_common_single_value(k8s_component::K8S_POD, "b", "u", "x");
	EXPECT_EQ(first, second);
	EXPECT_EQ(1u, state.m_pods.size());
	EXPECT_EQ("a", state.m_pods[0].m_name);
	EXPECT_EQ(k8s_component::K8S_SERVICE, state.m_uid_types["u"]) << "index left as it was";
	// K8S_TYPE_COUNT is 9 and has no table. The exception leaves no index entry for "v" behind.
	EXPECT_EQ(
	    "Unknown component: 9",
	    trovi_thrown_by(
	        [&]
	        { state.add_common_single_value(k8s_component::K8S_TYPE_COUNT, "a", "v", ""); }));
	EXPECT_EQ(0u, state.m_uid_types.count("v"));

	// This call appends a second record for the uid and writes the index, which turns the planted
	// K8S_SERVICE back into K8S_POD.
	state.add_component(state.m_pods, "c", "u", "ns");
	EXPECT_EQ(2u, state.m_pods.size()) << "add_component does not look for the uid";
	EXPECT_EQ(k8s_component::K8S_POD, state.m_uid_types["u"]);
}

TEST(k8s_state, remove_and_find_by_uid_in_table_order)
{
	k8s_state_t state(false, 2);
	state.add_component(state.m_services, "a", "u1", "ns");
	state.add_component(state.m_services, "b", "u2", "ns");
	state.add_component(state.m_services, "c", "u3", "ns");
	EXPECT_EQ(&state.m_services[1], state.find_component(state.m_services, "u2"));
	// The search is limited to the table passed in, so a service's uid is not found among the
	// pods.
	EXPECT_EQ(nullptr, state.find_component(state.m_pods, "u2"));
	// An index entry without a record: removal finds nothing, returns false and leaves the entry
	// in place.
	state.m_uid_types["ghost"] = k8s_component::K8S_SERVICE;
	EXPECT_FALSE(state.remove_component(state.m_services, "ghost"));
	EXPECT_EQ(1u, state.m_uid_types.count("ghost"));
	// Taking out the middle record closes the gap, so a, b, c becomes a, c, and the index entry
	// goes along with the record.
	EXPECT_TRUE(state.remove_component(state.m_services, "u2"));
	ASSERT_EQ(2u, state.m_services.size());
	EXPECT_EQ("a", state.m_services[0].m_name);
	EXPECT_EQ("c", state.m_services[1].m_name);
	EXPECT_EQ(0u, state.m_uid_types.count("u2"));
}

TEST(k8s_state, clear_keeps_the_index)
{
	// The emptied lists name the tables that lose their records. Kind 9, K8S_TYPE_COUNT, empties
	// tables 0 to 4 but not events, replica sets, daemon sets or deployments. 10 and -1 match no
	// table and do nothing, while 6 and 5 empty their own.
	struct
	{
		int kind;
		std::vector<int> emptied;
	} cases[] = {{9, {0, 1, 2, 3, 4}}, {10, {}}, {-1, {}}, {6, {6}}, {5, {5}}};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.kind);
		k8s_state_t state(false, 2);
		fill(state);
		state.clear(static_cast<kind>(c.kind));
		for(int k = 0; k < k8s_component::K8S_TYPE_COUNT; ++k)
		{
			const bool emptied =
			    std::find(c.emptied.begin(), c.emptied.end(), k) != c.emptied.end();
			EXPECT_EQ(emptied ? 0u : 1u, table_size(state, k)) << k;
		}
		// fill() indexed nine uids and clearing removes none of them, so a uid can still have a
		// kind without having a record.
		EXPECT_EQ(9u, state.m_uid_types.size());
	}
	k8s_state_t state(false, 2);
	fill(state);
	state.clear(k8s_component::K8S_TYPE_COUNT);
	std::string word;
	EXPECT_EQ(nullptr, state.get_component("u2", &word));
	EXPECT_EQ("pod", word) << "the kind name is set for a cleared uid";
	// A uid that is not in the index leaves the caller's string alone, unlike the cleared uid
	// above.
	word = "unchanged";
	EXPECT_EQ(nullptr, state.get_component("never", &word));
	EXPECT_EQ("unchanged", word);
	// 12 is no kind, but the uid is in the index, so the string is written all the same, with an
	// empty word.
	state.m_uid_types["odd"] = static_cast<kind>(12);
	EXPECT_EQ(nullptr, state.get_component("odd", &word));
	EXPECT_EQ("", word);
}

TEST(k8s_state, replace_items_on_the_last_record)
{
	const k8s_pair_list items = {{"k", "v"}};
	// The accepted name depends on the kind: labels for 0, 1, 2 and 4, selector for 3, 6, 7 and 8.
	// Events, kind 5, take a name without complaint. In rows that do not throw, the last flag
	// tells which list must receive the pairs.
	struct
	{
		int kind;
		const char *what;
		bool throws;
		bool labels;
	} cases[] = {
	    {0, "labels", false, true},    {1, "labels", false, true},
	    {2, "labels", false, true},    {2, "selector", true, false},
	    {0, "selector", true, false},  {3, "selector", false, false},
	    {4, "labels", false, true},    {6, "selector", false, false},
	    {7, "selector", false, false}, {8, "selector", false, false},
	    {4, "other", true, false},     {5, "anything", false, false},
	    {9, "labels", true, false},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(std::to_string(c.kind) + c.what);
		k8s_state_t state(false, 2);
		fill(state);
		// These uids are already known, so the second fill adds no records. Each table still holds
		// one, which makes the record found by uid also the last one, the one replace_items
		// changes.
		fill(state);
		// The message gives the kind as a number: pods with "selector" yield "Unknown component
		// type 2 or object name selector".
		if(c.throws)
		{
			EXPECT_EQ("Unknown component type " + std::to_string(c.kind) +
			              " or object name " + c.what,
			          trovi_thrown_by(
			              [&] {
				              state.replace_items(static_cast<kind>(c.kind), c.what,
				                                  k8s_pair_list(items));
			              }));
			continue;
		}
		state.replace_items(static_cast<kind>(c.kind), c.what, k8s_pair_list(items));
		// Events need their own check: the call succeeds but stores no labels, and a false labels
		// flag would wrongly expect the pairs among the selectors.
		if(c.kind == 5)
		{
			EXPECT_TRUE(state.m_events.back().m_labels.empty());
			continue;
		}
		const k8s_component *last = state.get_component("u" + std::to_string(c.kind));
		ASSERT_NE(nullptr, last);
		// The pairs must land in one list and leave the other empty.
		EXPECT_EQ(c.labels ? items : k8s_pair_list(), last->m_labels);
		EXPECT_EQ(c.labels ? k8s_pair_list() : items, last->m_selectors);
	}
}

TEST(k8s_state, replace_items_on_an_empty_table_throws_and_changes_nothing)
{
	// Services do accept "labels", so it is the lack of a last record that fails here, with the
	// same message as an unknown name.
	k8s_state_t state(false, 2);
	EXPECT_EQ(
	    "Unknown component type 4 or object name labels",
	    trovi_thrown_by(
	        [&] {
		        state.replace_items(k8s_component::K8S_SERVICE, "labels", {{"a", "b"}});
	        }));
	EXPECT_TRUE(state.m_services.empty());
}

TEST(k8s_state, component_from_json)
{
	const char *kinds[] = {"Node",      "Namespace", "Pod",        "ReplicationController",
	                       "Service",   "Event",     "ReplicaSet", "DaemonSet",
	                       "Deployment"};
	for(int k = 0; k < k8s_component::K8S_TYPE_COUNT; ++k)
	{
		Json::Value doc;
		doc["kind"] = kinds[k];
		EXPECT_EQ(k, k8s_state_t::component_from_json(doc));
	}
	// An unknown kind is echoed in the message, and "pod" fails because matching is
	// case-sensitive. A number as kind, or a document that is no object, is treated like a missing
	// kind.
	struct
	{
		const char *doc;
		const char *message;
	} bad[] = {{R"({"kind":"pod"})", "Unknown component kind:pod"},
	           {R"({})", "Component kind not found in JSON."},
	           {R"({"kind":1})", "Component kind not found in JSON."},
	           {R"([1])", "Component kind not found in JSON."}};
	for(const auto &b : bad)
	{
		EXPECT_EQ(
		    b.message,
		    trovi_thrown_by([&] { k8s_state_t::component_from_json(parse_json(b.doc)); }));
	}
}

TEST(k8s_state, cache_pod_keys)
{
	const std::string hex64(64, 'a');
	// The key comes from the part after "://". Docker and cri-o ids are cut to 12 characters, so
	// "0123456789abcdef..." becomes "0123456789ab", while the rkt id keeps all 64.
	struct
	{
		std::string id;
		std::string key;
	} cases[] = {
	    {"docker://" + std::string("0123456789abcdef") + hex64.substr(16), "0123456789ab"},
	    {"rkt://" + hex64, hex64},
	    {"containerd://abc", "abc"},
	    {"cri-o://" + hex64, hex64.substr(0, 12)},
	};
	// The cache holds the addresses of the pods, so both are declared outside the loop and outlive
	// each cache.
	k8s_pod_t one("a", "u1", "ns"), two("b", "u2", "ns");
	for(const auto &c : cases)
	{
		k8s_state_t::pod_cache cache;
		k8s_state_t::cache_pod(cache, c.id, &one);
		// The same id again replaces the pod under its key instead of adding an entry.
		k8s_state_t::cache_pod(cache, c.id, &two);
		ASSERT_EQ(1u, cache.size()) << c.id;
		EXPECT_EQ(&two, cache.at(c.key));
	}
	// An unknown prefix throws before anything is inserted.
	k8s_state_t::pod_cache cache;
	EXPECT_EQ("Invalid container ID (expected one of: 'docker://{ID}', 'rkt://{ID}', "
	          "'containerd://{ID}', 'cri-o://{ID}'): podman://x",
	          trovi_thrown_by([&] { k8s_state_t::cache_pod(cache, "podman://x", &one); }));
	EXPECT_TRUE(cache.empty());
}

TEST(k8s_state, has_pod_compares_containers_and_addresses_only)
{
	k8s_state_t state(false, 2);
	k8s_pod_t outside("p", "u", "ns");
	EXPECT_FALSE(state.has_pod(outside));
	// This refers to the record inside the table, so the fields set below become what has_pod
	// compares against.
	k8s_pod_t &pod = state.add_component(state.m_pods, "p", "u", "ns");
	pod.m_container_ids = {"docker://a"};
	pod.m_containers = {k8s_container("c", {{"http", 80, "TCP"}})};
	pod.m_host_ip = "1.1.1.1";
	pod.m_pod_ip = "2.2.2.2";
	EXPECT_TRUE(state.has_pod(pod));
	struct
	{
		const char *what;
		std::function<void(k8s_pod_t &)> change;
		bool equal;
	} cases[] = {
	    {"node", [](k8s_pod_t &p) { p.m_node_name = "other"; }, true},
	    {"name", [](k8s_pod_t &p) { p.m_name = "other"; }, true},
	    {"labels",
	     [](k8s_pod_t &p) {
		     p.m_labels = {{"a", "b"}};
	     },
	     true},
	    {"pod ip", [](k8s_pod_t &p) { p.m_pod_ip = "9.9.9.9"; }, false},
	    {"host ip", [](k8s_pod_t &p) { p.m_host_ip = "9.9.9.9"; }, false},
	    {"ids", [](k8s_pod_t &p) { p.m_container_ids.push_back("x"); }, false},
	    {"port", [](k8s_pod_t &p) { p.m_containers[0].m_ports[0].m_protocol = "UDP"; }, false},
	    {"ports", [](k8s_pod_t &p) { p.m_containers[0].m_ports.clear(); }, false},
	    {"container", [](k8s_pod_t &p) { p.m_containers[0].m_name = "d"; }, false},
	};
	for(const auto &c : cases)
	{
		// A new copy for each case keeps the changes apart and leaves the stored pod as the
		// reference.
		k8s_pod_t copy = pod;
		c.change(copy);
		EXPECT_EQ(c.equal, state.has_pod(copy)) << c.what;
	}
}

TEST(k8s_state, update_pod_sequence)
{
	// The count is the sum of the numeric restartCount values, the diff its growth since the last
	// update. Step one gives 2 + 3 = 5 with diff 0, being the first total. Step two falls to 4, so
	// the diff is reset with a warning. Step three skips the string "9" and gets 7, diff 7 - 4 =
	// 3. Step four has no statuses, so the total drops to 0 and warns again. An empty or absent
	// podIP keeps the earlier address.
	struct
	{
		const char *item;
		int32_t count;
		int32_t diff;
		const char *pod_ip;
		bool reset_warning;
	} steps[] = {
	    {R"({"podIP":"10.1.1.1","containerStatuses":[{"containerID":"docker://a","restartCount":2},{"restartCount":3}]})",
	     5, 0, "10.1.1.1", false},
	    {R"({"podIP":"","containerStatuses":[{"restartCount":4}]})", 4, 0, "10.1.1.1", true},
	    {R"({"containerStatuses":[{"restartCount":7},{"restartCount":"9"}]})", 7, 3, "10.1.1.1",
	     false},
	    {R"({})", 0, 0, "10.1.1.1", true},
	};
	trovi_log_lines log;
	k8s_state_t state(false, 2);
	k8s_pod_t &pod = state.add_component(state.m_pods, "p", "u", "ns");
	for(const auto &s : steps)
	{
		SCOPED_TRACE(s.item);
		// Without this, the warning of step two would still be found in step three, which expects
		// none.
		log.clear();
		state.update_pod(pod, parse_json(s.item));
		EXPECT_EQ(s.count, pod.m_restart_count);
		EXPECT_EQ(s.diff, pod.m_restart_count_diff);
		EXPECT_EQ(s.pod_ip, pod.m_pod_ip);
		EXPECT_EQ(s.reset_warning, log.contains("resetting diff to zero."));
	}
	// The total of -3 is refused, so the count keeps the 0 left by the last step, yet the
	// containers and their ids are taken over.
	state.update_pod(pod, parse_json(R"({"containers":[{"name":"c"}],
		"containerStatuses":[{"containerID":"docker://b","restartCount":-3}]})"));
	EXPECT_EQ(k8s_pod_t::container_id_list{"docker://b"}, pod.m_container_ids)
	    << "lists are replaced even when the total is refused";
	ASSERT_EQ(1u, pod.m_containers.size());
	EXPECT_EQ(0, pod.m_restart_count);
}

TEST(k8s_state, update_event_with_null_warns)
{
	trovi_log_lines log;
	k8s_state_t state(false, 2);
	k8s_event_t &event = state.add_component(state.m_events, "e", "u", "ns");
	// A default Json::Value is JSON null; it leads to a warning and no logged event.
	state.update_event(event, Json::Value());
	EXPECT_EQ(trovi_logger::SEV_WARNING, log.severity_of("NULL K8s event received."));
	EXPECT_TRUE(log.events().empty());
}
} // namespace
