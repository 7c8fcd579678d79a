/*
 * Supplies emit_mesos as an empty function, so calling it emits nothing.
 */
#include "analyzer/trovi_analyzer.h"

void trovi_analyzer::emit_mesos() {}
