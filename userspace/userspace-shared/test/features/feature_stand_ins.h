#pragma once
// What the feature manager needs of components outside this library: the
// features they declare and the settings the agent modes impose on them.
// Test-only stand-ins, with the numbers, types and keys those components use.

#include "features/feature_base.h"

#include <common.pb.h>

#include <list>

namespace feature_stand_ins
{
/** The dependencies every feature is declared with, by number. */
extern const std::list<feature_name> DEPENDENCIES[FEATURE_COUNT];
/** The status-record setter of every feature, by number. */
extern const feature_base::flag_setter SETTERS[FEATURE_COUNT];
} // namespace feature_stand_ins
