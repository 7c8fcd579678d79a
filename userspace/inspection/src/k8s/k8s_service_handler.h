// Reading services: the cluster IP and ports of one service object, with
// named target ports resolved against the pods the service selects.
#pragma once

#include "k8s/k8s_records.h"

class k8s_service_handler
{
public:
	/**
	 * Writes the cluster IP and the ports of service from item. A port whose
	 * port or target port is 0 (missing, mistyped or unresolved) is dropped;
	 * when every port is dropped the previous ports stay.
	 */
	static void extract_services_data(const Json::Value &item, k8s_service_t &service,
	                                  const k8s_pods &pods);
};
