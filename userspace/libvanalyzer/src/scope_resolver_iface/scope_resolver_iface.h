#pragma once

#include <google/protobuf/repeated_field.h>

#include <map>
#include <string>
#include <utility>

namespace tavrixproto
{
class scope_predicate;
}

/**
 * How the policy side asks whether the host or a container lies in a scope:
 * a list of predicates over tag values that must all hold. The
 * infrastructure state answers it; key is a container group's <kind, id>.
 */
class scope_resolver_iface
{
public:
	using scope_t = google::protobuf::RepeatedPtrField<tavrixproto::scope_predicate>;

	virtual bool match_scope(const std::pair<std::string, std::string> &key,
	                         const scope_t &scope) = 0;

	/** One predicate against one tag value; exact, case-sensitive comparisons. */
	static bool match_predicate(const tavrixproto::scope_predicate &predicate,
	                            const std::string &value);
	/**
	 * Decides the predicates on the agent's own tags (keys "agent.tag.<name>",
	 * looked up whole in agent_tags); remaining receives the others, in order.
	 */
	static bool match_agent_tag_predicates(const scope_t &scope,
	                                       const std::map<std::string, std::string> &agent_tags,
	                                       scope_t &remaining);

protected:
	~scope_resolver_iface() = default;
};

/** Same predicates in the same order, values included. */
bool operator==(const scope_resolver_iface::scope_t &a, const scope_resolver_iface::scope_t &b);
/** Shorter first, then by key, operator, value count and values, position by position. */
bool operator<(const scope_resolver_iface::scope_t &a, const scope_resolver_iface::scope_t &b);
/** "[" and each predicate's JSON text joined by ", ", then "]". */
std::string to_string(const scope_resolver_iface::scope_t &scope);
