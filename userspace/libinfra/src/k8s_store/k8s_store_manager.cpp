/*
 * Passes each add, update, delete, clear and status request on to every owned store in the order
 * they were added, and sums their sizes. With no stores the calls do nothing and the total is 0.
 */
#include "k8s_store/k8s_store_manager.h"

void k8s_store_manager::handle_add(const congroup_key &key, infrastructure_store &store)
{
	for(auto &s : m_stores)
	{
		s->handle_add(key, store);
	}
}

void k8s_store_manager::handle_update(const congroup_key &key, infrastructure_store &store)
{
	for(auto &s : m_stores)
	{
		s->handle_update(key, store);
	}
}

void k8s_store_manager::handle_delete(const congroup_key &key, infrastructure_store &store)
{
	for(auto &s : m_stores)
	{
		s->handle_delete(key, store);
	}
}

void k8s_store_manager::clear()
{
	for(auto &s : m_stores)
	{
		s->clear();
	}
}

size_t k8s_store_manager::size() const
{
	size_t total = 0;
	for(const auto &s : m_stores)
	{
		total += s->size();
	}
	return total;
}

void k8s_store_manager::print_store_status() const
{
	for(const auto &s : m_stores)
	{
		s->print_store_status();
	}
}
