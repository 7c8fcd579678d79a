/*
 * Answers a size refresh for engines that do not override it: logs at debug level and changes no
 * record.
 */
#include "containers/engines/container_engine_base.h"

#include "logger/trovi_logger.h"

namespace libtrovi
{
namespace container_engine
{
void container_engine_base::update_with_size(const std::string &container_id)
{
	g_logger.format(trovi_logger::SEV_DEBUG,
	                "Updating container size not supported for this container type.");
}
} // namespace container_engine
} // namespace libtrovi
