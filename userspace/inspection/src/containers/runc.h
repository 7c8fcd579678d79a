// Container ids of runc-based runtimes (Docker, podman, containerd, cri-o)
// found in cgroup paths: the 64-hex-digit id stands between a runtime's
// prefix and suffix, and the table keys the container by its first 12 digits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class trovi_threadinfo;

namespace libtrovi
{
namespace runc
{
// One pattern; a table of them ends with a pair whose prefix or suffix is null.
// An empty suffix means the id ends the path.
struct cgroup_layout
{
	const char *prefix;
	const char *suffix;
};

constexpr size_t CONTAINER_ID_LENGTH = 64;
constexpr size_t REPORTED_CONTAINER_ID_LENGTH = 12;
constexpr const char *CONTAINER_ID_ALPHABET = "0123456789abcdefABCDEF";

// Matches the innermost occurrence of prefix and suffix only; on success
// container_id receives the reported id, otherwise it is left unchanged.
bool match_one_container_id(std::string_view cgroup, std::string_view prefix,
                            std::string_view suffix, std::string &container_id);

// The first layout of the table, in order, that matches. Every call of an
// engine tries its table on every cgroup of the thread, and most paths hold
// no id at all: those are told apart without trying the layouts.
bool match_container_id(std::string_view cgroup, const cgroup_layout *layout,
                        std::string &container_id);

// The first of the thread's cgroups, in its own order, that some layout
// matches: its id and its path.
bool matches_runc_cgroups(const trovi_threadinfo *tinfo, const cgroup_layout *layout,
                          std::string &container_id, std::string &matching_cgroup);

// The runtime whose own layout a cgroup path uses: a "docker-" scope or
// Docker's "/docker/" parent; a "libpod-" scope or cgroup; a
// "cri-containerd-" or "crio-" one. A bare id names none: Docker and the CRI
// runtimes all use it.
enum class named_runtime
{
	none,
	docker,
	podman,
	cri,
};

// What the first of the thread's cgroups that names a runtime names.
named_runtime runtime_named_by(const trovi_threadinfo *tinfo);
} // namespace runc
} // namespace libtrovi
