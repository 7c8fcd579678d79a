// The intake's cached conditions and the long way of its time charge: a
// failed call's error counts and the types whose category is computed.
#include "intake/event_intake.h"

#include "connection_table/analyzer_connection_table.h"
#include "connections/trovi_connection.h"
#include "containers/analyzer_container_state.h"
#include "infrastructure_state/infrastructure_state.h"
#include "records/host_metrics.h"
#include "records/thread_wait_time.h"
#include "security/baseliner.h"
#include "security/security_config.h"

event_intake::event_intake(const event_intake_links &links)
    : m_intake_types(links.m_parsed_first), m_links(links)
{
	// The security feature's switch decides whether the state is refreshed with every event.
	m_security_listener = libvanalyzer::security_config::instance().add_enabled_listener(
	    [this] { update_intake_steps(); });
}

event_intake::~event_intake()
{
	libvanalyzer::security_config::instance().remove_enabled_listener(m_security_listener);
}

void event_intake::update_intake_steps()
{
	// The short constructor builds the baseliner after the first calls.
	const trovi_baseliner *baseliner = m_links.m_baseliner.get();
	m_intake_steps_due = m_links.m_sampling_ratio != 1 ||
	                     (baseliner != nullptr && baseliner->is_baseline_runtime_enabled());
	m_straight_before_ns =
	    m_intake_steps_due || m_links.m_run_grivets ? 0 : m_links.m_next_flush_time_ns;
	// Refreshed with every event while subscribed to the companion or asked
	// by the security feature.
	infrastructure_state *state = m_links.m_infrastructure_state.get();
	m_refreshed_state =
	    state != nullptr &&
	            (state->subscribed() || libvanalyzer::security_config::instance().get_enabled())
	        ? state
	        : nullptr;
}

[[gnu::noinline]] void
event_intake::charge_event_time_fully(trovi_evt *evt, thread_analyzer_info *thread, uint64_t ts)
{
	const uint16_t type = evt->get_type();
	if(evt->m_errorcode != 0)
	{
		count_syscall_error(evt, thread);
	}
	if(type < ZEK_EVENT_MAX &&
	   (m_intake_types[type].m_flags & intake_event_type::c_computed) == 0)
	{
		charge_tabled_time(evt, thread, ts, m_intake_types[type],
		                   m_links.m_prev_flush_time_ns);
		return;
	}
	// A generic system call past the table leaves the category as it is:
	// uncategorised, not what the stack held.
	trovi_evt::category category{0, 0};
	evt->get_category(&category);
	const bool uses_fd = evt->m_info != nullptr && (evt->m_info->flags & ZEK_EF_USES_FD) != 0;
	charge_time(evt, thread, ts,
	            ((type & 1) != 0 ? intake_event_type::c_exit : 0) |
	                (uses_fd ? intake_event_type::c_uses_fd : 0),
	            category.m_category, intake_event_types::code_of(thread->m_metrics, category),
	            m_links.m_prev_flush_time_ns);
}

[[gnu::noinline]] void event_intake::charge_waited_exit(const event_intake_links &links,
                                                        trovi_evt *evt,
                                                        thread_analyzer_info *thread,
                                                        uint32_t category, uint32_t code,
                                                        uint64_t delta)
{
	// The descriptor's kind as the charge's slot took it.
	trovi_evt::category waited{0, 0};
	evt->get_category(&waited);
	waited.m_category = category;
	add_wait_time(thread, &waited, links.m_prev_flush_time_ns);
	charge_syscall_code(thread->m_metrics, code, delta, evt->get_iosize(), true);
}

void event_intake::count_syscall_error(trovi_evt *evt, thread_analyzer_info *thread)
{
	if(!evt->is_syscall_error())
	{
		return;
	}
	// The kinds once: each is a call, and up to three counter sets take them.
	const bool open_error = evt->is_file_open_error();
	const bool file_error = !open_error && evt->is_file_error();
	const bool network_error = evt->is_network_error();
	if(evt->m_fdinfo != nullptr && network_error && evt->m_fdinfo->m_type == MORV_FD_IPV4 &&
	   m_links.m_connections != nullptr)
	{
		trovi_connection *connection = m_links.m_connections->get_connection(
		    evt->m_fdinfo->m_sockinfo.m_ipv4info, evt->get_ts());
		if(connection != nullptr)
		{
			++connection->m_metrics.m_error_count;
		}
	}

	trovi_error_counters *container_errors =
	    thread->m_container_id.empty()
	        ? nullptr
	        : &m_links.m_containers[thread->m_container_id].m_metrics.m_syscall_errors;
	for(trovi_error_counters *counters :
	    {&m_links.m_host_metrics.m_syscall_errors, &thread->m_syscall_errors, container_errors})
	{
		if(counters == nullptr)
		{
			continue;
		}
		++counters->m_count;
		if(open_error)
		{
			++counters->m_count_file_open;
			++counters->m_count_file;
		}
		else if(file_error)
		{
			++counters->m_count_file;
		}
		else if(network_error)
		{
			++counters->m_count_net;
		}
	}
}
