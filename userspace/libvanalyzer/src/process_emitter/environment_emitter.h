// Writes, while the programs of one flush are written, each program's
// environment digest and, once per flush and distinct environment, the
// environment's variables under that digest.
#pragma once

#include "records/analyzer_thread.h"
#include "settings/env_hash_config.h"

#include <cstdint>
#include <unordered_map>

namespace tavrixproto
{
class metrics;
class program;
} // namespace tavrixproto

class environment_emitter
{
public:
	environment_emitter(uint64_t prev_flush_time_ns, const env_hash_config &config,
	                    tavrixproto::metrics &metrics);

	/** tinfo: the program's representative thread. */
	void emit_environment(thread_analyzer_info &tinfo, tavrixproto::program &program);

private:
	uint64_t m_num_envs_sent = 0;
	/** Each emitted environment with the time before which it is not emitted again. */
	std::unordered_map<env_hash, uint64_t> m_sent_envs;
	uint64_t m_prev_flush_time_ns;
	const env_hash_config &m_config;
	tavrixproto::metrics &m_metrics;
};
