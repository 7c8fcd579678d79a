// CA discovery, certificate loading and TLS error reporting.

#include "collector/ssl_helpers.h"

#include "link_fixture.h"
#include "log_capture.h"

#include <openssl/ssl.h>

#include <sys/stat.h>

using link_test::certs;

TEST(ssl_helpers, openssldir_is_found_and_cached)
{
	tvx_test::log_capture logs;
	const std::string dir = ssl_helpers::get_openssldir();
	ASSERT_FALSE(dir.empty());
	struct stat st;
	EXPECT_EQ(stat(dir.c_str(), &st), 0);
	EXPECT_TRUE(logs.contains("found OPENSSLDIR: " + dir));
	logs.clear();
	EXPECT_EQ(ssl_helpers::get_openssldir(), dir);
	EXPECT_FALSE(logs.contains("openssl read from popen()"));
}

TEST(ssl_helpers, openssldir_stays_empty_without_the_command)
{
	// The lookup caches its first success for the whole process.
	const std::string old_path = getenv("PATH") == nullptr ? "" : getenv("PATH");
	setenv("PATH", "/nonexistent-bin", 1);
	tvx_test::log_capture logs;
	const std::string dir = ssl_helpers::get_openssldir();
	setenv("PATH", old_path.c_str(), 1);
	if(!dir.empty())
	{
		GTEST_SKIP() << "directory already cached by an earlier case of this process";
	}
	EXPECT_TRUE(logs.contains("openssl pclose() exit code: 127")) << logs.joined();
	setenv("PATH", "/nonexistent-bin", 1);
	ssl_helpers::find_ca_cert_path({"$OPENSSLDIR/certs-none"});
	setenv("PATH", old_path.c_str(), 1);
	EXPECT_TRUE(logs.contains("Checking CA path: /certs-none"));
}

TEST(ssl_helpers, first_existing_candidate_wins)
{
	const std::string dir = certs().dir;
	struct
	{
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
	EXPECT_FALSE(ssl_helpers::load_cert_path(ctx, ""));
	EXPECT_FALSE(ssl_helpers::load_cert_path(nullptr, certs().ca_cert));
	SSL_CTX_free(ctx);
}

TEST(ssl_helpers, additional_certificates_are_counted)
{
	const std::string bundle = certs().dir + "/bundle.pem";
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
		EXPECT_TRUE(ssl_helpers::load_additional_cert(ctx, certs().dir + "/missing.pem"));
		EXPECT_TRUE(
		    logs.contains("Cannot open CA cert file: " + certs().dir + "/missing.pem"));
	}
	{
		tvx_test::log_capture logs;
		EXPECT_TRUE(ssl_helpers::load_additional_cert(ctx, ""));
		EXPECT_TRUE(logs.lines().empty());
	}
	SSL_CTX_free(ctx);
}
