/*
 * Stores the machine-id callback without calling it, ignores each container it is told of and
 * reports zero.
 */
#include "containers/container_start_count.h"

#include <utility>

container_start_count::container_start_count(std::function<std::string()> machine_id)
    : m_machine_id(std::move(machine_id))
{
}

void container_start_count::on_new_container(const trovi_container_info &, trovi_threadinfo *) {}

uint32_t container_start_count::get_host_container_counts() const
{
	return 0;
}
