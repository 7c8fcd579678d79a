// The console's one-off scrape against loopback pages and the real node exporter.
#include "log_capture.h"
#include "promreap_cli.h"
#include "scripted_http_peer.h"
#include "test_files.h"
#include "test_peers.h"

#include <gtest/gtest.h>

#include <string>

using tvx_test::peer_step;

namespace
{
std::string page(int status, const std::string &reason, const std::string &body)
{
	return "HTTP/1.1 " + std::to_string(status) + " " + reason +
	       "\r\nContent-Type: text/plain; version=0.0.4\r\nContent-Length: " +
	       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string scrape(const std::string &url, const std::string &ca = "", bool skip = false)
{
	std::string out;
	promreap_cli::get_target_scrape(url, ca, skip, out);
	return out;
}

std::string local(uint16_t port, const std::string &scheme = "http")
{
	return scheme + "://127.0.0.1:" + std::to_string(port) + "/metrics";
}
} // namespace

TEST(target_scrape, pages_are_appended_as_received_whatever_the_status)
{
	struct page_case
	{
		int status;
		const char *body;
	} cases[] = {{200, "# TYPE up gauge\nup 1\n"}, {200, "up 1\n# EOF\n"}, {503, "down\n"}};
	for(const page_case &c : cases)
	{
		tvx_test::scripted_http_peer peer(
		    {peer_step::write(page(c.status, "X", c.body)), peer_step::close()});
		EXPECT_EQ(c.body, scrape(local(peer.port()))) << c.status;
		EXPECT_NE(std::string::npos, peer.request().find("GET /metrics"));
	}
}

TEST(target_scrape, bad_arguments)
{
	EXPECT_EQ("Target URL (-url) is a required argument.\n", scrape(""));
	EXPECT_EQ("Invalid URL\n", scrape("http://"));
	EXPECT_EQ("Invalid URL\n", scrape("not a url"));
	const std::string refused = scrape(local(tvx_test::free_port()));
	EXPECT_EQ(0u, refused.find("HTTP/S GET failed: ")) << refused;
}

TEST(target_scrape, endless_body_is_cut)
{
	const std::string head =
	    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
	std::vector<peer_step> script = {peer_step::write(head)};
	const std::string block(1024 * 1024, 'x');
	for(int i = 0; i < 17; ++i)
	{
		script.push_back(peer_step::write(tvx_test::http_chunk(block)));
	}
	tvx_test::scripted_http_peer peer(script);
	const std::string out = scrape(local(peer.port()));
	EXPECT_EQ(std::string(promreap_cli::c_scrape_body_limit, 'x'),
	          out.substr(0, promreap_cli::c_scrape_body_limit));
	EXPECT_EQ("\n[response cut after 16777216 bytes]\n",
	          out.substr(promreap_cli::c_scrape_body_limit));
}

TEST(target_scrape, credentials_are_not_logged)
{
	tvx_test::log_capture log;
	tvx_test::scripted_http_peer peer(
	    {peer_step::write(page(200, "OK", "a 1\n")), peer_step::close()});
	EXPECT_EQ("a 1\n",
	          scrape("http://u:pw-secret@127.0.0.1:" + std::to_string(peer.port()) + "/m"));
	EXPECT_NE(std::string::npos, peer.request().find("Authorization: Basic"));
	EXPECT_TRUE(log.contains("Trying to scrape"));
	EXPECT_FALSE(log.contains("pw-secret"));
}

TEST(target_scrape, tls_verified_against_the_given_ca)
{
	tvx_test::temp_dir dir("promtls");
	tvx_test::test_certs certs(dir.path());
	{
		tvx_test::scripted_http_peer peer(
		    {peer_step::write(page(200, "OK", "secure 1\n")), peer_step::close()},
		    certs.leaf_cert, certs.leaf_key);
		EXPECT_EQ("secure 1\n", scrape(local(peer.port(), "https"), certs.ca_cert));
	}
	{
		tvx_test::scripted_http_peer peer(
		    {peer_step::write(page(200, "OK", "secure 1\n")), peer_step::close()},
		    certs.self_cert, certs.self_key);
		const std::string refused = scrape(local(peer.port(), "https"), certs.ca_cert);
		EXPECT_EQ(0u, refused.find("HTTP/S GET failed: ")) << refused;
	}
	{
		tvx_test::scripted_http_peer peer(
		    {peer_step::write(page(200, "OK", "any 1\n")), peer_step::close()},
		    certs.self_cert, certs.self_key);
		EXPECT_EQ("any 1\n", scrape(local(peer.port(), "https"), "", true));
	}
	{
		// The certificate names localhost and 127.0.0.1 only.
		tvx_test::scripted_http_peer peer(
		    {peer_step::write(page(200, "OK", "x\n")), peer_step::close()},
		    certs.other_cert, certs.other_key);
		const std::string refused = scrape(local(peer.port(), "https"), certs.ca_cert);
		EXPECT_EQ(0u, refused.find("HTTP/S GET failed: ")) << refused;
	}
}

namespace
{
// The node exporter on a free loopback port, its load average only.
std::unique_ptr<tvx_test::peer_process> node_exporter(const std::string &dir, uint16_t *port,
                                                      const std::string &web_config = "")
{
	return tvx_test::start_on_free_port(
	    "prometheus-node-exporter",
	    [&](uint16_t p)
	    {
		    std::vector<std::string> argv = {
		        "prometheus-node-exporter",
		        "--web.listen-address=127.0.0.1:" + std::to_string(p),
		        "--collector.disable-defaults", "--collector.loadavg"};
		    if(!web_config.empty())
		    {
			    argv.push_back("--web.config.file=" + web_config);
		    }
		    return std::make_pair(argv,
		                          dir + "/node_exporter." + std::to_string(p) + ".log");
	    },
	    port);
}
} // namespace

TEST(target_scrape, real_node_exporter)
{
	tvx_test::temp_dir dir("promnode");
	uint16_t port = 0;
	auto exporter = node_exporter(dir.path(), &port);
	const std::string out = scrape(local(port));
	EXPECT_NE(std::string::npos, out.find("node_load1")) << out.substr(0, 300);
}

TEST(target_scrape, real_node_exporter_over_tls)
{
	tvx_test::temp_dir dir("promnodetls");
	tvx_test::test_certs certs(dir.path());
	const std::string config = dir.path() + "/web.yaml";
	tvx_test::write_file(config, "tls_server_config:\n  cert_file: " + certs.leaf_cert +
	                                 "\n  key_file: " + certs.leaf_key + "\n");
	uint16_t port = 0;
	auto exporter = node_exporter(dir.path(), &port, config);
	const std::string out = scrape(local(port, "https"), certs.ca_cert);
	EXPECT_NE(std::string::npos, out.find("node_load1")) << out.substr(0, 300);
	const std::string refused = scrape(local(port, "https"));
	EXPECT_EQ(0u, refused.find("HTTP/S GET failed: ")) << refused;
}
