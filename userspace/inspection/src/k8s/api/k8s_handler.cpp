#include "k8s/api/k8s_handler.h"

#include "http/http_reason.h"
#include "http/socket_collector.h"
#include "http/socket_data_handler.h"
#include "k8s/api/k8s_filter_forms.h"
#include "k8s/k8s_json.h"
#include "logger/trovi_logger.h"
#include "platform/trovi_platform.h"
#include "uri/uri.h"
#include "utils/trovi_strings.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <json/value.h>
#include <netdb.h>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>

namespace
{
const unsigned s_read_limit = 524288;
const unsigned s_watch_data_wait_us = 1000;

k8s_handler::limits s_limits;

// The kind's filter with the version of the document it shapes beside the items.
std::string with_version(const std::string &filter, const std::string &version)
{
	return "(" + filter + ") + {resourceVersion: " + version + "}";
}

// A list's page also carries the token of the next one, where there is one.
std::string with_page(const std::string &filter)
{
	return with_version(filter, ".metadata.resourceVersion") +
	       " + (if (.metadata.continue // \"\") != \"\" then {continue: .metadata.continue} "
	       "else {} end)";
}

// Between base and twice base, as each watch of a fleet asks a time of its own.
uint32_t jittered(uint32_t base)
{
	thread_local std::mt19937 random{std::random_device{}()};
	return std::uniform_int_distribution<uint32_t>(base, 2 * base)(random);
}

// A version is the server's opaque text: anything but letters and digits is escaped.
std::string query_escaped(const std::string &text)
{
	std::string out;
	for(const unsigned char c : text)
	{
		if((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
		{
			out += static_cast<char>(c);
			continue;
		}
		static const char hex[] = "0123456789ABCDEF";
		out += '%';
		out += hex[c >> 4];
		out += hex[c & 15];
	}
	return out;
}

void log(const std::string &text, trovi_logger::severity sev)
{
	g_logger.log(text, sev);
}

uint64_t now_ms()
{
	return libtrovi::get_platform()->monotonic_ns() / 1000000;
}
} // namespace

void k8s_handler::set_limits(const limits &l)
{
	s_limits = l;
}

const k8s_handler::limits &k8s_handler::get_limits()
{
	return s_limits;
}

std::string k8s_handler::versioned_list(const std::string &state_filter)
{
	return with_page(state_filter);
}

std::string k8s_handler::versioned_event(const std::string &event_filter)
{
	return with_version(event_filter, ".object.metadata.resourceVersion");
}

k8s_handler::k8s_handler(const std::string &id, bool is_captured, std::string url,
                         const std::string &path, const std::string &state_filter,
                         const std::string &event_filter, const std::string &null_filter,
                         collector_ptr_t collector, const std::string &http_version, int timeout_ms,
                         std::shared_ptr<trovi_ssl> ssl, std::shared_ptr<trovi_bearer_token> bt,
                         bool watch, bool connect, ptr_t dependency_handler, bool blocking_socket,
                         unsigned max_messages, k8s_state_t *state, unsigned max_data,
                         unsigned data_wait_us)
    : m_state(state), m_id(id + "_state"), m_collector(std::move(collector)),
      m_path(path + (path.find('?') == std::string::npos ? "?pretty=false" : "&pretty=false")),
      m_state_filter(watch ? versioned_list(state_filter) : state_filter),
      m_event_filter(watch ? versioned_event(event_filter) : event_filter),
      m_null_filter(null_filter), m_filter(&m_state_filter), m_timeout_ms(timeout_ms),
      m_url(std::move(url)), m_url_text(m_url.empty() ? "" : uri::hide_credentials(m_url)),
      m_http_version(http_version), m_ssl(std::move(ssl)), m_bt(std::move(bt)), m_watch(watch),
      m_connect(connect), m_dependency_handler(std::move(dependency_handler)),
      m_blocking_socket(blocking_socket), m_max_data(max_data), m_data_wait_us(data_wait_us),
      m_message_limit(max_messages), m_capture(is_captured)
{
	// Lists and watch events are shaped without libjq from here on.
	k8s_filter_forms::file_all();
	log("Creating K8s " + name() + " (" + m_id + ") handler object for [" + m_url_text +
	        m_path + "]",
	    trovi_logger::SEV_DEBUG);
	if(!m_connect)
	{
		return;
	}
	log("K8s (" + m_id + ") creating handler for " + m_url_text + m_path,
	    trovi_logger::SEV_DEBUG);
	make_list_http();
	this->connect();
}

void k8s_handler::make_list_http()
{
	m_http = new_http(!m_blocking_socket, m_blocking_socket, m_max_data, m_data_wait_us, true);
	m_http->add_json_filter(m_state_filter);
	if(!m_null_filter.empty())
	{
		// Without it a failed request would read as "no such kind".
		m_http->add_json_filter(STATUS_FILTER);
		m_http->add_json_filter(m_null_filter);
	}
	m_http->add_json_filter(ERROR_FILTER);
	m_http->set_close_on_chunked_end(false);
	m_http->set_path(list_path());
}

k8s_handler::~k8s_handler() = default;

std::shared_ptr<k8s_handler::http_t> k8s_handler::new_http(bool keep_alive, bool blocking,
                                                           unsigned max_data, unsigned data_wait_us,
                                                           bool fetching_state)
{
	auto http = std::make_shared<http_t>(
	    *this, m_id, m_url, m_path, m_http_version, static_cast<int>(m_timeout_ms), m_ssl, m_bt,
	    keep_alive, blocking, s_read_limit, fetching_state,
	    std::min<uint32_t>(max_data, s_limits.list_max_bytes), data_wait_us);
	http->set_json_callback(&k8s_handler::set_event_json);
	http->set_document_callback(&k8s_handler::take_list);
	http->set_response_deadline(static_cast<long>(s_limits.list_deadline_ms));
	return http;
}

int64_t k8s_handler::schedule_reconnect(bool refused)
{
	if(m_http && collector_holds_http())
	{
		auto it = m_collector->find(m_http);
		m_collector->remove(it);
	}
	m_http.reset();
	// A refusal is asked again after a pause from the first: at once, it
	// would only be refused again.
	if(refused && m_breaks == 0)
	{
		m_breaks = 1;
	}
	const int64_t pause = m_breaks == 0 ? 0
	                                    : std::min(s_limits.backoff_max_ms,
	                                               s_limits.backoff_min_ms
	                                                   << std::min<uint32_t>(m_breaks - 1, 30));
	m_breaks++;
	m_reconnect_pending = true;
	m_reconnect_at_ms = now_ms() + static_cast<uint64_t>(pause);
	if(pause > 0)
	{
		log("k8s_handler (" + m_id + ") connection to " + m_url_text + m_path + " broke " +
		        std::to_string(m_breaks) + " times, next attempt in " +
		        std::to_string(pause) + " ms",
		    trovi_logger::SEV_DEBUG);
	}
	return pause;
}

void k8s_handler::watch_failed(const std::string &why, bool refused)
{
	m_connect_failed = false;
	m_request_sent = false;
	m_response_received = false;
	const int64_t pause = schedule_reconnect(refused);
	m_watch_failures++;
	// The first failure of a series is news; its repeats are not.
	log("K8s " + name() + ": watch from " + m_url_text + m_path + " failed (" +
	        trovi_utils::escape_control(why, 300) + "), asking again from version " +
	        trovi_utils::escape_control(m_resource_version, 64) + " in " +
	        std::to_string(pause) + " ms",
	    m_watch_failures == 1 ? trovi_logger::SEV_WARNING : trovi_logger::SEV_DEBUG);
}

bool k8s_handler::reconnect_due()
{
	if(!m_reconnect_pending || now_ms() < m_reconnect_at_ms)
	{
		return false;
	}
	m_reconnect_pending = false;
	return true;
}

void k8s_handler::check_list_progress()
{
	if(m_watching || !m_request_sent || m_response_received || m_connect_failed || !m_http)
	{
		return;
	}
	// A completed response that gave no document (it did not parse) will not
	// give one later either.
	const bool unusable = m_http->wants_send();
	const uint64_t age = now_ms() - m_list_sent_ms;
	if(!unusable && age < static_cast<uint64_t>(s_limits.list_deadline_ms))
	{
		return;
	}
	log("k8s_handler (" + m_id + ") list from " + m_url_text + m_path +
	        (unusable
	             ? std::string(" gave no usable document")
	             : " not complete after " + std::to_string(s_limits.list_deadline_ms) + " ms") +
	        ", counted as a failed connection",
	    trovi_logger::SEV_ERROR);
	m_connect_failed = true;
}

bool k8s_handler::collector_holds_http() const
{
	return m_collector && m_http &&
	       m_collector->find(m_http) != m_collector->get_sockets().end();
}

void k8s_handler::progress_connection()
{
	// Resolves first, then connects, once an address is known. A failed TLS
	// handshake throws without marking the socket handler's connection as
	// failed: the owner must still learn that the kind cannot connect.
	try
	{
		m_http->connect();
	}
	catch(const std::exception &)
	{
		m_connect_failed = true;
		throw;
	}
}

void k8s_handler::collect_data()
{
	if(m_expired)
	{
		// An owner that made the handler makes it again: its list is due.
		throw trovi_exception("K8s " + name() + ": " + m_expired_why + " from " +
		                      m_url_text + ", a new list is due");
	}
	// A watch that fails is the handler's to mend: it goes on from the
	// version reached; only a list gives the state again. An owner that
	// applies the documents itself (no state) makes the handler again.
	if(!m_watching || m_state == nullptr)
	{
		collect_step();
		return;
	}
	try
	{
		collect_step();
	}
	catch(const state_missing &)
	{
		throw;
	}
	catch(const std::exception &e)
	{
		watch_failed(e.what(), false);
	}
}

void k8s_handler::collect_step()
{
	if(!m_http && m_collector && reconnect_due())
	{
		make_http();
	}
	if(!m_collector || !m_http)
	{
		log("k8s_handler (" + m_id + "), http interface not (yet?) created for " +
		        m_url_text + ").",
		    trovi_logger::SEV_TRACE);
		return;
	}
	process_events();
	check_state();
	if(!m_http)
	{
		return;
	}
	if(m_watching && m_request_sent && now_ms() >= m_watch_end_ms)
	{
		// The server was asked to end it long ago: the connection is lost.
		watch_failed("not ended " + std::to_string(s_limits.watch_grace_ms) +
		                 " ms after the time the watch asked for",
		             false);
		return;
	}
	log("k8s_handler (" + m_id + ")::collect_data(), checking connection to " + m_url_text,
	    trovi_logger::SEV_DEBUG);
	progress_connection();
	if(m_http->is_connecting())
	{
		log("k8s_handler (" + m_id + ")::collect_data(), connecting to " + m_url_text,
		    trovi_logger::SEV_DEBUG);
		return;
	}
	if(!m_http->is_connected())
	{
		connect();
		m_request_sent = false;
		return;
	}
	if(!m_connected_logged)
	{
		log("k8s_handler (" + m_id + ")::collect_data(), connected to " + m_url_text +
		        m_path,
		    trovi_logger::SEV_DEBUG);
		m_connected_logged = true;
	}
	check_enabled();
	if(!m_http)
	{
		return;
	}
	if(!m_request_sent)
	{
		log("k8s_handler (" + m_id + ")::collect_data() [" + m_url_text +
		        "], requesting data from " + m_path +
		        "... m_blocking_socket=" + std::to_string(m_blocking_socket) +
		        ", m_watching=" + std::to_string(m_watching),
		    trovi_logger::SEV_DEBUG);
		if(m_blocking_socket && !m_watching &&
		   step_time_left_ms() < s_limits.list_deadline_ms / 2)
		{
			// Other kinds' lists took this step's time: this one waits for the
			// next, where it has its fair part of it.
			return;
		}
		send_data_request();
		if(m_blocking_socket && !m_watching)
		{
			try
			{
				receive_response();
			}
			catch(const std::exception &)
			{
				warn_if_refused();
				m_connect_failed = true;
				throw;
			}
			process_events();
			return;
		}
	}
	if(m_collector->get_sockets().empty())
	{
		log("k8s_handler (" + m_id + ") collect_data(), no subscriptions to " + m_url_text +
		        m_path,
		    trovi_logger::SEV_DEBUG);
		return;
	}
	log("k8s_handler (" + m_id + ")::collect_data() [" + m_url_text + "], getting data from " +
	        m_path + "...",
	    trovi_logger::SEV_DEBUG);
	m_collector->get_data();
	warn_if_refused();
	check_list_progress();
	const std::string n = std::to_string(m_events.size());
	log("k8s_handler (" + m_id + ")::collect_data(), " + n + " events from " + m_url_text +
	        m_path,
	    trovi_logger::SEV_DEBUG);
	if(!m_events.empty() || m_list)
	{
		log("k8s_handler (" + m_id + ")::collect_data(), data from " + m_url_text + m_path +
		        ", event count=" + n,
		    trovi_logger::SEV_DEBUG);
		process_events();
		record_failed_response();
		check_state();
		return;
	}
	record_failed_response();
	log("k8s_handler (" + m_id + ") collect_data(), no data from " + m_url_text + m_path,
	    trovi_logger::SEV_DEBUG);
}

void k8s_handler::warn_if_refused()
{
	if(!m_http || !m_http->over_limit() || m_connect_failed)
	{
		return;
	}
	log("K8s " + name() + (m_watching ? " watch" : " list") + " from " + m_url_text + m_path +
	        " is over " + std::to_string(m_http->max_document_bytes()) +
	        " bytes (the list size limit), refused",
	    trovi_logger::SEV_WARNING);
	m_connect_failed = true;
}

void k8s_handler::record_failed_response()
{
	// A failed reply counts as the server's error even where a filter shaped its
	// body into something else, or before the queue holding it is processed.
	const int status = m_http ? m_http->get_http_response() : -1;
	if(status == 410)
	{
		expire();
		return;
	}
	if(status >= 400 && m_watching)
	{
		// Refused (a role not bound yet, a server that is not ready): the
		// watch is asked again, from the version reached.
		watch_failed("HTTP " + std::to_string(status) + " " + http_reason::get(status),
		             true);
		return;
	}
	if(status < 400 || (m_api_error && m_api_error->code() == status))
	{
		return;
	}
	k8s_component::msg_data data;
	data.m_reason = k8s_component::REASON_ERROR;
	data.m_kind = name();
	for(const json_ptr_t &json : m_events)
	{
		const Json::Value &items = json ? k8s_json::member(*json, "items") : Json::Value();
		if(json && k8s_json::as_text(k8s_json::member(*json, "type")) == "ERROR" &&
		   items.isArray() && !items.empty() && items[0].isObject())
		{
			m_api_error = std::make_shared<k8s_api_error>(data, items[0]);
			if(m_api_error->code() == status)
			{
				return;
			}
		}
	}
	m_api_error = std::make_shared<k8s_api_error>(data, status, http_reason::get(status));
	log("K8S server reported " + name() + " error for [" + m_url_text + m_path +
	        "]: HTTP status " + std::to_string(status),
	    trovi_logger::SEV_ERROR);
}

bool k8s_handler::connect()
{
	if(!m_collector)
	{
		return false;
	}
	if(!m_http)
	{
		if(m_url.empty())
		{
			return false;
		}
		log("k8s_handler (" + m_id +
		        ") k8s_handler::connect(), http is null, (re)creating ... ",
		    trovi_logger::SEV_WARNING);
		make_http();
		return false;
	}
	if(collector_holds_http())
	{
		progress_connection();
		if(m_http->is_connecting())
		{
			log("k8s_handler (" + m_id + "), k8s_handler::connect() connecting to " +
			        m_url_text,
			    trovi_logger::SEV_TRACE);
			return false;
		}
		if(!m_http->is_connected())
		{
			return false;
		}
		log("k8s_handler (" + m_id + ") k8s_handler::connect() socket is connected.",
		    trovi_logger::SEV_TRACE);
		check_enabled();
		return m_http != nullptr;
	}
	log("k8s_handler (" + m_id + ") k8s_handler::connect() adding handler to collector",
	    trovi_logger::SEV_TRACE);
	try
	{
		m_collector->add(m_http);
	}
	catch(const std::exception &)
	{
		m_connect_failed = true;
		throw;
	}
	return false;
}

void k8s_handler::check_enabled()
{
	if(!m_http->is_enabled())
	{
		log("k8s_handler (" + m_id + ") check_enabled() enabling socket in collector",
		    trovi_logger::SEV_TRACE);
		m_http->enable();
		return;
	}
	log("k8s_handler (" + m_id +
	        ") check_enabled() socket in collector is enabled, checking collector status.",
	    trovi_logger::SEV_TRACE);
	check_collector_status();
}

void k8s_handler::check_collector_status()
{
	if(!m_collector)
	{
		throw trovi_exception("k8s_handler (" + m_id + ") collector is null.");
	}
	// What an ended list connection delivered goes first: a refusal there
	// is the owner's to ask again, and a page asks for the next itself. Made
	// again now, the connection would ask the same again unseen.
	if(collector_holds_http() || (!m_watching && !m_events.empty()))
	{
		return;
	}
	schedule_reconnect();
	if(reconnect_due())
	{
		make_http();
	}
}

void k8s_handler::make_http()
{
	if(!m_connect || !m_collector)
	{
		return;
	}
	if(!m_http && !m_watching && m_id.find("_state") != std::string::npos)
	{
		if(m_api_error && m_api_error->code() > 399)
		{
			// Refused: asking again is the owner's, after its pause.
			m_connect_failed = true;
			return;
		}
		// A list's connection made again asks for the page it was at.
		log("K8s (" + m_id + ") creating handler for " + m_url_text + m_path,
		    trovi_logger::SEV_DEBUG);
		make_list_http();
		m_request_sent = false;
		m_response_received = false;
		connect();
		return;
	}
	if(!m_http)
	{
		log("K8s (" + m_id + ") creating handler for " + m_url_text + m_path,
		    trovi_logger::SEV_DEBUG);
		// A stream made again is a watch: one document per line, as on the first.
		m_http = new_http(true, m_blocking_socket, m_max_data, s_watch_data_wait_us, false);
		m_http->add_json_filter(ERROR_FILTER);
	}
	else if(collector_holds_http())
	{
		auto it = m_collector->find(m_http);
		m_collector->remove(it);
	}
	if(!m_null_filter.empty())
	{
		m_http->remove_json_filter(m_null_filter);
		m_http->remove_json_filter(STATUS_FILTER);
	}
	m_http->remove_json_filter(m_state_filter);
	m_filter = &m_event_filter;
	if(!m_http->has_json_filter(ERROR_FILTER))
	{
		log("K8s (" + m_id +
		        ") error filter was not present in state handler, adding it for events.",
		    trovi_logger::SEV_WARNING);
		m_http->add_json_filter(ERROR_FILTER);
	}
	m_http->add_json_filter(*m_filter, ERROR_FILTER);
	if(m_watch)
	{
		m_http->add_json_filter(BOOKMARK_FILTER, *m_filter);
		m_http->add_json_filter(WATCH_ERROR_FILTER, *m_filter);
		// A refused watch's Status body: the failure, not an event.
		m_http->add_json_filter(STATUS_FILTER, *m_filter);
	}
	m_http->set_path(watch_path());
	m_watching = true;
	m_blocking_socket = false;
	m_http->set_close_on_chunked_end(false);
	m_request_sent = false;
	m_response_received = false;
	connect();
	m_http->set_socket_option(O_NONBLOCK);
}

void k8s_handler::check_state()
{
	if(!m_collector || !m_http || m_expired)
	{
		return;
	}
	if(!m_watching && !m_continue.empty())
	{
		if(next_page_due())
		{
			// The next page on the same connection, once this one is applied.
			m_http->set_path(list_path());
			m_http->set_fetching_state(true);
			m_request_sent = false;
			m_response_received = false;
		}
		return;
	}
	// A refused list is the owner's to ask again; only a list that came is watched.
	if(m_response_received && m_watch && !m_watching && m_http->get_http_response() < 400)
	{
		log("k8s_handler (" + m_id + ") switching to watch connection for " + m_url_text +
		        m_path,
		    trovi_logger::SEV_DEBUG);
		const size_t state = m_id.find("_state");
		m_id = (state == std::string::npos ? m_id : m_id.substr(0, state)) + "_event";
		if(m_path.find("/watch") == std::string::npos)
		{
			// The query may hold a node name; only the path part counts.
			const size_t slash = m_path.rfind('/', m_path.find('?'));
			if(slash == std::string::npos)
			{
				throw trovi_exception("k8s_handler (" + m_id +
				                      "), invalid URL path: " + m_path);
			}
			m_path.insert(slash, "/watch");
		}
		m_http->set_socket_option(O_NONBLOCK);
		make_http();
	}
	if(m_watching && m_id.find("_state") == std::string::npos && m_http && m_http->wants_send())
	{
		// The server ended the watch: the next one resumes where it stopped.
		m_http->set_path(watch_path());
		m_request_sent = false;
		m_response_received = false;
	}
}

void k8s_handler::send_data_request()
{
	if(!m_http)
	{
		throw trovi_exception("k8s_handler (" + m_id + ") HTTP client (" + m_url_text +
		                      ") is null.");
	}
	if(m_request_sent)
	{
		return;
	}
	if(m_http->is_connected())
	{
		log("k8s_handler (" + m_id + ") sending request to " + m_url_text + m_path,
		    trovi_logger::SEV_DEBUG);
		m_http->send_request();
		m_request_sent = true;
		m_list_sent_ms = now_ms();
		m_watch_end_ms = m_list_sent_ms + uint64_t{m_watch_timeout_s} * 1000 +
		                 static_cast<uint64_t>(s_limits.watch_grace_ms);
		return;
	}
	progress_connection();
	if(m_http->is_connecting())
	{
		log("k8s_handler (" + m_id + ") is connecting to " + m_url_text,
		    trovi_logger::SEV_DEBUG);
	}
}

void k8s_handler::receive_response()
{
	if(!m_http)
	{
		throw trovi_exception("K8s k8s_handler::receive_response(): handler is null.");
	}
	if(!m_request_sent)
	{
		throw trovi_exception(
		    "K8s k8s_handler::receive_response(): invalid call (request not sent).");
	}
	if(m_watching)
	{
		throw trovi_exception(
		    "K8s k8s_handler::receive_response(): invalid call (in watch mode).");
	}
	m_http->set_response_deadline(static_cast<long>(step_time_left_ms()));
	if(m_http->get_all_data() == 0)
	{
		throw trovi_exception("K8s k8s_handler::receive_response(): no data received.");
	}
	m_data_received = true;
}

int64_t k8s_handler::step_time_left_ms() const
{
	if(m_step_end_ms == 0)
	{
		return s_limits.list_deadline_ms;
	}
	const uint64_t now = now_ms();
	return now >= m_step_end_ms ? 0 : static_cast<int64_t>(m_step_end_ms - now);
}

bool k8s_handler::connection_error() const
{
	return m_connect_failed || (m_http && m_http->connection_error());
}

std::string k8s_handler::watch_path()
{
	if(!m_watch)
	{
		return m_path;
	}
	m_watch_timeout_s = jittered(s_limits.watch_timeout_s);
	const std::string path = m_path + "&timeoutSeconds=" + std::to_string(m_watch_timeout_s);
	if(m_resource_version.empty())
	{
		return path;
	}
	return path + "&resourceVersion=" + query_escaped(m_resource_version) +
	       "&allowWatchBookmarks=true";
}

std::string k8s_handler::list_path() const
{
	if(!m_watch || s_limits.list_page_size == 0)
	{
		return m_path;
	}
	const std::string path = m_path + "&limit=" + std::to_string(s_limits.list_page_size);
	return m_continue.empty() ? path : path + "&continue=" + query_escaped(m_continue);
}

bool k8s_handler::next_page_due() const
{
	return m_response_received && !m_list && m_lists_queued == 0 && m_http &&
	       m_http->wants_send();
}

void k8s_handler::expire()
{
	if(!m_expired)
	{
		// The owner logs it, once for a series of lists.
		m_expired_why = m_continue.empty()
		                    ? "version " +
		                          trovi_utils::escape_control(m_resource_version, 64) +
		                          " is gone"
		                    : "the list's continue token expired";
	}
	m_expired = true;
}

bool k8s_handler::is_alive() const
{
	if(!m_http)
	{
		return true;
	}
	m_http->connect();
	if(!m_http->is_connecting() && !m_http->is_connected())
	{
		log("k8s_handler (" + m_id + ") connection (" + m_url_text + ") loss.",
		    trovi_logger::SEV_WARNING);
		return false;
	}
	return true;
}

std::string k8s_handler::name() const
{
	const size_t slash = m_path.rfind('/', m_path.find('?'));
	if(slash == std::string::npos || slash + 1 >= m_path.size())
	{
		return "";
	}
	const size_t query = m_path.find('?', slash);
	return m_path.substr(slash + 1,
	                     query == std::string::npos ? std::string::npos : query - slash - 1);
}

std::unordered_set<std::string> k8s_handler::hostname_to_ip(const std::string &host)
{
	std::unordered_set<std::string> addresses;
	addrinfo hints{};
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_STREAM;
	addrinfo *result = nullptr;
	if(getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0)
	{
		log("Can't determine IP address for hostname: " + host, trovi_logger::SEV_WARNING);
		return addresses;
	}
	for(const addrinfo *a = result; a != nullptr; a = a->ai_next)
	{
		const auto *in = reinterpret_cast<const sockaddr_in *>(a->ai_addr);
		addresses.insert(inet_ntoa(in->sin_addr));
	}
	freeaddrinfo(result);
	return addresses;
}

bool k8s_handler::is_ip_address(const std::string &text)
{
	in_addr address{};
	return inet_aton(text.c_str(), &address) != 0;
}
