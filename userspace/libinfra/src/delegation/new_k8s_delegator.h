#pragma once

#include "infrastructure_store/congroup_key.h"

#include <cstdint>
#include <string>
#include <unordered_set>

class infrastructure_state;

/**
 * Delegation by node name over the graph the companion feeds: the first N
 * nodes running the agent, by name, are delegated. A positive result counts
 * only once a second evaluation, at least a period later, agrees.
 */
struct new_k8s_delegator
{
	using visited_t = std::unordered_set<congroup_key, congroup_key_hash>;

	bool m_prev_deleg = false;
	bool m_cached_deleg = false;
	int m_log_count = 0;
	uint64_t m_last_evaluation_ns = 0;
	uint64_t m_evaluation_period_ns = 5000000000ULL;

	/** The cached decision, evaluated again when a period has passed since now_ns. */
	bool is_delegated(const infrastructure_state *state, int delegated_nodes, uint64_t now_ns);
	/** One evaluation over the state's nodes. */
	bool is_delegated_now(const infrastructure_state *state, int delegated_nodes);
	/** Whether the group or one of its descendants is the agent; visited may be null. */
	static bool has_agent(const infrastructure_state *state, const congroup_key &key,
	                      visited_t *visited);
};
