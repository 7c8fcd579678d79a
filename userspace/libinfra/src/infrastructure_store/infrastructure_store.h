#pragma once

#include "config/type_config.h"
#include "infrastructure_store/congroup_key.h"
#include "infrastructure_store/recursive_mutex_guard.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class child_link_index;
namespace tavrixproto
{
class container_group;
}

/**
 * Every container group of the infrastructure state, addressed by kind and
 * then id, behind one optional recursive lock. Callers hold no bare
 * pointers: they get guards carrying the lock (when locking is on) and a
 * shared reference, so a group outlives its removal while a guard holds it.
 * With locking off (the default) the store belongs to one thread.
 */
class infrastructure_store
{
public:
	using group_t = tavrixproto::container_group;
	using group_ptr = std::shared_ptr<group_t>;
	using inner_t = std::unordered_map<std::string, group_ptr>;
	using state_t = std::unordered_map<std::string, inner_t>;
	using lock_t = std::unique_lock<std::recursive_timed_mutex>;
	using write_guard = RecursiveMutexGuard<group_t, std::shared_ptr>;
	using read_guard = ConstRecursiveMutexGuard<group_t, std::shared_ptr>;

	static type_config<bool> c_enable_locking;
	static type_config<uint32_t> c_lock_timeout_seconds;
	static type_config<bool> c_timeout_causes_quit;

	size_t size() const;
	/** Walks every group, or every group of one kind, under the lock. */
	void visit(const std::function<void(group_t &)> &fn);
	void visit(const std::function<void(const group_t &)> &fn) const;
	void visit(const std::string &kind, const std::function<void(group_t &)> &fn);
	void visit(const std::string &kind, const std::function<void(const group_t &)> &fn) const;
	void clear();

	bool has(const congroup_key &key) const;
	/** The lock-free forms: only for callers that hold the lock already. */
	bool has_internal(const congroup_key &key) const;
	bool has_inner(const std::string &kind) const;
	inner_t *get_inner(const std::string &kind);
	const inner_t *get_inner(const std::string &kind) const;

	/** An empty guard, with the lock already released, when the key is absent. */
	read_guard get_read(const congroup_key &key) const;
	write_guard get_write(const congroup_key &key);
	/**
	 * As get_write, with the erased links the link index has marked still in
	 * the group's `children`: for the index's own reads and writes of them.
	 */
	write_guard get_write_as_is(const congroup_key &key);
	/** Creates a default group whose uid is the key when absent; never empty. */
	write_guard add_or_get_write(const congroup_key &key);
	/** Drops the group, and the kind entry once it is empty. */
	void erase(const congroup_key &key);
	/**
	 * Replaces the Kubernetes kinds (but pods and nodes) by the given state;
	 * every kind in state replaces its entry whole. Groups are shared, not copied.
	 */
	void load_k8s_local_state(const state_t &state);

	/**
	 * Moves on at every call that may change a group or the set of groups
	 * (each write guard, non-const visit or inner table handed out, erasure,
	 * load): a result derived from the groups holds while it stays the same.
	 */
	uint64_t generation() const { return m_generation.load(std::memory_order_relaxed); }

	lock_t get_read_lock_if_enabled() const;
	lock_t get_write_lock_if_enabled() const;

	/**
	 * The index whose erased links a group's `children` may still hold: every
	 * guard, walk and inner table (but get_write_as_is) hands groups out with
	 * those links gone, so the marks stay the index's own affair.
	 */
	void set_link_index(child_link_index *index) { m_link_index = index; }

private:
	// Compacting drops only links the index already counts as gone: a
	// group's content stays as readers see it, so the const paths do it too.
	void settle(const congroup_key &key, group_t &group) const;
	void settle_all() const;
	template <typename lock_type> lock_type get_lock_if_enabled() const;
	/** Waits for the mutex; reports long waits and never gives up. */
	template <typename lock_type> void lock_loop(lock_type &lock) const;
	void changed() { m_generation.fetch_add(1, std::memory_order_relaxed); }

	mutable std::recursive_timed_mutex m_mutex;
	state_t m_state;
	std::atomic<uint64_t> m_generation{0};
	child_link_index *m_link_index = nullptr;
};
