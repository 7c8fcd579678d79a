// Leader and Marathon discovery of a Mesos state connection.
#include "http/trovi_curl.h"
#include "json_error_log/json_error_log.h"
#include "logger/trovi_logger.h"
#include "mesos/mesos_component.h"
#include "mesos/mesos_http.h"
#include "platform/trovi_platform.h"
#include "trovi_exception.h"
#include "utils/trovi_json_excerpt.h"

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <memory>
#include <sstream>

namespace
{
uint64_t now_ns()
{
	return libtrovi::get_platform()->realtime_ns();
}

// The URL text of url with host in place of its own, with or without its user.
std::string with_host(const uri &url, const std::string &host, bool credentials)
{
	std::string text = url.get_scheme() + "://";
	if(credentials && !url.get_user().empty())
	{
		text += url.get_user() + ":" + url.get_password() + "@";
	}
	text += host;
	if(url.has_port())
	{
		text += ":" + std::to_string(url.get_port());
	}
	text += url.get_path();
	if(!url.get_query().empty())
	{
		text += "?" + url.get_query();
	}
	return text;
}
} // namespace

bool mesos_http::trusted_leader(const uri &leader) const
{
	// Certificates are always verified: an HTTPS leader proves its name.
	return leader.is("https") || leader.get_host() == m_origin.get_host();
}

std::string mesos_http::leader_url(const std::string &address) const
{
	const std::string base = m_url.get_scheme() + "://";
	const uri bare(base + address + STATE_API);
	const bool trusted = trusted_leader(bare);
	const mesos_http_owner::credentials_t &credentials = m_owner.get_mesos_credentials();
	if(credentials.first.empty())
	{
		return bare.to_string(true);
	}
	if(!trusted)
	{
		g_logger.log("mesos_http: Mesos credentials not sent to leader [" +
		                 bare.to_string(false) + "] over plain HTTP on another host.",
		             trovi_logger::SEV_WARNING);
		return bare.to_string(true);
	}
	return base + credentials.first + ":" + credentials.second + "@" + address + STATE_API;
}

void mesos_http::discover_mesos_leader(int hops_left)
{
	if(!m_is_state_url)
	{
		return;
	}
	while(true)
	{
		g_logger.log("mesos_http: Inspecting Mesos leader [" + shown_url() + "]",
		             trovi_logger::SEV_DEBUG);
		if(hops_left-- < 0)
		{
			throw trovi_exception(
			    "mesos_http: Mesos master leader [" + shown_url() +
			    "] detection failed: too many redirects or leader hops.");
		}
		std::ostringstream out;
		const CURLcode result = get_data(m_url.to_string(true), out);
		if(result != CURLE_OK)
		{
			throw trovi_exception("mesos_http: Mesos master leader [" + shown_url() +
			                      "] detection failed: " + curl_easy_strerror(result));
		}
		long status = 0;
		check_error(curl_easy_getinfo(m_fetch_curl, CURLINFO_RESPONSE_CODE, &status));
		if(trovi_curl::is_redirect(status))
		{
			const uri target(m_redirect.get());
			m_url = uri(with_host(m_url, target.get_host(), true));
			if(!trovi_curl::same_origin(m_url, m_origin))
			{
				// Another host gets neither the user nor the token.
				m_credentials_ok = false;
				m_url = uri(with_host(m_url, m_url.get_host(), false));
			}
			g_logger.log("mesos_http: Detected Mesos master leader HTTP redirect: [" +
			                 shown_url() + "]",
			             trovi_logger::SEV_INFO);
			continue;
		}
		const std::string body = out.str();
		Json::Value root;
		std::string errors;
		if(!parse_json(body, root, errors, false))
		{
			g_logger.log(trovi_utils::masked_json_excerpt(body),
			             trovi_logger::SEV_DEBUG);
			g_json_error_log.log(body, errors, now_ns(), shown_url());
			throw trovi_exception("mesos_http: Mesos master leader [" + shown_url() +
			                      "] detection failed: Invalid JSON (" + errors + ")");
		}
		const Json::Value &frameworks = root["frameworks"];
		if(frameworks.isNull() || !frameworks.isArray())
		{
			throw trovi_exception(
			    "mesos_http: Unexpected condition while detecting Mesos "
			    "master: frameworks entry not found.");
		}
		g_logger.log("Found " + std::to_string(frameworks.size()) + " Mesos frameworks",
		             trovi_logger::SEV_DEBUG);
		if(frameworks.size() > 0)
		{
			discover_framework_uris(frameworks);
			g_logger.log("mesos_http: Found Mesos master leader [" + shown_url() + "]",
			             trovi_logger::SEV_INFO);
			return;
		}
		if(!m_follow_leader)
		{
			throw trovi_exception(
			    "mesos_http: Detected standby Mesos master: autodiscovery "
			    "not enabled. Giving up (will retry).");
		}
		const Json::Value &leader = root["leader"];
		if(!leader.isString())
		{
			g_logger.log(trovi_utils::masked_json_excerpt(body),
			             trovi_logger::SEV_DEBUG);
			throw trovi_exception("mesos_http: Unexpected condition while detecting "
			                      "Mesos master leader [" +
			                      shown_url() + "]: leader entry not found.");
		}
		const std::string text = leader.asString();
		const size_t at = text.find('@');
		if(at == std::string::npos || at + 1 >= text.size())
		{
			throw trovi_exception("mesos_http: Unexpected leader entry format while "
			                      "detecting Mesos master: " +
			                      text);
		}
		const std::string address = text.substr(at + 1);
		const std::string next = leader_url(address);
		if(next == m_url.to_string(true))
		{
			throw trovi_exception(
			    "mesos_http: Mesos master leader not discovered at [" +
			    uri::hide_credentials(next) + "] . Giving up temporarily ...");
		}
		g_logger.log("mesos_http: Detected Mesos master leader redirect: [" +
		                 uri::hide_credentials(next) + "]",
		             trovi_logger::SEV_INFO);
		m_url = uri(next);
		m_credentials_ok = trusted_leader(m_url);
	}
}

void mesos_http::discover_framework_uris(const Json::Value &frameworks)
{
	m_marathon_uris.clear();
	if(frameworks.isNull())
	{
		throw trovi_exception("mesos_http: Unexpected condition while inspecting Marathon "
		                      "framework: frameworks entry not found.");
	}
	if(!frameworks.isArray())
	{
		throw trovi_exception("mesos_http: Mesos master leader detection failed: " +
		                      shown_url());
	}
	g_logger.log("Discovered " + std::to_string(frameworks.size()) + " frameworks.",
	             trovi_logger::SEV_DEBUG);
	for(const Json::Value &framework : frameworks)
	{
		if(!framework["id"].isString())
		{
			throw trovi_exception(
			    "mesos_http: Unexpected condition while detecting Marathon "
			    "framework: ID entry not found.");
		}
		const std::string id = framework["id"].asString();
		const std::string name =
		    framework["name"].isString() ? framework["name"].asString() : "";
		g_logger.log("Examining " + name + " [" + id + "] framework.",
		             trovi_logger::SEV_DEBUG);
		if(!mesos_framework::is_framework_active(framework))
		{
			g_logger.log("mesos_http: Mesos framework " + name + " (" + id +
			                 ") deactivated.",
			             trovi_logger::SEV_INFO);
			const std::string url = get_framework_url(framework);
			m_marathon_uris.erase(
			    std::remove(m_marathon_uris.begin(), m_marathon_uris.end(), url),
			    m_marathon_uris.end());
			continue;
		}
		const std::string url = get_framework_url(framework);
		if(!url.empty() && m_discover_marathon)
		{
			if(name != mesos_framework::MARATHON_ROOT_NAME)
			{
				g_logger.log(
				    "mesos_http: Skipping non-Marathon framework URL detection " +
				        name + " (" + id + ")",
				    trovi_logger::SEV_DEBUG);
				continue;
			}
			g_logger.log("mesos_http: Found Marathon framework " + name + " (" + id +
			                 ") at [" + uri::hide_credentials(url) + "]",
			             trovi_logger::SEV_INFO);
			if(!m_marathon_uris.empty())
			{
				g_logger.log(
				    "mesos_http: Multiple marathon URIs discovered; only the first "
				    "one (" +
				        uri::hide_credentials(m_marathon_uris.front()) +
				        ") will have effect; others will be treated as generic "
				        "frameworks.",
				    trovi_logger::SEV_WARNING);
			}
			else
			{
				m_marathon_uris.push_back(url);
			}
		}
		else if(!url.empty())
		{
			g_logger.log("mesos_http: Marathon detection not enabled.",
			             trovi_logger::SEV_DEBUG);
		}
		else if(m_discover_marathon && name == mesos_framework::MARATHON_ROOT_NAME)
		{
			const std::string message =
			    "mesos_http: Can not obtain URL for Marathon framework.";
			g_logger.log(message, trovi_logger::SEV_ERROR);
			g_json_error_log.log("", message, now_ns(), shown_url());
		}
	}
}

std::string mesos_http::get_framework_url(const Json::Value &framework)
{
	const Json::Value &name = framework["name"];
	const bool root_marathon = name.isConvertibleTo(Json::stringValue) &&
	                           name.asString() == mesos_framework::MARATHON_ROOT_NAME;
	std::string text;
	if(framework["webui_url"].isString() && !framework["webui_url"].asString().empty())
	{
		text = framework["webui_url"].asString();
	}
	else if(framework["hostname"].isString() && !framework["hostname"].asString().empty())
	{
		text = "http://" + framework["hostname"].asString() + ":8080";
	}
	else
	{
		return "";
	}
	uri url(text);
	const mesos_http_owner::credentials_t &credentials = m_owner.get_marathon_credentials();
	if(root_marathon && !credentials.first.empty())
	{
		// Any framework may name any URL: the Marathon credentials go only to the
		// configured endpoint's origin (scheme, host and port).
		if(!trovi_curl::same_origin(url, m_origin))
		{
			g_logger.log("mesos_http: Marathon credentials not sent to discovered [" +
			                 url.to_string(false) + "], not the configured origin.",
			             trovi_logger::SEV_WARNING);
			return url.to_string(true);
		}
		const size_t authority_at = text.find("://") + 3;
		text.insert(authority_at, credentials.first + ":" + credentials.second + "@");
		return uri(text).to_string(true);
	}
	return url.to_string(true);
}

Json::Value mesos_http::get_state_frameworks()
{
	std::ostringstream out;
	const CURLcode result = get_data(m_url.to_string(true), out);
	if(result != CURLE_OK)
	{
		throw trovi_exception("mesos_http: Mesos master leader [" + shown_url() +
		                      "] detection failed: " + curl_easy_strerror(result));
	}
	const std::string body = out.str();
	Json::Value root;
	std::string errors;
	if(!parse_json(body, root, errors, false))
	{
		g_logger.log(trovi_utils::masked_json_excerpt(body), trovi_logger::SEV_DEBUG);
		g_json_error_log.log(body, errors, now_ns(), shown_url());
		throw trovi_exception("mesos_http: Mesos master leader detection failed in "
		                      "get_state_frameworks(): Invalid JSON (" +
		                      errors + ")");
	}
	const Json::Value &frameworks = root["frameworks"];
	if(frameworks.isNull() || !frameworks.isArray())
	{
		throw trovi_exception(
		    "mesos_http: Unexpected condition while detecting Mesos master: "
		    "frameworks entry not found.");
	}
	return frameworks;
}
