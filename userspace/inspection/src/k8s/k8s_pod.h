// A pod as the client keeps it, with the containers it declares and their
// named ports.
#pragma once

#include "k8s/k8s_component.h"

#include <cstdint>
#include <string>
#include <vector>

class k8s_container
{
public:
	struct port
	{
		std::string m_name;
		uint32_t m_port = 0;
		std::string m_protocol;
	};
	using port_list = std::vector<port>;

	k8s_container() = default;
	k8s_container(const std::string &name, const port_list &ports);

	bool has_port(const std::string &name) const;
	/** The first port of that name, or null. */
	const port *get_port(const std::string &name) const;

	std::string m_name;
	port_list m_ports;
};

class k8s_pod_t : public k8s_component
{
public:
	using container_id_list = std::vector<std::string>;
	using container_list = std::vector<k8s_container>;

	k8s_pod_t(const std::string &name, const std::string &uid, const std::string &ns = "");

	std::string get_node_name() const override { return m_node_name; }

	container_id_list m_container_ids;
	container_list m_containers;
	std::string m_node_name;
	std::string m_host_ip;
	std::string m_pod_ip;
	int32_t m_restart_count = -1;
	// Consumed by the metrics conversion, which reads the state as constant.
	mutable int32_t m_restart_count_diff = 0;
};
