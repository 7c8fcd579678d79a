// The warning that a capture file's state passed what the capture library
// keeps of it (its tables' caps), once per open or restart that dropped more.
#pragma once

#include "capture/morv_handle.h"

void trovi_report_file_drops(morv_t *handle);
