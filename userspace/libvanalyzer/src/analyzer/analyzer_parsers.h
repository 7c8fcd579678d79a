// The analyzer's own look at every event, before anything else: drop-mode
// switches, scheduler switches, executed commands, process creation,
// accepts and I/O waits.
#pragma once

#include "threads/trovi_threadinfo.h"

namespace tavrixproto
{
enum command_category : int;
}

class trovi_analyzer;
class trovi_evt;
class trovi_sched_analyzer2;

class trovi_analyzer_parsers
{
public:
	explicit trovi_analyzer_parsers(trovi_analyzer *analyzer);

	void set_sched_analyzer2(trovi_sched_analyzer2 *sched) { m_sched_analyzer2 = sched; }

	/** False when the analyzer should do nothing more with the event. */
	bool process_event(trovi_evt *evt);

	void parse_accept_exit(trovi_evt *evt);
	void parse_select_poll_epollwait_exit(trovi_evt *evt);
	void parse_clone_exit(trovi_evt *evt);
	/** Takes the drop event's ratio; false for an event without a usable ratio. */
	bool parse_drop(trovi_evt *evt);
	void parse_execve_exit(trovi_evt *evt);
	void lookup_k8s_probes(trovi_threadinfo *thread);
	static tavrixproto::command_category
	convert_category(trovi_threadinfo::command_category &category);

private:
	trovi_analyzer *m_analyzer;
	trovi_sched_analyzer2 *m_sched_analyzer2 = nullptr;
	bool m_in_drop_mode = false;
};
