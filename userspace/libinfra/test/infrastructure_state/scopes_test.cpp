/*
 * Checks how a policy scope, a list of predicates that must all hold, is matched against a group
 * and the groups above it. For each predicate the nearest group carrying the tag decides. The
 * answer is cached by the group's id and a hash of the scope's text, so later changes to the graph
 * stay unseen until that entry or the whole cache is cleared. The tests also cover scopes
 * registered by name and long parent chains, where one walk can serve many members.
 */
#include "scope_predicates.h"
#include "state_fixture.h"

#include <gtest/gtest.h>

namespace
{
using scope_t = scope_resolver_iface::scope_t;

using tvx_test::container;
using tvx_test::host;
const congroup_key container2{"container", "c2"};
using tvx_test::ns;
using tvx_test::pod;

const std::string NS = "kubernetes.namespace.name";
// Logged when a scope is really evaluated and not when the cache answers, so counting it tells the
// two apart.
const std::string MATCHING = "infra_state: Matching scope with hash";

using tvx_test::pred;
using tvx_test::scope;

class scopes_test : public tvx_test::state_fixture
{
protected:
	// host M and container c1 -> pod p1 -> namespace n1 ("prod").
	void add_graph()
	{
		state().init("M", "");
		add(host, {{"host.mac", "M"}, {"agent.tag.env", "prod"}});
		add(container, {{"container.name", "web"}});
		add(pod, {{"kubernetes.pod.name", "web-1"}, {"app", "shop"}});
		add(ns, {{NS, "prod"}});
		link(pod, container);
		link(ns, pod);
		link(host, container);
	}

	// Goes through the cache: asking again with the same key and predicates after changing a tag
	// gives the old answer unless the cache is cleared first.
	bool match(const congroup_key &key, const std::vector<tavrixproto::scope_predicate> &preds)
	{
		return state().match_scope(key, scope(preds));
	}
};
} // namespace

TEST_F(scopes_test, each_predicate_is_decided_by_the_nearest_carrier)
{
	add_graph();
	struct
	{
		// When no group on the walk carries a tag, NOT_EQ and NOT_IN_SET hold while EQ fails. So
		// prod plus an undecided not-in-set on team is true, and adding an undecided equality on
		// zone turns the whole scope false.
		const char *name;
		std::vector<tavrixproto::scope_predicate> preds;
		bool expected;
	} cases[] = {
	    {"the namespace's tag", {pred(NS, tavrixproto::EQ, {"prod"})}, true},
	    {"case matters", {pred(NS, tavrixproto::EQ, {"Prod"})}, false},
	    {"pod and namespace",
	     {pred("app", tavrixproto::EQ, {"shop"}),
	      pred(NS, tavrixproto::IN_SET, {"dev", "prod"})},
	     true},
	    {"a negative predicate nobody decides",
	     {pred("team", tavrixproto::NOT_EQ, {"ops"})},
	     true},
	    {"a positive predicate nobody decides",
	     {pred("team", tavrixproto::EQ, {"ops"})},
	     false},
	    {"a match and an undecided not-in-set",
	     {pred(NS, tavrixproto::EQ, {"prod"}), pred("team", tavrixproto::NOT_IN_SET, {"ops"})},
	     true},
	    {"plus an undecided equality",
	     {pred(NS, tavrixproto::EQ, {"prod"}), pred("team", tavrixproto::NOT_IN_SET, {"ops"}),
	      pred("zone", tavrixproto::EQ, {"a"})},
	     false},
	    {"the host's tags are on the walk too",
	     {pred("agent.tag.env", tavrixproto::EQ, {"prod"})},
	     true},
	};
	for(const auto &c : cases)
	{
		state().clear_scope_cache();
		EXPECT_EQ(c.expected, match(container, c.preds)) << c.name;
	}
}

TEST_F(scopes_test, a_containers_own_label_wins_over_its_pods)
{
	add_graph();
	add(container, {{NS, "dev"}});
	EXPECT_TRUE(match(container, {pred(NS, tavrixproto::EQ, {"dev"})}));
	EXPECT_FALSE(match(container, {pred(NS, tavrixproto::EQ, {"prod"})}));
	add(container2, {}, {{NS, "test"}});
	// This container sits under the same pod, whose namespace is prod, so its own internal tag has
	// to beat the one farther up.
	link(pod, container2);
	EXPECT_TRUE(match(container2, {pred(NS, tavrixproto::EQ, {"test"})}))
	    << "internal tags count";
}

TEST_F(scopes_test, the_host_is_judged_by_its_own_tags)
{
	add_graph();
	EXPECT_TRUE(match(host, {pred("agent.tag.env", tavrixproto::EQ, {"prod"})}));
	// The container is a child of the host and the walk only goes up, so its name is not seen. The
	// tag is then undecided, which is why NOT_EQ with the same value holds.
	EXPECT_FALSE(match(host, {pred("container.name", tavrixproto::EQ, {"web"})}));
	EXPECT_TRUE(match(host, {pred("container.name", tavrixproto::NOT_EQ, {"web"})}));
}

TEST_F(scopes_test, an_empty_scope_matches_anything_and_an_unknown_key_nothing)
{
	bool cached = false;
	EXPECT_TRUE(state().match_scope({"container", "absent"}, scope_t()));
	// The cache takes the bare id without the kind. The flag starts as false, so finding it true
	// shows that the stored result was written to it.
	EXPECT_TRUE(state().get_cached_result("absent", std::hash<std::string>()(""), &cached));
	EXPECT_TRUE(cached);
	EXPECT_FALSE(m_log.contains(MATCHING));

	// A negative predicate would hold if it were merely undecided, so the false here comes from
	// the key being unknown. That answer is not stored, and the group can match once it arrives.
	const auto s = scope({pred("team", tavrixproto::NOT_EQ, {"ops"})});
	EXPECT_FALSE(state().match_scope({"container", "absent"}, s));
	EXPECT_FALSE(state().get_cached_result(
	    "absent", std::hash<std::string>()(infrastructure_state::as_string(s)), &cached))
	    << "an unknown key is asked again later";
}

TEST_F(scopes_test, a_missing_pod_fails_the_scope_until_the_result_is_cleared)
{
	add_graph();
	add(container2);
	add_parent(container2, {"k8s_pod", "later"});
	const auto s = scope({pred(NS, tavrixproto::EQ, {"prod"})});
	EXPECT_FALSE(state().match_scope(container2, s));
	EXPECT_EQ(1u, m_log.count("infra_state: Cannot fully evaluate policy scope because the "
	                          "infrastructure state is incomplete."));

	add({"k8s_pod", "later"});
	link(ns, {"k8s_pod", "later"});
	// The pod and its namespace are present now, but the false from the incomplete graph was
	// cached like any other result. Only clearing the entries of c2 makes the state look again.
	EXPECT_FALSE(state().match_scope(container2, s)) << "the false stays cached";
	EXPECT_EQ(1u, m_log.count(MATCHING + " ")) << "a cached answer logs no matching line";

	// The return value tells whether anything was dropped: 1 the first time, 0 when nothing is
	// left for that id.
	EXPECT_EQ(1u, state().clear_cached_result("c2"));
	EXPECT_EQ(0u, state().clear_cached_result("c2"));
	EXPECT_TRUE(state().match_scope(container2, s));
	EXPECT_TRUE(m_log.contains("against <container,c2> ----> true"));
}

TEST_F(scopes_test, predicates_in_another_order_are_another_cache_entry)
{
	add_graph();
	const auto a = pred(NS, tavrixproto::EQ, {"prod"});
	const auto b = pred("app", tavrixproto::EQ, {"shop"});
	EXPECT_NE(infrastructure_state::as_string(scope({a, b})),
	          infrastructure_state::as_string(scope({b, a})));
	// The text joins the predicates in the order given, so the same two in reverse hash
	// differently. The answer is the same, but it costs a second evaluation.
	EXPECT_EQ(a.ShortDebugString() + " " + b.ShortDebugString(),
	          infrastructure_state::as_string(scope({a, b})));
	EXPECT_TRUE(match(container, {a, b}));
	EXPECT_TRUE(match(container, {b, a}));
	EXPECT_EQ(2u, m_log.count(MATCHING));

	// The 7 is an arbitrary hash used to reach the cache directly. Inserting over an existing
	// entry changes nothing, so an old result has to be cleared before a new one can be stored.
	state().insert_cached_result("c1", 7, false);
	state().insert_cached_result("c1", 7, true);
	bool cached = true;
	EXPECT_TRUE(state().get_cached_result("c1", 7, &cached));
	EXPECT_FALSE(cached) << "the first result stays";
}

TEST_F(scopes_test, a_cycle_of_parents_ends_the_walk)
{
	add_graph();
	// Closes the loop c1, p1, n1, c1. No group carries zone, so the walk cannot finish early on a
	// match and has to notice that it is back at the start.
	link(container, ns);
	EXPECT_FALSE(match(container, {pred("zone", tavrixproto::EQ, {"a"})}));
	EXPECT_TRUE(match(container, {pred("zone", tavrixproto::NOT_EQ, {"a"})}));
}

TEST_F(scopes_test, registered_scopes_keep_their_match)
{
	add_graph();
	add(container2, {{"app", "other"}});
	const auto on_host = scope({pred("agent.tag.env", tavrixproto::EQ, {"prod"})});
	const auto on_pod = scope({pred("app", tavrixproto::EQ, {"shop"})});
	std::string name = "host";
	// The two flags say whether the host and the containers are to be asked, in that order. The
	// outcome is kept under the name, and check_registered_scope reads it back.
	EXPECT_TRUE(state().register_scope(name, true, true, on_host));
	EXPECT_FALSE(m_log.contains("against <container,"))
	    << "the host matched: no container asked";
	EXPECT_TRUE(state().check_registered_scope("host"));
	EXPECT_TRUE(m_log.contains("infra_state: Checking registered scope host match=1"));

	name = "containers";
	EXPECT_TRUE(state().register_scope(name, true, true, on_pod));
	EXPECT_TRUE(state().check_registered_scope("containers"));
	EXPECT_TRUE(m_log.contains("against <container,c1> ----> true"));
	EXPECT_TRUE(m_log.contains("against <container,c2> ----> false"))
	    << "every container asked";

	name = "neither";
	// With both flags off there is nobody to match a scope that has predicates, so it is
	// registered but does not hold. A scope without predicates holds all the same.
	EXPECT_TRUE(state().register_scope(name, false, false, on_pod));
	EXPECT_FALSE(state().check_registered_scope("neither"));
	name = "empty";
	EXPECT_TRUE(state().register_scope(name, false, false, scope_t()));
	EXPECT_TRUE(state().check_registered_scope("empty"));
	EXPECT_TRUE(m_log.contains("infra_state: Registering scope empty host=0 container=0 ()"));

	name = "neither";
	// Taking the new scope would have made the check true, as with empty above. A used name is
	// refused, and the false return is the only sign the caller gets.
	EXPECT_FALSE(state().register_scope(name, false, false, scope_t()));
	EXPECT_FALSE(state().check_registered_scope("neither")) << "the first registration stays";
}

TEST_F(scopes_test, an_unknown_registered_scope_is_an_error)
{
	// The result is the same false as for a scope that did not match; only the log line tells them
	// apart.
	EXPECT_FALSE(state().check_registered_scope("nothing"));
	EXPECT_EQ(1u, m_log.count("infra_state: No registered scope matching nothing"));
}

TEST_F(scopes_test, the_whole_cache_goes_when_policies_reload)
{
	add_graph();
	infrastructure_state_iface &iface = state();
	EXPECT_FALSE(iface.clear_scope_cache_config_enabled());
	// The setting is read at the time of the call, as the existing state follows it without being
	// made again.
	tvx_test::load_settings("clear_policy_scope_cache:\n  enabled: true\n");
	EXPECT_TRUE(state().clear_scope_cache_config_enabled());

	EXPECT_TRUE(match(container, {pred(NS, tavrixproto::EQ, {"prod"})}));
	add(ns, {{NS, "dev"}});
	// The namespace is already dev, so this true is stale. It turns false only after the cache is
	// cleared.
	EXPECT_TRUE(match(container, {pred(NS, tavrixproto::EQ, {"prod"})})) << "cached";
	state().clear_scope_cache();
	EXPECT_TRUE(m_log.contains("infra_state: Clear container/host scope cache"));
	EXPECT_FALSE(match(container, {pred(NS, tavrixproto::EQ, {"prod"})}));
}

namespace
{
/** Container c-0 under groups g-1 ... g-(n-1), each the parent of the one before. */
std::vector<congroup_key> chain_keys(int n)
{
	std::vector<congroup_key> keys{{"container", "c-0"}};
	// For n = 4 the keys are c-0, g-1, g-2 and g-3. These are only names; the callers link them,
	// with keys[i + 1] as the parent of keys[i].
	for(int i = 1; i < n; i++)
	{
		keys.emplace_back("k8s_replicaset", "g-" + std::to_string(i));
	}
	return keys;
}
} // namespace

TEST_F(scopes_test, a_chain_of_a_hundred_thousand_parents_is_walked_without_recursion)
{
	const auto keys = chain_keys(100000);
	for(size_t i = 0; i + 1 < keys.size(); i++)
	{
		link(keys[i + 1], keys[i]);
	}
	add(keys.back(), {{NS, "prod"}});
	// The only carrier is the topmost group, so the answer needs the full climb. One nested call
	// per parent could exhaust the stack at this length. Each of the three scopes is a new cache
	// entry and walks again.
	EXPECT_TRUE(match(keys.front(), {pred(NS, tavrixproto::EQ, {"prod"})}));
	EXPECT_FALSE(match(keys.front(), {pred(NS, tavrixproto::EQ, {"dev"})}));
	EXPECT_FALSE(match(keys.front(), {pred("zone", tavrixproto::EQ, {"a"})}));
}

TEST_F(scopes_test, matching_every_member_of_a_chain_walks_it_once)
{
	const auto keys = chain_keys(2000);
	for(size_t i = 0; i + 1 < keys.size(); i++)
	{
		link(keys[i + 1], keys[i]);
	}
	add_parent(keys.back(), {"k8s_namespace", "not-yet"});
	const auto s = scope({pred(NS, tavrixproto::EQ, {"prod"})});
	// The members are asked from the bottom up. The first walk meets the gap above the top group
	// and logs it once; the other 1999 reuse its answer, or the line would appear once per member.
	for(const auto &key : keys)
	{
		EXPECT_FALSE(state().match_scope(key, s));
	}
	EXPECT_EQ(1u, m_log.count("infra_state: Cannot fully evaluate policy scope because the "
	                          "infrastructure state is incomplete."))
	    << "the walk that met the missing parent answered for every member below it";

	add({"k8s_namespace", "not-yet"}, {{NS, "prod"}});
	// All members hold a cached false by now, so without this the added namespace would go
	// unnoticed.
	state().clear_scope_cache();
	for(const auto &key : keys)
	{
		EXPECT_TRUE(state().match_scope(key, s)) << key.second;
	}
}

TEST_F(scopes_test, a_change_above_is_seen_by_the_next_member_asked)
{
	const auto keys = chain_keys(4);
	for(size_t i = 0; i + 1 < keys.size(); i++)
	{
		link(keys[i + 1], keys[i]);
	}
	add(keys.back(), {{NS, "dev"}});
	const auto s = scope({pred(NS, tavrixproto::EQ, {"prod"})});
	EXPECT_FALSE(state().match_scope(keys[0], s));
	add(keys.back(), {{NS, "prod"}});
	// g-1 lay on the walk made for c-0, which ended at dev. The change to g-3 must discard what
	// that walk left for other members, while c-0's own cached answer remains.
	EXPECT_TRUE(state().match_scope(keys[1], s)) << "not answered from the first walk";
	EXPECT_FALSE(state().match_scope(keys[0], s)) << "the group's own answer stays cached";

	// g-1 has a cached true from before, but g-2 now says dev and lies nearer than g-3 with prod.
	// The new container must be judged by the present tags and not inherit the answer of its
	// parent.
	link(keys[1], {"container", "c-late"});
	add(keys[2], {{NS, "dev"}});
	EXPECT_FALSE(state().match_scope({"container", "c-late"}, s))
	    << "a nearer carrier met on the way decides";
}
