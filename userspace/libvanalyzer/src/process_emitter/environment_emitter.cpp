#include "process_emitter/environment_emitter.h"

#include "logging/log_sink.h"
#include "tavrix.pb.h"

#include <Poco/RegularExpression.h>

namespace
{
log_sink s_log(__FILE__, "");

std::string variable_name(const std::string &entry)
{
	return entry.substr(0, entry.find('='));
}
} // namespace

environment_emitter::environment_emitter(uint64_t prev_flush_time_ns, const env_hash_config &config,
                                         tavrixproto::metrics &metrics)
    : m_prev_flush_time_ns(prev_flush_time_ns), m_config(config), m_metrics(metrics)
{
}

void environment_emitter::emit_environment(thread_analyzer_info &tinfo,
                                           tavrixproto::program &program)
{
	if(!m_config.m_send_metrics)
	{
		return;
	}
	const env_hash_config::pattern_list &blacklist = m_config.get_environment_blacklist();
	main_thread_analyzer_info *process = tinfo.main_thread_ainfo();
	if(m_config.m_track_environment)
	{
		process->hash_environment(&tinfo, blacklist, false);
	}
	const env_hash &hash = process->m_env_hash;
	program.set_environment_hash(hash.m_hash.data(), hash.m_hash.size());
	if((tinfo.m_analysis_flags & thread_analyzer_info::TAF_NET_CLIENT) == 0)
	{
		return;
	}

	const uint64_t not_before = m_prev_flush_time_ns + m_config.m_env_hash_ttl;
	auto found = m_sent_envs.find(hash);
	const bool inserted = found == m_sent_envs.end();
	if(inserted)
	{
		found = m_sent_envs.emplace(hash, not_before).first;
	}
	else if(found->second >= m_prev_flush_time_ns)
	{
		return;
	}
	if(++m_num_envs_sent > m_config.m_envs_per_flush)
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "Environment flush limit reached, throttling");
		if(inserted)
		{
			m_sent_envs.erase(found);
		}
		return;
	}

	tavrixproto::environment *environment = m_metrics.add_environments();
	environment->set_hash(hash.m_hash.data(), hash.m_hash.size());
	uint64_t size = 0;
	const std::vector<std::string> &entries = tinfo.get_env();
	for(const std::string &entry : entries)
	{
		if(!env_hash::is_kept(entry, blacklist))
		{
			continue;
		}
		size += entry.size() + 1;
		if(size > m_config.m_max_env_size)
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "Environment of process %lu (%s) too large, truncating",
			          static_cast<unsigned long>(tinfo.m_pid), tinfo.m_comm.c_str());
			if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
			{
				// Names only: the values may be secrets.
				for(const std::string &shown : entries)
				{
					if(env_hash::is_kept(shown, blacklist))
					{
						s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
						          "Environment of process %lu (%s): %s",
						          static_cast<unsigned long>(tinfo.m_pid),
						          tinfo.m_comm.c_str(),
						          variable_name(shown).c_str());
					}
				}
			}
			break;
		}
		environment->add_variables(entry);
	}
	if(!inserted)
	{
		found->second = not_before;
	}
}
