// Readers of /proc files of other processes that the container engines open
// (below the host root) and hand over as streams.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace libtrovi
{
namespace procfs_utils
{
/**
 * From a uid_map text ("inside outside count" per line): the uid outside the
 * namespace that maps to root inside it; -1 when no line maps 0. Lines that
 * do not start with a number map nothing.
 */
int64_t get_userns_root_uid(std::istream &uid_map);
/** From a cgroup text: what follows ":name=systemd:" on the first line holding it, else "". */
std::string get_systemd_cgroup(std::istream &cgroup);
} // namespace procfs_utils
} // namespace libtrovi
