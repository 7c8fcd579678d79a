/*
 * Keeps a Mesos and Marathon state current from HTTP answers. Requests go out through the
 * connections in the collector, whose callbacks only park each parsed document: one slot for the
 * Mesos state, and one per framework id for groups and for apps. collect_data then takes the
 * parked documents into m_state, the Mesos state before the Marathon documents, and a long
 * Marathon read is spread over several calls by m_apply. A full rebuild bypasses the slots and
 * parses straight into the state. Stalls and bad documents surface as exceptions, which leave
 * reconnecting to the caller.
 */
#include "mesos/mesos.h"

#include "json_error_log/json_error_log.h"
#include "logger/trovi_logger.h"
#include "mesos/marathon_http.h"
#include "mesos/mesos_http.h"
#include "platform/trovi_platform.h"
#include "trovi_exception.h"

#include <json/value.h>

#include <algorithm>
#include <cstdio>

const std::string mesos::default_state_uri = "http://localhost:5050";
const std::string mesos::default_state_api = "/master/state.json";
const std::string mesos::default_marathon_uri = "http://localhost:8080";
const std::string mesos::default_groups_api = "/v2/groups";
const std::string mesos::default_apps_api = "/v2/apps?embed=apps.tasks";
const std::string mesos::default_watch_api = "/v2/events";
const std::string mesos::default_version_api = "/version";
const int mesos::default_timeout_ms = 5000;

namespace
{
constexpr int TOKEN_REFRESH_S = 86400;
constexpr long COLLECTOR_TIMEOUT_MS = 1000;

uint64_t now_ns()
{
	return libtrovi::get_platform()->realtime_ns();
}

// Whole seconds, the fraction cut off, so ages worked out from two of these can be off by nearly a
// second.
int64_t now_s()
{
	return static_cast<int64_t>(now_ns() / 1000000000ull);
}

// A document can be missing in two ways, as a null pointer or as a JSON null; both count as absent
// wherever slots are tested.
bool present(const mesos::json_ptr_t &json)
{
	return json && !json->isNull();
}

std::string age_text(double age)
{
	char text[64];
	snprintf(text, sizeof(text), "%f", age);
	return text;
}
} // namespace

// Shared by the two connecting constructors, which call init() themselves once their credentials
// are settled; nothing is connected here. An empty marathon_uris turns discovery on even when
// marathon_follow_leader is false. An empty state_uri means replaying a capture, and init() then
// does nothing.
mesos::mesos(const std::string &state_uri, const uri_list_t &marathon_uris,
             bool mesos_follow_leader, bool marathon_follow_leader,
             const credentials_t &auth_credentials, const std::string &login_host, int timeout_ms,
             bool is_captured, bool verbose)
    : mesos_auth(auth_credentials, login_host, TOKEN_REFRESH_S),
      m_collector(false, COLLECTOR_TIMEOUT_MS), m_mesos_uri(state_uri),
      m_marathon_uris(marathon_uris), m_state(is_captured, verbose),
      m_mesos_follow_leader(mesos_follow_leader),
      m_discover_marathon_uris(marathon_follow_leader || marathon_uris.empty()),
      m_timeout_ms(timeout_ms), m_verbose(verbose)
{
	g_logger.log(
	    "Creating Mesos object for [" +
	        (m_mesos_uri.empty() ? std::string("capture replay") : shown(m_mesos_uri)) +
	        "], failover autodiscovery set to " + (m_mesos_follow_leader ? "true" : "false"),
	    trovi_logger::SEV_DEBUG);
	if(m_marathon_uris.size() > 1)
	{
		m_marathon_uris.resize(1);
		g_logger.log("Multiple root marathon URIs configured; only the first one (" +
		                 shown(m_marathon_uris.front()) +
		                 ") will have effect; others will be treated as generic frameworks "
		                 "(user Marathon frameworks will be discovered).",
		             trovi_logger::SEV_WARNING);
	}
}

mesos::mesos(const std::string &state_uri, const uri_list_t &marathon_uris,
             bool mesos_follow_leader, bool marathon_follow_leader,
             const credentials_t &mesos_credentials, const credentials_t &marathon_credentials,
             int timeout_ms, bool is_captured, bool verbose)
    : mesos(state_uri, marathon_uris, mesos_follow_leader, marathon_follow_leader, {}, "localhost",
            timeout_ms, is_captured, verbose)
{
	// Credentials are settled in two rounds: first those written in the addresses, then the ones
	// passed in, which win when their user name is not empty. With user "a" in the address and "b"
	// passed in, "b" is used; with an empty name passed in, "a" stays. This has to come before
	// init(), which makes the first connections.
	if(!m_mesos_uri.empty())
	{
		const uri address(m_mesos_uri);
		m_mesos_credentials = {address.get_user(), address.get_password()};
	}
	if(!m_marathon_uris.empty())
	{
		const uri address(m_marathon_uris.front());
		m_marathon_credentials = {address.get_user(), address.get_password()};
	}
	if(!mesos_credentials.first.empty())
	{
		m_mesos_credentials = mesos_credentials;
	}
	if(!marathon_credentials.first.empty())
	{
		m_marathon_credentials = marathon_credentials;
	}
	init();
}

mesos::mesos(const std::string &state_uri, const uri_list_t &marathon_uris,
             bool mesos_follow_leader, bool marathon_follow_leader,
             const credentials_t &dcos_enterprise_credentials, int timeout_ms, bool is_captured,
             bool verbose, const std::string &login_host)
    : mesos(state_uri, marathon_uris, mesos_follow_leader, marathon_follow_leader,
            dcos_enterprise_credentials, login_host, timeout_ms, is_captured, verbose)
{
	init();
}

mesos::mesos(const std::string &state_json, const std::string &groups_json,
             const std::string &apps_json)
    : mesos_auth({}, "localhost", TOKEN_REFRESH_S), m_collector(true, COLLECTOR_TIMEOUT_MS),
      m_state(false, false), m_mesos_follow_leader(false), m_discover_marathon_uris(false),
      m_timeout_ms(default_timeout_ms), m_verbose(false), m_fixed_documents(true)
{
	// The second test is true when exactly one of the two Marathon texts is empty: both given or
	// both left out passes, groups without apps or apps without groups throws.
	if(state_json.empty() || groups_json.empty() != apps_json.empty())
	{
		throw trovi_exception(
		    "Mesos state AND (both OR none [marathon apps and groups]) are needed");
	}
	json_ptr_t state = mesos_http::try_parse(state_json, "fixed-mesos-state");
	if(!state)
	{
		throw trovi_exception("Could not create Mesos state JSON.");
	}
	set_state_json(state, "");
	if(!groups_json.empty())
	{
		const Json::Value &frameworks = (*state)["frameworks"];
		if(!frameworks.isArray())
		{
			throw trovi_exception("Unexpected condition while detecting Mesos master: "
			                      "frameworks entry not found.");
		}
		g_logger.log("Found " + std::to_string(frameworks.size()) + " Mesos frameworks",
		             trovi_logger::SEV_DEBUG);
		std::string framework_id;
		// The loop does not stop at the first match, so the last framework with the root name
		// gives the id. Without a match the id stays empty, and both documents are filed under the
		// empty key, where they still pair up.
		for(const Json::Value &framework : frameworks)
		{
			const Json::Value &name = framework["name"];
			if(name.isConvertibleTo(Json::stringValue) &&
			   name.asString() == mesos_framework::MARATHON_ROOT_NAME)
			{
				framework_id = framework["id"].asString();
			}
		}
		set_marathon_groups_json(mesos_http::try_parse(groups_json, "fixed-marathon-state"),
		                         framework_id);
		set_marathon_apps_json(mesos_http::try_parse(apps_json, "fixed-marathon-state"),
		                       framework_id);
	}
	// One collection, its reading into the state run to the end.
	collect_data();
	// A collection may stop when its time slice is used up and leave m_apply set. There is no
	// later cycle to go on with it here, so the constructor repeats until the documents are fully
	// read.
	while(m_apply)
	{
		collect_data();
	}
}

mesos::~mesos() = default;

std::string mesos::shown(const std::string &address) const
{
	return uri::hide_credentials(address);
}

// Fixed documents count as Marathon in use although no connection exists, so that collect_data
// takes its Marathon branch for them.
bool mesos::is_marathon_in_use() const
{
	return m_fixed_documents || !m_marathon_groups_http.empty() ||
	       !m_marathon_apps_http.empty();
}

// Builds the Mesos connection and loads the first state, then sets up Marathon unless Marathon
// connections already exist; those are kept. Does nothing without a Mesos address.
void mesos::init()
{
	if(m_mesos_uri.empty())
	{
		return;
	}
	m_collector.remove_all();
	// Checked after the collector has let go of its connections: a second owner left at this point
	// would go on using a client that is about to be replaced.
	if(m_mesos_http && m_mesos_http.use_count() > 1)
	{
		throw trovi_exception(
		    "Invalid access to Mesos initializer: mesos state http client "
		    "for [" +
		    shown(m_mesos_uri) + "] not unique.");
	}
	m_mesos_http = std::make_shared<mesos_http>(*this, uri(m_mesos_uri + default_state_api),
	                                            m_mesos_follow_leader, m_marathon_uris.empty(),
	                                            m_timeout_ms, m_token);
	m_mesos_http->set_slice_ms(m_slice_ms);
	// The state has to be fetched before init_marathon runs, since with discovery on the Marathon
	// addresses are asked of this same client.
	rebuild_mesos_state(true);
	if(!is_marathon_in_use())
	{
		init_marathon();
	}
}

// Drops the present Marathon connections and makes a groups and an apps connection for each
// address, both kept under that address. The marathon_http constructor throws when the info
// document cannot be read, and that exception leaves this method, so one unreachable address ends
// the whole setup.
void mesos::init_marathon()
{
	if(m_mesos_uri.empty())
	{
		return;
	}
	m_marathon_groups_http.clear();
	m_marathon_apps_http.clear();
	const uri_list_t &addresses =
	    m_discover_marathon_uris ? m_mesos_http->get_marathon_uris() : m_marathon_uris;
	if(addresses.empty())
	{
		return;
	}
	g_logger.log("Found " + std::to_string(addresses.size()) + " Marathon URIs",
	             trovi_logger::SEV_DEBUG);
	for(const std::string &address : addresses)
	{
		g_logger.log("Creating Marathon http objects: " + shown(address),
		             trovi_logger::SEV_DEBUG);
		m_marathon_groups_http[address] = std::make_shared<marathon_http>(
		    *this, uri(address + default_groups_api), m_discover_marathon_uris,
		    m_timeout_ms, m_token);
		m_marathon_apps_http[address] = std::make_shared<marathon_http>(
		    *this, uri(address + default_apps_api), m_discover_marathon_uris, m_timeout_ms,
		    m_token);
		m_marathon_groups_http[address]->set_slice_ms(m_slice_ms);
		m_marathon_apps_http[address]->set_slice_ms(m_slice_ms);
	}
	if(is_marathon_in_use())
	{
		rebuild_marathon_state(true);
	}
}

// Makes sure http is subscribed to the collector with its callback set. A subscribed connection
// that lost its socket is removed first, so that the next step adds it anew; a live one is left
// alone. Returns false for a null client, and throws through check_collector_status when the
// collector is not healthy.
template <typename T>
bool mesos::connect(const std::shared_ptr<T> &http, callback_t callback, int expected)
{
	if(!http)
	{
		return false;
	}
	if(m_collector.has(http) && !http->is_connected())
	{
		m_collector.remove(http);
	}
	if(!m_collector.has(http))
	{
		http->set_parse_callback(callback);
		m_collector.add(http);
	}
	check_collector_status(expected);
	return m_collector.has(http);
}

void mesos::connect_mesos()
{
	if(!connect(m_mesos_http, &mesos_http_owner::set_state_json, 1))
	{
		throw trovi_exception("Connection to Mesos API failed.");
	}
}

// Meant to run after connect_mesos, because the expected counts build on each other: with one
// Marathon address the state connection is the first, groups the second and apps the third.
void mesos::connect_marathon()
{
	if(!is_marathon_in_use())
	{
		return;
	}
	for(const auto &entry : m_marathon_groups_http)
	{
		if(!connect(entry.second, &mesos_http_owner::set_marathon_groups_json, 2))
		{
			throw trovi_exception("Connection to Marathon group API failed.");
		}
	}
	for(const auto &entry : m_marathon_apps_http)
	{
		if(!connect(entry.second, &mesos_http_owner::set_marathon_apps_json, 3))
		{
			throw trovi_exception("Connection to Marathon app API failed.");
		}
	}
}

void mesos::check_collector_status(int expected)
{
	if(!m_collector.is_healthy(static_cast<size_t>(expected)))
	{
		throw trovi_exception("Mesos collector not healthy (has " +
		                      std::to_string(m_collector.subscription_count()) +
		                      " connections, expected " + std::to_string(expected) +
		                      "); giving up on data collection in this cycle ...");
	}
}

// Sends new requests only when the earlier ones are dealt with. An outstanding Mesos answer merely
// skips the Mesos request, and Marathon is still looked at. Untaken or awaited Marathon documents
// end the call altogether, so collect_data is not run then either, even with collect set.
void mesos::send_data_request(bool collect)
{
	// Documents still being read into the state wait as documents not yet taken do.
	if(present(m_state_document) || m_apply)
	{
		return;
	}
	if(!awaits_answer(m_mesos_http))
	{
		connect_mesos();
		send_mesos_data_request();
		g_logger.log("Mesos request sent.", trovi_logger::SEV_DEBUG);
	}
	if(is_marathon_in_use())
	{
		// One untaken document of any framework holds back the requests to all of them; otherwise
		// a fresh answer would overwrite a slot that has not been read yet.
		for(const auto *documents : {&m_groups_documents, &m_apps_documents})
		{
			for(const auto &entry : *documents)
			{
				if(present(entry.second))
				{
					return;
				}
			}
		}
		if(is_marathon_awaiting())
		{
			return;
		}
		connect_marathon();
		send_marathon_data_request();
	}
	if(collect)
	{
		collect_data();
	}
}

// Stores the value for connections made later, which get it in init and init_marathon, and passes
// it to those that exist now.
void mesos::set_slice_ms(int64_t slice_ms)
{
	m_slice_ms = slice_ms;
	if(m_mesos_http)
	{
		m_mesos_http->set_slice_ms(slice_ms);
	}
	for(auto *connections : {&m_marathon_groups_http, &m_marathon_apps_http})
	{
		for(auto &entry : *connections)
		{
			if(entry.second)
			{
				entry.second->set_slice_ms(slice_ms);
			}
		}
	}
}

bool mesos::awaits_answer(const std::shared_ptr<mesos_http> &http) const
{
	// One the collector dropped, or that lost its socket, owes nothing more.
	return http && http->awaits_answer() && http->is_connected() && m_collector.has(http);
}

// Stops at the first connection that passes. The pointer is handed over unchecked, so a test has
// to deal with null itself.
template <typename F> bool mesos::any_marathon(const F &test) const
{
	for(const auto *connections : {&m_marathon_groups_http, &m_marathon_apps_http})
	{
		for(const auto &entry : *connections)
		{
			if(test(entry.second))
			{
				return true;
			}
		}
	}
	return false;
}

bool mesos::is_marathon_awaiting() const
{
	return any_marathon([this](const std::shared_ptr<mesos_http> &http)
	                    { return awaits_answer(http); });
}

void mesos::end_overdue_answers()
{
	bool ended = m_mesos_http && m_mesos_http->end_overdue_answer();
	for(auto *connections : {&m_marathon_groups_http, &m_marathon_apps_http})
	{
		for(auto &entry : *connections)
		{
			// The call stands before "|| ended" on purpose: the other way round, the first ended
			// answer would short-circuit the rest, and further overdue connections would be left
			// waiting.
			ended = (entry.second && entry.second->end_overdue_answer()) || ended;
		}
	}
	if(!ended)
	{
		return;
	}
	// The documents that waited for the answer go too, so that the next request
	// goes out; the ended connection leaves the collector then and connects anew.
	m_state_document.reset();
	for(auto *documents : {&m_groups_documents, &m_apps_documents})
	{
		for(auto &entry : *documents)
		{
			// Only the pointers are reset. The framework ids stay as keys, so the maps do not
			// become empty and a later pass still finds a slot for each framework.
			entry.second.reset();
		}
	}
}

bool mesos::is_reading() const
{
	// One the collector dropped reads on no more.
	const auto reads_on = [this](const std::shared_ptr<mesos_http> &http)
	{ return http && http->has_pending() && m_collector.has(http); };
	return reads_on(m_mesos_http) || any_marathon(reads_on);
}

void mesos::send_mesos_data_request()
{
	if(!m_mesos_http)
	{
		throw trovi_exception("Mesos state HTTP client is null.");
	}
	m_mesos_http->send_request();
}

void mesos::send_marathon_data_request()
{
	if(!is_marathon_in_use())
	{
		return;
	}
	for(const auto &entry : m_marathon_groups_http)
	{
		if(!entry.second)
		{
			throw trovi_exception("Marathon groups HTTP client is null.");
		}
		entry.second->send_request();
		g_logger.log("Marathon groups request sent.", trovi_logger::SEV_DEBUG);
	}
	for(const auto &entry : m_marathon_apps_http)
	{
		if(!entry.second)
		{
			throw trovi_exception("Marathon apps HTTP client is null.");
		}
		entry.second->send_request();
		g_logger.log("Marathon apps request sent.", trovi_logger::SEV_DEBUG);
	}
}

// Parks the document for collect_data, replacing one not yet taken; an invalid one is stored too
// and empties the slot. m_document_error is only ever raised here, never lowered, so a good
// document following a bad one does not hide the failure.
void mesos::set_state_json(json_ptr_t json, const std::string &)
{
	const bool valid = present(json);
	m_state_document = json;
	if(!valid)
	{
		g_logger.log("Received invalid state JSON", trovi_logger::SEV_WARNING);
	}
	else
	{
		g_logger.log("Received state JSON", trovi_logger::SEV_DEBUG);
		check_frameworks(json);
	}
	m_document_error = m_document_error || !valid;
}

// Matters only with Marathon in use, whose documents are matched to frameworks by id. A missing
// entry, an empty list and an entry of another type each throw with a message of their own; the
// missing entry is tested first because it is not an array either.
void mesos::check_frameworks(const json_ptr_t &json)
{
	if(!is_marathon_in_use() || !present(json))
	{
		return;
	}
	const Json::Value &frameworks = (*json)["frameworks"];
	if(frameworks.isNull())
	{
		throw trovi_exception("No Mesos frameworks entry found.");
	}
	if(frameworks.isArray() && frameworks.empty())
	{
		throw trovi_exception(
		    "No Mesos frameworks found (possibly Mesos master HA migration).");
	}
	if(!frameworks.isArray())
	{
		throw trovi_exception("Unexpected Mesos frameworks entry found (not an array).");
	}
}

// Parks the document under its framework id, where read_marathon_documents pairs it with the apps
// document of the same id. A null one is stored as well, which marks the slot as known but empty.
void mesos::set_marathon_groups_json(json_ptr_t json, const std::string &framework_id)
{
	const bool valid = present(json);
	m_groups_documents[framework_id] = json;
	if(!valid)
	{
		g_logger.log("Received invalid Marathon groups JSON", trovi_logger::SEV_WARNING);
	}
	else
	{
		g_logger.log("Received groups JSON for Marathon framework [" + framework_id + "]",
		             trovi_logger::SEV_DEBUG);
	}
	m_document_error = m_document_error || !valid;
}

void mesos::set_marathon_apps_json(json_ptr_t json, const std::string &framework_id)
{
	const bool valid = present(json);
	m_apps_documents[framework_id] = json;
	if(!valid)
	{
		const std::string message = "Received invalid Marathon apps JSON";
		g_logger.log(message, trovi_logger::SEV_WARNING);
		g_json_error_log.log("(null)", message, now_ns(), "set-marathon-apps-json");
	}
	else
	{
		g_logger.log("Received apps JSON for Marathon framework [" + framework_id + "]",
		             trovi_logger::SEV_DEBUG);
	}
	m_document_error = m_document_error || !valid;
}

// Runs one collection step: ends overdue answers, checks for stalls and earlier errors, reads the
// connections, then takes documents into the state. Returns true only when a pass ran to its end
// and took something; false means call again later. With Marathon in use, a parked Mesos state is
// not parsed until some framework has both groups and apps, so the three are read together.
bool mesos::collect_data()
{
	end_overdue_answers();
	const int64_t now = now_s();
	// A step that read on in an answer saw the connections alive.
	const int64_t mesos_seen = std::max(m_last_mesos_update, m_last_reading);
	const int64_t marathon_seen = std::max(m_last_marathon_update, m_last_reading);
	// Zero means no document was ever taken, so a slow first answer is not reported as a stall.
	// Otherwise the newer of the two times counts: with the last update at 100, the last reading
	// at 150 and now 160, the age is 10 and not 60.
	if(m_last_mesos_update != 0 && now - mesos_seen > STALL_S)
	{
		throw trovi_exception("Detected stalled Mesos connection (" +
		                      age_text(static_cast<double>(now - mesos_seen)) +
		                      "s). Reconnect attempt in next cycle ...");
	}
	if(m_last_marathon_update != 0 && now - marathon_seen > STALL_S)
	{
		throw trovi_exception("Detected stalled Marathon connection(" +
		                      age_text(static_cast<double>(now - marathon_seen)) +
		                      "s). Reconnect attempt in next cycle ...");
	}
	// Tested before new data is read, so it catches an error left from an earlier call. One raised
	// by the callbacks in get_data below is seen first by read_marathon_documents, which may drop
	// the documents concerned and clear the flag.
	if(m_document_error)
	{
		throw trovi_exception(
		    "Detected JSON parsing error. Reconnect attempt in next cycle ...");
	}
	if(m_collector.subscription_count() > 0)
	{
		m_collector.get_data();
		if(is_reading())
		{
			m_last_reading = now;
		}
	}
	// The deadline is worked out only after the connections were read, so that the time spent
	// there is not taken from the slice for reading into the state.
	marathon_pass pass{mesos_http::slice_end(m_slice_ms), now,
	                   static_cast<double>(now - marathon_seen), false, false};
	if(m_apply)
	{
		// The pass a step before began goes on after the framework being read.
		if(!apply_marathon(pass))
		{
			return false;
		}
		// The earlier step already took the state document of this pass, so one that has arrived
		// since must wait. The framework just finished counts as a result even if no other
		// follows.
		pass.state_taken = true;
		pass.result = true;
		// The map is ordered by id, so upper_bound gives the first framework after the finished
		// one. With ids "a", "b" and "c" and the pass interrupted in "b", it goes on at "c" and
		// does not visit "a" again.
		return read_marathon_documents(m_groups_documents.upper_bound(m_apply_framework),
		                               pass) &&
		       pass.result;
	}
	if(!present(m_state_document))
	{
		return false;
	}
	g_logger.log("Mesos state data detected.", trovi_logger::SEV_DEBUG);
	if(!is_marathon_in_use())
	{
		// Taken out of the member before parsing: if parse_state throws, the slot is already empty
		// and the same document is not tried again in the next cycle.
		json_ptr_t state = std::move(m_state_document);
		m_state_document.reset();
		parse_state(std::move(*state));
		m_groups_documents.clear();
		m_apps_documents.clear();
		if(m_mesos_http && !m_mesos_http->get_marathon_uris().empty())
		{
			rebuild_marathon_state(true);
		}
		m_document_error = false;
		return true;
	}
	g_logger.log("Marathon connection detected.", trovi_logger::SEV_DEBUG);
	if(m_apps_documents.empty() || m_groups_documents.empty())
	{
		return false;
	}
	g_logger.log("Marathon data detected.", trovi_logger::SEV_DEBUG);
	return read_marathon_documents(m_groups_documents.begin(), pass) && pass.result;
}

// Goes on with m_apply until the deadline of the pass. True means the framework is completely read
// and m_apply is gone; false means it stays for the next collect_data. m_apply must be set when
// this is called.
bool mesos::apply_marathon(const marathon_pass &pass)
{
	bool done = false;
	try
	{
		done = m_apply->advance(pass.until_ns);
	}
	catch(...)
	{
		// A half-done read that threw must not be resumed; left in place, it would be picked up
		// again by the next collect_data.
		m_apply.reset();
		throw;
	}
	if(!done)
	{
		// Reading on counts as a sign of life, as reading an answer does.
		m_last_reading = pass.now;
		return false;
	}
	m_apply.reset();
	// The documents are in the state as of now, as if read in this step alone.
	m_last_mesos_update = pass.now;
	m_last_marathon_update = pass.now;
	return true;
}

// Walks the frameworks from the given one and reads those that have both documents. The return
// value only says whether the walk reached its end; false means the slice ran out inside a
// framework. Whether something was taken is told by pass.result, so callers need both.
bool mesos::read_marathon_documents(std::map<std::string, json_ptr_t>::iterator from,
                                    marathon_pass &pass)
{
	for(auto entry = from; entry != m_groups_documents.end(); ++entry)
	{
		const std::string &id = entry->first;
		if(present(entry->second))
		{
			auto apps = m_apps_documents.find(id);
			if(apps == m_apps_documents.end())
			{
				// Only a framework id with no apps entry at all ends up here. An entry holding a
				// null document means the answer is not in yet or was bad, and is handled further
				// down.
				throw trovi_exception("A discrepancy found between groups and apps "
				                      "(app json for framework [" +
				                      id + "] not found in json map).");
			}
			if(present(apps->second))
			{
				// A state document that came while the pass read is left for the
				// next.
				if(present(m_state_document) && !pass.state_taken)
				{
					json_ptr_t state = std::move(m_state_document);
					m_state_document.reset();
					parse_state(std::move(*state));
				}
				pass.state_taken = true;
				m_last_mesos_update = pass.now;
				if(!m_inactive_framework_ids.empty())
				{
					g_logger.log(
					    "Collection detected " +
					        std::to_string(m_inactive_framework_ids.size()) +
					        " inactive frameworks",
					    trovi_logger::SEV_DEBUG);
				}
				const bool inactive = m_inactive_framework_ids.count(id) != 0;
				if(inactive)
				{
					g_logger.log("Detected inactive Marathon framework " + id,
					             trovi_logger::SEV_DEBUG);
					// An inactive framework has its groups removed from the state, and the
					// documents just received for it are dropped unread below.
					m_state.erase_groups(id);
				}
				else
				{
					g_logger.log("Detected active Marathon framework " + id,
					             trovi_logger::SEV_DEBUG);
					m_apply.reset(new marathon_apply(m_state));
					m_apply->add_groups(std::move(entry->second), id);
					m_apply->add_apps(std::move(apps->second), id);
					// Remembered because the iterator does not outlive this call; a later step
					// finds its place in the map again by this id.
					m_apply_framework = id;
				}
				// Emptied before the reading starts, so that neither an interrupted nor a failed
				// read leaves the documents to be applied a second time. The keys stay, as the
				// walk and the later upper_bound rely on them.
				entry->second.reset();
				apps->second.reset();
				m_document_error = false;
				if(!inactive && !apply_marathon(pass))
				{
					return false;
				}
				pass.result = true;
			}
			else if(pass.since_marathon > STALL_S || m_document_error)
			{
				const std::string message = "Detected null Marathon app (" + id +
				                            "), resetting current state.";
				g_logger.log(message, trovi_logger::SEV_WARNING);
				g_json_error_log.log(id, message, now_ns(), "marathon-apps-state");
				m_state_document.reset();
				entry->second.reset();
				apps->second.reset();
				m_document_error = false;
			}
		}
		else if(pass.since_marathon > STALL_S || m_document_error)
		{
			g_logger.log("Detected null Marathon group (" + id +
			                 "), resetting current state.",
			             trovi_logger::SEV_WARNING);
			m_state_document.reset();
			auto apps = m_apps_documents.find(id);
			if(apps != m_apps_documents.end())
			{
				apps->second.reset();
			}
			m_document_error = false;
		}
	}
	return true;
}

// With full set, the Mesos part of the state is cleared and loaded again at once, get_all_data
// handing the document straight to parse_state. Otherwise it sends one request and runs one
// collection step, whose answer may come only in a later one.
void mesos::rebuild_mesos_state(bool full)
{
	if(m_mesos_uri.empty())
	{
		return;
	}
	if(!full)
	{
		connect_mesos();
		send_mesos_data_request();
		collect_data();
		return;
	}
	m_state.clear_mesos();
	if(!m_mesos_http)
	{
		throw trovi_exception("Mesos state HTTP client is null.");
	}
	m_mesos_http->get_all_data(&mesos_http_owner::parse_state);
}

void mesos::rebuild_marathon_state(bool full)
{
	if(!is_marathon_in_use())
	{
		return;
	}
	if(full)
	{
		// All groups are fetched before any apps, the same order in which a collection hands them
		// to m_apply. An exception in between leaves the state with the groups read so far, the
		// old ones being gone already.
		m_state.get_groups().clear();
		for(const auto &entry : m_marathon_groups_http)
		{
			if(!entry.second)
			{
				throw trovi_exception("Marathon groups HTTP client is null.");
			}
			entry.second->get_all_data(&mesos_http_owner::parse_groups);
		}
		for(const auto &entry : m_marathon_apps_http)
		{
			if(!entry.second)
			{
				throw trovi_exception("Marathon apps HTTP client is null.");
			}
			entry.second->get_all_data(&mesos_http_owner::parse_apps);
		}
	}
	else
	{
		connect_marathon();
		send_marathon_data_request();
		collect_data();
	}
	set_marathon_uri_of_state();
}

// A configured address goes before the discovered ones, and only the first of the list is used.
// The Mesos client has to exist even when the address is configured.
void mesos::set_marathon_uri_of_state()
{
	if(!m_mesos_http)
	{
		throw trovi_exception("Mesos state HTTP client is null.");
	}
	const uri_list_t &addresses =
	    m_marathon_uris.empty() ? m_mesos_http->get_marathon_uris() : m_marathon_uris;
	if(addresses.empty())
	{
		throw trovi_exception("Marathon detected but Marathon URI not found.");
	}
	m_state.set_marathon_uri(addresses.front());
}

// Collects once after each kind of request. With Marathon in use, the first collection can take
// the new state only if groups and apps are already waiting; otherwise it stays parked for the
// second or a later one.
void mesos::refresh()
{
	if(!m_mesos_uri.empty())
	{
		connect_mesos();
		send_mesos_data_request();
		collect_data();
	}
	if(is_marathon_in_use())
	{
		connect_marathon();
		send_marathon_data_request();
		collect_data();
		set_marathon_uri_of_state();
	}
}

void mesos::parse_state(json_ptr_t json, const std::string &)
{
	if(!present(json))
	{
		throw trovi_exception("Invalid JSON (parsing Mesos state failed).");
	}
	// Moves the value out of the shared document, so whoever else holds the pointer is left with a
	// document that must not be read any more.
	parse_state(std::move(*json));
}

void mesos::parse_groups(json_ptr_t json, const std::string &framework_id)
{
	m_state.parse_groups(json, framework_id);
}

void mesos::parse_apps(json_ptr_t json, const std::string &framework_id)
{
	m_state.parse_apps(json, framework_id);
}

// Reports the first lost connection and stops there. A client that does not exist is no loss, so
// an object without connections, as in a capture replay, counts as alive.
bool mesos::is_alive() const
{
	if(m_mesos_http && !m_mesos_http->is_connected())
	{
		g_logger.log("Mesos state connection loss.", trovi_logger::SEV_WARNING);
		return false;
	}
	for(const auto &entry : m_marathon_groups_http)
	{
		if(entry.second && !entry.second->is_connected())
		{
			g_logger.log("Marathon groups connection loss.", trovi_logger::SEV_WARNING);
			return false;
		}
	}
	for(const auto &entry : m_marathon_apps_http)
	{
		if(entry.second && !entry.second->is_connected())
		{
			g_logger.log("Marathon apps connection loss.", trovi_logger::SEV_WARNING);
			return false;
		}
	}
	return true;
}

void mesos::refresh_token()
{
	// The base class goes first, since m_token is what gets passed on below. Connections were
	// given the token when they were built and would go on using the old one without this.
	mesos_auth::refresh_token();
	if(m_mesos_http)
	{
		m_mesos_http->set_token(m_token);
	}
	if(is_marathon_in_use())
	{
		for(const auto &entry : m_marathon_groups_http)
		{
			if(!entry.second)
			{
				throw trovi_exception("Marathon groups HTTP client is null.");
			}
			entry.second->set_token(m_token);
		}
		for(const auto &entry : m_marathon_apps_http)
		{
			if(!entry.second)
			{
				throw trovi_exception("Marathon apps HTTP client is null.");
			}
			entry.second->set_token(m_token);
		}
	}
}

const mesos::uri_list_t &mesos::marathon_uris() const
{
	// Static because a reference is returned: it gives callers a list that outlives the call when
	// discovery is on but there is no Mesos client to ask.
	static const uri_list_t s_none;
	if(m_discover_marathon_uris)
	{
		return m_mesos_http ? m_mesos_http->get_marathon_uris() : s_none;
	}
	return m_marathon_uris;
}
