#pragma once
// Opening a connection to the collector through an HTTP/1.0 CONNECT proxy:
// a plain tunnel, TLS to the collector through a plain tunnel, or TLS to the
// collector inside TLS to the proxy. Each call is one attempt; a failed one
// leaves nothing open. The returned socket belongs to the caller.

#include "collector/cm_socket.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

template <typename T> class type_config;

// "http_proxy.old_style_connect": TLS on the bare descriptor instead of a BIO.
extern std::shared_ptr<type_config<bool>> c_use_old_style_connect;

class http_tunnel
{
public:
	struct proxy_connection
	{
		std::string proxy_host;
		uint16_t proxy_port = 0;
		std::string server_host;
		uint16_t server_port = 0;
		std::string proxy_user; // not empty: credentials are sent
		std::string proxy_password;
		bool ssl = false;       // TLS with the collector
		bool proxy_ssl = false; // TLS with the proxy
		std::vector<std::string> ca_cert_paths;
		std::string ssl_ca_certificate;
		std::string proxy_ca_certificate;
		std::string root_dir; // relative certificate paths are resolved against it
		bool verify_certificate = true;
		bool verify_proxy_certificate = true;
	};

	using socket_ptr = std::shared_ptr<cm_socket>;

	// Size of the buffer the proxy's answer is read into.
	static constexpr uint32_t default_chunk_size = 1024;
	// An answer whose headers do not end within this many bytes is refused.
	static constexpr size_t max_response_size = 16384;

	// Raises nothing for a failed connection: an empty result after the log
	// lines, with failure (when given) saying why: the proxy could not be
	// reached (unresolved, timed out, or io with the proxy's address in its
	// message), or kind other with a text for everything after (the proxy's
	// refusal quoting its status line, a TLS handshake that failed, ...).
	static socket_ptr establish_tunnel(const proxy_connection &conn,
	                                   cm_socket::connect_failure *failure = nullptr);

	static std::string build_proxy_connect_string(const proxy_connection &conn);
	// The request, or a proxy's answer that may quote it, as it may be logged:
	// every credential replaced by "<redacted>".
	static std::string redact_connect_string(const std::string &request);
	static std::string encode_auth(const std::string &user, const std::string &password);

	static socket_ptr connect(const std::string &proxy_host, uint16_t proxy_port,
	                          const std::string &request, cm_socket::connect_failure &failure);
	static socket_ptr openssl_connect(const std::string &proxy_host, uint16_t proxy_port,
	                                  const std::string &server_host,
	                                  const std::string &ca_cert_path,
	                                  const std::vector<std::string> &additional_certs,
	                                  bool verify, const std::string &request, bool old_style,
	                                  cm_socket::connect_failure &failure);
	static socket_ptr doublessl_connect(const std::string &proxy_host, uint16_t proxy_port,
	                                    const std::string &server_host,
	                                    const std::string &ca_cert_path,
	                                    const std::vector<std::string> &additional_certs,
	                                    const std::string &proxy_ca_certificate, bool verify,
	                                    bool verify_proxy, const std::string &request,
	                                    cm_socket::connect_failure &failure);

	// (accepted, status): only a status line with a three-digit code from
	// 100 to 599 is accepted.
	static std::pair<bool, uint16_t> parse_resp(const std::string &resp);
	static bool is_resp_complete(const uint8_t *buf, uint32_t len);
	static bool is_resp_complete(const std::string &resp);
};
