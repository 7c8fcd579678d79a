// Event-table type codes of the records tests build and feed: <CALL>_E is
// a call's enter event, <CALL>_X its exit event.
#pragma once

#include <cstdint>

constexpr uint16_t OPEN_E = 2, OPEN_X = 3, CLOSE_E = 4, CLOSE_X = 5, READ_E = 6, READ_X = 7;
constexpr uint16_t WRITE_E = 8, WRITE_X = 9;
constexpr uint16_t SOCKET_E = 18, SOCKET_X = 19, BIND_E = 20, BIND_X = 21, CONNECT_E = 22,
                   CONNECT_X = 23;
constexpr uint16_t SENDTO_E = 30, SENDTO_X = 31, RECVFROM_E = 34, RECVFROM_X = 35;
constexpr uint16_t GETSOCKOPT_X = 47;
constexpr uint16_t POLL_E = 80, POLL_X = 81;
constexpr uint16_t CHDIR_EXIT = 95;
constexpr uint16_t SWITCH = 152;
constexpr uint16_t RENAME_E = 174, RENAME_X = 175;
constexpr uint16_t CLONE_X = 223;
constexpr uint16_t ACCEPT_E = 246, ACCEPT_X = 247;
constexpr uint16_t MKDIR_E = 276, MKDIR_X = 277;
constexpr uint16_t EXECVE_X = 293;
constexpr uint16_t UNLINKAT_E = 302, UNLINKAT_X = 303;
constexpr uint16_t OPENAT_E = 306, OPENAT_X = 307;
