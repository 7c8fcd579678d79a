#pragma once
// Opening the connection to the collector and running the two-phase
// handshake of the collector protocol, printing what happens.

#include "linkprobe_settings.h"

#include "collector/cm_socket.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace linkprobe
{
// Exit statuses of main.
constexpr int EXIT_WORKS = 0;
constexpr int EXIT_USAGE = -1;  // 255
constexpr int EXIT_FAILED = -3; // 253

// Every reply frame, header and payload, must fit into this buffer.
constexpr uint32_t RECEIVE_BUFFER_SIZE = 65536;

// A connected socket, or empty after the failure's own line (if it has one).
std::shared_ptr<cm_socket> connect_to_collector(const linkprobe_settings &settings);

// Runs both phases on a connected socket; false after the failure's line.
bool run_handshake(cm_socket &sock, const linkprobe_settings &settings);

// Connects, runs the handshake and returns the exit status.
int connect_and_handshake(const linkprobe_settings &settings);
} // namespace linkprobe
