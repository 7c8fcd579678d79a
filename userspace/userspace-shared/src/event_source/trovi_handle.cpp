#include "event_source/trovi_handle.h"

#include "config/configuration_manager.h"
#include "event_source/trovi_event_source_config.h"
#include "inspector/trovi.h"
#include "logging/log_sink.h"
#include "trovi_exception.h"

namespace
{
const log_sink s_log_sink(__FILE__, "");

// What the live opens pass; the inspector does not use it.
constexpr uint32_t OPEN_TIMEOUT_MS = 30;

// The statsd port is the statsd component's setting: read by key, and only
// sent to the driver when changed from its default.
void set_statsd_port(trovi &inspector)
{
	const type_config<uint16_t> *port =
	    configuration_manager::instance()->get_config<uint16_t>("statsd.udp_port");
	if(port == nullptr || port->get_value() == port->get_default())
	{
		return;
	}
	try
	{
		inspector.set_statsd_port(port->get_value());
	}
	catch(const trovi_exception &e)
	{
		s_log_sink.log(
		    Poco::Message::PRIO_ERROR, __LINE__,
		    std::string("Could not set statsd port in driver (are you running with updated "
		                "velmor?): ") +
		        e.what());
	}
}
} // namespace

trovi_handle::~trovi_handle()
{
	if(m_trovi != nullptr)
	{
		m_trovi->close();
	}
}

void trovi_handle::start()
{
	m_trovi->open(OPEN_TIMEOUT_MS);
	if(c_snaplen.get_value() != 0)
	{
		m_trovi->set_snaplen(c_snaplen.get_value());
	}
	const uint16_t start = c_increased_snaplen_port_range_start.get_value();
	const uint16_t end = c_increased_snaplen_port_range_end.get_value();
	if(start != 0 && end != 0)
	{
		try
		{
			m_trovi->set_fullcapture_port_range(start, end);
		}
		catch(const trovi_exception &e)
		{
			s_log_sink.log(
			    Poco::Message::PRIO_ERROR, __LINE__,
			    std::string("Could not set increased snaplen size (are you running "
			                "with updated velmor?): ") +
			        e.what());
		}
	}
	set_statsd_port(*m_trovi);
}

void trovi_file_handle::start()
{
	m_trovi->open(m_filename);
}

void trovi_nodriver_handle::start()
{
	m_trovi->open_nodriver();
	// Without a driver nothing reports exits: every thread is purged at each
	// refresh of the process list, which this interval paces.
	m_trovi->m_thread_timeout_ns = 0;
	m_trovi->m_thread_purge_interval_ns =
	    static_cast<uint64_t>(c_nodriver_proclist_refresh_interval.get_value().count());
}

void trovi_simpledriver_handle::start()
{
	m_trovi->open(OPEN_TIMEOUT_MS);
	m_trovi->set_simpledriver_mode();
}
