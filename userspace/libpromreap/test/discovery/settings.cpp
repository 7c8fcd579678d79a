/*
 * Looks up the live setting by name, so tests can change it directly.
 */
#include "discovery_fixture.h"

#include "config/configuration_manager.h"

namespace discovery_test
{
type_config<bool> &flush_10s()
{
	return *configuration_manager::instance()->get_mutable_config<bool>("10s_flush_enable");
}
} // namespace discovery_test
