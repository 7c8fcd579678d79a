// One HTTP GET at a time against a Docker Engine API (Docker or podman's
// compatible service) on a Unix socket. The multi handle lives as long as the
// connection so that the socket connection is kept between requests.
//
// Every transfer is bounded: a total time-out well under the lookup sources'
// time-to-live (a silent server must not hold a worker, or the capture
// thread during initialisation), a largest body, and redirects over http
// only, a few hops (a rootless podman socket is its user's server).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef void CURLM;

namespace libtrovi
{
namespace container_engine
{
class docker_connection
{
public:
	enum docker_response
	{
		RESP_OK = 0,          // status 200, the body is complete
		RESP_BAD_REQUEST = 1, // any other status; the body is the server's answer
		RESP_ERROR = 2,       // no status, or the transfer failed
	};

	static constexpr long c_default_timeout_ms = 5000;
	// An inspect answer is a few KiB, rarely one MiB; parsed, a document
	// costs many times its size.
	static constexpr size_t c_default_max_body = 4 * 1024 * 1024;
	// A longer string value (a label holding a whole manifest, say) is left
	// out of the body, in place of the whole answer.
	static constexpr size_t c_max_value = 1024 * 1024;
	static constexpr long c_max_redirects = 3;

	explicit docker_connection(long timeout_ms = c_default_timeout_ms,
	                           size_t max_body = c_default_max_body);
	~docker_connection();
	docker_connection(const docker_connection &) = delete;
	docker_connection &operator=(const docker_connection &) = delete;

	// GETs m_api_version + url (url begins with "/", may hold a query) over
	// the socket at the host root followed by docker_socket, appending the
	// body to json whatever the status.
	docker_response get_docker(const std::string &docker_socket, const std::string &url,
	                           std::string &json);

	// Why the last request had no complete answer with status 200 (for a
	// warning line), and its HTTP status (0 when none arrived).
	const std::string &failure() const { return m_failure; }
	long status() const { return m_status; }
	// Whether that failure may pass: no answer (a time-out, a refused or cut
	// connection) or the server's own error (5xx); not an answer over the
	// size bound or one the server meant.
	bool retryable() const { return m_retryable; }
	// The string values over c_max_value the last answer's body has null for.
	size_t dropped_values() const { return m_dropped_values; }

	// "/v1.24" at first; empty sends paths without a version prefix.
	const std::string &api_version() const { return m_api_version; }
	void set_api_version(const std::string &version) { m_api_version = version; }

private:
	docker_response failed(docker_response response, std::string why);

	std::string m_api_version;
	std::string m_failure;
	long m_status = 0;
	bool m_retryable = false;
	size_t m_dropped_values = 0;
	CURLM *m_curlm;
	const long m_timeout_ms;
	const size_t m_max_body;
};
} // namespace container_engine
} // namespace libtrovi
