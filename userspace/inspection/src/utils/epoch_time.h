#pragma once

#include <cstdint>
#include <string>

/** The current UTC time in whole seconds since the epoch, from the trovi system-call table. */
uint64_t get_epoch_utc_seconds_now();

/**
 * The time text read with the strptime format, taken as UTC; what could not
 * be parsed stays zero. Throws trovi_exception on an empty time or format.
 */
uint64_t get_epoch_utc_seconds(const std::string &time, const std::string &format);
