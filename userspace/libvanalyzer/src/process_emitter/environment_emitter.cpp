/*
 * Holds a single defaulted constructor; no emission logic runs here.
 */
#include "process_emitter/environment_emitter.h"

environment_emitter::environment_emitter() = default;
