/*
 * Checks the static helpers of scope_resolver_iface: evaluating one predicate against a string,
 * separating agent tag predicates from the rest of a scope, comparing and ordering scopes, and
 * rendering a scope as JSON text. The predicates and scopes are built inline with pred and scope,
 * so a case shows its whole input. The tests share no state with one another.
 */
#include "log_capture.h"
#include "scope_predicates.h"
#include "scope_resolver_iface.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using scope_t = scope_resolver_iface::scope_t;

using tvx_test::pred;
using tvx_test::scope;
} // namespace

TEST(scope_resolver_iface, one_predicate_against_one_value)
{
	using namespace tavrixproto;
	// EQ looks at the first value alone, so {"prod", "dev"} against "dev" is false, while IN_SET
	// searches the whole list. An empty set contains nothing: IN_SET fails and NOT_IN_SET holds.
	// The empty string is a part of "prod", so CONTAINS holds for it.
	struct
	{
		scope_operator op;
		std::vector<std::string> values;
		std::string value;
		bool expected;
	} cases[] = {
	    {EQ, {"prod"}, "prod", true},
	    {EQ, {"Prod"}, "prod", false},
	    {EQ, {"prod", "dev"}, "dev", false},
	    {NOT_EQ, {"prod"}, "dev", true},
	    {NOT_EQ, {"prod"}, "prod", false},
	    {IN_SET, {"a", "b"}, "b", true},
	    {IN_SET, {}, "b", false},
	    {NOT_IN_SET, {"a", "b"}, "b", false},
	    {NOT_IN_SET, {}, "b", true},
	    {CONTAINS, {"ro"}, "prod", true},
	    {CONTAINS, {""}, "prod", true},
	    {CONTAINS, {"x"}, "prod", false},
	    {NOT_CONTAINS, {"ro"}, "prod", false},
	    {NOT_CONTAINS, {"x"}, "prod", true},
	    {STARTS_WITH, {"pr"}, "prod", true},
	    {STARTS_WITH, {"production"}, "prod", false},
	    {STARTS_WITH, {"od"}, "prod", false},
	    // Without any value nothing is read past the list: the positive
	    // operators fail, the negative ones hold.
	    {EQ, {}, "", false},
	    {CONTAINS, {}, "prod", false},
	    {STARTS_WITH, {}, "prod", false},
	    {NOT_EQ, {}, "", true},
	    {NOT_CONTAINS, {}, "prod", true},
	};
	for(const auto &c : cases)
	{
		const auto p = pred("k", c.op, c.values);
		EXPECT_EQ(c.expected, scope_resolver_iface::match_predicate(p, c.value))
		    << p.ShortDebugString() << " on " << c.value;
	}
}

TEST(scope_resolver_iface, the_evaluation_is_logged_with_the_first_value)
{
	// Must exist before the calls below, since it can find only what is logged during its life.
	tvx_test::log_capture log;
	scope_resolver_iface::match_predicate(pred("ns", tavrixproto::IN_SET, {"a", "b"}), "b");
	scope_resolver_iface::match_predicate(pred("ns", tavrixproto::EQ, {}), "b");
	// Values after the first are shortened to "...". An empty list prints as nothing, hence the
	// two spaces after EQ in the next line.
	EXPECT_TRUE(log.contains("infra_state: Evaluating ns IN_SET a... with value b"));
	EXPECT_TRUE(log.contains("infra_state: Evaluating ns EQ  with value b"));
}

TEST(scope_resolver_iface, agent_tag_predicates_are_decided_and_the_rest_passed_on)
{
	const std::map<std::string, std::string> tags{{"agent.tag.env", "prod"},
	                                              {"agent.tag.agent.tag.x", "y"}};
	const auto env = pred("agent.tag.env", tavrixproto::EQ, {"prod"});
	const auto ns = pred("kubernetes.namespace.name", tavrixproto::EQ, {"web"});
	// The prefix occurs twice in this key. The predicate is passed on undecided although tags
	// holds a matching entry for it.
	const auto twice = pred("agent.tag.agent.tag.x", tavrixproto::EQ, {"y"});
	scope_t remaining;
	EXPECT_TRUE(scope_resolver_iface::match_agent_tag_predicates(scope({env, ns, twice}), tags,
	                                                             remaining));
	EXPECT_TRUE(remaining == scope({ns, twice}));

	// remaining still holds {ns, twice} from the call above, so this call has to replace its
	// content, not append to it.
	EXPECT_FALSE(scope_resolver_iface::match_agent_tag_predicates(
	    scope({ns, pred("agent.tag.role", tavrixproto::EQ, {"web"})}), tags, remaining));
	EXPECT_TRUE(remaining == scope({ns})) << "what was passed on before the failure";
	EXPECT_FALSE(scope_resolver_iface::match_agent_tag_predicates(
	    scope({pred("agent.tag.env", tavrixproto::EQ, {"dev"})}), tags, remaining));
	EXPECT_TRUE(remaining.empty());
}

TEST(scope_resolver_iface, scopes_compare_and_order)
{
	const auto a = pred("a", tavrixproto::EQ, {"1"});
	const auto b = pred("b", tavrixproto::EQ, {"1"});
	EXPECT_TRUE(scope({a, b}) == scope({a, b}));
	EXPECT_FALSE(scope({a, b}) == scope({b, a}));
	EXPECT_FALSE(scope({a}) == scope({pred("a", tavrixproto::EQ, {"1", "2"})}));

	// Length decides first, so {b} comes before {a, a}. With equal lengths the key, then
	// differences in operator or values, give the order.
	EXPECT_TRUE(scope({b}) < scope({a, a})) << "shorter first, whatever the keys";
	EXPECT_FALSE(scope({a, a}) < scope({b}));
	EXPECT_TRUE(scope({a, a}) < scope({a, b}));
	EXPECT_TRUE(scope({a}) < scope({pred("a", tavrixproto::NOT_EQ, {"1"})}));
	EXPECT_TRUE(scope({a}) < scope({pred("a", tavrixproto::EQ, {"1", "0"})}));
	EXPECT_TRUE(scope({a}) < scope({pred("a", tavrixproto::EQ, {"2"})}));
	EXPECT_FALSE(scope({a}) < scope({a}));
}

TEST(scope_resolver_iface, the_json_text_of_a_scope)
{
	EXPECT_EQ("[]", to_string(scope_t()));
	// A predicate without values has no "values" member at all, rather than an empty array.
	EXPECT_EQ("[{\"key\":\"a\",\"values\":[\"1\",\"2\"],\"op\":\"IN_SET\"}, "
	          "{\"key\":\"b\",\"op\":\"EQ\"}]",
	          to_string(scope({pred("a", tavrixproto::IN_SET, {"1", "2"}),
	                           pred("b", tavrixproto::EQ, {})})));
}
