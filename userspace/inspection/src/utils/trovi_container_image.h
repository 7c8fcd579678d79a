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
} // namespace trovi_utils
