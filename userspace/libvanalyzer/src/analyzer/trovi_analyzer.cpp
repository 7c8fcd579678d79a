#include "analyzer/trovi_analyzer.h"

#include "analyzer/analyzer_parsers.h"
#include "analyzer/app_checks_proxy_interface.h"
#include "analyzer/delays.h"
#include "analyzer/sched_analyzer.h"
#include "analyzer_thread.h"
#include "audit_tap.h"
#include "config/type_config.h"
#include "connections/trovi_connection_manager.h"
#include "container_events/containerd.h"
#include "containers/container_start_count.h"
#include "custom_container.h"
#include "cvclient/cvclient.h"
#include "docker_events/docker.h"
#include "internal_metrics/internal_metrics.h"
#include "jmx/jmx_proxy.h"
#include "k8s/api/k8s.h"
#include "k8s/api/k8s_api_handler.h"
#include "k8s_user_events/k8s_user_event_message_handler.h"
#include "mesos/mesos.h"
#include "mounted_fs/mounted_fs_proxy.h"
#include "mounted_fs/mounted_fs_reader.h"
#include "security/baseliner.h"
#include "security/secure_audit.h"
#include "security/secure_profiling_handler.h"
#include "statsd/statsd_emitter.h"
#include "statsd/statsite_proxy.h"
#include "tavrix.pb.h"
#include "transactions/trovi_transaction_table.h"
#include "trovi_analyzer_fd_listener.h"

// The agent's tags, comma-separated "key:value" pairs; readers look the
// unit up by its key.
static type_config<std::string> c_tags("", "Set of key-value tags assigned to this agent", "tags",
                                       "", "");

trovi_analyzer::trovi_analyzer(trovi *inspector, const trovi_configuration &configuration,
                               uint32_t num_cpus)
    : m_trans_table(new trovi_transaction_table(this)), m_inspector(inspector),
      m_configuration(new trovi_configuration(configuration)),
      m_baseliner(new trovi_baseliner(*this, inspector)),
      m_statsd_emitter(std::make_shared<libvanalyzer::null_statsd_emitter>()),
      m_ipv4_connections(
          new trovi_connection_manager(inspector, false, configuration.get_percentiles(), false)),
      m_num_cpus(num_cpus)
{
}

trovi_analyzer::~trovi_analyzer()
{
	delete m_metrics;
}

thread_analyzer_info *trovi_analyzer::build_threadinfo(trovi *inspector)
{
	auto *thread = new thread_analyzer_info(inspector, this, m_audit_tap, m_num_cpus);
	thread->init();
	return thread;
}

void trovi_analyzer::on_capture_start() {}

void trovi_analyzer::set_infra_state(infrastructure_state *state)
{
	// Not owned: the caller keeps the state alive.
	m_infrastructure_state =
	    std::shared_ptr<infrastructure_state>(state, [](infrastructure_state *) {});
}

trovi_configuration *trovi_analyzer::get_configuration()
{
	return m_configuration.get();
}

trovi_connection *trovi_analyzer::get_connection(const morv_ipv4_tuple &tuple, uint64_t)
{
	auto it = m_ipv4_connections->m_connections.find(tuple);
	return it == m_ipv4_connections->m_connections.end() ? nullptr : &it->second;
}

void trovi_analyzer::enable_secure_profiling()
{
	m_baseliner->set_data_handler(this);
	m_baseliner->set_internal_metrics(this);
}

void trovi_analyzer::secure_profiling_data_ready(uint64_t ts,
                                                 const secure::profiling::fingerprint *fp)
{
	if(m_secure_profiling_handler != nullptr)
	{
		m_secure_profiling_handler->secure_profiling_data_ready(ts, fp);
	}
}

void trovi_analyzer::set_secure_profiling_internal_metrics(int sent, uint64_t flush_ms)
{
	m_secure_profiling_sent = sent;
	m_secure_profiling_flush_ms = flush_ms;
}

void trovi_analyzer::set_secure_audit_internal_metrics(int, uint64_t) {}

void trovi_analyzer::set_secure_audit_sent_counters(int, int, int, int, int, int, int, int, int,
                                                    int, int)
{
}

void trovi_analyzer::set_secure_netsec_internal_metrics(int, uint64_t) {}

void trovi_analyzer::set_secure_netsec_sent_counters(int, int, int, int, int, int, int, int) {}
