// Keeps the pods of the state (those not finished, of one node when a node
// selector is given): labels, node and addresses, containers with their
// ports, container ids and restart counts. The readers of one pod object
// are shared with the replay of watch events.
#pragma once

#include "k8s/api/k8s_handler.h"
#include "k8s/k8s_records.h"

#include <cstdint>
#include <string>

class k8s_pod_handler : public k8s_handler
{
public:
	static const std::string STATE_FILTER;
	static const std::string EVENT_FILTER;

	k8s_pod_handler(k8s_state_t &state, ptr_t dependency_handler, collector_ptr_t collector,
	                std::string url, const std::string &http_version,
	                std::shared_ptr<trovi_ssl> ssl, std::shared_ptr<trovi_bearer_token> bt,
	                bool connect, bool blocking_socket, const std::string &node_selector);

	/** The collection path; the node name is percent-encoded into the field selector. */
	static std::string api_path(const std::string &node_selector);

	bool handle_component(const Json::Value &item,
	                      const k8s_component::msg_data *data) override;

	/** Ids of the regular, then the init containers that have started. */
	static k8s_pod_t::container_id_list extract_pod_container_ids(const Json::Value &item);
	/** Containers with their ports, up to the first one without a name. */
	static k8s_pod_t::container_list extract_pod_containers(const Json::Value &item);
	/** Node name, host IP and pod IP, each only when given and not empty. */
	static void extract_pod_data(const Json::Value &item, k8s_pod_t &pod);
	/**
	 * Sum of the regular containers' restart counts. Summed in 64 bits so that
	 * many large counts cannot wrap; apply_restart_count refuses what does not
	 * fit the record.
	 */
	static int64_t extract_pod_restart_count(const Json::Value &item);
	/** Records a restart total: the increase since the last usable total, reset when it drops.
	 */
	static void apply_restart_count(k8s_pod_t &pod, int64_t total);
};
