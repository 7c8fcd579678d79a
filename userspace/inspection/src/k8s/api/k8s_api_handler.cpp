/*
 * Collects the strings of a discovery reply. A reply enters through handle_json, which passes it
 * to handle_component; that fills m_extensions and records the outcome in m_data_received and
 * m_error. The owner waits for answered(), rules out answer_failed() and then queries has().
 */
#include "k8s/api/k8s_api_handler.h"

#include "http/socket_collector.h"
#include "http/socket_data_handler.h"
#include "http/trovi_bearer_token.h"
#include "http/trovi_ssl.h"
#include "k8s/api/k8s_dummy_handler.h"
#include "logger/trovi_logger.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>

// No cluster state is passed, since results stay in m_extensions. The dummy dependency is ready at
// once, so the request waits for no other handler.
k8s_api_handler::k8s_api_handler(collector_ptr_t collector, const std::string &url,
                                 const std::string &path, const std::string &filter,
                                 const std::string &http_version, std::shared_ptr<trovi_ssl> ssl,
                                 std::shared_ptr<trovi_bearer_token> bt, bool blocking_socket,
                                 uint32_t data_max, uint32_t data_chunk_wait_us)
    : k8s_handler("k8s_api_handler", false, url, path, filter, ".", "", std::move(collector),
                  http_version, 1000, std::move(ssl), std::move(bt), false, true,
                  std::make_shared<k8s_dummy_handler>(), blocking_socket, 4294967295u, nullptr,
                  data_max, data_chunk_wait_us)
{
}

k8s_api_handler::~k8s_api_handler() = default;

bool k8s_api_handler::has(const std::string &text) const
{
	return std::find(m_extensions.begin(), m_extensions.end(), text) != m_extensions.end();
}

bool k8s_api_handler::answered() const
{
	return data_received() || m_error || api_error() || connection_error();
}

// Meaningful only once answered() is true: before a reply arrives data_received() is false, so
// this is true as well.
bool k8s_api_handler::answer_failed() const
{
	return !data_received() || m_error || api_error();
}

void k8s_api_handler::handle_json(Json::Value &&root)
{
	// The severity is tested first so that the reply is not serialized for a message nobody logs.
	if(g_logger.get_severity() > trovi_logger::SEV_DEBUG)
	{
		g_logger.log("K8S API handler [" + Json::FastWriter().write(root) + "] reply:\n",
		             trovi_logger::SEV_TRACE);
	}
	handle_component(root, nullptr);
}

bool k8s_api_handler::handle_component(const Json::Value &json, const k8s_component::msg_data *)
{
	m_error = false;
	const std::string unusable =
	    "K8s API handler error: could not extract API versions or extensions from JSON.";
	// Null must be caught first: JsonCpp counts it as convertible to a string, and it would be
	// stored below as an empty name.
	if(json.isNull())
	{
		g_logger.log("K8s API handler error: json is null.", trovi_logger::SEV_ERROR);
		m_error = true;
		return false;
	}
	if(json.isArray())
	{
		// Strings before a bad element are kept: ["v1", {}] stores "v1" and still sets m_error. An
		// empty array is a usable answer with no names.
		for(const Json::Value &element : json)
		{
			if(!element.isConvertibleTo(Json::stringValue))
			{
				g_logger.log(unusable, trovi_logger::SEV_ERROR);
				m_error = true;
				return false;
			}
			m_extensions.push_back(element.asString());
		}
		m_data_received = true;
		return true;
	}
	if(json.isConvertibleTo(Json::stringValue))
	{
		m_extensions.push_back(json.asString());
		m_data_received = true;
		return true;
	}
	g_logger.log(unusable, trovi_logger::SEV_ERROR);
	m_error = true;
	return false;
}
