// The channel to the Java metrics helper process.
#pragma once

#include "limits/custom_metric_stats.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class metric_limits;
class thread_analyzer_info;

/** What the Java metrics helper reported of one Java process. */
class java_process
{
public:
	const std::string &name() const { return m_name; }

private:
	std::string m_name;
};

class jmx_proxy : public custom_metric_stats
{
public:
	/** pid to Java process; empty when nothing arrived. */
	std::unordered_map<int, java_process>
	read_metrics(const std::shared_ptr<metric_limits> &limits);
	void send_get_metrics(const std::vector<thread_analyzer_info *> &java_main_threads);
};
