// Nanoseconds in a second: tests write time stamps and intervals in it.
#pragma once

#include <cstdint>

constexpr uint64_t S = 1000000000ull;
