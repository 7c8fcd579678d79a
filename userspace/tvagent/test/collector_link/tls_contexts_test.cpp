// Every TLS context of the collector link carries the one policy: the same
// ciphers, TLS 1.2 at least and the same chain depth, whoever builds it.

#include "collector/cm_poco_secure_socket.h"
#include "collector/ssl_helpers.h"

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace
{
// The cipher list the collector protocol names.
const char *const PROTOCOL_CIPHERS = "HIGH:!aNULL:!kRSA:!PSK:!SRP:!MD5:!RC4:@STRENGTH";

// Joins the names in the context's order of preference, so comparing two results catches a changed
// order as well as a missing or added cipher.
std::string cipher_names(SSL_CTX *ctx)
{
	std::string names;
	STACK_OF(SSL_CIPHER) *list = SSL_CTX_get_ciphers(ctx);
	for(int i = 0; i < sk_SSL_CIPHER_num(list); ++i)
	{
		names += std::string(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(list, i))) + ":";
	}
	return names;
}

// Lets the linked library expand the rule string, so the test needs no fixed list of names that
// would differ between OpenSSL builds.
std::string protocol_cipher_names()
{
	SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
	SSL_CTX_set_cipher_list(ctx, PROTOCOL_CIPHERS);
	const std::string names = cipher_names(ctx);
	SSL_CTX_free(ctx);
	return names;
}

// A context to look at and whatever keeps it alive.
struct made_context
{
	SSL_CTX *ctx = nullptr;
	// Either the context itself or the socket that holds it, so that the raw pointer stays valid
	// as long as this struct does.
	std::shared_ptr<void> owner;
};

// Takes over the caller's reference and frees it with the last copy. A null context gets through
// here, as SSL_CTX_free ignores null, and is caught by the test's check.
made_context owned(SSL_CTX *ctx)
{
	return {ctx, std::shared_ptr<void>(ctx, [](void *p)
	                                   { SSL_CTX_free(static_cast<SSL_CTX *>(p)); })};
}

struct context_case
{
	const char *name;
	// A function and not a finished context, so that nothing is built until the test runs.
	std::function<made_context()> make;
	int verify_mode;
};

const context_case CASES[] = {
    {"client, verified",
     [] {
	     return owned(ssl_helpers::make_client_context({true, "", {}}));
     },
     SSL_VERIFY_PEER},
    {"client, not verified",
     [] {
	     return owned(ssl_helpers::make_client_context({false, "", {}}));
     },
     SSL_VERIFY_NONE},
    {"listener", [] { return owned(ssl_helpers::make_server_context()); }, SSL_VERIFY_NONE},
    {"socket library, verified",
     []
     {
	     // The socket owns its context, so it is returned as the owner. Without it the context
	     // could be gone before the test looks at it.
	     auto sock = std::make_shared<cm_poco_secure_socket>(
	         std::vector<std::string>{"/nonexistent-ca-dir"}, "", true);
	     return made_context{sock->get_context()->sslContext(), sock};
     },
     SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT},
    {"socket library, not verified",
     []
     {
	     auto sock = std::make_shared<cm_poco_secure_socket>(
	         std::vector<std::string>{"/nonexistent-ca-dir"}, "", false);
	     return made_context{sock->get_context()->sslContext(), sock};
     },
     SSL_VERIFY_NONE},
};
} // namespace

TEST(tls_contexts, every_context_carries_the_link_policy)
{
	const std::string expected_ciphers = protocol_cipher_names();
	// An empty list would match a context without ciphers and make the comparison below
	// meaningless.
	ASSERT_FALSE(expected_ciphers.empty());
	for(const auto &c : CASES)
	{
		const made_context made = c.make();
		ASSERT_NE(made.ctx, nullptr) << c.name;
		EXPECT_EQ(SSL_CTX_get_min_proto_version(made.ctx), TLS1_2_VERSION) << c.name;
		EXPECT_EQ(SSL_CTX_get_verify_depth(made.ctx), 9) << c.name;
		EXPECT_EQ(cipher_names(made.ctx), expected_ciphers) << c.name;
		EXPECT_NE(SSL_CTX_get_options(made.ctx) & SSL_OP_NO_COMPRESSION, 0u) << c.name;
		// Compares the whole mode. The extra flag of the verified socket library case has an
		// effect only on servers, so both verified clients check their peer alike.
		EXPECT_EQ(SSL_CTX_get_verify_mode(made.ctx), c.verify_mode) << c.name;
	}
}
