#pragma once

#include <cstdint>

/** The current UTC time in whole seconds since the epoch, from the trovi system-call table. */
uint64_t get_epoch_utc_seconds_now();
