// Reading pods: the containers, addresses and restart counts of one pod
// object, shared by the live pod handler and the replay of watch events.
#pragma once

#include "k8s/k8s_records.h"

#include <cstdint>

class k8s_pod_handler
{
public:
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
