#pragma once
// Finding the host's OpenSSL directory and CA locations, loading CA files and
// extra certificates into a context, and reporting failed TLS operations.

#include <openssl/ssl.h>

#include <string>
#include <vector>

namespace ssl_helpers
{
// The linked OpenSSL library's directory (what "openssl version -d" reports
// for it), cached after the first success; empty while it is not known.
const std::string &get_openssldir();
// First candidate that exists, with "$OPENSSLDIR" replaced; empty if none.
std::string find_ca_cert_path(const std::vector<std::string> &candidates);
// Loads a CA directory or file as the context's verification locations.
bool load_cert_path(SSL_CTX *ctx, const std::string &path);
// Adds the PEM certificates of a file to the context's store.
bool load_additional_cert(SSL_CTX *ctx, const std::string &file);
// Makes the handshake check that the peer's certificate names host (an IP
// address or a DNS name) and, for a name, sends it as SNI. False (logged)
// when that cannot be arranged: the connection must not go on.
[[nodiscard]] bool set_expected_peer(SSL *ssl, const std::string &host);
// Logs the OpenSSL error queue and the error kind of a failed operation.
void print_ssl_error(const std::string &text, SSL *ssl, int ret);
} // namespace ssl_helpers

// Line callback of the OpenSSL error-queue printer.
int log_openssl_error_line(const char *str, size_t len, void *ctx);
