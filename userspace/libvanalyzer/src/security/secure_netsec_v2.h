#pragma once

#include "infrastructure_state/infrastructure_state.h"
#include "security/secure_netsec_cidr.h"
#include "security/secure_netsec_conn.h"

#include <secure.pb.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

class secure_netsec;
class trovi_connection_manager;

/** What record creation and writing count in the second topology model. */
struct secure_netsec_metric_stats
{
	int32_t connection_count = 0;
	int32_t connection_dropped_count = 0;
	int32_t communication_invalid = 0;
	int32_t communication_cidr_out = 0;
	int32_t communication_cidr_in = 0;
	int32_t communication_ingress_count = 0;
	int32_t communication_egress_count = 0;
	int32_t resolved_owner_count = 0;
};

/**
 * The second-generation topology model: one record per connection key,
 * owners resolved when the record is made; a record at least 10 s old moves
 * to the report table and the next report writes it once. Owned and driven
 * by secure_netsec; capture thread only.
 */
class secure_netsec_v2
{
public:
	using time_point = infrastructure_state::infra_clock::time_point;

	/** A cron job seen as the parent of a job owner since the last report. */
	class cronjob
	{
	public:
		cronjob(const tavrixproto::container_group &cg, const std::string &job_uid,
		        const infrastructure_state &infra);
		void add_uid(const std::string &uid) { m_job_uids.insert(uid); }

		std::unique_ptr<secure::K8SCronJob> m_cronjob;
		std::unordered_set<std::string> m_job_uids;
	};

	secure_netsec_v2(trovi_connection_manager *conn_mgr, infrastructure_state *infra,
	                 secure_netsec &netsec);
	~secure_netsec_v2();
	secure_netsec_v2(const secure_netsec_v2 &) = delete;
	secure_netsec_v2 &operator=(const secure_netsec_v2 &) = delete;

	void on_conn_event(const trovi_conn_message &msg);
	/** The ageing pass, at most every 10 s. */
	void flush();
	void serialize(secure::K8SClusterCommunication *cc);
	void on_container(const tavrixproto::container_group &cg);
	void on_cg_event(const tavrixproto::container_group &cg, const std::string &addr,
	                 time_point tp);
	void update_owners(const std::string &kind, const std::string &uid);

	const secure_netsec_metric_stats &stats() const { return m_stats; }
	const std::unordered_map<std::string, std::unique_ptr<secure_netsec_conn>> &
	new_conns() const
	{
		return m_new_conns;
	}
	const std::unordered_map<std::string, std::unique_ptr<secure_netsec_conn>> &
	ready_conns() const
	{
		return m_ready_conns;
	}
	const std::unordered_map<std::string, cronjob> &cronjobs() const { return m_cronjobs; }
	const secure_netsec_cidr &cidr() const { return m_cidr; }

private:
	trovi_connection_manager *m_conn_mgr;
	infrastructure_state *m_infra;
	secure_netsec &m_netsec;
	secure_netsec_cidr m_cidr;
	uint64_t m_last_flush_ts = 0;
	secure_netsec_metric_stats m_stats;
	std::unordered_map<std::string, std::unique_ptr<secure_netsec_conn>> m_new_conns;
	std::set<std::pair<time_point, std::string>> m_conns_by_ts;
	std::unordered_map<std::string, std::unique_ptr<secure_netsec_conn>> m_ready_conns;
	std::unordered_map<std::string, cronjob> m_cronjobs;
	/** Held weakly by the address observer: expired once the model is gone. */
	std::shared_ptr<secure_netsec_v2 *> m_alive;
};
