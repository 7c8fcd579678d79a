#include "analyzer/trovi_analyzer.h"

void trovi_analyzer::emit_docker_events() {}

void trovi_analyzer::emit_containerd_events() {}

void trovi_analyzer::init_k8s_user_event_handler() {}

void trovi_analyzer::emit_user_events() {}
