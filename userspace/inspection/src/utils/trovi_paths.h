// Joining and cleaning file-system paths of file events, in caller-supplied
// fixed buffers so that the per-event path work allocates nothing.
#pragma once

#include <cstdint>

namespace trovi_utils
{
/**
 * Writes into target the clean form of path2 taken relative to the directory
 * path1 (which ends with "/"; path2 is NUL-terminated, len2 its length).
 * True when path2 was appended to path1; false when it replaced it (absolute
 * or empty) or when len1 + len2 + 1 exceeds target_len, in which case the
 * target holds "/PATH_TOO_LONG" and callers use that as the name.
 */
bool concatenate_paths(char *target, uint32_t target_len, const char *path1, uint32_t len1,
                       const char *path2, uint32_t len2);
} // namespace trovi_utils

/**
 * Copies path to target (a position in the buffer that starts at
 * target_base), folding "." and ".." components, collapsing runs of the
 * separator and writing every byte that is not printable ASCII as "." (plain
 * text that never folds). The output is NUL-terminated and never longer than
 * the input; a trailing separator is dropped unless it is the whole output.
 */
void copy_and_sanitize_path(char *target, char *target_base, const char *path, char separator);

/**
 * Removes the last component of the text written so far (between target_base
 * and *target_pos), never the leading root separator nor anything before the
 * buffer, and advances *path_pos by delta (2 for a final "..", else 3).
 */
void rewind_to_parent_path(char *target_base, char **target_pos, const char **path_pos,
                           uint32_t delta);
