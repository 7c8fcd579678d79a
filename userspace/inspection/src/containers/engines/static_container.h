// The one configured container every thread belongs to. Its record is in
// the table from construction on, before any thread is resolved.
#pragma once

#include "containers/engines/container_engine_base.h"

#include <memory>
#include <string>

class trovi_container_info;

namespace libtrovi
{
namespace container_engine
{
class static_container : public container_engine_base
{
public:
	static_container(container_cache_interface &cache, const std::string &id,
	                 const std::string &name, const std::string &image);

	bool resolve(trovi_threadinfo *tinfo, bool query_os_for_missing_info) override;

private:
	std::shared_ptr<const trovi_container_info> m_static_container_info;
};
} // namespace container_engine
} // namespace libtrovi
