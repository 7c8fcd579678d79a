// The inspector's Kubernetes client: TLS and bearer-token material, API
// version and extension detection, and the periodic watch paced by event time.
#include "http/socket_collector.h"
#include "http/socket_data_handler.h"
#include "http/trovi_bearer_token.h"
#include "http/trovi_ssl.h"
#include "inspector/trovi.h"
#include "k8s/api/k8s.h"
#include "k8s/api/k8s_api_handler.h"
#include "k8s/k8s_component.h"
#include "logger/trovi_logger.h"
#include "parser/trovi_parser.h"
#include "uri/uri.h"
#include "utils/trovi_utils.h"

#include <exception>

namespace
{
constexpr uint64_t NS_PER_S = 1000000000ull;
// 100 MiB (100 * 1024 * 1024). The extensions request uses this fixed limit, while the version
// request takes its limits from m_metadata_download_params.
constexpr uint32_t EXT_DATA_MAX_BYTES = 104857600;
constexpr uint32_t EXT_DATA_CHUNK_WAIT_US = 1000;

// The entry as error messages may quote it: each password (after '#' up to
// the next ':') left out.
std::string without_password(const std::string &entry)
{
	std::string shown;
	bool in_password = false;
	for(const char c : entry)
	{
		if(c == '#')
		{
			in_password = true;
			continue;
		}
		// The flag is cleared before the append below, so the ':' itself is kept:
		// c.pem:k.pem#pw:ca.pem becomes c.pem:k.pem:ca.pem.
		if(c == ':')
		{
			in_password = false;
		}
		if(!in_password)
		{
			shown += c;
		}
	}
	return shown;
}

bool is_https(const std::string &server)
{
	return uri(server).is("https");
}
} // namespace

// Takes ownership of api_server and cert_entry through reset(), but keeps node_name as a plain
// pointer, so that string must stay alive for as long as this object reads it.
void trovi::init_k8s_client(std::string *api_server, std::string *cert_entry,
                            std::string *node_name, bool verbose)
{
	m_verbose_json = verbose;
	m_k8s_api_server.reset(api_server);
	m_k8s_api_cert.reset(cert_entry);
	m_k8s_node_name = node_name;
	// Until both detections are done only the settings are stored, and collect_k8s() builds the
	// client later. Afterwards the client is rebuilt here. The old one goes first, so an exception
	// from the TLS set-up leaves a null pointer, and collect_k8s() tries again.
	if(m_k8s_api_detected && m_k8s_ext_detect_done)
	{
		m_k8s_client.reset();
		init_k8s_ssl(m_k8s_api_cert.get());
		make_k8s_client();
	}
}

// Accepts either a bare bearer-token entry or certificate:key[#password][:CA]. The early return
// needs both m_k8s_ssl and m_k8s_bt, so while no token is set, each call with an entry builds
// m_k8s_ssl anew.
void trovi::init_k8s_ssl(const std::string *entry)
{
	if(entry == nullptr || entry->empty() || (m_k8s_ssl && m_k8s_bt))
	{
		return;
	}
	std::string cert;
	std::string key;
	std::string key_password;
	std::string ca_cert;
	const std::string::size_type colon = entry->find(':');
	if(colon == std::string::npos)
	{
		// The certificate, key and CA stay empty in this form, yet the TLS object is still built
		// at the end.
		m_k8s_bt = std::make_shared<trovi_bearer_token>(*entry, true);
	}
	else
	{
		// update_k8s_state() logs the text of exceptions, so the password is cut out before the
		// entry goes into one.
		const std::string invalid = "Invalid K8S SSL entry: " + without_password(*entry);
		cert = entry->substr(0, colon);
		if(cert.empty())
		{
			throw trovi_exception(invalid);
		}
		const std::string::size_type second = entry->find(':', colon + 1);
		// For c.pem:k.pem#pw:ca.pem, colon is 5 and second is 14, so the key part is the 8
		// characters from 6, k.pem#pw, and the CA is ca.pem. Further colons would stay in the CA
		// part.
		if(second != std::string::npos)
		{
			key = entry->substr(colon + 1, second - colon - 1);
			ca_cert = entry->substr(second + 1);
		}
		else
		{
			key = entry->substr(colon + 1);
		}
		// The first '#' ends the key, so a password may hold '#' but not ':'. The empty check
		// comes after this cut, so c.pem:#pw is rejected too.
		const std::string::size_type hash = key.find('#');
		if(hash != std::string::npos)
		{
			key_password = key.substr(hash + 1);
			key.erase(hash);
		}
		if(key.empty())
		{
			throw trovi_exception(invalid);
		}
	}
	// Without a CA of its own the server is checked against the system's
	// trusted certificates, so a token never reaches an unchecked peer.
	const bool verify = !ca_cert.empty() || m_k8s_verify_peer;
	// The key password is left out of this line, and for a token entry all three names are empty,
	// so the token is not logged either.
	g_logger.log("Creating K8S TLS material: certificate [" + cert + "], key [" + key +
	                 "], CA certificate [" + ca_cert + "]" +
	                 (verify ? ", server verified." : ", server NOT verified."),
	             trovi_logger::SEV_TRACE);
	if(!verify)
	{
		g_logger.log("K8S API server certificate verification is disabled: credentials may "
		             "reach any server.",
		             trovi_logger::SEV_WARNING);
	}
	m_k8s_ssl = std::make_shared<trovi_ssl>(cert, key, key_password, ca_cert, verify, "PEM");
}

void trovi::make_k8s_client()
{
	const std::string server = m_k8s_api_server ? *m_k8s_api_server : "";
	const std::string node = m_k8s_node_name != nullptr ? *m_k8s_node_name : "";
	// The TLS object, token and extension set are passed as they stand, so init_k8s_ssl() has to
	// run before this method. m_k8s_extensions is null if the extension answer failed.
	m_k8s_client.reset(new k8s(server, !server.empty(), m_k8s_ssl, m_k8s_bt, true, nullptr,
	                           m_k8s_extensions, false, node));
}

// Moves the set-up one step further on each call instead of looping until an answer is there:
// version detection, then extension detection, then collect_k8s(). Exceptions are logged and
// passed on, so the caller must be ready for them.
void trovi::update_k8s_state()
{
	try
	{
		if(!m_k8s_api_server || m_k8s_api_server->empty())
		{
			return;
		}
		if(!m_k8s_api_detected)
		{
			if(!m_k8s_api_handler)
			{
				if(!m_k8s_collector)
				{
					m_k8s_collector = std::make_shared<k8s_collector_t>();
				}
				if(is_https(*m_k8s_api_server) && (!m_k8s_ssl || !m_k8s_bt))
				{
					init_k8s_ssl(m_k8s_api_cert.get());
				}
				// This call only creates the handler; collect_data() is first called on the next
				// one.
				m_k8s_api_handler.reset(new k8s_api_handler(
				    m_k8s_collector, *m_k8s_api_server, "/api", ".versions", "1.1",
				    m_k8s_ssl, m_k8s_bt, true,
				    m_metadata_download_params.m_data_max_b,
				    m_metadata_download_params.m_data_chunk_wait_us));
			}
			else
			{
				m_k8s_api_handler->collect_data();
				if(!m_k8s_api_handler->answered())
				{
					g_logger.log("K8s API handler not ready yet.",
					             trovi_logger::SEV_DEBUG);
				}
				else
				{
					g_logger.log("K8s API handler data received.",
					             trovi_logger::SEV_DEBUG);
					if(!m_k8s_api_handler->answer_failed())
					{
						m_k8s_api_detected = m_k8s_api_handler->has("v1");
						if(m_k8s_api_detected)
						{
							g_logger.log("K8s API server v1 detected.",
							             trovi_logger::SEV_DEBUG);
						}
					}
					else
					{
						g_logger.log("K8s API handler data error occurred "
						             "while detecting API "
						             "versions.",
						             trovi_logger::SEV_ERROR);
					}
					// Both go whether the answer was good, failed or lacked "v1". Unless v1 was
					// detected, the next call builds them again and asks anew.
					m_k8s_api_handler.reset();
					m_k8s_collector.reset();
				}
			}
			if(!m_k8s_api_detected)
			{
				return;
			}
		}
		if(m_k8s_ext_detect_done)
		{
			collect_k8s();
			return;
		}
		// Reached in the same call that detects v1. Standard exceptions are caught inside, so a
		// failure there does not reach the handler below but leaves m_k8s_ext_detect_done false
		// for another try.
		k8s_discover_ext();
		if(m_k8s_api_detected && m_k8s_ext_detect_done)
		{
			collect_k8s();
		}
	}
	catch(const std::exception &e)
	{
		g_logger.log(std::string("Error fetching K8s data: ") + e.what(),
		             trovi_logger::SEV_ERROR);
		throw;
	}
}

// Works in two steps like the version detection: the first call creates the handler, later ones
// collect until it has answered.
void trovi::k8s_discover_ext()
{
	if(m_k8s_api_server && !m_k8s_api_server->empty() && !m_k8s_ext_detect_done)
	{
		try
		{
			g_logger.log("K8s API extensions handler: detecting extensions.",
			             trovi_logger::SEV_TRACE);
			if(!m_k8s_ext_handler)
			{
				if(!m_k8s_collector)
				{
					m_k8s_collector = std::make_shared<k8s_collector_t>();
				}
				if(is_https(*m_k8s_api_server))
				{
					init_k8s_ssl(m_k8s_api_cert.get());
				}
				m_k8s_ext_handler.reset(new k8s_api_handler(
				    m_k8s_collector, *m_k8s_api_server,
				    k8s_component::c_extensions_api, "[.resources[].name]", "1.1",
				    m_k8s_ssl, m_k8s_bt, true, EXT_DATA_MAX_BYTES,
				    EXT_DATA_CHUNK_WAIT_US));
				g_logger.log("K8s API extensions handler: collector created.",
				             trovi_logger::SEV_TRACE);
			}
			else
			{
				g_logger.log("K8s API extensions handler: collecting data.",
				             trovi_logger::SEV_TRACE);
				m_k8s_ext_handler->collect_data();
				if(!m_k8s_ext_handler->answered())
				{
					g_logger.log("K8s API extensions handler: not ready.",
					             trovi_logger::SEV_TRACE);
				}
				else
				{
					g_logger.log("K8s API extensions handler: data received.",
					             trovi_logger::SEV_TRACE);
					if(m_k8s_ext_handler->answer_failed())
					{
						g_logger.log("K8s API extensions handler: data "
						             "error occurred while "
						             "detecting API extensions.",
						             trovi_logger::SEV_WARNING);
						// A failed answer leaves a null pointer, whereas a good answer without
						// names gives an empty set.
						m_k8s_extensions.reset();
					}
					else
					{
						std::set<std::string> names;
						std::string text =
						    "K8s API extensions handler extensions found: ";
						for(const std::string &name :
						    m_k8s_ext_handler->m_extensions)
						{
							names.insert(name);
							text += "\n" + name;
						}
						g_logger.log(text, trovi_logger::SEV_DEBUG);
						m_k8s_extensions =
						    std::make_shared<std::set<std::string>>(names);
					}
					// Set for a failed answer as well, so that is not asked again; only an
					// exception leads to a new attempt.
					m_k8s_ext_detect_done = true;
					m_k8s_collector.reset();
					m_k8s_ext_handler.reset();
				}
			}
		}
		catch(const std::exception &e)
		{
			g_logger.log(std::string("K8s API extensions handler error: ") + e.what(),
			             trovi_logger::SEV_ERROR);
			m_k8s_ext_detect_done = false;
			// Dropping both makes the next call start from a fresh connection and request.
			m_k8s_collector.reset();
			m_k8s_ext_handler.reset();
		}
	}
	g_logger.log("K8s API extensions handler: detection done.", trovi_logger::SEV_TRACE);
}

void trovi::collect_k8s()
{
	if(!m_parser || !m_k8s_api_server)
	{
		return;
	}
	if(!m_k8s_client)
	{
		if(m_k8s_api_detected && m_k8s_ext_detect_done)
		{
			init_k8s_ssl(m_k8s_api_cert.get());
			make_k8s_client();
		}
		if(!m_k8s_client)
		{
			g_logger.log("K8s client NOT created.", trovi_logger::SEV_DEBUG);
			return;
		}
		g_logger.log("K8s client created.", trovi_logger::SEV_DEBUG);
	}
	// Compares event time, not the clock, so without newer events no watch runs. With a frequency
	// of 1 s and the last watch at 5 s, an event at exactly 6 s does not trigger one, but any
	// later event does.
	if(m_last_event_ts >
	   m_k8s_last_watch_ns + m_metadata_download_params.m_data_watch_freq_sec * NS_PER_S)
	{
		// Stored before watch(), so a watch that throws is not repeated until the interval has
		// passed again.
		m_k8s_last_watch_ns = m_last_event_ts;
		g_logger.log("K8s updating state ...", trovi_logger::SEV_DEBUG);
		const uint64_t start_ns = trovi_utils::get_current_time_ns();
		m_k8s_client->watch();
		m_parser->schedule_k8s_events();
		const uint64_t took_ms = (trovi_utils::get_current_time_ns() - start_ns) / 1000000;
		g_logger.format(trovi_logger::SEV_DEBUG, "Updating Kubernetes state took %lu ms",
		                static_cast<unsigned long>(took_ms));
	}
	// Outside the interval check, so it runs on each call that gets this far until the name is
	// settled.
	if(!m_k8s_node_name_validated)
	{
		validate_k8s_node_name();
	}
}

void trovi::validate_k8s_node_name()
{
	if(m_k8s_node_name == nullptr || m_k8s_node_name->empty())
	{
		g_logger.log("No k8s node name passed as argument. This may result in performance "
		             "penalty on large clusters",
		             trovi_logger::SEV_WARNING);
		// A missing name counts as settled, which keeps the warning from repeating.
		m_k8s_node_name_validated = true;
		return;
	}
	if(!m_k8s_client)
	{
		return;
	}
	for(const auto &node : m_k8s_client->get_state().m_nodes)
	{
		if(node.get_node_name() == *m_k8s_node_name)
		{
			m_k8s_node_name_validated = true;
			return;
		}
	}
	// Also reached when the node list is empty. The flag stays false, so a later call checks
	// again, and update_k8s_state() passes the exception on.
	throw trovi_exception(
	    "Failing to enrich events with Kubernetes metadata:node name does not "
	    "correspond to a node in the cluster");
}
