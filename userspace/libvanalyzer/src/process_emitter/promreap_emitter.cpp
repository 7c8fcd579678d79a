#include "process_emitter/promreap_emitter.h"

promreap_emitter::promreap_emitter() = default;

promreap_v2_emitter::promreap_v2_emitter() = default;
