// The legacy Kubernetes API client of the delegated node: discovery of the API
// versions and extensions, the client's creation, its poll into the sample and
// its reset after an error. Owned by the analyzer core and run inside its flush
// on the capture thread; besides itself it changes only the infrastructure
// state's delegation, which a reset gives up.
#pragma once

#include <ctime>
#include <memory>
#include <set>
#include <string>

namespace tavrixproto
{
class metrics;
}

class infrastructure_state;
class k8s;
class k8s_api_handler;
class k8s_handler;
class trovi_configuration;
class uri;
template <typename T> class socket_collector;
template <typename T> class socket_data_handler;

class legacy_k8s_client
{
public:
	/**
	 * The analyzer's infrastructure state, sample and companion switch, read
	 * at each use; configuration gives the machine id, event filter and
	 * configured extensions.
	 */
	legacy_k8s_client(const std::shared_ptr<infrastructure_state> &infrastructure_state,
	                  const trovi_configuration &configuration,
	                  tavrixproto::metrics *const &sample, const bool &use_new_k8s);
	~legacy_k8s_client();
	legacy_k8s_client(const legacy_k8s_client &) = delete;
	legacy_k8s_client &operator=(const legacy_k8s_client &) = delete;

	/** The flush's step on the delegated node: detects the API, then polls the client. */
	void emit_k8s();
	/** The live client, or null. */
	k8s *client() const { return m_k8s.get(); }

private:
	friend class trovi_analyzer_test_access;
	using k8s_collector_t = socket_collector<socket_data_handler<k8s_handler>>;
	using k8s_ext_list_ptr_t = std::shared_ptr<std::set<std::string>>;

	void collect_k8s(const std::string &k8s_api);
	k8s *get_k8s(const uri &k8s_api, const std::string &msg);
	k8s_ext_list_ptr_t k8s_discover_ext(const std::string &k8s_api);
	k8s_api_handler *make_k8s_api_handler(const std::string &url, const std::string &path,
	                                      const std::string &filter);
	void reset_k8s(time_t &last, const std::string &err);
	void get_k8s_data();
	void log_timed_error(time_t &last, const std::string &err);

	const std::shared_ptr<infrastructure_state> &m_infrastructure_state;
	const trovi_configuration *m_configuration;
	tavrixproto::metrics *const &m_metrics;
	const bool &m_use_new_k8s;
	std::unique_ptr<k8s> m_k8s;
	std::shared_ptr<k8s_collector_t> m_k8s_collector;
	std::unique_ptr<k8s_api_handler> m_k8s_api_handler;
	bool m_k8s_api_detected = false;
	std::unique_ptr<k8s_api_handler> m_k8s_ext_handler;
	k8s_ext_list_ptr_t m_k8s_ext_list;
	bool m_k8s_ext_detect_done = false;
	int m_error_log_interval_s = 60;
};
