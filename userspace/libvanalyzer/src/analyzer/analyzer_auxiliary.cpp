#include "analyzer/trovi_analyzer.h"

#include "custom_container.h"

void trovi_analyzer::emit_baseline(trovi_evt *, bool, const tracer_emitter &) {}

void trovi_analyzer::enable_audit_tap() {}

void trovi_analyzer::set_metrics_dir(const std::string &dir)
{
	std::lock_guard<std::mutex> lock(m_metrics_dir_mutex);
	m_metrics_dir = dir;
}

std::string trovi_analyzer::get_metrics_dir()
{
	std::lock_guard<std::mutex> lock(m_metrics_dir_mutex);
	return m_metrics_dir;
}

void trovi_analyzer::set_custom_container_resolver(
    std::unique_ptr<custom_container::resolver> resolver)
{
	m_custom_container = std::move(resolver);
}

bool trovi_analyzer::resolve_custom_container(trovi_container_manager *manager,
                                              trovi_threadinfo *thread,
                                              bool query_os_for_missing_info)
{
	return m_custom_container != nullptr &&
	       m_custom_container->resolve(manager, thread, query_os_for_missing_info);
}
