#include "analyzer/trovi_analyzer.h"

void trovi_analyzer::flush(trovi_evt *, uint64_t, bool, analyzer_emitter::flush_flags) {}
