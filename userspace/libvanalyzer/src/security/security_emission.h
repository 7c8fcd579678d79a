// The flush's security step: the activity audit's executed commands and its
// flush, the network topology's flush with the cluster's id and name, and
// the baseline schedule's step. Owned by the analyzer core, whose flush
// calls emit_security once per interval after the host's transactions; it
// owns nothing and reads the core's members through security_emission_links,
// which the core alone changes. Capture thread only.
#pragma once

#include "records/trovi_executed_command.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class baseline_schedule;
class infrastructure_state;
class internal_metrics;
class secure_audit;
class secure_netsec;
class tracer_emitter;
class trovi_evt;

/** The analyzer core's members the security step reads, by reference. */
struct security_emission_links
{
	const std::shared_ptr<secure_audit> &m_secure_audit;
	const std::shared_ptr<secure_netsec> &m_secure_netsec;
	const std::shared_ptr<infrastructure_state> &m_infrastructure_state;
	const std::shared_ptr<internal_metrics> &m_internal_metrics;
	const std::atomic<bool> &m_consumer_ready;
	/** The interval's executed command lines, by container id. */
	std::unordered_map<std::string, std::vector<trovi_executed_command>> &m_executed_commands;
	const std::unique_ptr<baseline_schedule> &m_baseline_schedule;
};

class security_emission : private security_emission_links
{
public:
	explicit security_emission(const security_emission_links &links)
	    : security_emission_links(links)
	{
	}
	security_emission(const security_emission &) = delete;
	security_emission &operator=(const security_emission &) = delete;

	/** The activity audit, the network topology and the baseline. */
	void emit_security(trovi_evt *evt, uint64_t ts, bool is_eof, bool no_emit,
	                   const tracer_emitter &span);
};
