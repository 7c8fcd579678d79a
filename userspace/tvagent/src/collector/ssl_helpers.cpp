/*
 * Sets up and diagnoses the TLS side of the collector link on top of OpenSSL. Trust flows from a
 * list of candidate paths through find_ca_cert_path into a client_trust, and from there into the
 * context that make_client_context builds after applying the shared link policy. The expected host
 * belongs to the single connection, so it is set on the SSL object before its handshake. On
 * failure, handshake_failure only peeks at OpenSSL's error queue while print_ssl_error drains it.
 * Apart from the log, the state kept between calls is the cached OpenSSL directory.
 */
#include "collector/ssl_helpers.h"

#include "files/regular_file.h"
#include "logging/log_sink.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <arpa/inet.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

static log_sink s_log("cm_socket", "");

namespace
{
const std::string OPENSSLDIR_TOKEN = "$OPENSSLDIR";
// "!aNULL" drops suites without authentication and "!kRSA" those whose key exchange lacks forward
// secrecy; "@STRENGTH" sorts the rest by key length. The list governs TLS 1.2 and below, as
// OpenSSL configures TLS 1.3 suites separately.
const char *const CIPHER_LIST = "HIGH:!aNULL:!kRSA:!PSK:!SRP:!MD5:!RC4:@STRENGTH";
constexpr int VERIFY_DEPTH = 9;

// Empty means not found yet, so get_openssldir asks the library again on its next call.
std::string s_openssldir;

// A CA file or directory. A FIFO or device is neither: reading one could
// block the connect for ever.
bool path_exists(const std::string &path, bool *is_dir = nullptr)
{
	// stat follows symbolic links, so a link to a CA file or directory counts as its target.
	struct stat st;
	if(stat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
	{
		return false;
	}
	if(is_dir)
	{
		*is_dir = S_ISDIR(st.st_mode);
	}
	return true;
}

// The directory between the quotes of: OPENSSLDIR: "<dir>"
bool parse_openssldir_line(const char *line, std::string &dir)
{
	// The label ends with the opening quote. Its 13 characters plus the terminator give sizeof 14,
	// hence the "- 1" below: OPENSSLDIR: "/usr/lib/ssl" yields /usr/lib/ssl.
	static const char LABEL[] = "OPENSSLDIR: \"";
	const char *start = strstr(line, LABEL);
	if(start == nullptr)
	{
		return false;
	}
	start += sizeof(LABEL) - 1;
	const char *end = strchr(start, '"');
	if(end == nullptr)
	{
		return false;
	}
	dir.assign(start, end);
	return true;
}
} // namespace

namespace ssl_helpers
{

const std::string &get_openssldir()
{
	if(!s_openssldir.empty())
	{
		return s_openssldir;
	}
	// The linked library's own directory, in the same words as
	// "openssl version -d" prints it: no shell and no program found through
	// PATH are started for it.
	const char *text = OpenSSL_version(OPENSSL_DIR);
	std::string dir;
	if(text != nullptr && parse_openssldir_line(text, dir))
	{
		s_openssldir = dir;
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "found OPENSSLDIR: %s",
		          s_openssldir.c_str());
	}
	else
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "OpenSSL reports no directory: %s",
		          text != nullptr ? text : "");
	}
	return s_openssldir;
}

// The order of the candidates is their priority, since the first hit returns. Existence is all
// that is tested here; whether the path holds usable certificates shows only in load_cert_path.
std::string find_ca_cert_path(const std::vector<std::string> &candidates)
{
	std::string tried;
	for(const auto &candidate : candidates)
	{
		std::string path = candidate;
		const size_t pos = path.find(OPENSSLDIR_TOKEN);
		if(pos != std::string::npos)
		{
			path.replace(pos, OPENSSLDIR_TOKEN.size(), get_openssldir());
		}
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Checking CA path: %s",
		          path.c_str());
		if(path_exists(path))
		{
			return path;
		}
		tried += " " + path;
	}
	s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
	          "Could not find any valid CA path, tried:%s", tried.c_str());
	return "";
}

bool load_cert_path(SSL_CTX *ctx, const std::string &path)
{
	bool is_dir = false;
	if(ctx == nullptr || path.empty() || !path_exists(path, &is_dir))
	{
		return false;
	}
	// A file is parsed at once into the store, whereas a directory is only registered and searched
	// by subject hash during verification. A directory therefore adds no objects to the store at
	// this point.
	const int ret = is_dir ? SSL_CTX_load_verify_locations(ctx, nullptr, path.c_str())
	                       : SSL_CTX_load_verify_locations(ctx, path.c_str(), nullptr);
	return ret == 1;
}

namespace
{
std::vector<x509_ptr> parse_certificates(const std::string &text, std::string &reason)
{
	std::vector<x509_ptr> certs;
	// The BIO reads straight from text without copying it, so text must outlive it.
	const std::unique_ptr<BIO, int (*)(BIO *)> in(
	    BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
	if(!in)
	{
		reason = "out of memory";
		return certs;
	}
	// A damaged block after a good certificate also ends the loop; the certificates before it are
	// kept and reason stays untouched.
	while(X509 *cert = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr))
	{
		certs.emplace_back(cert, X509_free);
	}
	// Reading stops at the end of the text: no error once something was read.
	const unsigned long err = ERR_peek_last_error();
	if(certs.empty())
	{
		const char *why = err == 0 ? nullptr : ERR_reason_error_string(err);
		reason = why != nullptr ? why : "no PEM certificate";
	}
	// The normal end of the text leaves a "no start line" error in the queue, which a later
	// SSL_get_error on this thread could take for a failure of its own connection.
	ERR_clear_error();
	return certs;
}
} // namespace

std::vector<x509_ptr> read_certificates(const std::string &file, std::string &reason)
{
	std::string text;
	if(regular_file::read(file, text, reason) != regular_file::read_status::ok)
	{
		return {};
	}
	return parse_certificates(text, reason);
}

// Extra certificates are optional: an empty name or an unreadable file still returns true, so the
// result does not tell whether anything was added.
bool load_additional_cert(SSL_CTX *ctx, const std::string &file)
{
	if(file.empty())
	{
		return true;
	}
	// The store stays owned by ctx and must not be freed here.
	X509_STORE *store = SSL_CTX_get_cert_store(ctx);
	std::string text;
	std::string reason;
	if(regular_file::read(file, text, reason) != regular_file::read_status::ok)
	{
		// Only a context left without any CA is worth a warning (make_client_context).
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Cannot open CA cert file: %s",
		          file.c_str());
		return true;
	}
	for(const auto &cert : parse_certificates(text, reason))
	{
		// The store takes its own reference, so the x509_ptr can release ours at the end of the
		// pass.
		if(X509_STORE_add_cert(store, cert.get()) != 1)
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "Cannot add certificate to cert store");
			break;
		}
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Loaded certificate");
	}
	ERR_clear_error();
	return true;
}

// Call it before the handshake. A mismatch ends the handshake only if the context verifies its
// peer; under SSL_VERIFY_NONE the client carries on regardless.
bool set_expected_peer(SSL *ssl, const std::string &host)
{
	// Only the success of the parse matters; the bytes are discarded. The buffer has the IPv6 size
	// so that both families fit.
	unsigned char addr[sizeof(in6_addr)];
	if(inet_pton(AF_INET, host.c_str(), addr) == 1 ||
	   inet_pton(AF_INET6, host.c_str(), addr) == 1)
	{
		// Addresses are matched against IP entries and are never sent as SNI;
		// one that parsed is always accepted here.
		return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
	}
	// "*.example.com" still matches a host, but a wildcard inside a label such as
	// "www*.example.com" does not.
	SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
	if(SSL_set1_host(ssl, host.c_str()) != 1 ||
	   SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)
	{
		ERR_clear_error();
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Cannot check the peer's certificate against \"%s\"; connection refused",
		          host.c_str());
		return false;
	}
	return true;
}

void print_ssl_error(const std::string &text, SSL *ssl, int ret)
{
	// Saved first because the calls below may overwrite errno. SSL_get_error must likewise run
	// before the queue is printed, since it looks at the queue and printing empties it.
	const int err = errno;
	// Without a connection object (it could not be made) the queue tells the cause.
	const int kind = ssl == nullptr ? SSL_ERROR_SSL : SSL_get_error(ssl, ret);
	if(kind == SSL_ERROR_SYSCALL)
	{
		// The peer closed the connection without a system error, so nothing is logged.
		if(err == 0)
		{
			return;
		}
		ERR_print_errors_cb(log_openssl_error_line, nullptr);
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "%s: %d : %d : %d (%s)",
		          text.c_str(), ret, kind, err, strerror(err));
		return;
	}
	ERR_print_errors_cb(log_openssl_error_line, nullptr);
	s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "%s: %d : %d", text.c_str(), ret, kind);
}

std::string handshake_failure(const SSL *ssl)
{
	// Takes the oldest error, the one nearest the cause. With a refused chain the text may read
	// "certificate verify failed (certificate has expired)".
	const unsigned long err = ERR_peek_error();
	const char *reason = err == 0 ? nullptr : ERR_reason_error_string(err);
	std::string text = reason != nullptr ? reason : "";
	const long verified = ssl == nullptr ? X509_V_OK : SSL_get_verify_result(ssl);
	if(verified != X509_V_OK)
	{
		const std::string check = X509_verify_cert_error_string(verified);
		text = text.empty() ? check : text + " (" + check + ")";
	}
	return text;
}

void apply_link_policy(SSL_CTX *ctx)
{
	SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
	SSL_CTX_set_cipher_list(ctx, CIPHER_LIST);
	SSL_CTX_set_verify_depth(ctx, VERIFY_DEPTH);
	SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
	// Lets a blocking read carry on after a handshake record, such as a TLS 1.3 session ticket,
	// instead of returning with a retry request.
	SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
}

// The caller owns the context and frees it with SSL_CTX_free. Missing trust does not make it null;
// it only logs.
SSL_CTX *make_client_context(const client_trust &trust)
{
	SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
	if(ctx == nullptr)
	{
		return nullptr;
	}
	apply_link_policy(ctx);
	SSL_CTX_set_verify(ctx, trust.verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
	const bool has_ca_path = load_cert_path(ctx, trust.ca_path);
	for(const auto &file : trust.additional_certs)
	{
		load_additional_cert(ctx, file);
	}
	// A missing default file (the proxy's "root.cert") is no concern while
	// another file or the CA folder supplies a CA.
	if(!has_ca_path &&
	   sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx))) == 0)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "Could not load a certificate store. Certificate validation may fail if "
		          "enabled.");
	}
	return ctx;
}

// No certificate or key is loaded here; the caller, who owns the context, must add them before
// accepting connections.
SSL_CTX *make_server_context()
{
	SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
	if(ctx == nullptr)
	{
		return nullptr;
	}
	apply_link_policy(ctx);
	SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
	return ctx;
}

} // namespace ssl_helpers

int log_openssl_error_line(const char *str, size_t len, void *ctx)
{
	s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "SSL error %s", str);
	// A value of zero or less would stop ERR_print_errors_cb before the rest of the queue is
	// printed.
	return 1;
}
