#include "discovery_fixture.h"

namespace discovery_test
{
type_config<bool> &flush_10s()
{
	static type_config<bool> s_flush_10s(false, "", "10s_flush_enable", "", "");
	return s_flush_10s;
}
} // namespace discovery_test
