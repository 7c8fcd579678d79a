/*
 * Decides whether a scope, a list of predicates on tags, holds for a group, and caches the
 * answers. match_scope tries the cache by id and scope hash, then judges a host by its own tags
 * and sends other groups to match_upward, which also uses their ancestors. The first group in the
 * walk that carries a predicate's tag decides it, and settle rules on predicates left undecided.
 * Registering a scope stores its match, which later checks read back.
 */
#include "infrastructure_state/infrastructure_state.h"

#include "infrastructure_state/infrastructure_state_impl.h"
#include "logging/log_sink.h"

#include <optional>
#include <vector>

namespace
{
const log_sink s_log(__FILE__, "");

bool debug()
{
	return s_log.is_enabled(Poco::Message::PRIO_DEBUG);
}

bool is_negative(tavrixproto::scope_operator op)
{
	return op == tavrixproto::NOT_EQ || op == tavrixproto::NOT_CONTAINS ||
	       op == tavrixproto::NOT_IN_SET;
}

// Must look in the same two tag maps as evaluate_on. If it missed one, match_upward would give a
// group its parent's result although the group's own tag decides a predicate.
bool decides_any(const tavrixproto::container_group &group,
                 const scope_resolver_iface::scope_t &scope)
{
	for(const auto &predicate : scope)
	{
		if(group.tags().count(predicate.key()) != 0 ||
		   group.internal_tags().count(predicate.key()) != 0)
		{
			return true;
		}
	}
	return false;
}
} // namespace

// Removes from pending each predicate whose tag this group carries and leaves the rest for its
// ancestors. It returns false at the first predicate that fails, so true means only that nothing
// has failed so far.
bool evaluate_on(const tavrixproto::container_group &group, scope_resolver_iface::scope_t &pending)
{
	int i = 0;
	while(i < pending.size())
	{
		const auto &predicate = pending.Get(i);
		auto tag = group.tags().find(predicate.key());
		if(tag == group.tags().end())
		{
			tag = group.internal_tags().find(predicate.key());
			if(tag == group.internal_tags().end())
			{
				++i;
				continue;
			}
		}
		const bool holds = scope_resolver_iface::match_predicate(predicate, tag->second);
		// The predicate is a reference into pending, so it is evaluated before this removal. The
		// index stays put because the next entry moves into the gap: with [a, b, c] and only b
		// decided, c is then at index 1.
		pending.DeleteSubrange(i, 1);
		if(!holds)
		{
			return false;
		}
	}
	return true;
}

// True with predicates still pending means that the ancestors ran out without deciding them; the
// caller passes that to settle.
bool infrastructure_state::walk_and_match(const congroup_key &key, scope_t &pending) const
{
	// Depth first in link order, as a recursion would go, on a stack of its
	// own: a chain as deep as a peer sends it costs no call stack.
	visited_t visited;
	std::vector<congroup_key> stack{key};
	while(!stack.empty())
	{
		const congroup_key next = std::move(stack.back());
		stack.pop_back();
		if(visited.find(next) != visited.end())
		{
			continue;
		}
		const auto guard = m_impl->m_state.get_read(next);
		// An ancestor that is not stored might have carried a deciding tag, so the scope counts as
		// not matched instead of the link being skipped.
		if(!guard)
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "infra_state: Cannot fully evaluate policy scope because the "
			          "infrastructure state is incomplete.");
			return false;
		}
		if(!evaluate_on(*guard, pending))
		{
			return false;
		}
		if(pending.empty())
		{
			return true;
		}
		visited.insert(next);
		const auto &parents = guard->parents();
		for(int i = parents.size() - 1; i >= 0; i--)
		{
			stack.emplace_back(parents.Get(i).kind(), parents.Get(i).id());
		}
	}
	return true;
}

// Judges predicates whose tag was found nowhere. A missing tag satisfies a negative operator and
// fails any other: a leftover NOT_EQ alone gives true, but one positive predicate beside it gives
// false.
bool infrastructure_state::settle(bool held, const scope_t &pending) const
{
	if(!held || pending.empty())
	{
		return held;
	}
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "infra_state: Predicates list not empty, check operators...");
	}
	for(const auto &predicate : pending)
	{
		if(!is_negative(predicate.op()))
		{
			return false;
		}
	}
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "infra_state: The unmatched predicates are only !=, not "
		          "in, not "
		          "contains. Assume the metrics are not set in the current "
		          "sub-infrastructure and return true");
	}
	return true;
}

// The hash must belong to the scope passed with it, because results are filed under the hash
// alone.
bool infrastructure_state::match_upward(const congroup_key &key, const scope_t &scope,
                                        uint64_t hash)
{
	// Results depend on tags and links of several groups, so all of them are dropped once the
	// store's generation has moved.
	if(m_walk_results_generation != m_impl->m_state.generation())
	{
		m_walk_results.clear();
		m_walk_results_generation = m_impl->m_state.generation();
	}
	auto &known = m_walk_results[hash];
	// A group that decides none of the scope and has one parent has its
	// parent's result: the members of a chain are walked once for all of them
	// while the state stays as it is.
	std::vector<congroup_key> passed;
	visited_t seen;
	congroup_key at = key;
	std::optional<bool> result;
	while(true)
	{
		const auto found = known.find(at);
		if(found != known.end())
		{
			result = found->second;
			break;
		}
		if(!seen.insert(at).second)
		{
			// A cycle of groups that decide nothing.
			result = settle(true, scope);
			break;
		}
		passed.push_back(at);
		const auto guard = m_impl->m_state.get_read(at);
		// The climb ends at a group that decides something, or that has no parent or several. From
		// there a full walk is needed.
		if(!guard || guard->parents_size() != 1 || decides_any(*guard, scope))
		{
			break;
		}
		congroup_key parent(guard->parents(0).kind(), guard->parents(0).id());
		// Staying on the child lets walk_and_match meet the missing parent itself, log it and
		// return false.
		if(!m_impl->m_state.has(parent))
		{
			break;
		}
		at = std::move(parent);
	}
	if(!result)
	{
		// Starting here instead of at key changes nothing, since the groups passed below decide
		// none of the predicates.
		scope_t pending(scope);
		const bool held = walk_and_match(at, pending);
		result = settle(held, pending);
	}
	// Two containers of one pod share the work: the first stores the pod's result, and the second,
	// if it decides nothing itself, finds it after one step up.
	for(auto &member : passed)
	{
		known.emplace(std::move(member), *result);
	}
	return *result;
}

bool infrastructure_state::match_scope(const congroup_key &key, const scope_t &scope)
{
	const std::string text = as_string(scope);
	const uint64_t hash = std::hash<std::string>()(text);
	// An empty scope holds for any key, even one with no stored group.
	if(scope.empty())
	{
		insert_cached_result(key.second, hash, true);
		return true;
	}
	bool result = false;
	if(get_cached_result(key.second, hash, &result))
	{
		return result;
	}
	// Held for the whole evaluation.
	const auto guard = m_impl->m_state.get_read(key);
	// This result is not cached, so the scope is evaluated afresh once the group has arrived.
	if(!guard)
	{
		return false;
	}
	if(key.first == "host")
	{
		// The host is judged by its own tags only.
		scope_t pending(scope);
		// settle takes pending by reference and so sees it after evaluate_on has removed the
		// decided predicates, whatever order the arguments are evaluated in.
		result = settle(evaluate_on(*guard, pending), pending);
	}
	else
	{
		result = match_upward(key, scope, hash);
	}
	if(debug())
	{
		s_log.log(
		    Poco::Message::PRIO_DEBUG, __LINE__,
		    "infra_state: Matching scope with hash %lu, composed by %d predicates, against "
		    "<%s,%s> ----> %s",
		    static_cast<unsigned long>(hash), scope.size(), key.first.c_str(),
		    key.second.c_str(), result ? "true" : "false");
	}
	insert_cached_result(key.second, hash, result);
	return result;
}

bool infrastructure_state::match_scope_all_containers(const scope_t &scope)
{
	// The ids are gathered first so that matching, which reads the store again, starts after the
	// visit has ended.
	std::vector<std::string> ids;
	m_impl->m_state.visit(k8s_kind::Container, [&ids](const tavrixproto::container_group &group)
	                      { ids.push_back(group.uid().id()); });
	bool any = false;
	for(const auto &id : ids)
	{
		// No short cut: every container's result lands in the cache.
		any = match_scope(congroup_key(k8s_kind::Container, id), scope) || any;
	}
	return any;
}

// Returns false, and keeps the existing entry, if the name is taken. An empty scope matches at
// once; otherwise the host is tried first and containers only if it did not match.
bool infrastructure_state::register_scope(std::string &name, bool host, bool container,
                                          const scope_t &scope)
{
	if(m_impl->m_registered_scopes.find(name) != m_impl->m_registered_scopes.end())
	{
		return false;
	}
	bool match = scope.empty();
	if(!match && host)
	{
		match = match_scope(congroup_key("host", get_machine_id()), scope);
	}
	if(!match && container)
	{
		match = match_scope_all_containers(scope);
	}
	const std::string text = as_string(scope);
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "infra_state: Registering scope %s host=%d container=%d (%s)",
		          name.c_str(), host ? 1 : 0, container ? 1 : 0, text.c_str());
	}
	reg_scope_t registered;
	registered.m_host = host;
	registered.m_container = container;
	registered.m_predicates = scope;
	registered.m_match = match;
	m_impl->m_registered_scopes.emplace(name, std::move(registered));
	return true;
}

bool infrastructure_state::check_registered_scope(const std::string &name) const
{
	const auto it = m_impl->m_registered_scopes.find(name);
	if(it == m_impl->m_registered_scopes.end())
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "infra_state: No registered scope matching %s", name.c_str());
		return false;
	}
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "infra_state: Checking registered scope %s match=%d", name.c_str(),
		          it->second.m_match ? 1 : 0);
	}
	return it->second.m_match;
}

bool infrastructure_state::get_cached_result(const std::string &id, uint64_t hash,
                                             bool *result) const
{
	const auto entry = m_scope_cache.find(id);
	if(entry == m_scope_cache.end())
	{
		return false;
	}
	const auto cached = entry->second.find(hash);
	if(cached == entry->second.end())
	{
		return false;
	}
	*result = cached->second;
	return true;
}

// emplace does not overwrite, so the first result for an id and hash stands until it is cleared.
void infrastructure_state::insert_cached_result(const std::string &id, uint64_t hash, bool result)
{
	m_scope_cache[id].emplace(hash, result);
}

size_t infrastructure_state::clear_cached_result(const std::string &id)
{
	return m_scope_cache.erase(id);
}

void infrastructure_state::clear_scope_cache()
{
	// These must go too, or match_upward would keep answering from them while the store's
	// generation is unchanged.
	m_walk_results.clear();
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "infra_state: Clear container/host scope cache because policies will be "
		          "reloaded...");
	}
	m_scope_cache.clear();
}

bool infrastructure_state::clear_scope_cache_config_enabled()
{
	return c_clear_policy_scope_cache.get_value();
}

// This text is what match_scope hashes, so the same predicates in another order are normally
// cached as a separate scope.
std::string infrastructure_state::as_string(const scope_t &scope)
{
	std::string text;
	for(int i = 0; i < scope.size(); ++i)
	{
		text += (i > 0 ? " " : "") + scope.Get(i).ShortDebugString();
	}
	return text;
}
