// CA discovery, certificate loading and TLS error reporting.

#include "collector/ssl_helpers.h"

#include "link_fixture.h"
#include "log_capture.h"
#include "test_files.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

using link_test::certs;

// The directory comes from the linked library: an "openssl" program first
// in PATH that would name another directory is never started.
TEST(ssl_helpers, openssldir_comes_from_the_library_not_a_program)
{
	const std::string bin = tvx_test::make_temp_dir("tvx-fake-openssl");
	const std::string marker = bin + "/started";
	// A run of this script would show in two ways: the marker file appears, and the printed line
	// names the script's own directory in the library's format.
	tvx_test::write_file(bin + "/openssl", "#!/bin/sh\ntouch " + marker +
	                                           "\necho 'OPENSSLDIR: \"" + bin + "\"'\n");
	ASSERT_EQ(chmod((bin + "/openssl").c_str(), 0755), 0);
	// Copied into a string because setenv may invalidate the pointer from getenv. The null check
	// matters, since a string cannot be built from a null pointer.
	const std::string old_path = getenv("PATH") == nullptr ? "" : getenv("PATH");
	setenv("PATH", (bin + ":" + old_path).c_str(), 1);
	const std::string first = ssl_helpers::get_openssldir();
	const std::string second = ssl_helpers::get_openssldir();
	// Restored before the first assertion, because a failing ASSERT leaves the test at once and
	// would pass the changed PATH on to later tests.
	setenv("PATH", old_path.c_str(), 1);
	struct stat st;
	// Has to be looked up before remove_tree, as the marker lies inside the removed directory.
	const bool started = stat(marker.c_str(), &st) == 0;
	tvx_test::remove_tree(bin);
	EXPECT_FALSE(started) << "no process is started for the directory";
	ASSERT_FALSE(first.empty());
	EXPECT_NE(first, bin);
	EXPECT_EQ(second, first);
	ASSERT_EQ(stat(first.c_str(), &st), 0) << first;
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	// The library's own text names the same directory.
	EXPECT_EQ(std::string(OpenSSL_version(OPENSSL_DIR)), "OPENSSLDIR: \"" + first + "\"");
}

TEST(ssl_helpers, first_existing_candidate_wins)
{
	const std::string dir = certs().dir;
	struct
	{
		// Tried in order, and files and directories both count. In the first case the missing path
		// is skipped and the CA file wins although the directory after it exists too.
		// "$OPENSSLDIR" stands for the directory from get_openssldir, and an empty list gives an
		// empty result.
		std::vector<std::string> candidates;
		std::string expected;
	} cases[] = {
	    {{dir + "/missing", certs().ca_cert, dir}, certs().ca_cert},
	    {{dir}, dir},
	    {{"$OPENSSLDIR"}, ssl_helpers::get_openssldir()},
	    {{"/nonexistent/a", "/nonexistent/b"}, ""},
	    {{}, ""},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(ssl_helpers::find_ca_cert_path(c.candidates), c.expected);
	}
}

TEST(ssl_helpers, no_candidate_warns_with_every_path)
{
	tvx_test::log_capture logs;
	EXPECT_EQ(ssl_helpers::find_ca_cert_path({"/nonexistent/a", "/nonexistent/b"}), "");
	// The tried paths appear in the order given, separated by one space.
	EXPECT_TRUE(logs.contains(
	    "Could not find any valid CA path, tried: /nonexistent/a /nonexistent/b"));
	EXPECT_FALSE(logs.contains("Checking CA path: /nonexistent/c"));
}

TEST(ssl_helpers, load_cert_path_takes_files_and_directories)
{
	SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
	EXPECT_TRUE(ssl_helpers::load_cert_path(ctx, certs().ca_cert));
	EXPECT_TRUE(ssl_helpers::load_cert_path(ctx, certs().dir));
	EXPECT_FALSE(ssl_helpers::load_cert_path(ctx, certs().dir + "/missing.pem"));
	// An empty path and a null context are plain failures, not crashes.
	EXPECT_FALSE(ssl_helpers::load_cert_path(ctx, ""));
	EXPECT_FALSE(ssl_helpers::load_cert_path(nullptr, certs().ca_cert));
	SSL_CTX_free(ctx);
}

TEST(ssl_helpers, additional_certificates_are_counted)
{
	const std::string bundle = certs().dir + "/bundle.pem";
	// Three PEM certificates in one file, so the count of 3 below shows that reading goes on past
	// the first.
	tvx_test::write_file(bundle, tvx_test::read_file(certs().ca_cert) +
	                                 tvx_test::read_file(certs().self_cert) +
	                                 tvx_test::read_file(certs().leaf_cert));
	SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
	{
		tvx_test::log_capture logs;
		EXPECT_TRUE(ssl_helpers::load_additional_cert(ctx, bundle));
		EXPECT_EQ(logs.count("Loaded certificate"), 3u);
		EXPECT_FALSE(logs.contains("Cannot"));
	}
	{
		tvx_test::log_capture logs;
		// A missing file still returns true. The log line is the only sign of it, so callers
		// cannot use the result to learn whether a certificate was loaded.
		EXPECT_TRUE(ssl_helpers::load_additional_cert(ctx, certs().dir + "/missing.pem"));
		EXPECT_TRUE(
		    logs.contains("Cannot open CA cert file: " + certs().dir + "/missing.pem"));
	}
	{
		tvx_test::log_capture logs;
		// An empty path means there is nothing to load and is passed over without any log line.
		EXPECT_TRUE(ssl_helpers::load_additional_cert(ctx, ""));
		EXPECT_TRUE(logs.lines().empty());
	}
	SSL_CTX_free(ctx);
}

TEST(ssl_helpers, failed_operations_are_reported_by_error_kind)
{
	SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
	// No handshake has run on this object. With an empty error queue a return of 0 counts as a
	// system error, kind 5; a queued entry turns the failure into a library error, kind 1.
	SSL *fresh = SSL_new(ctx);
	struct
	{
		const char *name;
		SSL *ssl;
		int ret;
		int err;     // errno at the call
		bool queued; // an entry waits in the error queue
		// Pieces expected in the log, in order. The line "op: 0 : 5 : 104" reads as operation,
		// return value, error kind and errno.
		std::vector<std::string> lines;
	} cases[] = {
	    {"system error with errno 0 is silent", fresh, 0, 0, false, {}},
	    {"system error names errno",
	     fresh,
	     0,
	     ECONNRESET,
	     false,
	     {"op: 0 : 5 : 104 (Connection reset by peer)"}},
	    {"library error prints the queue first",
	     fresh,
	     -1,
	     0,
	     true,
	     {"SSL error ", "op: -1 : 1"}},
	    {"no connection object", nullptr, 0, 0, false, {"op: 0 : 1"}},
	};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		// The queue belongs to the thread and outlives the calls that filled it. An old entry
		// would turn the system error cases into library errors.
		ERR_clear_error();
		if(c.queued)
		{
			ERR_raise(ERR_LIB_SSL, SSL_R_BAD_PACKET);
		}
		tvx_test::log_capture logs;
		// Set as the last step before the call, since creating the capture may itself change
		// errno.
		errno = c.err;
		ssl_helpers::print_ssl_error("op", c.ssl, c.ret);
		const auto lines = logs.lines();
		// Must be an ASSERT: the loop below uses the same index for both lists and would run past
		// the shorter one.
		ASSERT_EQ(lines.size(), c.lines.size()) << logs.joined();
		for(size_t i = 0; i < lines.size(); ++i)
		{
			EXPECT_NE(lines[i].find(c.lines[i]), std::string::npos) << lines[i];
		}
		EXPECT_EQ(ERR_peek_error(), 0u) << "the queue is emptied";
	}
	SSL_free(fresh);
	SSL_CTX_free(ctx);
}
