#include "parser/trovi_parser.h"

#include "event/trovi_evt.h"
#include "inspector/trovi.h"
#include "parser/trovi_fd_listener.h"
#include "threads/trovi_threadinfo.h"

trovi_parser::trovi_parser(trovi *inspector) : m_fd_listener(nullptr), m_inspector(inspector) {}

void trovi_parser::process_event(trovi_evt *evt)
{
	evt->m_tinfo_ref =
	    m_inspector->get_thread_ref(static_cast<int64_t>(evt->get_tid()), true, false, false);
	evt->m_tinfo = evt->m_tinfo_ref.get();
	evt->m_fdinfo = nullptr;
	evt->m_filtered_out = m_inspector->m_filter != nullptr && !m_inspector->m_filter->run(evt);
}

void trovi_parser::event_cleanup(trovi_evt *evt)
{
	trovi_threadinfo *tinfo = evt->m_tinfo;
	if(evt->get_direction() == 1 && tinfo != nullptr)
	{
		tinfo->m_lastevent_data.reset();
		tinfo->m_lastevent_cpuid = trovi_threadinfo::NO_SAVED_EVENT;
	}
}

void trovi_parser::erase_fd(erase_fd_params *params)
{
	if(params->m_fdinfo == nullptr)
	{
		return;
	}
	if(params->m_remove_from_table)
	{
		m_inspector->m_fd_removals->push_back(params->m_fd);
		m_inspector->m_fd_removal_thread = params->m_tinfo->m_tid;
	}
	if(m_fd_listener != nullptr)
	{
		m_fd_listener->on_erase_fd(params);
	}
}
