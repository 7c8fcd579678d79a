// The analyzer's statsd side: its setup and the descriptor listener's statsd
// writes go to the statsite link, and the grivets' metrics arrive.
#include "analyzer/trovi_analyzer.h"

#include "inspector/statsd_metric.h"
#include "posix_queue/posix_queue.h"
#include "statsd/statsite_link.h"

void trovi_analyzer::add_grivet_metric(statsd_metric *metric)
{
	m_grivet_scripts.add_grivet_metric(*metric);
}

void trovi_analyzer::set_statsd_iofds(const std::pair<FILE *, FILE *> &iofds, bool forwarder)
{
	m_statsite->set_statsd_iofds(iofds, forwarder, "/vxc_statsite_forwarder_in",
	                             posix_queue::DEFAULT_MAX_MSG_SIZE, m_metric_limits);
}

bool trovi_analyzer::has_statsite_proxy() const
{
	return m_statsite->has_statsite_proxy();
}

void trovi_analyzer::inject_statsd_metric(const std::string &container_id, bool loopback,
                                          const char *data, uint32_t len)
{
	m_statsite->inject_statsd_metric(container_id, loopback, data, len);
}
