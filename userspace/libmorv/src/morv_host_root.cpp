#include "morv_host_root.h"

#include "capture/morv_platform.h"

extern "C" const char *morv_get_host_root(void)
{
	return morv_get_platform()->host_root();
}
