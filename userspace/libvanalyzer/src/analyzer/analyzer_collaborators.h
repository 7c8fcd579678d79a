// The links to what the analyzer's creator hands over: the inspector, the
// event source and flush queue, the protocol side's audit-tap handler, the
// infrastructure state, the internal metrics, the security components, the
// metric and label limits, the application-check channel and the Prometheus
// clients. None is owned: the creator keeps each alive longer than the
// analyzer, and shares the shared ones. The analyzer core holds them as its
// base, so that its sources and the components' links name each as a member
// of the core (m_inspector); its constructors set them, the capture start
// adds the machine information, and set_infra_state may replace the state.
#pragma once

#include "records/flush_queue.h"

#include <memory>

class app_checks_proxy_interface;
class audit_tap_handler;
class aws_metadata_refresher;
class infrastructure_state;
class internal_metrics;
class label_limits;
class metric_limits;
struct morv_machine_info;
class promreap;
struct promreap_manager;
class secure_audit;
class secure_netsec;
class trovi;
class trovi_event_source;

struct analyzer_collaborators
{
	using flush_queue = flush_data_queue;

	/** The inspector (may be null for the capture-less analyzer). */
	explicit analyzer_collaborators(trovi *inspector) : m_inspector(inspector) {}

	trovi *m_inspector;
	const morv_machine_info *m_machine_info = nullptr;
	trovi_event_source *m_event_source = nullptr;
	flush_queue *m_flush_queue = nullptr;
	audit_tap_handler *m_audit_tap_handler = nullptr;
	const aws_metadata_refresher *m_aws_metadata_refresher = nullptr;
	std::shared_ptr<infrastructure_state> m_infrastructure_state;
	std::shared_ptr<internal_metrics> m_internal_metrics;
	std::shared_ptr<secure_audit> m_secure_audit;
	std::shared_ptr<secure_netsec> m_secure_netsec;
	std::shared_ptr<metric_limits> m_metric_limits;
	std::shared_ptr<label_limits> m_label_limits;
	std::shared_ptr<app_checks_proxy_interface> m_app_checks_proxy;
	std::shared_ptr<promreap> m_promreap;
	std::shared_ptr<promreap_manager> m_promreap_manager;
};
