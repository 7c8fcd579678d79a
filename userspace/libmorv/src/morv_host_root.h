// Host-root prefix: where the host's /proc and files are seen from when the
// agent runs in a container with the host's root mounted below a directory.
#pragma once

#ifdef __cplusplus
extern "C"
{
#endif

	// The value of VELMOR_HOST_ROOT at the first call (at most 1024 characters),
	// or "" when unset. Read once per process; readers put it before "/proc".
	// It comes from the platform table's host_root entry, which tests set.
	const char *morv_get_host_root(void);

#ifdef __cplusplus
}
#endif
