#include "containers/container_start_count.h"

#include "containers/trovi_container_info.h"
#include "logging/log_sink.h"
#include "utils/epoch_time.h"

namespace
{
log_sink s_log(__FILE__, "");

const std::string c_namespace_label = "io.kubernetes.pod.namespace";
} // namespace

type_config<bool> container_start_count::c_enable_container_start_count(
    true, "Enable or disable the container start count feature", "container_start_count", "enable",
    "");

container_start_count::container_start_count(const host_key_source &get_host_key)
    : m_get_host_key(get_host_key), m_start_time(static_cast<int64_t>(get_epoch_utc_seconds_now()))
{
}

void container_start_count::on_new_container(const trovi_container_info &container,
                                             trovi_threadinfo *)
{
	if(container.m_is_pod_sandbox ||
	   container.m_lookup_state != trovi_container_info::lookup_state::SUCCESSFUL ||
	   container.m_created_time < m_start_time)
	{
		return;
	}
	std::lock_guard<std::mutex> lock(m_mutex);
	if(m_host_key.empty())
	{
		m_host_key = m_get_host_key();
	}
	auto label = container.m_labels.find(c_namespace_label);
	if(label != container.m_labels.end())
	{
		++m_counts[label->second];
	}
	++m_counts[m_host_key];
	for(const auto &bucket : m_counts)
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "Container_start_counts: Bucket_name: %s  , container_count: %d",
		          bucket.first.c_str(), static_cast<int>(bucket.second));
	}
}

uint32_t container_start_count::get_host_container_counts()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_host_key.empty() ? 0 : count_of(m_host_key);
}

uint32_t container_start_count::get_container_counts_for_k8s_namespace(const std::string &ns)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return count_of(ns);
}

uint32_t container_start_count::count_of(const std::string &bucket) const
{
	auto it = m_counts.find(bucket);
	return it == m_counts.end() ? 0 : it->second;
}
