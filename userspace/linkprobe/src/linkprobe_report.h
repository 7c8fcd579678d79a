#pragma once
// What the connection tester prints before it connects, and its verbose logger.

#include "linkprobe_settings.h"

#include <ostream>

namespace linkprobe
{
// The settings in use; the customer key and the proxy password show as
// "<redacted>" when set.
void print_settings(const linkprobe_settings &settings, std::ostream &out);

// Replaces the process logger with one that writes debug lines to stderr.
void setup_log();
} // namespace linkprobe
