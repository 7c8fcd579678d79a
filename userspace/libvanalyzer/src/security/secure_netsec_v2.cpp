#include "security/secure_netsec_v2.h"

#include "logging/log_sink.h"
#include "security/secure_netsec.h"
#include "security/secure_netsec_cg.h"
#include "security/secure_netsec_util.h"
#include "string_utils/string_utils.h"
#include "utils/trovi_utils.h"

namespace
{
log_sink s_log(__FILE__, "");

constexpr uint64_t c_ageing_ns = 10000000000ULL;
constexpr size_t c_initial_buckets = 10;

secure_netsec_v2::time_point to_time_point(uint64_t ns)
{
	return secure_netsec_v2::time_point(
	    infrastructure_state::infra_clock::duration(static_cast<int64_t>(ns)));
}
} // namespace

secure_netsec_v2::cronjob::cronjob(const tavrixproto::container_group &cg,
                                   const std::string &job_uid, const infrastructure_state &infra)
    : m_cronjob(std::make_unique<secure::K8SCronJob>()), m_job_uids(c_initial_buckets)
{
	const secure_netsec_cg view(cg, infra);
	view.to_cronjob(m_cronjob.get());
	m_job_uids.insert(job_uid);
}

secure_netsec_v2::secure_netsec_v2(trovi_connection_manager *conn_mgr, infrastructure_state *infra,
                                   secure_netsec &netsec)
    : m_conn_mgr(conn_mgr), m_infra(infra), m_netsec(netsec),
      m_last_flush_ts(trovi_utils::get_current_time_ns()), m_new_conns(c_initial_buckets),
      m_ready_conns(c_initial_buckets), m_cronjobs(c_initial_buckets),
      m_alive(std::make_shared<secure_netsec_v2 *>(this))
{
	m_cidr.clear();
	m_cidr.configure(m_infra);
	const std::weak_ptr<secure_netsec_v2 *> alive = m_alive;
	m_infra->add_cg_ip_observer(
	    [alive](const tavrixproto::container_group &cg, const std::string &addr, time_point tp)
	    {
		    if(auto v2 = alive.lock())
		    {
			    (*v2)->on_cg_event(cg, addr, tp);
		    }
	    });
}

secure_netsec_v2::~secure_netsec_v2() = default;

void secure_netsec_v2::on_conn_event(const trovi_conn_message &msg)
{
	std::string key = secure_netsec_util::trovi_conn_message_key(msg);
	const auto known = m_new_conns.find(key);
	if(known != m_new_conns.end())
	{
		known->second->accept_conn_msg(msg);
		return;
	}
	++m_netsec.get_counters().connections;
	auto record = secure_netsec_conn::create(
	    msg, m_cidr, *m_infra,
	    [this](const std::string &kind, const std::string &uid) { update_owners(kind, uid); },
	    key, m_stats);
	if(record == nullptr)
	{
		return;
	}
	m_conns_by_ts.emplace(to_time_point(trovi_utils::get_current_time_ns()), key);
	m_new_conns.emplace(std::move(key), std::move(record));
}

void secure_netsec_v2::flush()
{
	m_cidr.configure(m_infra);
	const uint64_t now = trovi_utils::get_current_time_ns();
	if(now < m_last_flush_ts + c_ageing_ns)
	{
		return;
	}
	const time_point last_pass = to_time_point(m_last_flush_ts);
	for(auto it = m_conns_by_ts.begin(); it != m_conns_by_ts.end() && it->first <= last_pass;)
	{
		const auto record = m_new_conns.find(it->second);
		if(record == m_new_conns.end())
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "data inconsistency for conn_str_id=%s", it->second.c_str());
			it = m_conns_by_ts.erase(it);
			continue;
		}
		const uint64_t conn_ts = record->second->ts();
		if(conn_ts >= now || now - conn_ts < c_ageing_ns)
		{
			++it;
			continue;
		}
		if(m_ready_conns.find(it->second) == m_ready_conns.end())
		{
			m_ready_conns.emplace(it->second, std::move(record->second));
		}
		m_new_conns.erase(record);
		it = m_conns_by_ts.erase(it);
	}
	m_last_flush_ts = now;
}

void secure_netsec_v2::serialize(secure::K8SClusterCommunication *cc)
{
	std::unordered_map<std::string, std::unique_ptr<secure::K8SPodOwner>> owners;
	const auto owner_seen = [&owners](const secure::K8SPodOwner &owner)
	{
		if(&owner == &secure::K8SPodOwner::default_instance() || !owner.has_metadata())
		{
			return;
		}
		const std::string &uid = owner.metadata().uid();
		if(owners.find(uid) == owners.end())
		{
			owners.emplace(uid, std::make_unique<secure::K8SPodOwner>(owner));
		}
	};
	for(const auto &entry : m_ready_conns)
	{
		entry.second->serialize(cc, m_stats, owner_seen);
	}
	m_ready_conns.clear();
	for(const auto &owner : owners)
	{
		*cc->add_pod_owners() = *owner.second;
	}
	for(const auto &entry : m_cronjobs)
	{
		secure::K8SCronJob &message = *entry.second.m_cronjob;
		for(const std::string &uid : entry.second.m_job_uids)
		{
			// A job's uid is a group text, never checked as UTF-8.
			message.add_job_uids(string_utils::to_valid_utf8(uid));
		}
		*cc->add_cronjobs() = message;
	}
	m_cronjobs.clear();
	m_netsec.get_counters().ingresses += cc->ingresses_size();
	m_netsec.get_counters().egresses += cc->egresses_size();
}

void secure_netsec_v2::on_container(const tavrixproto::container_group &cg)
{
	const netsec_container_index &index = conns_by_container_id();
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "on container event: ( %s ), %lu ",
	          cg.uid().id().c_str(), static_cast<unsigned long>(index.size()));
	const auto range = index.equal_range(cg.uid().id());
	for(auto it = range.first; it != range.second; ++it)
	{
		it->second->on_container(cg.uid().id());
	}
}

void secure_netsec_v2::on_cg_event(const tavrixproto::container_group &, const std::string &,
                                   time_point)
{
}

void secure_netsec_v2::update_owners(const std::string &kind, const std::string &uid)
{
	if(kind != "k8s_job")
	{
		return;
	}
	m_infra->find_clbk_cg(
	    "k8s_job", uid,
	    [this, &uid](const tavrixproto::container_group &job)
	    {
		    for(const auto &parent : job.parents())
		    {
			    if(parent.kind() != "k8s_cronjob")
			    {
				    continue;
			    }
			    const auto known = m_cronjobs.find(parent.id());
			    if(known != m_cronjobs.end())
			    {
				    known->second.add_uid(uid);
				    continue;
			    }
			    m_infra->find_clbk_cg(
			        "k8s_cronjob", parent.id(),
			        [this, &uid, &parent](const tavrixproto::container_group &cj)
			        {
				        m_cronjobs.emplace(
				            std::piecewise_construct,
				            std::forward_as_tuple(parent.id()),
				            std::forward_as_tuple(cj, uid, *m_infra));
			        });
		    }
	    });
}
