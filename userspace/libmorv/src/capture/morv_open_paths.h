// The open path of each mode; morv_open dispatches to them.
#pragma once

#include "capture/morv_handle.h"

morv_t *morv_open_offline_int(char *error, int32_t *rc, const morv_open_args &args);
morv_t *morv_open_live_int(char *error, int32_t *rc, const morv_open_args &args);
morv_t *morv_open_uvex_int(char *error, int32_t *rc, const morv_open_args &args);
morv_t *morv_open_nodriver_int(char *error, int32_t *rc, const morv_open_args &args);
morv_t *morv_open_plugin_int(char *error, int32_t *rc, const morv_open_args &args);
