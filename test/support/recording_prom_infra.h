// An infrastructure state for the scraping tests: a fixed machine id, one
// pod container ("pod-1"/"app"), the addresses the test names as local, and
// every lookup recorded.
#pragma once

#include "prom_infra_iface.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class recording_prom_infra : public prom_infra_iface
{
public:
	std::string get_k8s_cluster_name() override { return m_cluster_name; }
	std::string get_machine_id() const override { return "mac-1"; }
	std::string get_container_id_from_k8s_pod_and_k8s_pod_name(
	    const std::pair<std::string, std::string> &pod_key,
	    const std::string &container_name) const override
	{
		m_calls.push_back("container " + pod_key.first + "/" + pod_key.second + "/" +
		                  container_name);
		return pod_key.second == "pod-1" && container_name == "app" ? "c-from-pod" : "";
	}
	bool find_local_ip(const std::string &address,
	                   std::pair<std::string, std::string> *owner) const override
	{
		m_calls.push_back("find_local_ip " + address);
		if(m_on_find)
		{
			m_on_find();
		}
		const auto found = m_local.find(address);
		if(found == m_local.end())
		{
			return false;
		}
		if(owner != nullptr)
		{
			*owner = found->second;
		}
		return true;
	}
	std::string get_k8s_cluster_id() const override { return m_cluster_id; }

	std::string m_cluster_name;
	std::string m_cluster_id;
	std::map<std::string, std::pair<std::string, std::string>> m_local;
	std::function<void()> m_on_find;
	mutable std::vector<std::string> m_calls;
};
