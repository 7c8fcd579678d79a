#pragma once

/**
 * Writes "HB,<pid>,<max rss KB>,<epoch seconds>" and a newline to standard
 * error and flushes it, so a supervising parent can tell the child is alive.
 */
void send_subprocess_heartbeat();
