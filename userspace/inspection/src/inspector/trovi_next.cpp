// The event loop, the capture controls, dumps and the procinfo meta events.
#include "capture/morv_capture.h"
#include "capture/morv_codes.h"
#include "dumps/cycle_writer.h"
#include "events/morv_event.h"
#include "events/zek_event_info.h"
#include "fd/trovi_protodecoder.h"
#include "inspector/event_processor.h"
#include "inspector/trovi.h"
#include "inspector/trovi_file_drops.h"
#include "logger/trovi_logger.h"
#include "parser/trovi_parser.h"
#include "parser/trovi_parser_step.h"
#include "proc/morv_proclist.h"
#include "rings/morv_next.h"
#include "rings/morv_rings.h"
#include "savefile/morv_dumper.h"
#include "savefile/morv_savefile_writer.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"
#include "users/trovi_usergroup_manager.h"
#include "utils/trovi_utils.h"

#include <cstring>

namespace
{
constexpr int32_t UNEXPECTED_BLOCK = 7;
constexpr uint64_t NS_PER_S = 1000000000ull;
constexpr uint64_t PROCINFO_REQUEST_GAP_NS = 500000000ull;

bool leaves_first_event_ts(uint16_t type)
{
	return type == 272 || type == 324 || type == 354 || type == 358;
}

bool is_switch(uint16_t type)
{
	return type == 146 || type == 152;
}
} // namespace

void trovi::add_meta_event_callback(meta_event_callback cb, void *data)
{
	m_meta_event_callback = cb;
	m_meta_event_callback_data = data;
}

uint64_t trovi::get_num_events() const
{
	return m_capture != nullptr ? morv_event_get_num(m_capture) : 0;
}

uint64_t trovi::max_buf_used() const
{
	return m_capture != nullptr ? morv_max_buf_used(m_capture) : 0;
}

namespace
{
// The rare steps of next(), out of line, so that the path of every event
// carries none of their code.

[[gnu::noinline]] trovi_evt *take_meta_event(trovi *inspector)
{
	trovi_evt *event = inspector->m_meta_event;
	inspector->m_meta_event = nullptr;
	if(inspector->m_meta_event_callback != nullptr)
	{
		inspector->m_meta_event_callback(inspector, inspector->m_meta_event_callback_data);
	}
	return event;
}

// Runs the queued decoder resets; the replayed record bound to the
// inspector's event, or null when there is none and the capture is read.
[[gnu::noinline]] trovi_evt *take_queued_record(trovi *inspector)
{
	for(trovi_protodecoder *decoder : inspector->m_decoders_to_reset)
	{
		decoder->on_reset(&inspector->m_event);
	}
	inspector->m_decoders_to_reset.clear();
	// The meta event, when there is one, is next; nothing else is queued.
	inspector->m_steps_queued = inspector->m_meta_event != nullptr;
	if(inspector->m_replay_record == nullptr)
	{
		return nullptr;
	}
	inspector->m_event.bind(inspector->m_replay_record,
	                        static_cast<int16_t>(inspector->m_replay_cpu), 0);
	inspector->m_replay_record = nullptr;
	return &inspector->m_event;
}

// What next() returns when the capture returned rc instead of an event.
[[gnu::noinline]] int32_t read_failed(trovi *inspector, int32_t rc)
{
	if(rc == MORV_TIMEOUT || rc == MORV_EOF)
	{
		if(inspector->m_event_processor != nullptr)
		{
			inspector->m_event_processor->process_event(
			    nullptr, rc == MORV_TIMEOUT ? libtrovi::ER_TIMEOUT : libtrovi::ER_EOF);
		}
		return rc;
	}
	if(rc == UNEXPECTED_BLOCK)
	{
		inspector->restart_capture();
		return MORV_TIMEOUT;
	}
	inspector->m_last_error = morv_getlasterr(inspector->m_capture);
	return rc;
}

[[gnu::noinline]] void apply_fd_removals(trovi *inspector)
{
	trovi_threadinfo *owner =
	    inspector->m_thread_manager->get_record(inspector->m_fd_removal_thread, true, true);
	// An owner that is gone took its table with it: the list is stale.
	if(owner != nullptr)
	{
		for(int64_t fd : *inspector->m_fd_removals)
		{
			owner->remove_fd(fd);
		}
	}
	inspector->m_fd_removals->clear();
}

// Writes the event to the open dump; MORV_SUCCESS, or what next() returns
// instead of going on.
[[gnu::noinline]] int32_t dump_event(trovi *inspector, trovi_evt *event)
{
	bool should_drop = false;
	const uint32_t flags = event->get_dump_flags(&should_drop);
	if(should_drop)
	{
		return MORV_TIMEOUT;
	}
	if(inspector->m_write_cycling && inspector->m_cycle_writer != nullptr)
	{
		switch(inspector->m_cycle_writer->consider(event))
		{
		case cycle_writer::NEWFILE:
			inspector->autodump_next_file();
			break;
		case cycle_writer::DOQUIT:
			inspector->stop_capture();
			return MORV_EOF;
		case cycle_writer::SAMEFILE:
			break;
		}
	}
	const zek_evt_hdr *record = event->m_aux_evt != nullptr ? event->m_aux_evt : event->m_pevt;
	if(morv_dump(&inspector->m_capture->m_file, inspector->m_dumper, record,
	             static_cast<uint16_t>(event->m_cpuid), flags) != MORV_SUCCESS)
	{
		throw trovi_exception(morv_getlasterr(inspector->m_capture));
	}
	return MORV_SUCCESS;
}
} // namespace

int32_t trovi::next(trovi_evt **evt)
{
	trovi_evt *event = nullptr;
	if(m_steps_queued && m_meta_event != nullptr)
	{
		event = take_meta_event(this);
	}
	else if(m_pending_events.try_pop(m_current_pending_event))
	{
		event = m_current_pending_event.get();
	}
	else
	{
		if(m_steps_queued)
		{
			event = take_queued_record(this);
		}
		if(event == nullptr)
		{
			zek_evt_hdr *record = nullptr;
			uint16_t cpu = 0;
			const int32_t rc = morv_next(m_capture, &record, &cpu);
			if(rc != MORV_SUCCESS)
			{
				*evt = nullptr;
				return read_failed(this, rc);
			}
			m_event.bind_for_step(record, static_cast<int16_t>(cpu));
			event = &m_event;
		}
	}

	const uint64_t ts = event->get_ts();
	if(m_first_event_ts == 0 && !leaves_first_event_ts(event->get_type()))
	{
		m_first_event_ts = ts;
	}
	if(m_procinfo_events && is_live())
	{
		get_procs_cpu_from_driver(ts);
	}
	m_event_count++;
	event->m_evtnum = m_event_count;
	m_last_event_ts = ts;

	// Without automatic purging a deferred removal stays pending. The purge
	// flag is tested last: it is mostly on, the other two mostly not.
	if(m_thread_to_remove != -1 && m_automatic_threadtable_purging)
	{
		m_thread_manager->remove_thread(m_thread_to_remove, false);
		m_thread_to_remove = -1;
	}
	if(!is_capture() && m_automatic_threadtable_purging)
	{
		m_thread_manager->remove_inactive_threads();
	}

	if(!m_fd_removals->empty())
	{
		apply_fd_removals(this);
	}

	m_parser->process_loop_event(event);

	if(m_dumper != nullptr)
	{
		const int32_t rc = dump_event(this, event);
		if(rc != MORV_SUCCESS)
		{
			*evt = rc == MORV_EOF ? nullptr : event;
			return rc;
		}
	}

	if(event->is_filtered_out())
	{
		const bool internal = (event->m_info->category & ZEK_EC_INTERNAL) != 0;
		if(!(m_internal_events_mode && internal))
		{
			*evt = event;
			return MORV_TIMEOUT;
		}
	}

	if(m_event_processor != nullptr)
	{
		m_event_processor->process_event(event, libtrovi::ER_EVENT);
	}
	trovi_threadinfo *tinfo = event->m_tinfo;
	if(tinfo != nullptr && !is_switch(event->get_type()))
	{
		tinfo->m_prevevent_ts = tinfo->m_lastevent_ts;
		tinfo->m_lastevent_ts = m_last_event_ts;
	}
	m_parser->event_cleanup(event);
	*evt = event;
	return MORV_SUCCESS;
}

int32_t trovi::dynamic_snaplen(bool enable)
{
	return enable ? morv_enable_dynamic_snaplen(m_capture)
	              : morv_disable_dynamic_snaplen(m_capture);
}

namespace
{
void check(morv_t *handle, int32_t rc)
{
	if(rc != MORV_SUCCESS)
	{
		throw trovi_exception(morv_getlasterr(handle));
	}
}
} // namespace

void trovi::start_capture()
{
	check(m_capture, morv_start_capture(m_capture));
}

void trovi::stop_capture()
{
	check(m_capture, morv_stop_capture(m_capture));
}

void trovi::restart_capture()
{
	const uint64_t count = m_event_count;
	deinit_state();
	if(morv_restart_capture(m_capture) != MORV_SUCCESS)
	{
		throw trovi_exception(std::string("morv error: ") + morv_getlasterr(m_capture));
	}
	init();
	m_event_count = count;
	trovi_report_file_drops(m_capture);
}

void trovi::start_dropping_mode(uint32_t sampling_ratio)
{
	if(is_live())
	{
		g_logger.format(trovi_logger::SEV_INFO, "setting drop mode to %u", sampling_ratio);
		check(m_capture, morv_start_dropping_mode(m_capture, sampling_ratio));
	}
}

void trovi::stop_dropping_mode()
{
	if(is_live())
	{
		g_logger.log("stopping drop mode", trovi_logger::SEV_INFO);
		check(m_capture, morv_stop_dropping_mode(m_capture));
	}
}

void trovi::set_eventmask(uint32_t event_type)
{
	check(m_capture, morv_set_eventmask(m_capture, event_type));
}

void trovi::unset_eventmask(uint32_t event_type)
{
	check(m_capture, morv_unset_eventmask(m_capture, event_type));
}

void trovi::set_simpledriver_mode()
{
	check(m_capture, morv_enable_simpledriver_mode(m_capture));
}

void trovi::enable_tracers_capture()
{
	if(m_tracers_capture_enabled)
	{
		return;
	}
	if(is_live() && m_capture != nullptr &&
	   morv_enable_tracers_capture(m_capture) != MORV_SUCCESS)
	{
		throw trovi_exception("error enabling tracers capture");
	}
	m_tracers_capture_enabled = true;
}

void trovi::enable_page_faults()
{
	if(is_live() && m_capture != nullptr && morv_enable_page_faults(m_capture) != MORV_SUCCESS)
	{
		throw trovi_exception("error enabling page_faults");
	}
}

std::vector<int64_t> trovi::get_n_tracepoint_hit()
{
	std::vector<long> counts(num_possible_cpus(), 0);
	check(m_capture, morv_get_n_tracepoint_hit(m_capture, counts.data()));
	return std::vector<int64_t>(counts.begin(), counts.end());
}

void trovi::open_dump(const std::string &path, bool compress)
{
	morv_dumper *dumper =
	    morv_dump_open(&m_capture->m_file, path.c_str(),
	                   compress ? MORV_COMPRESSION_GZIP : MORV_COMPRESSION_NONE, false);
	if(dumper == nullptr)
	{
		throw trovi_exception(morv_getlasterr(m_capture));
	}
	m_dumper = dumper;
	m_dumping = true;
	m_usergroup_manager->dump_users_groups(m_dumper);
}

void trovi::close_dump()
{
	if(m_dumper != nullptr)
	{
		morv_dump_close(m_dumper);
		m_dumper = nullptr;
	}
	m_dumping = false;
}

void trovi::autodump_start(const std::string &path, bool compress)
{
	require_capture("inspector not opened yet");
	// A dump already open is flushed and closed, not leaked.
	close_dump();
	open_dump(path, compress);
}

void trovi::autodump_next_file()
{
	require_capture("inspector not opened yet");
	close_dump();
	open_dump(m_cycle_writer->get_current_file_name(), m_cycle_compress);
}

void trovi::autodump_stop()
{
	require_capture("inspector not opened yet");
	close_dump();
}

bool trovi::setup_cycle_writer(std::string base_name, int rollover_mb, int duration_seconds,
                               int file_limit, uint64_t event_limit, bool compress)
{
	m_cycle_compress = compress;
	if(rollover_mb != 0 || duration_seconds != 0 || file_limit != 0 || event_limit != 0)
	{
		m_write_cycling = true;
	}
	// The writer comes with an open capture.
	if(m_cycle_writer == nullptr)
	{
		return false;
	}
	return m_cycle_writer->setup(std::move(base_name), rollover_mb, duration_seconds,
	                             file_limit, event_limit, &m_dumper);
}

void trovi::get_procs_cpu_from_driver(uint64_t ts)
{
	if(m_next_procinfo_ts >= ts)
	{
		return;
	}
	const uint64_t old = m_next_procinfo_ts;
	m_next_procinfo_ts = ts / NS_PER_S * NS_PER_S + NS_PER_S;
	if(old == 0)
	{
		return;
	}
	const uint64_t now = trovi_utils::get_current_time_ns();
	if(now - m_last_procinfo_request_ns <= PROCINFO_REQUEST_GAP_NS)
	{
		return;
	}
	m_last_procinfo_request_ns = now;
	morv_proclist_info *list = morv_get_threadlist(m_capture);
	if(list == nullptr)
	{
		throw trovi_exception(std::string("morv error: ") + morv_getlasterr(m_capture));
	}
	m_procinfo.m_list = list;
	m_procinfo.m_count = static_cast<int32_t>(list->n_entries);
	if(m_procinfo.m_count == 0)
	{
		return;
	}
	m_procinfo.m_index = -1;
	morv_event_set_ts(reinterpret_cast<zek_evt_hdr *>(m_procinfo.m_record.get()),
	                  m_next_procinfo_ts - NS_PER_S - 1);
	add_meta_event_callback(schedule_next_threadinfo_evt, &m_procinfo);
	schedule_next_threadinfo_evt(this, &m_procinfo);
}

void trovi::schedule_next_threadinfo_evt(trovi *inspector, void *data)
{
	procinfo_block *block = static_cast<procinfo_block *>(data);
	if(block->m_index == -1)
	{
		block->m_index = 0;
		inspector->add_meta_event(&block->m_event);
		return;
	}
	zek_evt_hdr *record = reinterpret_cast<zek_evt_hdr *>(block->m_record.get());
	while(block->m_index < block->m_count)
	{
		const morv_proclist_entry &e = block->m_list->entries[block->m_index];
		morv_event_set_tid(record, e.pid);
		memcpy(block->m_values, &e.utime, sizeof(e.utime));
		memcpy(block->m_values + sizeof(e.utime), &e.stime, sizeof(e.stime));
		block->m_index++;
		if(block->m_index >= block->m_count)
		{
			break;
		}
		if(e.utime != 0 || e.stime != 0)
		{
			inspector->add_meta_event(&block->m_event);
			return;
		}
	}
	// Used up: the next meta event must not run this again past the list.
	if(inspector->m_meta_event_callback == schedule_next_threadinfo_evt)
	{
		inspector->remove_meta_event_callback();
	}
}
