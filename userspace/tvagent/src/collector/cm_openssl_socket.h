#pragma once
// TLS on a raw OpenSSL connection over a descriptor of its own, or over a
// descriptor or BIO chain that someone else opened (the proxy tunnel, the
// listener). Raises nothing:
// results are counts, 0, -1 (not connected) or the SSL_write/SSL_read result.

#include "collector/cm_socket.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <string>
#include <vector>

class cm_openssl_socket : public cm_socket
{
public:
	// Shares a context made by someone else (does not free it).
	explicit cm_openssl_socket(SSL_CTX *ctx);
	// Makes and owns a client context; ca_path is a CA file or directory,
	// additional_certs PEM files of further trusted certificates.
	cm_openssl_socket(const std::string &ca_path,
	                  const std::vector<std::string> &additional_certs, bool verify);
	~cm_openssl_socket() override;

	using cm_socket::connect;
	// A TCP connection of its own (within the connect time-out), then TLS
	// with the host as the expected peer; the socket owns the descriptor.
	[[nodiscard]] bool connect(const std::string &host, uint16_t port) override;
	// TLS over a connected descriptor; the caller keeps the descriptor on failure.
	// A failed handshake leaves OpenSSL's reason in last_connect_failure's text.
	[[nodiscard]] bool connect(int fd, const std::string &server_name);
	// TLS over a transport BIO; on success this socket owns the whole chain.
	// A failed handshake leaves OpenSSL's reason as above.
	[[nodiscard]] bool connect(BIO *transport, const std::string &server_name);
	// Adopts an established connection object; cannot fail.
	bool connect(SSL *ssl);

	bool is_valid() const;
	bool error_is_retryable(int ret) const;
	void close() override;
	int64_t send(const uint8_t *buf, uint32_t len) override;
	int64_t receive(uint8_t *buf, uint32_t len) override;
	bool has_pending() const override;
	int translate_error(int ret) const override;
	int get_fd() const override;

	// Bounds each blocking send and receive on a descriptor-backed
	// connection (the library sets none of its own).
	void apply_io_timeout();

private:
	bool prepare_ssl(SSL *ssl, const std::string &server_name);

	SSL *m_ssl = nullptr;
	SSL_CTX *m_ctx = nullptr;
	BIO *m_ssl_bio = nullptr;
	BIO *m_transport_bio = nullptr;
	int m_fd = -1;
	bool m_valid = false;
	bool m_owns_ctx = false;
};
