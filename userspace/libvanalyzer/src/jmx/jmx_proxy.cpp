#include "jmx/jmx_proxy.h"

std::unordered_map<int, java_process>
jmx_proxy::read_metrics(const std::shared_ptr<metric_limits> &)
{
	return {};
}

void jmx_proxy::send_get_metrics(const std::vector<thread_analyzer_info *> &) {}
