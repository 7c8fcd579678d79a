#include "analyzer/trovi_analyzer.h"

void trovi_analyzer::process_event(trovi_evt *, libtrovi::event_return) {}
