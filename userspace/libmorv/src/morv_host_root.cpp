#include "morv_host_root.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace
{
constexpr size_t k_host_root_max = 1024;
char s_host_root[k_host_root_max + 1];
std::once_flag s_host_root_once;
} // namespace

extern "C" const char *morv_get_host_root(void)
{
	std::call_once(s_host_root_once,
	               []
	               {
		               const char *value = std::getenv("VELMOR_HOST_ROOT");
		               if(value != nullptr)
		               {
			               strncpy(s_host_root, value, k_host_root_max);
			               s_host_root[k_host_root_max] = '\0';
		               }
	               });
	return s_host_root;
}
