#pragma once

#include "mesos/marathon_apply.h"
#include "mesos/mesos_auth.h"
#include "mesos/mesos_collector.h"
#include "mesos/mesos_http.h"
#include "mesos/mesos_http_owner.h"
#include "mesos/mesos_state.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class mesos_http;
class marathon_http;

/**
 * The client of one Mesos master and of the Marathon frameworks on it: one
 * connection to the master's state document and, while Marathon is in use,
 * a groups and an apps connection per Marathon address, all served by one
 * collector. Each document a connection delivers waits until a poll step
 * consumes it into the state. Owns no thread: every call comes from the
 * capture thread, and every failure is a trovi_exception after which the
 * owner builds a new client. A client without a master address is filled
 * only by replayed capture documents.
 */
class mesos : public mesos_auth, public mesos_http_owner
{
public:
	using uri_list_t = std::vector<std::string>;
	using json_ptr_t = std::shared_ptr<Json::Value>;
	using marathon_http_map = std::unordered_map<std::string, std::shared_ptr<marathon_http>>;

	static const std::string default_state_uri;
	static const std::string default_state_api;
	static const std::string default_marathon_uri;
	static const std::string default_groups_api;
	static const std::string default_apps_api;
	static const std::string default_watch_api;
	static const std::string default_version_api;
	static const int default_timeout_ms;
	/** Documents older than this mean a stalled connection. */
	static constexpr double STALL_S = 30.0;

	mesos(const std::string &state_uri, const uri_list_t &marathon_uris,
	      bool mesos_follow_leader, bool marathon_follow_leader,
	      const credentials_t &mesos_credentials, const credentials_t &marathon_credentials,
	      int timeout_ms, bool is_captured, bool verbose);
	/** Logs in with the enterprise credentials at login_host. */
	mesos(const std::string &state_uri, const uri_list_t &marathon_uris,
	      bool mesos_follow_leader, bool marathon_follow_leader,
	      const credentials_t &dcos_enterprise_credentials, int timeout_ms, bool is_captured,
	      bool verbose, const std::string &login_host = "localhost");
	/** Works on fixed documents instead of connections. */
	mesos(const std::string &state_json, const std::string &groups_json,
	      const std::string &apps_json);
	~mesos() override;

	/** Time a step spends on each connection's answer; the rest waits for the next step. */
	void set_slice_ms(int64_t slice_ms);
	void send_data_request(bool collect = true);
	bool collect_data();
	bool is_alive() const;
	void refresh();
	void refresh_token() override;
	const uri_list_t &marathon_uris() const;

	/** Replays one document of a capture file. */
	void simulate_event(const std::string &json);

	const mesos_state_t &get_state() const { return m_state; }
	mesos_state_t &get_state() { return m_state; }
	bool is_marathon_in_use() const;

	const credentials_t &get_mesos_credentials() const override { return m_mesos_credentials; }
	const credentials_t &get_marathon_credentials() const override
	{
		return m_marathon_credentials;
	}
	void set_state_json(json_ptr_t json, const std::string &framework_id) override;
	void set_marathon_groups_json(json_ptr_t json, const std::string &framework_id) override;
	void set_marathon_apps_json(json_ptr_t json, const std::string &framework_id) override;
	void parse_state(json_ptr_t json, const std::string &framework_id) override;
	void parse_groups(json_ptr_t json, const std::string &framework_id) override;
	void parse_apps(json_ptr_t json, const std::string &framework_id) override;

private:
	mesos(const std::string &state_uri, const uri_list_t &marathon_uris,
	      bool mesos_follow_leader, bool marathon_follow_leader,
	      const credentials_t &auth_credentials, const std::string &login_host, int timeout_ms,
	      bool is_captured, bool verbose);

	void init();
	void init_marathon();
	void connect_mesos();
	void connect_marathon();
	template <typename T>
	bool connect(const std::shared_ptr<T> &http, callback_t callback, int expected);
	void check_collector_status(int expected);
	/**
	 * Whether the connection, served by the collector, still owes the answer
	 * to its last request: no request goes out on it until that is handed over.
	 */
	bool awaits_answer(const std::shared_ptr<mesos_http> &http) const;
	/** Whether test holds for one of the Marathon connections. */
	template <typename F> bool any_marathon(const F &test) const;
	bool is_marathon_awaiting() const;
	/** Whether a connection in the collector has an answer left to read on in. */
	bool is_reading() const;
	/**
	 * Ends the connections whose answers did not arrive in time
	 * (mesos_http::ANSWER_S), and drops the documents that waited for them.
	 */
	void end_overdue_answers();
	void send_mesos_data_request();
	void send_marathon_data_request();
	void rebuild_mesos_state(bool full);
	void rebuild_marathon_state(bool full);
	void set_marathon_uri_of_state();
	void check_frameworks(const json_ptr_t &json);
	// One poll step's pass over the waiting Marathon documents.
	struct marathon_pass
	{
		uint64_t until_ns;
		int64_t now;
		double since_marathon;
		// Whether the pass took the state document already.
		bool state_taken;
		// Whether it put a framework's documents in the state.
		bool result;
	};
	/**
	 * The Marathon documents waiting, from the framework at from on, each
	 * framework's read in steps until the pass's time is up; false while a
	 * framework's are still being read, for the next step to go on with.
	 */
	bool read_marathon_documents(std::map<std::string, json_ptr_t>::iterator from,
	                             marathon_pass &pass);
	/** Reads on in a framework's documents; true once they are in the state. */
	bool apply_marathon(const marathon_pass &pass);
	std::string shown(const std::string &address) const;

	// Ingestion of the master's state document.
	void parse_state(Json::Value &&root);
	void handle_frameworks(const Json::Value &root);
	void add_framework(const Json::Value &framework);
	void add_tasks_impl(mesos_framework &framework, const Json::Value &tasks);
	void handle_slaves(const Json::Value &root);
	void add_slave(const Json::Value &slave);
	void remove_framework_http(marathon_http_map &map, const std::string &framework_id);
	/** Drops index entries of tasks that no framework holds any more. */
	void prune_task_index();
	void capture_frameworks(const Json::Value &root, Json::Value &capture) const;
	void capture_slaves(const Json::Value &root, Json::Value &capture) const;

	std::shared_ptr<mesos_http> m_mesos_http;
	marathon_http_map m_marathon_groups_http;
	marathon_http_map m_marathon_apps_http;
	mesos_collector m_collector;
	std::string m_mesos_uri;
	uri_list_t m_marathon_uris;
	mesos_state_t m_state;
	// A framework's documents being read into the state, and that framework's id.
	std::unique_ptr<marathon_apply> m_apply;
	std::string m_apply_framework;
	bool m_first_state_parsed = false;
	bool m_mesos_follow_leader;
	bool m_discover_marathon_uris;
	int m_timeout_ms;
	bool m_verbose;
	json_ptr_t m_state_document;
	std::map<std::string, json_ptr_t> m_groups_documents;
	std::map<std::string, json_ptr_t> m_apps_documents;
	int64_t m_last_mesos_update = 0;
	int64_t m_last_marathon_update = 0;
	// The last step after which an answer was still being read; 0 = never.
	int64_t m_last_reading = 0;
	int64_t m_slice_ms = mesos_http::SLICE_MS;
	bool m_document_error = false;
	bool m_fixed_documents = false;
	credentials_t m_mesos_credentials;
	credentials_t m_marathon_credentials;
	std::unordered_set<std::string> m_inactive_framework_ids;
	std::unordered_set<std::string> m_active_framework_ids;
};
