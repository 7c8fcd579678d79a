#pragma once

#include "k8s_store/k8s_object_store.h"
#include "logger/trovi_logger.h"

#include <memory>
#include <vector>

/**
 * Owns the Kubernetes object stores and tells each, in a fixed order, about
 * every change of the container-group store. Nothing is caught: a store
 * that throws stops the fan-out there.
 */
class k8s_store_manager
{
public:
	k8s_store_manager() = default;
	k8s_store_manager(k8s_store_manager &&) = default;
	k8s_store_manager &operator=(k8s_store_manager &&) = default;

	void handle_add(const congroup_key &key, infrastructure_store &store);
	void handle_update(const congroup_key &key, infrastructure_store &store);
	void handle_delete(const congroup_key &key, infrastructure_store &store);
	void clear();
	size_t size() const;
	void print_store_status() const;

protected:
	void add_store(std::unique_ptr<k8s_object_store> store)
	{
		m_stores.push_back(std::move(store));
	}

private:
	std::vector<std::unique_ptr<k8s_object_store>> m_stores;
};

/**
 * Decides at construction which stores exist: the list is handled from its
 * last type to its first, so the last type's store is told first. Disabled,
 * the manager holds no store.
 */
template <typename... stores> class k8s_store_manager_builder;

template <> class k8s_store_manager_builder<> : public k8s_store_manager
{
public:
	explicit k8s_store_manager_builder(bool) {}
};

template <typename first, typename... rest>
class k8s_store_manager_builder<first, rest...> : public k8s_store_manager_builder<rest...>
{
public:
	explicit k8s_store_manager_builder(bool enabled)
	    : k8s_store_manager_builder<rest...>(enabled)
	{
		if(enabled)
		{
			this->add_store(std::make_unique<first>());
			return;
		}
		g_logger.log("k8s store manager disabled", trovi_logger::SEV_DEBUG);
	}
};
