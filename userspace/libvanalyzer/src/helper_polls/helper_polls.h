// The flush's polls of its helpers: the inspector's process table, refreshed
// from /proc every 5 s when no driver feeds it, and at each emitted interval
// the companion's Swarm state, both Prometheus scrapers, statsd's figures and
// the mounted file systems. Owned by the analyzer core, whose flush calls
// each poll at its step; it owns only the refresh's pace and reads the
// helpers, the core's members, through helper_polls_links. Capture thread only.
#pragma once

#include "timing/periodic_runner.h"

#include <cstdint>
#include <memory>

class mounted_fs_usage;
class promreap;
struct promreap_manager;
class statsite_link;
class swarm_poll;
class tracer_emitter;
class trovi;

/** The analyzer core's members the polls drive, by reference. */
struct helper_polls_links
{
	trovi *const &m_inspector;
	const std::unique_ptr<swarm_poll> &m_swarm_poll;
	const std::shared_ptr<promreap> &m_promreap;
	const std::shared_ptr<promreap_manager> &m_promreap_manager;
	const std::unique_ptr<statsite_link> &m_statsite;
	const std::unique_ptr<mounted_fs_usage> &m_fs_usage;
	const uint64_t &m_prev_flush_time_ns;
};

class helper_polls : private helper_polls_links
{
public:
	explicit helper_polls(const helper_polls_links &links) : helper_polls_links(links) {}
	helper_polls(const helper_polls &) = delete;
	helper_polls &operator=(const helper_polls &) = delete;

	/** Refreshes the inspector's process table from /proc, paced on the interval's start. */
	void refresh_proclist(const tracer_emitter &span);
	/** The helpers' data of the interval: Swarm, Prometheus, statsd and the mounts. */
	void poll_helpers(uint64_t ts, const tracer_emitter &span);

private:
	periodic_runner m_proclist_runner{5000000000ULL};
};
