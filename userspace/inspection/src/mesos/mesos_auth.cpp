#include "mesos/mesos_auth.h"

#include "http/trovi_curl.h"
#include "json_error_log/json_error_log.h"
#include "logger/trovi_logger.h"
#include "platform/trovi_platform.h"
#include "trovi_exception.h"
#include "utils/trovi_json_excerpt.h"

#include <curl/curl.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <memory>
#include <sstream>

namespace
{
constexpr long LOGIN_TIMEOUT_MS = 5000;

uint64_t now_ns()
{
	return libtrovi::get_platform()->realtime_ns();
}

std::string login_body(const std::string &user, const std::string &password)
{
	Json::Value body(Json::objectValue);
	body["uid"] = user;
	body["password"] = password;
	Json::StreamWriterBuilder builder;
	builder["indentation"] = "";
	return Json::writeString(builder, body) + "\n";
}
} // namespace

mesos_auth::mesos_auth(const std::pair<std::string, std::string> &credentials,
                       std::string login_host, int refresh_interval_s)
    : m_credentials(credentials), m_login_uri("https://" + login_host + LOGIN_PATH),
      m_refresh_interval_s(refresh_interval_s)
{
	if(!m_credentials.first.empty())
	{
		authenticate();
	}
}

void mesos_auth::authenticate()
{
	const std::string shown_uri = m_login_uri.to_string(false);
	try
	{
		trovi_curl client(m_login_uri, "", "", "", "", true, "PEM", "", LOGIN_TIMEOUT_MS,
		                  false);
		client.extra_headers().add("Content-Type: application/json");
		trovi_curl::check_error(curl_easy_setopt(client.easy_handle(), CURLOPT_POST, 1L));
		client.set_body(login_body(m_credentials.first, m_credentials.second));
		const std::string response = client.get_data(false);
		if(client.get_status_code() != 200)
		{
			throw trovi_exception(
			    "Cannot authenticate on Mesos master, response_code=" +
			    std::to_string(client.get_status_code()));
		}
		Json::Value root;
		std::string errors;
		Json::CharReaderBuilder builder;
		std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
		if(!reader->parse(response.data(), response.data() + response.size(), &root,
		                  &errors))
		{
			g_json_error_log.log(response, errors, now_ns(), shown_uri);
			throw trovi_exception("Cannot parse json (" + errors + ")");
		}
		if(!root.isObject() || !root.isMember("token") || !root["token"].isString())
		{
			throw trovi_exception("Cannot authenticate on Mesos master, response=" +
			                      trovi_utils::masked_json_excerpt(response));
		}
		m_token = root["token"].asString();
		g_logger.log("Mesos authentication token obtained from " + shown_uri,
		             trovi_logger::SEV_DEBUG);
		m_last_login_time = static_cast<int64_t>(now_ns() / 1000000000ull);
	}
	catch(const std::exception &e)
	{
		const std::string message =
		    "Could not fetch authentication token via " + shown_uri + ": " + e.what();
		g_logger.log(message, trovi_logger::SEV_ERROR);
		g_json_error_log.log("", message, now_ns(), shown_uri);
	}
}

void mesos_auth::refresh_token()
{
	if(m_credentials.first.empty())
	{
		return;
	}
	const double now_s = static_cast<double>(now_ns()) / 1e9;
	if(now_s - static_cast<double>(m_last_login_time) > m_refresh_interval_s)
	{
		g_logger.log("Regenerating Mesos Auth token", trovi_logger::SEV_DEBUG);
		authenticate();
	}
}

std::string mesos_auth::get_token()
{
	refresh_token();
	return m_token;
}
