// The fields the four controller handlers read alike: the pod selector and
// a pair of counts that is taken only whole.
#pragma once

#include "k8s/k8s_component.h"

#include <cstdint>
#include <string>

namespace Json
{
class Value;
}

namespace k8s_controller_fields
{
/** Replaces the selectors with item's "selector" pairs; a null selector logs and keeps them. */
void apply_selector(k8s_component &record, const Json::Value &item, const std::string &null_text);
/** Sets both counts only when both members are signed 32-bit whole numbers. */
void apply_counts(const Json::Value &item, const char *first_name, const char *second_name,
                  int32_t &first, int32_t &second);
} // namespace k8s_controller_fields
