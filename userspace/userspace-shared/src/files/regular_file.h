#pragma once
// Reading a whole file that an operator names (configuration, keys,
// certificates) without being held by it: only a regular file is read. The
// file is opened non-blocking and checked on the open descriptor, so a FIFO
// or device never blocks the caller and a directory is refused with a clear
// reason rather than a library's read error.

#include <cstddef>
#include <limits>
#include <string>

namespace regular_file
{
enum class read_status
{
	ok,
	missing, // no such file (or a dangling link)
	failed,  // not a regular file, or unreadable: reason says why
};

// content is the whole file on ok; reason is a short text without the path.
// A file above max_size bytes is refused (failed) before it is read, and
// one that grows past it while read is refused at that point.
read_status read(const std::string &path, std::string &content, std::string &reason,
                 size_t max_size = std::numeric_limits<size_t>::max());
} // namespace regular_file
