#pragma once

#include "connections/trovi_conn_message.h"
#include "fds/morv_fdinfo.h"

#include <secure.pb.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

class conn_message_split;
class infrastructure_state;
class secure_netsec_cidr;
class secure_netsec_conn;
struct secure_netsec_metric_stats;

/**
 * Container id to the records with a side in that container; one entry per
 * record and container. Records remove their entries when destroyed.
 */
using netsec_container_index = std::multimap<std::string, secure_netsec_conn *>;
netsec_container_index &conns_by_container_id();

/**
 * The second topology model's record of one connection: its two sides with
 * their pod owners once resolved, its state, and how it is written into a
 * report as an egress and/or an ingress.
 */
class secure_netsec_conn
{
public:
	/** Called with the owner's kind and uid whenever a side resolves one. */
	using owner_fn = std::function<void(const std::string &, const std::string &)>;
	/** Handed every owner written into an entry. */
	using owner_seen_fn = std::function<void(const secure::K8SPodOwner &)>;

	enum state : uint32_t
	{
		pending = 0,
		active = 1,
		closed = 2,
		failed = 3,
	};

	/** One side of the connection. */
	class owner_info
	{
	public:
		owner_info(const owner_fn &on_owner, const infrastructure_state &infra);

		/** Resolves the side's owner from its container's pod, else its address's pod. */
		void update_owner();

		owner_fn m_on_owner;
		const infrastructure_state &m_infra;
		uint64_t m_conn_ts = 0;
		std::string m_command;
		bool m_is_active_side = false;
		bool m_is_node = false;
		std::string m_ip_str;
		std::string m_ip_masq;
		std::string m_container_id;
		std::unique_ptr<secure::K8SPodOwner> m_owner;
	};

	/** The record of a first message worth keeping, or null; counts the rejections. */
	static std::unique_ptr<secure_netsec_conn> create(const trovi_conn_message &msg,
	                                                  const secure_netsec_cidr &cidr,
	                                                  const infrastructure_state &infra,
	                                                  const owner_fn &on_owner, std::string key,
	                                                  secure_netsec_metric_stats &stats);

	secure_netsec_conn(const trovi_conn_message &msg, const infrastructure_state &infra,
	                   const secure_netsec_cidr &cidr, const owner_fn &on_owner,
	                   std::string key);
	~secure_netsec_conn();
	secure_netsec_conn(const secure_netsec_conn &) = delete;
	secure_netsec_conn &operator=(const secure_netsec_conn &) = delete;

	/** A later message of the same key. */
	void accept_conn_msg(const trovi_conn_message &msg);
	/** Refreshes both sides' container ids and their index entries. */
	void parse_conn_state(const trovi_conn_message &msg);
	/** Removes this record's entries under the id; how many. */
	size_t erase_cont_id(const std::string &container_id);
	/** Container metadata arrived: retries the sides without owner. */
	void on_container(const std::string &container_id);
	/** Writes the record's egress and ingress entries. */
	void serialize(secure::K8SClusterCommunication *cc, secure_netsec_metric_stats &stats,
	               const owner_seen_fn &owner_seen) const;
	std::string to_string() const;

	static const std::string &str_state(uint32_t state);

	const std::string &key() const { return m_key; }
	const owner_info &client() const { return *m_client; }
	const owner_info &server() const { return *m_server; }
	owner_info &mutable_client() { return *m_client; }
	owner_info &mutable_server() { return *m_server; }
	uint32_t get_state() const { return m_state; }
	uint64_t conn_id_mismatch() const { return m_conn_id_mismatch; }
	uint64_t ts() const { return m_ts; }
	uint64_t conn_id() const { return m_conn_id; }

private:
	void fill_side(owner_info &side, const conn_message_split &view);
	void index_side(owner_info &side, const std::string &container_id);

	std::string m_key;
	std::unique_ptr<owner_info> m_client;
	std::unique_ptr<owner_info> m_server;
	uint64_t m_conn_id = 0;
	morv_ipv4_tuple m_tuple{};
	uint64_t m_ts = 0;
	const infrastructure_state &m_infra;
	uint32_t m_state = active;
	uint64_t m_conn_id_mismatch = 0;
};

std::ostream &operator<<(std::ostream &out, const secure_netsec_conn &conn);
std::ostream &operator<<(std::ostream &out, const secure_netsec_conn::owner_info &side);
