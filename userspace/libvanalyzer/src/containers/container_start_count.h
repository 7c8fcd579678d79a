// Counts the containers that start while the agent runs, for the whole host
// and per Kubernetes namespace, so that each sample can say how many started
// in its interval. The container manager may notify from another thread
// than the flush reads on; one mutex guards the counts.
#pragma once

#include "config/type_config.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

class trovi_container_info;
class trovi_threadinfo;

class container_start_count
{
public:
	/** "container_start_count.enable": whether the analyzer builds the counter. */
	static type_config<bool> c_enable_container_start_count;

	using host_key_source = std::function<const std::string &()>;

	/** get_host_key names the host bucket; read at the first counted container. */
	explicit container_start_count(const host_key_source &get_host_key);

	/** Counts a real, fully looked-up container created since this counter was built. */
	void on_new_container(const trovi_container_info &container, trovi_threadinfo *thread);

	/** Containers counted for the host; 0 before the first one. */
	uint32_t get_host_container_counts();
	/** Containers counted in the namespace; 0 for an unknown one. */
	uint32_t get_container_counts_for_k8s_namespace(const std::string &ns);

private:
	uint32_t count_of(const std::string &bucket) const;

	host_key_source m_get_host_key;
	std::string m_host_key;
	int64_t m_start_time;
	std::mutex m_mutex;
	std::unordered_map<std::string, uint32_t> m_counts;
};
