// TLS to the collector, and the CONNECT proxy (tinyproxy, with stunnel for TLS
// to the proxy), each against the test collector.

#include "e2e_fixture.h"

#include <sstream>
#include <string>
#include <vector>

using e2e::certs;

namespace
{
// Runs linkprobe with chosen arguments against a collector and, where needed, a tinyproxy and a
// stunnel started by the same test, then checks the exit status, the printed lines and what
// reached the collector. Peers are built first because their ports go into the arguments, which
// are put together by nesting with() around tls_to() or plain_to(). Several tests make more than
// one run against the same collector, so its connection and frame counts add up over those runs.
// In these tests status 0 stands for a completed handshake and 253 for a failed connection or
// handshake.
class tls_and_proxy : public e2e::linkprobe_test
{
};

using e2e::SUCCESS;

// Gives just host and port, with no switch for TLS: the runs built on this report "collector ssl:
// true". For port 6443 and the default host the result is -c localhost -p 6443.
std::vector<std::string> tls_to(uint16_t port, const std::string &host = "localhost")
{
	return {"-c", host, "-p", std::to_string(port)};
}

// Takes args by value and returns the extended copy, so a shared list such as proxy_args can be
// used for several runs without growing. The order is kept: with({"-c", "h"}, {"-v"}) gives -c h
// -v.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more)
{
	args.insert(args.end(), more.begin(), more.end());
	return args;
}
} // namespace

TEST_F(tls_and_proxy, tls_verified_with_the_ca)
{
	tvx_test::test_collector collector(tvx_test::healthy_script(), certs().leaf_cert,
	                                   certs().leaf_key);
	// The collector presents the leaf certificate and --cert names the CA to check it against.
	// Without --noverify, status 0 means that the check passed.
	const auto result = run(with(tls_to(collector.port()), {"--cert", certs().ca_cert}));
	EXPECT_EQ(result.status, 0) << result.out << result.err;
	EXPECT_TRUE(e2e::has_line(result.out, SUCCESS));
	EXPECT_TRUE(e2e::has_line(result.out, "\tcollector ssl: true"));
}

TEST_F(tls_and_proxy, tls_verification_failures)
{
	// Both cases connect to localhost and differ in the certificate alone, so a failure can be put
	// down to the certificate.
	struct
	{
		const char *name;
		std::string cert, key, host;
	} cases[] = {
	    {"self-signed", certs().self_cert, certs().self_key, "localhost"},
	    {"certificate for another name", certs().other_cert, certs().other_key, "localhost"},
	};
	for(const auto &c : cases)
	{
		// A new collector for each case keeps the frames of the previous case's unverified run out
		// of the check below.
		tvx_test::test_collector collector(tvx_test::healthy_script(), c.cert, c.key);
		const auto failed =
		    run(with(tls_to(collector.port(), c.host), {"--cert", certs().ca_cert}));
		EXPECT_EQ(failed.status, 253) << c.name;
		EXPECT_TRUE(e2e::has_line(failed.out, "Connection failed!")) << c.name;
		// No handshake frame may be sent to a collector that failed verification. This has to be
		// checked before the --noverify run, which completes a handshake with the same collector.
		EXPECT_TRUE(collector.frames().empty()) << c.name;
		// The same collector is accepted once verification is off, which shows that the
		// certificate was the only obstacle.
		const auto unverified = run(with(tls_to(collector.port(), c.host), {"--noverify"}));
		EXPECT_EQ(unverified.status, 0) << c.name << unverified.err;
		EXPECT_TRUE(e2e::has_line(unverified.out, "\tverify collector cert: false"));
	}
}

TEST_F(tls_and_proxy, tls_to_a_plain_collector_fails_cleanly)
{
	// Built without a certificate, the collector speaks plain TCP. The run uses --noverify so that
	// the failure comes from the missing TLS and not from certificate checking.
	tvx_test::test_collector collector;
	const auto result = run(with(tls_to(collector.port(), "127.0.0.1"), {"--noverify"}));
	EXPECT_EQ(result.status, 253);
	EXPECT_TRUE(e2e::has_line(result.out, "Connection failed!"));
}

TEST_F(tls_and_proxy, through_tinyproxy)
{
	tvx_test::tinyproxy_peer proxy(m_dir);
	tvx_test::test_collector collector;
	const auto result =
	    run(with(plain_to(collector.port()),
	             {"--proxy", "127.0.0.1", "--proxyport", std::to_string(proxy.port())}));
	EXPECT_EQ(result.status, 0) << result.out << result.err;
	EXPECT_TRUE(e2e::has_line(result.out, SUCCESS));
	EXPECT_EQ(collector.connections(), 1u);
}

TEST_F(tls_and_proxy, through_tinyproxy_with_basic_auth)
{
	tvx_test::tinyproxy_peer proxy(m_dir, "user", "pass");
	tvx_test::test_collector collector;
	// The list ends after the user name, so that the runs below differ only in the password
	// appended to it.
	const auto proxy_args = std::vector<std::string>{
	    "--proxy",     "127.0.0.1", "--proxyport", std::to_string(proxy.port()),
	    "--proxyuser", "user"};
	const auto good =
	    run(with(with(plain_to(collector.port()), proxy_args), {"--proxypass", "pass"}));
	EXPECT_EQ(good.status, 0) << good.out << good.err;
	const auto bad =
	    run(with(with(plain_to(collector.port()), proxy_args), {"--proxypass", "wrong"}));
	EXPECT_EQ(bad.status, 253);
	EXPECT_TRUE(e2e::has_line(bad.out, "Connection failed!"));
	// Written out instead of using proxy_args, because that list carries --proxyuser and this run
	// must offer no credentials at all.
	const auto none =
	    run(with(plain_to(collector.port()),
	             {"--proxy", "127.0.0.1", "--proxyport", std::to_string(proxy.port())}));
	EXPECT_EQ(none.status, 253);
	// Three runs were made but only the one with the right password got through; the other two
	// ended at the proxy, so the count stays at 1.
	EXPECT_EQ(collector.connections(), 1u);
}

TEST_F(tls_and_proxy, verbose_run_through_the_proxy_hides_the_password)
{
	tvx_test::tinyproxy_peer proxy(m_dir, "user", "s3cret-pass");
	tvx_test::test_collector collector;
	const auto result =
	    run(with(plain_to(collector.port()),
	             {"--proxy", "127.0.0.1", "--proxyport", std::to_string(proxy.port()),
	              "--proxyuser", "user", "--proxypass", "s3cret-pass", "-v"}));
	EXPECT_EQ(result.status, 0) << result.err;
	// Shows that the log really covers the proxy step; without it, the missing password below
	// would prove nothing.
	EXPECT_NE(result.err.find("Connected through HTTP proxy"), std::string::npos) << result.err;
	// Both streams are joined, so the password is looked for in standard output as well as in the
	// log.
	EXPECT_EQ((result.out + result.err).find("s3cret-pass"), std::string::npos);
}

TEST_F(tls_and_proxy, tls_collector_through_tinyproxy)
{
	tvx_test::tinyproxy_peer proxy(m_dir);
	tvx_test::test_collector collector(tvx_test::healthy_script(), certs().leaf_cert,
	                                   certs().leaf_key);
	const auto proxy_args = std::vector<std::string>{"--proxy", "127.0.0.1", "--proxyport",
	                                                 std::to_string(proxy.port())};
	// The proxy itself has no certificate here, so --cert applies to the collector's certificate,
	// which arrives through the tunnel.
	const auto verified =
	    run(with(with(tls_to(collector.port()), proxy_args), {"--cert", certs().ca_cert}));
	EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
	const auto unverified =
	    run(with(with(tls_to(collector.port()), proxy_args), {"--noverify"}));
	EXPECT_EQ(unverified.status, 0) << unverified.err;
	const auto wrong_name = run(with(with(tls_to(collector.port(), "127.0.0.2"), proxy_args),
	                                 {"--cert", certs().ca_cert}));
	EXPECT_EQ(wrong_name.status, 253);
}

TEST_F(tls_and_proxy, tls_to_the_proxy_and_to_the_collector)
{
	tvx_test::tinyproxy_peer proxy(m_dir);
	// The path is linkprobe to stunnel, stunnel to tinyproxy, tinyproxy to the collector. Stunnel
	// ends the outer TLS layer, while the collector's own TLS passes through the tunnel inside it.
	tvx_test::stunnel_peer front(m_dir, proxy.port(), certs().leaf_cert, certs().leaf_key);
	tvx_test::test_collector collector(tvx_test::healthy_script(), certs().leaf_cert,
	                                   certs().leaf_key);
	// --proxycert is for checking the front and --cert for checking the collector. Both name the
	// same CA because both ends present the same leaf certificate.
	const auto proxy_args = std::vector<std::string>{
	    "--proxy",      "localhost",   "--proxyport",   std::to_string(front.port()),
	    "--proxyssl",   "--proxycert", certs().ca_cert, "--cert",
	    certs().ca_cert};
	const auto result = run(with(tls_to(collector.port()), proxy_args));
	EXPECT_EQ(result.status, 0) << result.out << result.err;
	EXPECT_TRUE(e2e::has_line(result.out, "\tproxy ssl: true"));
	EXPECT_TRUE(e2e::has_line(result.out, "\tverify proxy cert: true"));

	// A proxy whose certificate nobody vouches for is refused unless verification is off.
	tvx_test::stunnel_peer self_front(m_dir, proxy.port(), certs().self_cert, certs().self_key);
	const auto self_args = std::vector<std::string>{
	    "--proxy",      "localhost",   "--proxyport",   std::to_string(self_front.port()),
	    "--proxyssl",   "--proxycert", certs().ca_cert, "--cert",
	    certs().ca_cert};
	// The front's certificate is the only change from the run that succeeded: tinyproxy, the
	// collector and the CA arguments are the same.
	EXPECT_EQ(run(with(tls_to(collector.port()), self_args)).status, 253);
	// Adding --noproxyverify to the same arguments, --cert included, is enough to make the run
	// succeed.
	EXPECT_EQ(run(with(with(tls_to(collector.port()), self_args), {"--noproxyverify"})).status,
	          0);
}

TEST_F(tls_and_proxy, proxy_tls_without_collector_tls_is_refused)
{
	tvx_test::tinyproxy_peer proxy(m_dir);
	tvx_test::test_collector collector;
	const auto result = run(
	    with(plain_to(collector.port()), {"--proxy", "127.0.0.1", "--proxyport",
	                                      std::to_string(proxy.port()), "--proxyssl", "-v"}));
	EXPECT_EQ(result.status, 253);
	EXPECT_TRUE(e2e::has_line(result.out, "Connection failed!"));
	EXPECT_NE(
	    result.err.find("Invalid configuration: SSL enabled to proxy but not to collector"),
	    std::string::npos);
	// The combination is turned down before a tunnel is opened, so the collector sees no
	// connection.
	EXPECT_EQ(collector.connections(), 0u);
}

TEST_F(tls_and_proxy, proxy_that_is_not_there)
{
	const auto result =
	    run(with(plain_to(tvx_test::free_port()), {"--proxy", "127.0.0.1", "--proxyport",
	                                               std::to_string(tvx_test::free_port())}));
	EXPECT_EQ(result.status, 253);
	// Only the fixed start of the message is matched, since the port in the rest changes from run
	// to run.
	EXPECT_NE(result.err.find("Error while establishing proxy tunnel: "), std::string::npos)
	    << result.err;
	EXPECT_TRUE(e2e::has_line(result.out, "Connection failed!"));
}

// Each hop that fails says why on one line before "Connection failed!", with
// and without TLS to the collector (two ways through the proxy).
TEST_F(tls_and_proxy, a_failing_proxy_hop_says_why)
{
	tvx_test::tinyproxy_peer proxy(m_dir, "user", "pass");
	const uint16_t closed = tvx_test::free_port();
	const std::string tunnel = "Error while establishing proxy tunnel: ";
	// What follows this prefix in the cases is tinyproxy's own status text, so these expectations
	// depend on the wording of the installed tinyproxy.
	const std::string refused = tunnel + "the proxy refused the tunnel: HTTP/1.0 ";
	const std::string nobody = "127.0.0.1:" + std::to_string(closed);
	struct
	{
		const char *name;
		uint16_t proxy_port;
		std::vector<std::string> more;
		std::string line;
	} cases[] = {
	    {"wrong password",
	     proxy.port(),
	     {"--proxyuser", "user", "--proxypass", "wrong"},
	     refused + "401 Unauthorized"},
	    {"no credentials", proxy.port(), {}, refused + "407 Proxy Authentication Required"},
	    {"collector behind the proxy refuses",
	     proxy.port(),
	     {"--proxyuser", "user", "--proxypass", "pass"},
	     refused + "500 Unable to connect"},
	    {"proxy refuses the connection", closed, {}, tunnel + nobody + " (Connection refused)"},
	};
	for(const bool tls : {false, true})
	{
		// Nothing is meant to listen on the collector's port. The case with the right password
		// gets past authentication and fails on the next hop, while the others fail before the
		// collector's port matters.
		const auto collector = tls ? with(tls_to(tvx_test::free_port(), "127.0.0.1"),
		                                  {"--cert", certs().ca_cert})
		                           : plain_to(tvx_test::free_port());
		for(const auto &c : cases)
		{
			const auto result =
			    run(with(with(collector, {"--proxy", "127.0.0.1", "--proxyport",
			                              std::to_string(c.proxy_port)}),
			             c.more));
			EXPECT_EQ(result.status, 253) << c.name << tls;
			EXPECT_TRUE(e2e::has_line(result.err, c.line))
			    << c.name << " tls " << tls << ":\n"
			    << result.err;
			EXPECT_TRUE(e2e::has_line(result.out, "Connection failed!"))
			    << c.name << tls;
		}
	}
}

// A missing default file (the proxy's "root.cert") is worth a warning only
// when no CA file or folder at all can be used.
TEST_F(tls_and_proxy, ca_warning_only_when_no_ca_is_usable)
{
	tvx_test::tinyproxy_peer proxy(m_dir);
	tvx_test::test_collector collector(tvx_test::healthy_script(), certs().leaf_cert,
	                                   certs().leaf_key);
	// The test never creates this folder, so passing it as --certpath leaves the run without a
	// usable CA folder.
	const std::string no_folder = m_dir + "/no-ca-folder";
	const auto warned = [](const std::string &err)
	{
		std::istringstream lines(err);
		for(std::string line; std::getline(lines, line);)
		{
			// Both parts must be on one line: a mention of root.cert in a message of another level
			// does not count as a warning.
			if(line.find(", Warning, ") != std::string::npos &&
			   (line.find("root.cert") != std::string::npos ||
			    line.find("certificate store") != std::string::npos))
			{
				return true;
			}
		}
		return false;
	};
	// Each case has to end with status 0, which is why the one without any CA also passes
	// --noverify.
	struct
	{
		const char *name;
		std::vector<std::string> more;
		bool warned;
	} cases[] = {
	    {"the collector's CA named", {"--cert", certs().ca_cert}, false},
	    {"the collector's CA named, no CA folder",
	     {"--cert", certs().ca_cert, "--certpath", no_folder},
	     false},
	    {"neither a CA file nor a folder", {"--certpath", no_folder, "--noverify"}, true},
	};
	for(const bool through_proxy : {true, false})
	{
		for(const auto &c : cases)
		{
			auto args = with(with(tls_to(collector.port()), c.more), {"-v"});
			if(through_proxy)
			{
				args = with(args, {"--proxy", "127.0.0.1", "--proxyport",
				                   std::to_string(proxy.port())});
			}
			const auto result = run(args);
			EXPECT_EQ(result.status, 0) << c.name << result.err;
			// The warning concerns the proxy's default file, so a direct run must stay silent. The
			// third case expects true && true, a warning, through the proxy and true && false,
			// none, without it.
			EXPECT_EQ(warned(result.err), c.warned && through_proxy)
			    << c.name << " proxy " << through_proxy << ":\n"
			    << result.err;
		}
	}
}

TEST_F(tls_and_proxy, stalled_tls_collector_ends_in_a_failed_handshake)
{
	// Answers nothing: the TLS receive times out with the socket library's error.
	tvx_test::test_collector collector({tvx_test::scripted_reply{}}, certs().leaf_cert,
	                                   certs().leaf_key);
	const auto result = run(with(tls_to(collector.port()), {"--cert", certs().ca_cert}));
	EXPECT_EQ(result.status, 253);
	// Matched as one string, so the two messages must follow each other directly, with no other
	// log line between them.
	EXPECT_NE(result.err.find("Error during handshake: Timeout\nFailure in handshake\n"),
	          std::string::npos)
	    << result.err;
}
