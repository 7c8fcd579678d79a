#include "containers/docker_connection.h"

#include "containers/json_value_cutter.h"
#include "logger/trovi_logger.h"
#include "morv_host_root.h"

#include <curl/curl.h>

namespace libtrovi
{
namespace container_engine
{
namespace
{
struct body_sink
{
	std::string *json;
	size_t max_body;
	bool overflow;
	json_value_cutter cutter;
};

size_t write_body(char *data, size_t size, size_t count, void *user)
{
	auto *sink = static_cast<body_sink *>(user);
	const size_t bytes = size * count;
	// The bound counts what is kept: the body less its oversized values.
	sink->cutter.append(data, bytes, *sink->json);
	if(sink->json->size() > sink->max_body)
	{
		// Reporting less than the block stops the transfer; what was kept
		// stays within the bound.
		sink->json->resize(sink->max_body);
		sink->overflow = true;
		return 0;
	}
	return bytes;
}

// The result of the one transfer on the multi handle, once it has ended.
CURLcode transfer_result(CURLM *curlm, CURL *curl)
{
	CURLcode result = CURLE_OK;
	int left = 0;
	while(CURLMsg *msg = curl_multi_info_read(curlm, &left))
	{
		if(msg->msg == CURLMSG_DONE && msg->easy_handle == curl)
		{
			result = msg->data.result;
		}
	}
	return result;
}
} // namespace

docker_connection::docker_connection(long timeout_ms, size_t max_body)
    : m_api_version("/v1.24"), m_curlm(curl_multi_init()), m_timeout_ms(timeout_ms),
      m_max_body(max_body)
{
	if(m_curlm != nullptr)
	{
		curl_multi_setopt(m_curlm, CURLMOPT_PIPELINING,
		                  CURLPIPE_HTTP1 | CURLPIPE_MULTIPLEX);
	}
}

docker_connection::~docker_connection()
{
	if(m_curlm != nullptr)
	{
		curl_multi_cleanup(m_curlm);
	}
}

docker_connection::docker_response docker_connection::failed(docker_response response,
                                                             std::string why)
{
	m_failure = std::move(why);
	m_retryable = response == RESP_ERROR || m_status >= 500;
	return response;
}

docker_connection::docker_response docker_connection::get_docker(const std::string &docker_socket,
                                                                 const std::string &url,
                                                                 std::string &json)
{
	m_failure.clear();
	m_status = 0;
	m_retryable = false;
	m_dropped_values = 0;
	CURL *curl = curl_easy_init();
	if(curl == nullptr)
	{
		g_logger.format(trovi_logger::SEV_WARNING,
		                "docker_async (%s): Failed to initialize curl handle", url.c_str());
		return failed(RESP_ERROR, "no curl handle");
	}

	const std::string socket_path = std::string(morv_get_host_root()) + docker_socket;
	body_sink sink{&json, m_max_body, false, json_value_cutter(c_max_value)};
	curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
	curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
	curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
	curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, socket_path.c_str());
	curl_easy_setopt(curl, CURLOPT_MAXREDIRS, c_max_redirects);
	curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
	curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
	curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, m_timeout_ms);
	curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

	// The host part only fills the URL: the socket decides where it goes.
	const std::string full_url = "http://localhost" + m_api_version + url;
	const char *u = full_url.c_str();
	g_logger.format(trovi_logger::SEV_DEBUG, "docker_async (%s): Fetching url", u);

	if(curl_easy_setopt(curl, CURLOPT_URL, u) != CURLE_OK)
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "docker_async (%s): curl_easy_setopt(CURLOPT_URL) failed", u);
		curl_easy_cleanup(curl);
		return failed(RESP_ERROR, "URL refused");
	}
	if(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink) != CURLE_OK)
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "docker_async (%s): curl_easy_setopt(CURLOPT_WRITEDATA) failed", u);
		curl_easy_cleanup(curl);
		return failed(RESP_ERROR, "no body sink");
	}
	if(m_curlm == nullptr || curl_multi_add_handle(m_curlm, curl) != CURLM_OK)
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "docker_async (%s): curl_multi_add_handle() failed", u);
		curl_easy_cleanup(curl);
		return failed(RESP_ERROR, "transfer not started");
	}

	while(true)
	{
		int running = 0;
		if(curl_multi_perform(m_curlm, &running) != CURLM_OK)
		{
			g_logger.format(trovi_logger::SEV_DEBUG,
			                "docker_async (%s): curl_multi_perform() failed", u);
			curl_multi_remove_handle(m_curlm, curl);
			curl_easy_cleanup(curl);
			return failed(RESP_ERROR, "transfer failed");
		}
		if(running == 0)
		{
			break;
		}
		if(curl_multi_wait(m_curlm, nullptr, 0, 1000, nullptr) != CURLM_OK)
		{
			g_logger.format(trovi_logger::SEV_DEBUG,
			                "docker_async (%s): curl_multi_wait() failed", u);
			curl_multi_remove_handle(m_curlm, curl);
			curl_easy_cleanup(curl);
			return failed(RESP_ERROR, "transfer failed");
		}
	}

	const CURLcode result = transfer_result(m_curlm, curl);
	if(curl_multi_remove_handle(m_curlm, curl) != CURLM_OK)
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "docker_async (%s): curl_multi_remove_handle() failed", u);
		curl_easy_cleanup(curl);
		return failed(RESP_ERROR, "transfer not ended");
	}
	long http_code = 0;
	if(curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &http_code) != CURLE_OK)
	{
		g_logger.format(
		    trovi_logger::SEV_DEBUG,
		    "docker_async (%s): curl_easy_getinfo(CURLINFO_RESPONSE_CODE) failed", u);
		curl_easy_cleanup(curl);
		return failed(RESP_ERROR, "no status");
	}
	curl_easy_cleanup(curl);
	g_logger.format(trovi_logger::SEV_DEBUG, "docker_async (%s): http_code=%ld", u, http_code);

	// A cut, timed-out, oversized or refused transfer has no trustworthy
	// answer even when a status line arrived.
	if(http_code == 0 || result != CURLE_OK || sink.overflow)
	{
		const std::string why = sink.overflow
		                            ? "answer over " + std::to_string(m_max_body) + " bytes"
		                        : result != CURLE_OK ? curl_easy_strerror(result)
		                                             : "no status";
		g_logger.format(trovi_logger::SEV_DEBUG, "docker_async (%s): transfer failed: %s",
		                u, why.c_str());
		g_logger.format(trovi_logger::SEV_DEBUG, "docker_async (%s): returning RESP_ERROR",
		                u);
		failed(RESP_ERROR, why);
		// The same answer would come again.
		m_retryable = !sink.overflow;
		return RESP_ERROR;
	}
	m_status = http_code;
	m_dropped_values = sink.cutter.dropped();
	if(http_code == 200)
	{
		g_logger.format(trovi_logger::SEV_DEBUG, "docker_async (%s): returning RESP_OK", u);
		return RESP_OK;
	}
	g_logger.format(trovi_logger::SEV_DEBUG, "docker_async (%s): returning RESP_BAD_REQUEST",
	                u);
	return failed(RESP_BAD_REQUEST, "status " + std::to_string(http_code));
}
} // namespace container_engine
} // namespace libtrovi
