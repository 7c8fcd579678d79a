/*
 * Hands out container groups from a two-level map, kind and then id, while keeping three things in
 * step: the optional lock, the generation counter and the link index. The guard methods find the
 * group under the lock, have the index compact its children if the group is marked, and move the
 * lock into the guard, so it stays held until the guard goes. Paths that may change something call
 * changed() before they search, so the generation moves on even when nothing is found. has_inner,
 * get_inner, has_internal and the two settle methods take no lock and rely on the caller holding
 * it.
 */
#include "infrastructure_store/infrastructure_store.h"

#include "infrastructure_store/child_link_index.h"
#include "infrastructure_store/k8s_kind.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "tavrix.pb.h"

#include <signal.h>

#include <chrono>
#include <typeinfo>

namespace
{
const log_sink s_log(__FILE__, "");

const std::string K8S_PREFIX = "k8s_";
} // namespace

type_config<bool>
    infrastructure_store::c_enable_locking(false, "Enable all locking in infrastructure_store",
                                           "infrastructure_store", "enable_locking", "");
type_config<uint32_t> infrastructure_store::c_lock_timeout_seconds(
    300, "Seconds to wait for lock before timing it out (0 is no timeout)", "infrastructure_store",
    "lock_timeout_seconds", "");
// Has an effect only when locking is enabled and the timeout is not 0, since the signal is raised
// from the timed wait alone.
type_config<bool>
    infrastructure_store::c_timeout_causes_quit(false,
                                                "If enabled and lock times out, raise a SIGQUIT",
                                                "infrastructure_store", "timeout_causes_quit", "");

// With locking off, the result is a lock tied to no mutex, so callers store and move it the same
// way in both modes. The setting is read afresh at each call.
template <typename lock_type> lock_type infrastructure_store::get_lock_if_enabled() const
{
	if(!c_enable_locking.get_value())
	{
		return lock_type();
	}
	// Built unlocked, so that lock_loop does the waiting and can report it.
	lock_type lock(m_mutex, std::defer_lock);
	lock_loop(lock);
	return lock;
}

// Returns only once the lock is held. With a timeout of 300, a wait that returns early after 120 s
// is followed by one of 180 s; after the full 300 s a warning is logged and another 300 s begins.
template <typename lock_type> void infrastructure_store::lock_loop(lock_type &lock) const
{
	const uint32_t timeout = c_lock_timeout_seconds.get_value();
	// A plain lock has no limit, so this path neither warns nor raises the signal.
	if(timeout == 0)
	{
		lock.lock();
		return;
	}
	const tvagent::agent_platform *platform = tvagent::get_agent_platform();
	uint64_t start = platform->monotonic_ns();
	long remaining = timeout;
	while(!lock.try_lock_for(std::chrono::seconds(remaining)))
	{
		// Whole seconds, rounded down: 299.9 s counts as 299, which leaves one more second to
		// wait.
		const long elapsed =
		    static_cast<long>((platform->monotonic_ns() - start) / 1000000000ULL);
		if(elapsed < static_cast<long>(timeout))
		{
			// The timed wait returned early: wait out the rest.
			remaining = timeout - elapsed;
			continue;
		}
		if(s_log.is_enabled(Poco::Message::PRIO_WARNING))
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "Timed out waiting on %s for %ld seconds", typeid(lock).name(),
			          elapsed);
		}
		if(c_timeout_causes_quit.get_value())
		{
			// If the process survives the signal, waiting goes on with start unchanged, so the
			// reported seconds keep growing.
			platform->kill(platform->getpid(), SIGQUIT);
			continue;
		}
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "Resetting timeout and waiting for lock again");
		start = platform->monotonic_ns();
		remaining = timeout;
	}
}

// Same exclusive lock as the write form: readers on different threads also wait for one another.
infrastructure_store::lock_t infrastructure_store::get_read_lock_if_enabled() const
{
	return get_lock_if_enabled<lock_t>();
}

infrastructure_store::lock_t infrastructure_store::get_write_lock_if_enabled() const
{
	return get_lock_if_enabled<lock_t>();
}

size_t infrastructure_store::size() const
{
	auto lock = get_lock_if_enabled<lock_t>();
	size_t total = 0;
	for(const auto &kind : m_state)
	{
		total += kind.second.size();
	}
	return total;
}

// The recursive lock lets fn call back into the store on the same thread, but fn must not add or
// erase groups, as that can invalidate the iterators of this walk.
void infrastructure_store::visit(const std::function<void(group_t &)> &fn)
{
	auto lock = get_lock_if_enabled<lock_t>();
	changed();
	settle_all();
	for(auto &kind : m_state)
	{
		for(auto &group : kind.second)
		{
			fn(*group.second);
		}
	}
}

// Leaves the generation alone, although marked children may be compacted before the walk.
void infrastructure_store::visit(const std::function<void(const group_t &)> &fn) const
{
	auto lock = get_lock_if_enabled<lock_t>();
	settle_all();
	for(const auto &kind : m_state)
	{
		for(const auto &group : kind.second)
		{
			fn(*group.second);
		}
	}
}

void infrastructure_store::visit(const std::string &kind, const std::function<void(group_t &)> &fn)
{
	auto lock = get_lock_if_enabled<lock_t>();
	changed();
	settle_all();
	auto it = m_state.find(kind);
	if(it == m_state.end())
	{
		return;
	}
	for(auto &group : it->second)
	{
		fn(*group.second);
	}
}

void infrastructure_store::visit(const std::string &kind,
                                 const std::function<void(const group_t &)> &fn) const
{
	auto lock = get_lock_if_enabled<lock_t>();
	settle_all();
	auto it = m_state.find(kind);
	if(it == m_state.end())
	{
		return;
	}
	for(const auto &group : it->second)
	{
		fn(*group.second);
	}
}

// Groups held by a guard live on. The index is not told; settle_all forgets marks whose group is
// gone.
void infrastructure_store::clear()
{
	auto lock = get_lock_if_enabled<lock_t>();
	changed();
	m_state.clear();
}

bool infrastructure_store::has(const congroup_key &key) const
{
	auto lock = get_lock_if_enabled<lock_t>();
	return has_internal(key);
}

bool infrastructure_store::has_internal(const congroup_key &key) const
{
	auto it = m_state.find(key.first);
	return it != m_state.end() && it->second.find(key.second) != it->second.end();
}

bool infrastructure_store::has_inner(const std::string &kind) const
{
	return m_state.find(kind) != m_state.end();
}

// The pointer leads into m_state and is good until this kind's entry is erased. The generation
// moves once, here, and not at later writes through the pointer.
infrastructure_store::inner_t *infrastructure_store::get_inner(const std::string &kind)
{
	changed();
	settle_all();
	auto it = m_state.find(kind);
	return it == m_state.end() ? nullptr : &it->second;
}

const infrastructure_store::inner_t *infrastructure_store::get_inner(const std::string &kind) const
{
	settle_all();
	auto it = m_state.find(kind);
	return it == m_state.end() ? nullptr : &it->second;
}

infrastructure_store::read_guard infrastructure_store::get_read(const congroup_key &key) const
{
	auto lock = get_lock_if_enabled<lock_t>();
	if(!has_internal(key))
	{
		return read_guard();
	}
	// The lock taken above still covers this, so at() cannot miss after has_internal.
	const group_ptr &group = m_state.at(key.first).at(key.second);
	settle(key, *group);
	return read_guard(std::move(lock), group);
}

infrastructure_store::write_guard infrastructure_store::get_write(const congroup_key &key)
{
	write_guard guard = get_write_as_is(key);
	if(guard)
	{
		// The guard already holds the lock when the children are compacted.
		settle(key, *guard);
	}
	return guard;
}

infrastructure_store::write_guard infrastructure_store::get_write_as_is(const congroup_key &key)
{
	auto lock = get_lock_if_enabled<lock_t>();
	changed();
	if(!has_internal(key))
	{
		return write_guard();
	}
	return write_guard(std::move(lock), m_state.at(key.first).at(key.second));
}

infrastructure_store::write_guard infrastructure_store::add_or_get_write(const congroup_key &key)
{
	auto lock = get_lock_if_enabled<lock_t>();
	changed();
	// Creates the kind entry and a null slot when either is absent; the null is what tells a new
	// group from an existing one.
	group_ptr &slot = m_state[key.first][key.second];
	if(!slot)
	{
		slot = std::make_shared<group_t>();
		slot->mutable_uid()->set_kind(key.first);
		slot->mutable_uid()->set_id(key.second);
	}
	settle(key, *slot);
	return write_guard(std::move(lock), slot);
}

void infrastructure_store::erase(const congroup_key &key)
{
	auto lock = get_lock_if_enabled<lock_t>();
	changed();
	auto it = m_state.find(key.first);
	if(it == m_state.end())
	{
		return;
	}
	it->second.erase(key.second);
	// Without this, has_inner would stay true for a kind that has no groups left.
	if(it->second.empty())
	{
		m_state.erase(it);
	}
}

void infrastructure_store::load_k8s_local_state(const state_t &state)
{
	auto lock = get_lock_if_enabled<lock_t>();
	changed();
	settle_all();
	for(auto it = m_state.begin(); it != m_state.end();)
	{
		const std::string &kind = it->first;
		// Kinds without the prefix, such as "container", survive, as do pods and nodes. A store
		// with pod a, service s and container c, loaded with service t alone, ends up with a, c
		// and t; if the state also lists pod b, then a goes too.
		if(kind.compare(0, K8S_PREFIX.size(), K8S_PREFIX) == 0 && kind != k8s_kind::Pod &&
		   kind != k8s_kind::Node)
		{
			it = m_state.erase(it);
		}
		else
		{
			++it;
		}
	}
	for(const auto &kind : state)
	{
		m_state[kind.first] = kind.second;
	}
}

// Does nothing without an index or when this key carries no marks. The key must be the one the
// group is stored under, since marks are kept by owner key.
void infrastructure_store::settle(const congroup_key &key, group_t &group) const
{
	if(m_link_index != nullptr && m_link_index->has_marked() && m_link_index->is_marked(key))
	{
		m_link_index->compact(key, group.mutable_children());
	}
}

void infrastructure_store::settle_all() const
{
	if(m_link_index == nullptr || !m_link_index->has_marked())
	{
		return;
	}
	for(const congroup_key &owner : m_link_index->marked_owners())
	{
		auto kind = m_state.find(owner.first);
		if(kind != m_state.end())
		{
			auto found = kind->second.find(owner.second);
			if(found != kind->second.end())
			{
				m_link_index->compact(owner, found->second->mutable_children());
				// Skips the forget below, which is for owners that are no longer stored.
				continue;
			}
		}
		// Gone from the store: its marks went with it.
		m_link_index->forget(owner);
	}
}
