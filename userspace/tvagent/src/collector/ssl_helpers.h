#pragma once
// Finding the host's OpenSSL directory and CA locations, loading CA files and
// extra certificates into a context, and reporting failed TLS operations.

#include <openssl/ssl.h>

#include <memory>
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
// An X509 object we own.
using x509_ptr = std::unique_ptr<X509, void (*)(X509 *)>;
// Every PEM certificate of a regular file (opened so that a FIFO never
// blocks), read with objects we own so nothing leaks on any failure. Empty
// with reason set when the file cannot be read or holds no certificate.
std::vector<x509_ptr> read_certificates(const std::string &file, std::string &reason);
// Adds the PEM certificates of a file to the context's store.
bool load_additional_cert(SSL_CTX *ctx, const std::string &file);
// Makes the handshake check that the peer's certificate names host (an IP
// address or a DNS name) and, for a name, sends it as SNI. False (logged)
// when that cannot be arranged: the connection must not go on.
[[nodiscard]] bool set_expected_peer(SSL *ssl, const std::string &host);
// Logs the OpenSSL error queue and the error kind of a failed operation.
void print_ssl_error(const std::string &text, SSL *ssl, int ret);
// Why a handshake failed, in OpenSSL's words: the reason of the first queued
// error, with the certificate check's own error when the peer's chain was
// refused; empty when OpenSSL says nothing. Leaves the queue as it is, so
// call it before print_ssl_error.
std::string handshake_failure(const SSL *ssl);

// What a client context trusts.
struct client_trust
{
	bool verify = true;                        // verify the peer's chain
	std::string ca_path;                       // CA file or directory; empty for none
	std::vector<std::string> additional_certs; // PEM files of further trusted certificates
};
// Every client context of the collector link: the link's TLS policy (see
// apply_link_policy), peer verification or none, and the trust above (a
// warning only when neither the CA path nor any of the files gives a CA). Null when OpenSSL cannot
// make one. The peer's name is set per connection (set_expected_peer).
SSL_CTX *make_client_context(const client_trust &trust);
// The listener's context: the link's TLS policy; clients are not asked for
// certificates. Null when OpenSSL cannot make one.
SSL_CTX *make_server_context();
// The one TLS policy of the link (cipher list, TLS 1.2 at least, chain
// depth, no compression), for contexts made elsewhere too (the socket
// library's); the verification mode and callback are left alone.
void apply_link_policy(SSL_CTX *ctx);
} // namespace ssl_helpers

// Line callback of the OpenSSL error-queue printer.
int log_openssl_error_line(const char *str, size_t len, void *ctx);
