// One container runtime as the container manager sees it: given a thread,
// decide whether it runs in a container of this runtime, set its container
// id and make sure the container's record reaches the table. Engines are
// owned by the manager and never outlive it.
#pragma once

#include <string>

class trovi_threadinfo;

namespace libtrovi
{
namespace container_engine
{
class container_cache_interface;

class container_engine_base
{
public:
	explicit container_engine_base(container_cache_interface &cache) : m_cache(cache) {}
	virtual ~container_engine_base() = default;
	container_engine_base(const container_engine_base &) = delete;
	container_engine_base &operator=(const container_engine_base &) = delete;

	// True when the engine claims the thread, which ends the manager's search.
	// An engine may set the container id and still return false to let later
	// engines try. With query_os_for_missing_info the engine may consult the
	// running system; otherwise it only matches.
	virtual bool resolve(trovi_threadinfo *tinfo, bool query_os_for_missing_info) = 0;
	// True when the thread's cgroups alone, nothing else of the thread or of
	// the system, rule the engine out: resolve would return false and change
	// nothing. The manager then skips the engine for threads of the same
	// cgroups.
	virtual bool ruled_out_by_cgroups(const trovi_threadinfo *tinfo) const { return false; }
	// Refreshes the container's writable-layer size where the runtime can.
	virtual void update_with_size(const std::string &container_id);
	// Releases threads and connections held across lookups.
	virtual void cleanup() {}

protected:
	container_cache_interface &cache() { return m_cache; }

private:
	container_cache_interface &m_cache;
};
} // namespace container_engine
} // namespace libtrovi
