// Real clients and servers on loopback, recorded read by read through a
// relay, replayed into detection and the parser it attaches, as the
// analyzer sees them on the client's socket. With TVX_PROTOCOL_CORPUS set to
// a directory, every recording is also written there as an input of the
// protocol fuzz targets (run_protocol_fuzz.sh seeds its corpus with them).
#include "../../fuzz/protocol_fuzz_input.h"
#include "config/yaml_configuration.h"
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "fd/trovi_fdinfo.h"
#include "protocols/protocol_http.h"
#include "protocols/protocol_manager.h"
#include "protocols/protocol_mongodb.h"
#include "protocols/protocol_mysql.h"
#include "protocols/protocol_postgres.h"
#include "protocols/trovi_http_parser.h"
#include "protocols/trovi_mysql_parser.h"
#include "protocols/trovi_postgres_parser.h"
#include "recording_relay.h"
#include "settings/port_list_config.h"
#include "test_files.h"
#include "test_peers.h"

#include <cstdlib>
#include <glob.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
using tr_t = trovi_partial_transaction;
using P = trovi_protocol_parser;
using tvx_test::recording_relay;

// Replays the chunks on a client socket whose server port is port: detection
// until a parser is attached, then that parser on every later chunk; after
// each chunk observe(parser) runs. With a snapshot length, each chunk is cut
// to it as the capture cuts a read or write.
class replay
{
public:
	// The whole replay runs inside the constructor, so m_type and m_detections are final once the
	// object exists and observe is not called afterwards. Chunks that pass before a parser is
	// attached are not observed.
	replay(uint16_t port, const std::vector<recording_relay::chunk> &chunks,
	       const std::function<void(P *)> &observe, uint32_t snaplen = UINT32_MAX)
	    : m_evt(nullptr)
	{
		m_header.ts = 1;
		// The event holds pointers to members of this same object, so a copied replay would still
		// point into the one it was copied from.
		m_evt.m_pevt = &m_header;
		m_fd.m_type = MORV_FD_IPV4;
		m_fd.m_flags = trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
		// The port is the caller's choice and need not be the one used while recording, which lets
		// a test replay the same chunks under a well-known or a listed port.
		m_fd.m_sockinfo.m_ipv4info = {0x0100007f, 0x0100007f, 40000, port, 6};
		m_evt.m_fdinfo = &m_fd;
		// Stores the uncut chunks, whatever the snapshot length.
		keep_for_fuzzing(port, chunks);
		// An unknown direction differs from both real ones, so the first chunk counts as a change
		// of direction.
		tr_t::direction last = tr_t::DIR_UNKNOWN;
		for(const auto &c : chunks)
		{
			const tr_t::direction dir = c.from_client ? tr_t::DIR_OUT : tr_t::DIR_IN;
			// The copy holds just the bytes offered: with a snapshot length of 80 a 300-byte chunk
			// becomes 80 bytes, and the parser is told 80. A read past that end leaves the
			// allocation, where a memory checker can notice it.
			const std::vector<char> exact(
			    c.bytes.begin(),
			    c.bytes.begin() + std::min<size_t>(c.bytes.size(), snaplen));
			const uint32_t len = static_cast<uint32_t>(exact.size());
			// Detection is repeated on each chunk until it attaches a parser to m_tr. m_type
			// therefore holds the result of the last attempt, and m_detections tells how many
			// chunks it took.
			if(m_tr.m_protoparser == nullptr)
			{
				m_type = protocol_manager::detect_proto(
				    &m_evt, &m_tr, dir,
				    reinterpret_cast<const uint8_t *>(exact.data()), len);
				m_detections++;
			}
			// Looked up again after detection, so the chunk that led to the parser is also the
			// first one it is given.
			P *parser = m_tr.m_protoparser;
			if(parser == nullptr)
			{
				// The direction is remembered for unrecognised chunks too; otherwise a parser
				// attached in the middle of a message would be told that a new one starts.
				last = dir;
				continue;
			}
			switch(parser->should_parse(&m_fd, dir, dir != last, exact.data(), len))
			{
			case P::MSG_REQUEST:
				parser->parse_request(exact.data(), len);
				break;
			case P::MSG_RESPONSE:
				// A response is parsed only behind a valid request, so the answer to a request
				// that was missed leaves no result.
				if(parser->m_is_req_valid)
				{
					parser->parse_response(exact.data(), len);
				}
				break;
			default:
				break;
			}
			last = dir;
			// Runs for refused chunks as well, so an observer can see the same parser state
			// several times and has to cope with repeats.
			observe(parser);
		}
	}

	tr_t::type m_type = tr_t::TYPE_UNKNOWN;
	int m_detections = 0;

private:
	// The recording as a fuzz input, named by its port and content.
	static void keep_for_fuzzing(uint16_t port,
	                             const std::vector<recording_relay::chunk> &chunks)
	{
		const char *dir = getenv("TVX_PROTOCOL_CORPUS");
		if(dir == nullptr)
		{
			return;
		}
		protocol_fuzz::traffic t{port, trovi_fdinfo_t::FLAGS_ROLE_CLIENT, {}};
		for(const auto &c : chunks)
		{
			t.chunks.push_back({c.from_client ? tr_t::DIR_OUT : tr_t::DIR_IN, c.bytes});
		}
		const std::string input = protocol_fuzz::encode(t);
		// Replaying the same recording again on the same port gives the same name and overwrites
		// the file with equal content.
		tvx_test::write_file(std::string(dir) + "/real_" + std::to_string(port) + "_" +
		                         std::to_string(std::hash<std::string>()(input)),
		                     input);
	}

	zek_evt_hdr m_header{};
	trovi_evt m_evt;
	trovi_fdinfo_t m_fd;
	tr_t m_tr;
};

// A PostgreSQL server program: on the PATH, else in Debian's versioned folder.
std::string postgres_program(const std::string &name)
{
	// Only these two folders are tried, in this order; the PATH variable itself is not read.
	for(const std::string &dir : {std::string("/usr/local/bin"), std::string("/usr/bin")})
	{
		if(access((dir + "/" + name).c_str(), X_OK) == 0)
		{
			return dir + "/" + name;
		}
	}
	glob_t found{};
	std::string path;
	if(glob(("/usr/lib/postgresql/*/bin/" + name).c_str(), 0, nullptr, &found) == 0 &&
	   found.gl_pathc > 0)
	{
		// glob returns its matches sorted as text, so with folders 15 and 16 the program from 16
		// is taken.
		path = found.gl_pathv[found.gl_pathc - 1];
	}
	// The path has been copied into a string by now, as the matches are freed here. With no match
	// the result is empty, which the caller has to check.
	globfree(&found);
	return path;
}

// The protocol managers are process-wide singletons, so what the constructor enables stays enabled
// after a test ends.
class real_traffic : public ::testing::Test
{
protected:
	real_traffic() : m_dir("protocol_traffic")
	{
		protocol_manager::instance().set_enabled(true);
		protocol_http::instance().set_enabled(true);
		protocol_mysql::instance().set_enabled(true);
		protocol_postgres::instance().set_enabled(true);
		protocol_mongodb::instance().set_enabled(true);
	}

	tvx_test::temp_dir m_dir;
};

TEST_F(real_traffic, curl_against_an_http_server)
{
	tvx_test::write_file(m_dir.path() + "/f.txt", "hello\n");
	uint16_t port = 0;
	auto server = tvx_test::start_on_free_port(
	    "http.server",
	    [&](uint16_t p)
	    {
		    // The port is not known beforehand: the helper calls this function with a candidate
		    // and gets back the command line and the log file to use for it.
		    return std::make_pair(std::vector<std::string>{"python3", "-m", "http.server",
		                                                   std::to_string(p), "--bind",
		                                                   "127.0.0.1", "--directory",
		                                                   m_dir.path()},
		                          m_dir.path() + "/server.log");
	    },
	    &port);

	struct
	{
		std::string path;
		int32_t status;
		std::string content_type;
	} cases[] = {{"/f.txt", 200, "text/plain"}, {"/missing", 404, "text/html;charset=utf-8"}};
	for(const auto &c : cases)
	{
		// Each request gets its own relay, so a recording holds one connection and its replay
		// starts with a fresh parser.
		recording_relay relay(port);
		const std::string url = "http://127.0.0.1:" + std::to_string(relay.port()) + c.path;
		const auto result = tvx_test::run_program(
		    {"/usr/bin/curl", "-s", "-o", "/dev/null", "-A", "tvx-test", url},
		    m_dir.path());
		// curl without its fail option exits with 0 on a 404 too, so this holds for both cases.
		ASSERT_EQ(0, result.status) << result.err;
		std::string seen_url, agent, content_type;
		int32_t status = 0;
		replay r(relay.port(), relay.finish(),
		         [&](P *parser)
		         {
			         // The cast relies on detection having attached the HTTP parser, as the
			         // observer is called only with an attached one.
			         auto *http = static_cast<trovi_http_parser *>(parser);
			         if(http->m_is_req_valid && http->m_url != nullptr)
			         {
				         // The text is copied into strings that outlive the parser, and later
				         // chunks without a valid URL leave the last one seen in place.
				         seen_url = http->m_url;
				         agent = http->m_agent != nullptr ? http->m_agent : "";
			         }
			         if(http->m_is_valid)
			         {
				         status = http->m_status_code;
				         if(http->m_content_type != nullptr)
				         {
					         content_type = http->m_content_type;
				         }
			         }
		         });
		EXPECT_EQ(tr_t::TYPE_HTTP, r.m_type);
		// The stored URL is one letter, then host and port, then the path. curl sends only the
		// path in its request line, so host and port can come only from the Host header, which
		// names the relay's port.
		EXPECT_EQ("g127.0.0.1:" + std::to_string(relay.port()) + c.path, seen_url);
		EXPECT_EQ("tvx-test", agent);
		EXPECT_EQ(c.status, status);
		EXPECT_EQ(c.content_type, content_type);
	}
}

TEST_F(real_traffic, openssl_client_against_openssl_server)
{
	tvx_test::test_certs certs(m_dir.path());
	uint16_t port = 0;
	auto server = tvx_test::start_on_free_port(
	    "s_server",
	    [&](uint16_t p)
	    {
		    return std::make_pair(std::vector<std::string>{"openssl", "s_server", "-accept",
		                                                   "127.0.0.1:" + std::to_string(p),
		                                                   "-cert", certs.self_cert, "-key",
		                                                   certs.self_key, "-www"},
		                          m_dir.path() + "/s_server.log");
	    },
	    &port);

	recording_relay relay(port);
	// The doubled backslashes leave the line-end escapes for the shell's printf to turn into
	// bytes. With -ign_eof the client stays connected after its input ends, so the server's answer
	// is recorded as well.
	const std::string command = "printf 'GET / HTTP/1.0\\r\\n\\r\\n' | openssl s_client -quiet "
	                            "-ign_eof -connect 127.0.0.1:" +
	                            std::to_string(relay.port());
	const auto result = tvx_test::run_program({"/bin/sh", "-c", command}, m_dir.path());
	ASSERT_EQ(0, result.status) << result.err;
	const auto &chunks = relay.finish();
	ASSERT_FALSE(chunks.empty());
	ASSERT_TRUE(chunks[0].from_client);
	ASSERT_GT(chunks[0].bytes.size(), 4u);
	// 0x16 is the TLS record type for a handshake, so the recording starts with the client's first
	// handshake message.
	EXPECT_EQ(0x16, chunks[0].bytes[0]);

	// Not listed: never TLS, every chunk examined.
	bool dummy = false;
	// The observer runs only with a parser attached, so the flag staying false shows that no chunk
	// led to one.
	replay unlisted(8443, chunks, [&](P *) { dummy = true; });
	EXPECT_EQ(tr_t::TYPE_UNKNOWN, unlisted.m_type);
	EXPECT_FALSE(dummy);

	// The port list is static and keeps this change, so the replay that needs the port unlisted
	// has to come first.
	protocol_manager::c_known_ports.init(
	    yaml_configuration(std::string("known_ports: [8443]\n")));
	bool request = false;
	bool response = false;
	replay listed(8443, chunks,
	              [&](P *parser)
	              {
		              // Both flags collect over all chunks, since the parser's own fields can be
		              // reset when the next message starts.
		              request = request || parser->m_is_req_valid;
		              response = response || parser->m_is_valid;
	              });
	EXPECT_EQ(tr_t::TYPE_TLS, listed.m_type);
	// The first chunk, the client's opening handshake, has to be enough for detection.
	EXPECT_EQ(1, listed.m_detections);
	EXPECT_TRUE(request);
	EXPECT_TRUE(response);
}

TEST_F(real_traffic, psql_against_postgres)
{
	// The server refuses to run as root: its files and process belong to nobody.
	const std::string initdb_program = postgres_program("initdb");
	const std::string server_program = postgres_program("postgres");
	ASSERT_FALSE(initdb_program.empty() || server_program.empty())
	    << "PostgreSQL is not installed";
	const std::string data = m_dir.path() + "/data";
	// The folder must change owner before initdb runs, or the unprivileged user could not create
	// the data directory in it. Giving it to another user needs root, so this test has to run as
	// root.
	ASSERT_EQ(0, chown(m_dir.path().c_str(), 65534, 65534));
	const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=65534",
	                                            "--regid=65534", "--clear-groups"};
	std::vector<std::string> initdb = as_nobody;
	// Trust authentication lets the client in without a password, and "tvx" is the user name that
	// the connection string below uses.
	initdb.insert(initdb.end(), {initdb_program, "-D", data, "-A", "trust", "-U", "tvx"});
	const auto made = tvx_test::run_program(initdb, m_dir.path());
	ASSERT_EQ(0, made.status) << made.err;

	uint16_t port = 0;
	auto server = tvx_test::start_on_free_port(
	    "postgres",
	    [&](uint16_t p)
	    {
		    std::vector<std::string> argv = as_nobody;
		    // The server also opens a local socket; -k puts it in the test's own folder, which
		    // this user is able to write to.
		    argv.insert(argv.end(),
		                {server_program, "-D", data, "-p", std::to_string(p), "-k",
		                 m_dir.path(), "-c", "listen_addresses=127.0.0.1"});
		    return std::make_pair(argv, m_dir.path() + "/postgres.log");
	    },
	    &port);

	recording_relay relay(port);
	// With encryption left on, the client could open with a request for it in place of the
	// start-up message, and the single detection expected below would not hold.
	const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(relay.port()) +
	                             " user=tvx dbname=postgres sslmode=disable gssencmode=disable";
	const auto result = tvx_test::run_program(
	    {"/usr/bin/psql", "-X", "-q", conninfo, "-c", "SELECT 1"}, m_dir.path());
	ASSERT_EQ(0, result.status) << result.err;

	std::vector<std::string> statements;
	bool answered = false;
	replay r(5432, relay.finish(),
	         [&](P *parser)
	         {
		         auto *pg = static_cast<trovi_postgres_parser *>(parser);
		         if(pg->m_statement != nullptr)
		         {
			         // The statement stays set while its response is read, so the list can hold
			         // repeats; the check below looks only at the first entry.
			         statements.push_back(pg->m_statement);
			         // An answer counts only when the response was parsed and carried no error.
			         answered = answered || (pg->m_is_valid && pg->m_error_code == 0);
		         }
	         });
	EXPECT_EQ(tr_t::TYPE_POSTGRES, r.m_type);
	EXPECT_EQ(1, r.m_detections) << "the start-up message is recognised";
	ASSERT_FALSE(statements.empty());
	EXPECT_EQ("SELECT 1", statements.front());
	EXPECT_TRUE(answered);
}

// A MariaDB session of the Debian client library against Debian's server,
// recorded read by read through a relay like recording_relay (the library's
// text queries, a prepared statement executed and closed, then more
// queries), kept in the fuzz input's encoding.
std::vector<recording_relay::chunk> mariadb_session()
{
	const std::string bytes = tvx_test::read_file(tvx_test::source_path(
	    "userspace/libvanalyzer/test/protocol_traffic/mariadb_session.traffic"));
	const protocol_fuzz::traffic t =
	    protocol_fuzz::decode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
	std::vector<recording_relay::chunk> chunks;
	for(const auto &c : t.chunks)
	{
		// Brings the decoded file into the form the relay delivers, where a flag says whether the
		// client sent the chunk, so recorded and live sessions go through the same replay.
		chunks.push_back({c.dir == tr_t::DIR_OUT, c.bytes});
	}
	return chunks;
}

TEST_F(real_traffic, a_recorded_mariadb_session_at_full_and_at_the_default_snapshot_length)
{
	const std::vector<recording_relay::chunk> chunks = mariadb_session();
	ASSERT_GT(chunks.size(), 30u) << "fixture not found; TVX_SOURCE_DIR unset?";
	// In the order sent. The failing SELECT belongs here too, because a statement is listed once
	// its request is valid, whatever the response says. The longest has 68 characters, which with
	// header and command byte makes 73, so a capture cut at 80 still holds each one whole.
	const std::vector<std::string> queries = {
	    "select @@version_comment limit 1",
	    "CREATE DATABASE shop",
	    "USE shop",
	    "CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(40), price INT)",
	    "INSERT INTO items VALUES (1, 'pen', 3), (2, 'ink', 7)",
	    "SELECT name FROM items WHERE price > 2",
	    "UPDATE items SET price = 4 WHERE id = 1",
	    "SELECT * FROM no_such_table",
	    // After the prepared statement's close, which has no response.
	    "USE mysql",
	    "SHOW TABLES",
	    "DELETE FROM shop.items WHERE id = 2",
	    "DROP DATABASE shop",
	};
	struct
	{
		uint32_t snaplen;
		// At 80 bytes the cut greeting and login are not recognised; the first
		// query is, once its response arrives, so its own request is missed.
		size_t first_seen;
	} cases[] = {{UINT32_MAX, 0}, {80, 1}};
	for(const auto &c : cases)
	{
		std::vector<std::string> seen;
		replay r(
		    3306, chunks,
		    [&](P *parser)
		    {
			    auto *mysql = static_cast<trovi_mysql_parser *>(parser);
			    // The observer also runs after response chunks, while the statement is still set,
			    // so a statement equal to the last one listed is skipped. This works because no
			    // two neighbours in the expected list are the same.
			    if(mysql->m_is_req_valid && mysql->m_statement != nullptr &&
			       (seen.empty() || seen.back() != mysql->m_statement))
			    {
				    seen.push_back(mysql->m_statement);
			    }
		    },
		    c.snaplen);
		EXPECT_EQ(tr_t::TYPE_MYSQL, r.m_type) << c.snaplen;
		EXPECT_EQ(std::vector<std::string>(queries.begin() + c.first_seen, queries.end()),
		          seen)
		    << c.snaplen;
	}
}
} // namespace
