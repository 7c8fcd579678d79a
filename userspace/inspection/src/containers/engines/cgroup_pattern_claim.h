// What the engines that know a container only from a cgroup path share: try
// the thread's cgroups in order, and claim the thread for the first match,
// storing a minimal record when the table does not know the container yet.
// Most threads match none: the record is built only after a match.
#pragma once

#include <string>

class trovi_container_info;
class trovi_threadinfo;

namespace libtrovi
{
namespace container_engine
{
class container_cache_interface;

// The container id one cgroup path names; false when the path does not match.
using cgroup_matcher = bool (*)(const std::string &cgroup, std::string &id);

// True when some cgroup of tinfo matched; the first in the thread's order decides.
bool match_cgroups(const trovi_threadinfo *tinfo, cgroup_matcher match, std::string &id);
// Whether match_cgroups finds nothing.
bool no_cgroup_matches(const trovi_threadinfo *tinfo, cgroup_matcher match);

// Sets the thread's container id and, when no lookup of the container was
// recorded yet, stores and announces info with the id as its name.
void claim_container(container_cache_interface &cache, trovi_threadinfo *tinfo,
                     trovi_container_info &info);

// The text after the last occurrence of marker up to the next "/" or the
// end: the innermost of nested containers. False when marker is absent or
// that text is empty.
bool segment_after(const std::string &cgroup, const char *marker, std::string &segment);
} // namespace container_engine
} // namespace libtrovi
