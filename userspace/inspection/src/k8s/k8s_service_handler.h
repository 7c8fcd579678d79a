// Keeps the services of the state: labels, pod selector, cluster IP and
// ports, with named target ports resolved against the pods the service
// selects (the reader is shared with the replay of watch events).
#pragma once

#include "k8s/api/k8s_handler.h"
#include "k8s/k8s_records.h"

#include <string>

class k8s_service_handler : public k8s_handler
{
public:
	static const std::string STATE_FILTER;
	static const std::string EVENT_FILTER;
	static const std::string NULL_FILTER;

	k8s_service_handler(k8s_state_t &state, ptr_t dependency_handler, collector_ptr_t collector,
	                    std::string url, const std::string &http_version,
	                    std::shared_ptr<trovi_ssl> ssl, std::shared_ptr<trovi_bearer_token> bt,
	                    bool connect, bool blocking_socket);

	bool handle_component(const Json::Value &item,
	                      const k8s_component::msg_data *data) override;

	/**
	 * Gives the services that select pod the ports they waited for, where pod
	 * declares the target's name.
	 */
	static void resolve_waiting_ports(k8s_state_t &state, const k8s_pod_t &pod);
	/**
	 * Writes the cluster IP and the ports of service from item. A port whose
	 * port or target port is 0 (missing, mistyped or unresolved) is dropped;
	 * when every port is dropped the previous ports stay. A port whose named
	 * target no selected pod declares yet waits in m_waiting_ports.
	 */
	static void extract_services_data(const Json::Value &item, k8s_service_t &service,
	                                  const k8s_pods &pods);
};
