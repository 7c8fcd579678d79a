#include "event_source/trovi_event_source.h"

#include "config/configuration_manager.h"
#include "event/trovi_evt.h"
#include "event_source/trovi_event_source_config.h"
#include "event_source/trovi_library_config.h"
#include "features/feature_manager.h"
#include "inspector/trovi.h"
#include "logger/trovi_logger.h"
#include "logging/log_sink.h"
#include "net/trovi_network_interfaces.h"
#include "platform/agent_platform.h"
#include "trovi_exception.h"
#include "user_event/user_event.h"

#include "capture/morv_codes.h"

#include <chrono>

using std::chrono::microseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

type_config<microseconds>
    c_trovi_event_source_delay(microseconds(0),
                               "set the delay when there are no events to process, in us",
                               "trovi_event_source", "delay_us", "");
type_config<uint16_t> c_increased_snaplen_port_range_start(
    0, "Starting port in the range of ports to enable a larger snaplen on",
    "increased_snaplen_port_range_start", "", "");
type_config<uint16_t> c_increased_snaplen_port_range_end(
    0, "Ending port in the range of ports to enable a larger snaplen on",
    "increased_snaplen_port_range_end", "", "");
type_config<uint32_t> c_snaplen(0, "max snaplen. set to 0 for no limit", "snaplen", "", "");
type_config<nanoseconds> c_min_nodriver_switch_time(nanoseconds(180000000000),
                                                    "time between toggling nodriver mode",
                                                    "trovi_event_source",
                                                    "min_nodriver_switch_time_ns", "");
type_config<nanoseconds> c_nodriver_proclist_refresh_interval(
    nanoseconds(5000000000), "time between refreshing process list when in nodriver mode",
    "trovi_event_source", "nodriver_proclist_refresh_interval_ns", "");
type_config<seconds> c_trovi_worker_timeout(
    seconds(60),
    "delay in processing trovi events before we abort, either in actual deadlock, or delay in "
    "event processing",
    "watchdog", "trovi_worker_timeout_s", "");
type_config<seconds> c_trovi_worker_debug_timeout(seconds(55),
                                                  "lab in event processing before we enable "
                                                  "tracing",
                                                  "watchdog", "trovi_worker_debug_timeout_s", "");

namespace
{
const log_sink s_log_sink(__FILE__, "");

constexpr int64_t NS_PER_S = 1000000000;
// How long before the minimum switch time the coming restart is announced.
constexpr int64_t RESTORE_NOTICE_NS = 2 * NS_PER_S;
// The two context-switch event types, which the /proc scanner replaces.
constexpr uint32_t SWITCH_ENTER = 146;
constexpr uint32_t SWITCH_EXIT = 152;
constexpr const char *RESTART_TEXT = "restarting agent to restore normal operation mode";

// The restart is announced once per process, whichever source announces it.
std::atomic<bool> s_restore_announced(false);

[[noreturn]] void throw_logged(const std::string &text)
{
	s_log_sink.log(Poco::Message::PRIO_ERROR, __LINE__, "Throwing: " + text);
	throw trovi_exception(text);
}

// The scanner's own setting, read by key; its default is on.
bool procfs_scanner_enabled()
{
	const type_config<bool> *enabled =
	    configuration_manager::instance()->get_config<bool>("procfs_scanner.enabled");
	return enabled == nullptr || enabled->get_value();
}
} // namespace

trovi_event_source::trovi_event_source(std::unique_ptr<trovi_handle> handle,
                                       bool stop_on_capture_errors,
                                       const std::vector<std::string> &suppressed_comms,
                                       const std::vector<uint16_t> &ignored_event_types,
                                       uint64_t max_events, const std::string &host_mac,
                                       bool static_container, const std::string &static_id,
                                       const std::string &static_name,
                                       const std::string &static_image)
    : tvagent::running_state_runnable("trovi_event_source"),
      m_owned_trovi(new trovi(static_container, static_id, static_name, static_image)),
      m_trovi(m_owned_trovi.get()), m_handle(std::move(handle)),
      m_stop_on_capture_errors(stop_on_capture_errors), m_pending_interface(nullptr),
      m_refresh_interfaces(false), m_requested_state(trovi_handle::STATE_NONE),
      m_last_nodriver_switch_ns(0), m_suppressed_comms(suppressed_comms),
      m_ignored_event_types(ignored_event_types), m_max_events(max_events), m_events_processed(0),
      m_last_event_ts(0), m_host_mac(host_mac)
{
	m_handle->set_trovi(m_trovi);
	trovi_library_config::init_library_configs(*m_trovi);
}

trovi_event_source::~trovi_event_source()
{
	delete m_pending_interface.exchange(nullptr);
}

void trovi_event_source::start()
{
	for(const std::string &comm : m_suppressed_comms)
	{
		m_trovi->suppress_events_comm(comm);
	}
	s_log_sink.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	               "Opening the capture source. Type %d", static_cast<int>(current_state()));
	// Acts only on a live capture that is already open.
	m_trovi->start_dropping_mode(1);
	m_handle->start();

	for(uint16_t type : m_ignored_event_types)
	{
		const std::string text = std::to_string(type);
		s_log_sink.log(Poco::Message::PRIO_DEBUG, __LINE__,
		               "Setting eventmask for ignored type: %s", text.c_str());
		try
		{
			m_trovi->unset_eventmask(type);
		}
		catch(const trovi_exception &e)
		{
			s_log_sink.log(Poco::Message::PRIO_ERROR, __LINE__,
			               "Setting eventmask for type '%s' failed, err: %s",
			               text.c_str(), e.what());
		}
	}

	if(procfs_scanner_enabled())
	{
		s_log_sink.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		               "Procfs scan thread enabled, ignoring switch events");
		try
		{
			m_trovi->unset_eventmask(SWITCH_ENTER);
			m_trovi->unset_eventmask(SWITCH_EXIT);
		}
		catch(const trovi_exception &e)
		{
			s_log_sink.log(Poco::Message::PRIO_ERROR, __LINE__,
			               "Failed to ignore switch events, err: %s", e.what());
		}
	}
}

void trovi_event_source::do_run()
{
	while(heartbeat() && run_helper())
	{
	}
	if(m_events_processed <= m_max_events)
	{
		s_log_sink.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		               "All events have been processed.");
	}
	s_log_sink.log(Poco::Message::PRIO_INFORMATION, __LINE__, "Event Source: Terminating");
}

bool trovi_event_source::run_helper()
{
	trovi_evt *event = nullptr;
	const int32_t rc = m_trovi->next(&event);
	if(rc == MORV_SUCCESS)
	{
		process_event(event);
		++m_events_processed;
		const uint64_t ts = event->get_ts();
		m_last_event_ts.store(ts);
		check_change_state(ts);
		if(m_refresh_interfaces.load())
		{
			refresh_interfaces_now();
		}
		return m_events_processed < m_max_events;
	}
	if(rc == MORV_TIMEOUT)
	{
		if(c_trovi_event_source_delay.get_value().count() != 0)
		{
			delay();
		}
		return true;
	}
	if(rc == MORV_EOF)
	{
		s_log_sink.log(Poco::Message::PRIO_INFORMATION, __LINE__, "Received MORV_EOF");
		return false;
	}
	if(m_stop_on_capture_errors)
	{
		throw_logged(m_trovi->m_last_error);
	}
	s_log_sink.log(Poco::Message::PRIO_DEBUG, __LINE__, "Morv returned %d to next", rc);
	delay();
	return true;
}

void trovi_event_source::delay()
{
	// A negative delay would wrap to a sleep of over an hour.
	const int64_t us = c_trovi_event_source_delay.get_value().count();
	tvagent::get_agent_platform()->sleep_ns(us > 0 ? static_cast<uint64_t>(us) * 1000 : 0);
}

void trovi_event_source::check_change_state(uint64_t event_ts)
{
	uint32_t requested = m_requested_state.load();
	if(requested == trovi_handle::STATE_NONE)
	{
		return;
	}
	const state current = current_state();
	if(requested == current)
	{
		s_log_sink.log(Poco::Message::PRIO_DEBUG, __LINE__,
		               "Already running in %d. Nothing to do", static_cast<int>(current));
		m_requested_state.compare_exchange_strong(requested, trovi_handle::STATE_NONE);
		return;
	}
	s_log_sink.log(Poco::Message::PRIO_INFORMATION, __LINE__, "Switching from %d to %d",
	               static_cast<int>(current), static_cast<int>(requested));
	if(requested == trovi_handle::STATE_NODRIVER)
	{
		emit_user_event(event_ts, "Agent switch to nodriver",
		                "Agent switched to nodriver mode due to high overhead");
		m_last_nodriver_switch_ns = static_cast<int64_t>(event_ts);
		m_handle.reset();
		m_handle.reset(new trovi_nodriver_handle(m_trovi));
		m_handle->start();
		m_requested_state.compare_exchange_strong(requested, trovi_handle::STATE_NONE);
		return;
	}
	if(requested != trovi_handle::STATE_FULL && requested != trovi_handle::STATE_SIMPLEDRIVER)
	{
		return;
	}
	const int64_t elapsed = static_cast<int64_t>(event_ts) - m_last_nodriver_switch_ns;
	const int64_t minimum = c_min_nodriver_switch_time.get_value().count();
	if(elapsed > minimum)
	{
		throw_logged(RESTART_TEXT);
	}
	if(s_restore_announced.load() || elapsed <= minimum - RESTORE_NOTICE_NS)
	{
		m_requested_state.compare_exchange_strong(requested, trovi_handle::STATE_NONE);
		return;
	}
	// Held for one more event: it is dropped then, or restarts the agent
	// when the minimum time has passed by that event.
	s_restore_announced.store(true);
	emit_user_event(event_ts, "Agent restore full mode",
	                "Agent restarting to restore full operation mode");
}

void trovi_event_source::refresh_interfaces_now()
{
	m_trovi->refresh_ifaddr_list();
	std::unique_ptr<trovi_ipv4_ifinfo> record(m_pending_interface.exchange(nullptr));
	if(record != nullptr)
	{
		m_trovi->import_ipv4_interface(*record);
	}
	m_refresh_interfaces.store(false);
}

void trovi_event_source::emit_user_event(uint64_t event_ts, const char *name,
                                         const char *description) const
{
	std::string scope = event_scope("host.mac", m_host_mac).get();
	if(scope.empty())
	{
		g_logger.log("Scope is empty--at least one key/value pair should be present",
		             trovi_logger::SEV_WARNING);
	}
	trovi_user_event event(event_ts / NS_PER_S, name, description, std::move(scope),
	                       {{"source", "agent"}}, user_event_logger::SEV_EVT_ERROR);
	user_event_logger::log(event, user_event_logger::SEV_EVT_ERROR);
}

bool trovi_event_source::is_component_healthy() const
{
	const uint64_t last = m_last_event_ts.load();
	if(last == 0)
	{
		return true;
	}
	const int64_t lag = static_cast<int64_t>(tvagent::get_agent_platform()->realtime_ns()) -
	                    static_cast<int64_t>(last);
	return lag < c_trovi_worker_timeout.get_value().count() * NS_PER_S;
}

bool trovi_event_source::request_state_change(state requested)
{
	s_log_sink.log(Poco::Message::PRIO_INFORMATION, __LINE__, "Requesting change state to %d",
	               static_cast<int>(requested));
	if(requested > trovi_handle::STATE_SIMPLEDRIVER)
	{
		// It would stay pending for good and block every later request.
		s_log_sink.log(Poco::Message::PRIO_WARNING, __LINE__,
		               "State change rejected: %u names no capture mode",
		               static_cast<unsigned>(requested));
		return false;
	}
	if((requested == trovi_handle::STATE_FULL &&
	    !feature_manager::instance().get_enabled(FULL_SYSCALLS)) ||
	   (requested == trovi_handle::STATE_SIMPLEDRIVER &&
	    !feature_manager::instance().get_enabled(DRIVER)))
	{
		s_log_sink.log(Poco::Message::PRIO_WARNING, __LINE__,
		               "State change rejected by configuration");
		return false;
	}
	uint32_t expected = trovi_handle::STATE_NONE;
	return m_requested_state.compare_exchange_strong(expected, requested);
}

void trovi_event_source::replace_trovi(trovi *inspector)
{
	m_trovi = inspector;
	m_handle->set_trovi(inspector);
}

void trovi_event_source::reset_restore_announcement_for_test()
{
	s_restore_announced.store(false);
}

void trovi_event_source::refresh_interfaces()
{
	m_refresh_interfaces.store(true);
}

void trovi_event_source::refresh_interfaces(unsigned int address, std::string name)
{
	std::unique_ptr<trovi_ipv4_ifinfo> record(
	    new trovi_ipv4_ifinfo(address, address, address, name.c_str()));
	delete m_pending_interface.exchange(record.release());
	m_refresh_interfaces.store(true);
}
