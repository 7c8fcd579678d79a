// What a container engine may ask of the container table. The container
// manager is its one implementation; the engines call it from the capture
// thread, and notify_new_container, replace_container and get_container
// also from their lookup threads.
#pragma once

#include "containers/trovi_container_info.h"

#include <memory>
#include <string>

class trovi_threadinfo;

namespace libtrovi
{
namespace container_engine
{
class container_cache_interface
{
public:
	virtual ~container_cache_interface() = default;

	// Hands over a finished record (SUCCESSFUL or FAILED); the caller keeps
	// its argument. tinfo may be null.
	virtual void notify_new_container(const trovi_container_info &container_info,
	                                  trovi_threadinfo *tinfo = nullptr) = 0;
	// True when no lookup of (id, type) has been recorded yet.
	virtual bool should_lookup(const std::string &container_id,
	                           trovi_container_type container_type) = 0;
	virtual void set_lookup_status(const std::string &container_id,
	                               trovi_container_type container_type,
	                               trovi_container_info::lookup_state state) = 0;
	virtual std::shared_ptr<const trovi_container_info>
	get_container(const std::string &id) const = 0;
	// Stores the record, records its lookup state and tells the new-container
	// subscribers; tinfo may be null.
	virtual void add_container(std::shared_ptr<const trovi_container_info> container_info,
	                           trovi_threadinfo *tinfo = nullptr) = 0;
	// Stores the record in place of the one with its id, telling nobody.
	virtual void
	replace_container(std::shared_ptr<const trovi_container_info> container_info) = 0;
	// True when the id is stored or has any lookup state.
	virtual bool container_exists(const std::string &container_id) const = 0;
	// True when container_exists is false for every id. A cache that does
	// not know answers false, so that no engine skips a search for it.
	virtual bool holds_no_container() const { return false; }
	// False while the inspector is still starting: engines then look up on
	// the calling thread.
	virtual bool async_allowed() const = 0;
};
} // namespace container_engine
} // namespace libtrovi
