#include "k8s/k8s_pod.h"

k8s_container::k8s_container(const std::string &name, const port_list &ports)
    : m_name(name), m_ports(ports)
{
}

bool k8s_container::has_port(const std::string &name) const
{
	return get_port(name) != nullptr;
}

const k8s_container::port *k8s_container::get_port(const std::string &name) const
{
	for(const port &p : m_ports)
	{
		if(p.m_name == name)
		{
			return &p;
		}
	}
	return nullptr;
}

k8s_pod_t::k8s_pod_t(const std::string &name, const std::string &uid, const std::string &ns)
    : k8s_component(K8S_POD, name, uid, ns)
{
}
