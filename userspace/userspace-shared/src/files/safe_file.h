#pragma once
// Writing a file the agent owns (backups, emitted samples) so that neither a
// crash, a full disk nor a link planted at its name can cost the old content
// or another file: the new content goes into a temporary file beside the
// target, owner-only, is written whole and synced, and only then renamed
// over the target. Directories made on the way are owner-only too.

#include <string>

namespace safe_file
{
enum class write_status
{
	ok,
	not_opened,  // no file could be created beside the name
	not_written, // writing, syncing or renaming failed; the old file is intact
};

// mkdir -p with mode 0700 for what it creates; existing directories are
// accepted as they are. Returns 0 or the errno of the step that failed.
int make_directories(const std::string &dir);

// Replaces path with content (mode 0600). error receives the errno of the
// failed step; a link at path is replaced by the file, its target untouched.
write_status write(const std::string &path, const std::string &content, int &error);
} // namespace safe_file
