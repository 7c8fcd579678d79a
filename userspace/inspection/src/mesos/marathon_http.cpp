/*
 * Connects to one Marathon address and names the framework behind it. The constructor reads the
 * info document through refresh_data and gives up with an exception when that fails, so a built
 * object has had one successful read. Failures in refresh_data and get_groups go to both the log
 * and the JSON error log, with credentials hidden in the address, and come back as false or an
 * empty string. Answers to the regular requests are read by the reader that make_reader supplies.
 */
#include "mesos/marathon_http.h"

#include "json_error_log/json_error_log.h"
#include "logger/trovi_logger.h"
#include "mesos/marathon_document_reader.h"
#include "platform/trovi_platform.h"
#include "trovi_exception.h"
#include "utils/trovi_json.h"
#include "utils/trovi_json_excerpt.h"

#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <sstream>

namespace
{
uint64_t now_ns()
{
	return libtrovi::get_platform()->realtime_ns();
}
} // namespace

marathon_http::marathon_http(mesos_http_owner &owner, const uri &url, bool discover_marathon_uris,
                             int timeout_ms, const std::string &token)
    : mesos_http(owner, url, false, discover_marathon_uris, timeout_ms, token)
{
	g_logger.log("Creating Marathon HTTP object for [" + shown_url() + "] ...",
	             trovi_logger::SEV_DEBUG);
	if(!refresh_data())
	{
		throw trovi_exception("Could not obtain Mesos Marathon framework information.");
	}
	g_logger.log("Created Marathon HTTP connection (" + shown_url() + ") for framework [" +
	                 m_framework_name + "] (" + m_framework_id +
	                 "), version: " + m_framework_version,
	             trovi_logger::SEV_INFO);
	g_logger.log("Marathon request [" + masked_request(get_request()) + "]",
	             trovi_logger::SEV_DEBUG);
}

bool marathon_http::refresh_data()
{
	const std::string info_url = make_uri("/v2/info");
	const std::string shown_info = uri::hide_credentials(info_url);
	// Declared outside the try block so that the catch below can still log whatever part of the
	// answer had arrived.
	std::ostringstream out;
	try
	{
		const CURLcode result = get_data(info_url, out);
		if(result != CURLE_OK)
		{
			const std::string message = std::string("Problem accessing /v2/info: ") +
			                            curl_easy_strerror(result);
			g_logger.log(message, trovi_logger::SEV_ERROR);
			g_json_error_log.log(out.str(), message, now_ns(), shown_info);
			return false;
		}
		const std::string body = out.str();
		Json::Value root;
		std::string errors;
		if(!parse_json(body, root, errors, false))
		{
			g_logger.log("Error parsing framework info (" + errors +
			                 ").\nJSON:\n---\n" +
			                 trovi_utils::masked_json_excerpt(body) + "\n---",
			             trovi_logger::SEV_ERROR);
			g_json_error_log.log(body, errors, now_ns(), shown_info);
			return false;
		}
		// The three fields are assigned only after the document parsed, so a failed transfer or
		// parse leaves the values of an earlier successful read in place.
		m_framework_id = get_json_string(root, "frameworkId");
		m_framework_name = get_json_string(root, "name");
		m_framework_version = get_json_string(root, "version");
		g_logger.log("Found Marathon framework: " + m_framework_name + " (" +
		                 m_framework_id + "), version: " + m_framework_version,
		             trovi_logger::SEV_DEBUG);
		return true;
	}
	catch(const std::exception &e)
	{
		const std::string message = std::string("Error parsing framework info:") + e.what();
		g_logger.log(message, trovi_logger::SEV_ERROR);
		g_json_error_log.log(out.str(), message, now_ns(), shown_info);
		return false;
	}
}

// group_id is appended as it is, so it must bring its own leading slash: "/prod" asks for
// /v2/groups/prod, and an empty id asks for /v2/groups itself. A failed transfer and an empty
// answer both give an empty string, so the caller cannot tell them apart.
std::string marathon_http::get_groups(const std::string &group_id)
{
	const std::string groups_url = make_uri("/v2/groups" + group_id);
	std::ostringstream out;
	const CURLcode result = get_data(groups_url, out);
	if(result != CURLE_OK)
	{
		const std::string message =
		    std::string("Problem accessing /v2/groups: ") + curl_easy_strerror(result);
		g_logger.log(message, trovi_logger::SEV_ERROR);
		g_json_error_log.log(out.str(), message, now_ns(),
		                     uri::hide_credentials(groups_url));
		return "";
	}
	return out.str();
}

std::unique_ptr<mesos_document_reader> marathon_http::make_reader(std::string &&text) const
{
	// The text is moved into the reader, which saves a second copy of a possibly large answer.
	return std::unique_ptr<mesos_document_reader>(
	    new marathon_document_reader(std::move(text)));
}
