#include "jmx/jmx_emitter.h"

jmx_emitter::jmx_emitter() = default;
