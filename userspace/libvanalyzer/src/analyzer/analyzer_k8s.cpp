#include "analyzer/trovi_analyzer.h"

void trovi_analyzer::emit_k8s() {}

void trovi_analyzer::gather_k8s_infrastructure_state(analyzer_emitter::flush_flags,
                                                     const std::vector<std::string> &)
{
}

std::string trovi_analyzer::get_k8s_cluster_name()
{
	return {};
}

std::string trovi_analyzer::get_host_tags_with_cluster()
{
	return {};
}
