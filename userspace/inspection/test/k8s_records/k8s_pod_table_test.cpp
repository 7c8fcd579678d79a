// The pod table's selections against a plain walk of the table, through
// additions, label changes, removals and clearing.
#include "json_text.h"
#include "k8s/k8s_pod_handler.h"
#include "k8s/k8s_records.h"
#include "k8s/k8s_state.h"
#include "logger/trovi_logger.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <string>
#include <vector>

namespace pod_table_test
{
// What a selection is: every pod of the namespace whose labels hold every selector.
k8s_pod_refs walk(const k8s_component &selector, const k8s_pods &pods)
{
	// Reads the labels of each pod directly, so the result does not depend on what the table has
	// indexed. Pods come out in table order, and the comparison in expect_walk therefore checks
	// the order as well.
	k8s_pod_refs selected;
	for(const k8s_pod_t &pod : pods)
	{
		if(selector.selectors_in_labels(pod.m_labels) &&
		   pod.m_namespace == selector.m_namespace)
		{
			selected.push_back(&pod);
		}
	}
	return selected;
}

std::vector<k8s_service_t> selectors()
{
	// Covers selectors that an index could get wrong: the same pairs in both orders, a repeated
	// pair, two values for one key (which no pod has), an unknown value, no selectors, a namespace
	// without pods, an empty namespace, and a pair of empty strings.
	const std::vector<std::pair<std::string, k8s_pair_list>> rows = {
	    {"shop", {{"app", "web"}}},
	    {"shop", {{"app", "web"}, {"tier", "front"}}},
	    {"shop", {{"tier", "front"}, {"app", "web"}}},
	    {"shop", {{"tier", "front"}}},
	    {"shop", {{"app", "db"}}},
	    {"shop", {{"app", "web"}, {"app", "web"}}},
	    {"shop", {{"app", "web"}, {"app", "db"}}},
	    {"shop", {{"app", "missing"}}},
	    {"shop", {}},
	    {"bank", {{"app", "web"}}},
	    {"bank", {{"tier", "front"}}},
	    {"other", {{"app", "web"}}},
	    {"", {{"app", "web"}}},
	    {"shop", {{"", ""}}},
	};
	std::vector<k8s_service_t> services;
	for(const auto &row : rows)
	{
		services.emplace_back("s", "s" + std::to_string(services.size()), row.first);
		services.back().m_selectors = row.second;
	}
	return services;
}

k8s_pair_list labels_of(int i)
{
	k8s_pair_list labels;
	// The three moduli mix the labels. Pod 0 gets app=db, tier=front and the empty pair, pod 6
	// only tier=front, and pod 13 no labels at all.
	if(i % 7 != 6)
	{
		labels.push_back({"app", i % 3 == 0 ? "db" : "web"});
	}
	if(i % 2 == 0)
	{
		labels.push_back({"tier", "front"});
	}
	if(i % 11 == 0)
	{
		labels.push_back({"", ""});
	}
	return labels;
}

void add(k8s_pods &pods, int i, const std::string &uid = "")
{
	// Half of the pods go to "shop", a quarter to "bank" and a quarter to the empty namespace.
	const char *namespaces[] = {"shop", "shop", "bank", ""};
	k8s_pod_t &pod =
	    pods.emplace_back("p" + std::to_string(i), uid.empty() ? "u" + std::to_string(i) : uid,
	                      namespaces[i % 4]);
	pod.m_labels = labels_of(i);
	// Must follow every direct write to m_labels: assigning the field does not tell the table that
	// its index is out of date.
	pods.labels_changed(pod);
}

void expect_walk(const k8s_pods &pods, const std::string &step)
{
	for(const k8s_service_t &service : selectors())
	{
		EXPECT_EQ(walk(service, pods), service.get_selected_pods(pods))
		    << step << ", selector " << service.m_uid;
	}
}

TEST(k8s_pod_table, selections_are_those_of_a_walk_through_every_change)
{
	k8s_pods pods;
	for(int i = 0; i < 40; ++i)
	{
		add(pods, i);
	}
	expect_walk(pods, "listed");
	for(int i = 0; i < 40; i += 3)
	{
		// Nothing has been erased yet, so the position equals the pod's number. Pod 0, for
		// example, goes from app=db and tier=front to just app=web.
		k8s_pod_t &pod = pods[static_cast<size_t>(i)];
		pod.m_labels = labels_of(i + 1);
		pods.labels_changed(pod);
	}
	pods[5].m_labels.clear();
	pods.labels_changed(pods[5]);
	expect_walk(pods, "relabelled");
	for(int i = 0; i < 40; i += 5)
	{
		EXPECT_TRUE(pods.erase("u" + std::to_string(i)));
	}
	// The loop has already erased u0, so a second attempt must report that nothing was found.
	EXPECT_FALSE(pods.erase("u0"));
	expect_walk(pods, "deleted");
	for(int i = 40; i < 60; ++i)
	{
		add(pods, i);
	}
	expect_walk(pods, "added after");
	// A second record of a uid: the first goes, the second stays selectable.
	add(pods, 1, "u1");
	EXPECT_TRUE(pods.erase("u1"));
	expect_walk(pods, "duplicate uid");
	pods.clear();
	expect_walk(pods, "cleared");
	// Uses uids and labels from before the clearing, so index entries left behind would show up as
	// wrong or repeated pods.
	for(int i = 0; i < 12; ++i)
	{
		add(pods, i);
	}
	expect_walk(pods, "listed again");
}

// The handlers' label changes reach the index: a pod whose labels a watch
// event changes leaves one service's selection and enters another's.
TEST(k8s_pod_table, the_pod_handler_keeps_selections_right)
{
	// Keeps the handler's own log lines out of the test output.
	g_logger.set_severity(trovi_logger::SEV_FATAL);
	k8s_state_t state(false, 2);
	k8s_pod_handler handler(state, nullptr, nullptr, "", "1.1", nullptr, nullptr, false, false,
	                        "");
	// Sends one pod through the handler as a watch event, with the uid doubling as the name. This
	// test never calls labels_changed itself, so the index is right only if the handler does its
	// part.
	const auto apply =
	    [&](const std::string &type, const std::string &uid, const std::string &app)
	{
		handler.handle_json(
		    parse_json(R"({"type":")" + type +
		               R"(","kind":"Pod","items":[{"namespace":"shop","name":")" + uid +
		               R"(","uid":")" + uid + R"(","labels":{"app":")" + app + R"("}}]})"));
	};
	k8s_service_t web("web", "w", "shop");
	web.m_selectors = {{"app", "web"}};
	k8s_service_t db("db", "d", "shop");
	db.m_selectors = {{"app", "db"}};
	apply("ADDED", "p1", "web");
	apply("ADDED", "p2", "web");
	ASSERT_EQ(2u, web.get_selected_pods(state.m_pods).size());
	// Moves p1 from the web selection to the db one. With p3 added, db has two pods and web is
	// left with p2, whose removal below empties it.
	apply("MODIFIED", "p1", "db");
	apply("ADDED", "p3", "db");
	EXPECT_EQ(walk(web, state.m_pods), web.get_selected_pods(state.m_pods));
	EXPECT_EQ(walk(db, state.m_pods), db.get_selected_pods(state.m_pods));
	EXPECT_EQ(2u, db.get_selected_pods(state.m_pods).size());
	apply("DELETED", "p2", "web");
	EXPECT_TRUE(web.get_selected_pods(state.m_pods).empty());
	// p1 and p3 remain, both with app=db. One of them becomes app=web, so the call relabels a
	// single pod, and the selection has to follow that path too.
	state.replace_items(k8s_component::K8S_POD, "labels", {{"app", "web"}});
	EXPECT_EQ(walk(web, state.m_pods), web.get_selected_pods(state.m_pods));
	EXPECT_EQ(1u, web.get_selected_pods(state.m_pods).size());
}
} // namespace pod_table_test
