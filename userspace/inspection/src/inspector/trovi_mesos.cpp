// The inspector's Mesos and Marathon client: set-up from the configured
// addresses, the request and collection cycle, and its replacement when the
// connections die or collection fails.
#include "inspector/trovi.h"
#include "logger/trovi_logger.h"
#include "mesos/mesos.h"
#include "parser/trovi_parser.h"
#include "utils/trovi_utils.h"

#include <exception>

// Clock time in seconds of the last request, shared by all trovi objects. 0 means none was sent
// yet, so get_mesos_data() skips collecting and sends at once.
int64_t trovi::s_mesos_last_request_s = 0;

namespace
{
constexpr uint64_t NS_PER_S = 1000000000ull;
constexpr int64_t MESOS_REQUEST_INTERVAL_S = 10;
} // namespace

// A null api_server rebuilds the client from the addresses stored earlier; an existing client is
// kept as it is.
void trovi::init_mesos_client(std::string *api_server, bool verbose)
{
	m_verbose_json = verbose;
	if(m_mesos_client)
	{
		return;
	}
	if(api_server != nullptr)
	{
		// a:1,b:2 gives Mesos a:1 and Marathon b:2; later commas stay in the Marathon entry.
		// Without a comma, substr() takes the whole string and the Marathon list is unchanged.
		const std::string::size_type comma = api_server->find(',');
		if(comma != std::string::npos)
		{
			m_marathon_api_servers.clear();
			m_marathon_api_servers.push_back(api_server->substr(comma + 1));
		}
		m_mesos_api_server = api_server->substr(0, comma);
	}
	// The constructor connects and may throw; the pointer stays null then.
	const mesos::credentials_t none;
	m_mesos_client.reset(new mesos(
	    m_mesos_api_server, m_marathon_api_servers, true, m_marathon_api_servers.empty(), none,
	    none, mesos::default_timeout_ms, !m_mesos_api_server.empty(), m_verbose_json));
}

bool trovi::get_mesos_data()
{
	if(!m_mesos_client)
	{
		return false;
	}
	bool collected = false;
	try
	{
		const int64_t now =
		    static_cast<int64_t>(trovi_utils::get_current_time_ns() / NS_PER_S);
		if(s_mesos_last_request_s != 0)
		{
			g_logger.log("Collecting Mesos data ...", trovi_logger::SEV_DEBUG);
			collected = m_mesos_client->collect_data();
		}
		// Collecting happens on each call, requesting only after more than 10 s: with the last
		// request at 100, second 110 sends nothing and 111 does.
		if(s_mesos_last_request_s == 0 ||
		   now - s_mesos_last_request_s > MESOS_REQUEST_INTERVAL_S)
		{
			g_logger.log("Requesting Mesos data ...", trovi_logger::SEV_DEBUG);
			m_mesos_client->send_data_request(false);
			s_mesos_last_request_s = now;
		}
	}
	catch(const std::exception &e)
	{
		g_logger.log(std::string("Mesos exception: ") + e.what(), trovi_logger::SEV_ERROR);
		// The client is replaced after any standard exception. If that fails too, the pointer
		// stays null and update_mesos_state() tries again later.
		m_mesos_client.reset();
		try
		{
			init_mesos_client(nullptr, m_verbose_json);
		}
		catch(const std::exception &rebuild)
		{
			g_logger.log(std::string("Mesos exception: ") + rebuild.what(),
			             trovi_logger::SEV_ERROR);
		}
		return false;
	}
	return collected;
}

void trovi::update_mesos_state()
{
	if(m_last_event_ts <=
	   m_mesos_last_watch_ns + m_metadata_download_params.m_data_watch_freq_sec * NS_PER_S)
	{
		return;
	}
	// Stored before any work, so failed reconnects are also spaced by the full interval.
	m_mesos_last_watch_ns = m_last_event_ts;
	if(!m_mesos_client || !m_mesos_client->is_alive())
	{
		if(m_mesos_client)
		{
			g_logger.log("Mesos connection not active anymore, retrying ...",
			             trovi_logger::SEV_ERROR);
			m_mesos_client.reset();
		}
		try
		{
			init_mesos_client(nullptr, m_verbose_json);
		}
		catch(const std::exception &e)
		{
			g_logger.log(std::string("Mesos exception: ") + e.what(),
			             trovi_logger::SEV_ERROR);
		}
		// A new client is first used once the next interval has passed.
		return;
	}
	const uint64_t start_ns = trovi_utils::get_current_time_ns();
	// Without a parser the test stops early, so nothing is requested or collected.
	if(m_parser && get_mesos_data())
	{
		m_parser->schedule_mesos_events();
		const uint64_t took_ms = (trovi_utils::get_current_time_ns() - start_ns) / 1000000;
		g_logger.format(trovi_logger::SEV_DEBUG, "Updating Mesos state took %lu ms",
		                static_cast<unsigned long>(took_ms));
	}
}
