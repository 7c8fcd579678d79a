// Counts the containers started on the host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class trovi_container_info;
class trovi_threadinfo;

class container_start_count
{
public:
	explicit container_start_count(std::function<std::string()> machine_id);

	/** Called by the container manager for every new container. */
	void on_new_container(const trovi_container_info &container, trovi_threadinfo *thread);
	/** Containers started on the host in all. */
	uint32_t get_host_container_counts() const;

private:
	std::function<std::string()> m_machine_id;
};
