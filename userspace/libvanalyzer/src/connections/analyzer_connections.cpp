#include "analyzer/trovi_analyzer.h"

void trovi_analyzer::remove_ipv4_connection(const morv_ipv4_tuple &) {}

void trovi_analyzer::remove_expired_connections(uint64_t) {}
