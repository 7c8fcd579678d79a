#pragma once

#include <string>

namespace trovi_utils
{
/**
 * Splits an image reference [host[:port]/]name[:tag][@digest]; the first
 * "/" always ends the registry part. All outputs are cleared first. With
 * split_repo false the name keeps the registry part and its "/".
 */
void split_container_image(const std::string &image, std::string &hostname, std::string &port,
                           std::string &name, std::string &tag, std::string &digest,
                           bool split_repo = true);

/** The text after the first ':' of an image id ("sha256:..."), or the whole text without one. */
std::string after_algorithm(const std::string &id);

/**
 * Whether a repository a runtime lists (in a digest or tag) is the
 * reference's own: the same, also in the fully qualified form a runtime may
 * list for a Docker Hub name.
 */
bool same_repository(const std::string &listed, const std::string &repository);
} // namespace trovi_utils
