#pragma once

#include <cstdint>
#include <string>

/**
 * Writes "HB,<pid>,<max rss KB>,<epoch seconds>" and a newline to standard
 * error and flushes it, so a supervising parent can tell the child is alive.
 */
void send_subprocess_heartbeat();

/** The heartbeat line for the given figures, newline included. */
std::string format_subprocess_heartbeat(int pid, long max_rss_kb, uint64_t now_ns);
