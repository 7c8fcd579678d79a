// The analyzer's own look at every event, before anything else: drop-mode
// switches, scheduler switches, executed commands, process creation,
// accepts and I/O waits.
#pragma once

#include "event/trovi_evt.h"
#include "events/zek_event_info.h"
#include "threads/trovi_threadinfo.h"

#include <array>
#include <cstdint>

namespace tavrixproto
{
enum command_category : int;
}

class trovi_analyzer;
class trovi_sched_analyzer2;

class trovi_analyzer_parsers
{
public:
	/** What the parsers do with an event, by its type. */
	enum class event_kind : uint8_t
	{
		execve_exit,
		clone_exit,
		accept_exit,
		wait_exit,
		sched_switch,
		drop_enter,
		drop_exit,
		swallowed,
		other,
	};

	explicit trovi_analyzer_parsers(trovi_analyzer *analyzer);

	void set_sched_analyzer2(trovi_sched_analyzer2 *sched) { m_sched_analyzer2 = sched; }

	/** False when the analyzer should do nothing more with the event. */
	bool process_event(trovi_evt *evt) { return process_event(evt, evt->get_type()); }
	/** The same for the caller that has read the event's type already. */
	bool process_event(trovi_evt *evt, uint16_t type)
	{
		// Most events are none of the parsers' business: no call for them.
		const event_kind kind = kind_by_type(type);
		return kind == event_kind::other || process_event(evt, kind);
	}
	/** What the parsers do with an event of this type; other for none of their business. */
	static event_kind kind_by_type(uint16_t type)
	{
		return type < s_kinds.size() ? s_kinds[type] : event_kind::other;
	}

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
	/** The kind of every event type of the event table. */
	static const std::array<event_kind, ZEK_EVENT_MAX> s_kinds;

	bool process_event(trovi_evt *evt, event_kind kind);

	trovi_analyzer *m_analyzer;
	trovi_sched_analyzer2 *m_sched_analyzer2 = nullptr;
	bool m_in_drop_mode = false;
};
