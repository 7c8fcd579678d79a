#pragma once

#include "k8s/api/k8s_handler.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>

class trovi;

/**
 * Delegation without the companion program: follows the API server's node
 * list (list, then watch) and declares this host delegated when one of its
 * IPv4 addresses belongs to one of the first N nodes, least tainted first,
 * then oldest first. Created, polled and dropped by the delegation check, on
 * that one thread.
 */
class k8s_delegator : public k8s_handler
{
public:
	/** The place of a node in the ordering. */
	struct k8s_node_key
	{
		int64_t timestamp; // creation time, UTC epoch seconds
		int max_taint;     // rank of the strongest taint

		bool operator<(const k8s_node_key &other) const
		{
			return max_taint != other.max_taint ? max_taint < other.max_taint
			                                    : timestamp < other.timestamp;
		}
		bool operator==(const k8s_node_key &other) const
		{
			return timestamp == other.timestamp && max_taint == other.max_taint;
		}
	};
	using address_set = std::set<std::string>;
	// Equal keys keep their insertion order.
	using node_map = std::multimap<k8s_node_key, address_set>;

	static const std::string STATE_FILTER;
	static const std::string EVENT_FILTER;

	/** inspector: this host's interfaces, may be null; delegated_nodes: N. */
	k8s_delegator(trovi *inspector, std::string url, int delegated_nodes,
	              const std::string &http_version, std::shared_ptr<trovi_ssl> ssl,
	              std::shared_ptr<trovi_bearer_token> bt);
	~k8s_delegator() override;

	void handle_json(Json::Value &&root) override;
	/** Applies one filtered node document; false when an entry was rejected. */
	bool handle_component(const Json::Value &root,
	                      const k8s_component::msg_data *data) override;

	/** Whether this host holds one of the first N nodes; the flags add log lines. */
	bool is_delegated(bool log_addresses, bool log_nodes_at_info);

	const node_map &nodes() const { return m_nodes; }

private:
	static int get_max_taint(const Json::Value &taints);
	static address_set get_node_addresses(const Json::Value &addresses);
	bool add_node(int64_t ts, const Json::Value &addresses, const Json::Value &taints);
	bool remove_node(int64_t ts, const Json::Value &addresses);
	bool maybe_modify_node(int64_t ts, const Json::Value &addresses, const Json::Value &taints);
	void refresh_ipv4_list();
	void log_nodes() const;

	trovi *m_inspector;
	std::unordered_set<std::string> m_ipv4_list;
	node_map m_nodes;
	int m_delegated_node_count;
};
