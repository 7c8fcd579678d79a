#include "proc/morv_hash.h"

#include <cstdlib>

thread_local bool g_morv_hash_oom = false;
void *(*g_morv_hash_malloc)(size_t size) = malloc;
