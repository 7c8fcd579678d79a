#include "case_names.h"
#include "config/yaml_configuration.h"
#include "detection_fixture.h"
#include "fd/trovi_protocol_parser.h"

#include <string>
#include <vector>

namespace
{
std::string bytes(std::initializer_list<int> values)
{
	std::string out;
	for(int v : values)
	{
		out.push_back(static_cast<char>(v));
	}
	return out;
}

std::string le32(uint32_t v)
{
	return bytes({int(v & 0xff), int(v >> 8 & 0xff), int(v >> 16 & 0xff), int(v >> 24)});
}

std::string be32(uint32_t v)
{
	return bytes({int(v >> 24), int(v >> 16 & 0xff), int(v >> 8 & 0xff), int(v & 0xff)});
}

// A MongoDB message header of 16 bytes with the operation code at offset 12.
std::string mongo_header(uint32_t opcode)
{
	return le32(16) + le32(1) + le32(0) + le32(opcode);
}

struct detect_case
{
	const char *name;
	std::string data;
	uint16_t port;
	tr_t::type matched; // TYPE_UNKNOWN: no protocol; 0 or 1 by "known_ports"
	trovi_protocol_parser::proto parser;
};

void PrintTo(const detect_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "data", c.data, "port", c.port, "matched", c.matched, "parser",
	                       c.parser);
}

class detect_table : public detection_fixture, public ::testing::WithParamInterface<detect_case>
{
};

TEST_P(detect_table, classifies_first_bytes)
{
	const detect_case &c = GetParam();
	socket(c.port, trovi_fdinfo_t::FLAGS_ROLE_CLIENT);
	const tr_t::type type = detect(c.data, tr_t::DIR_OUT);
	if(c.matched == tr_t::TYPE_UNKNOWN)
	{
		EXPECT_EQ(is_known(c.port) ? tr_t::TYPE_IP : tr_t::TYPE_UNKNOWN, type);
		EXPECT_EQ(nullptr, m_tr.m_protoparser);
		return;
	}
	EXPECT_EQ(c.matched, type);
	ASSERT_NE(nullptr, m_tr.m_protoparser);
	EXPECT_EQ(c.parser, m_tr.m_protoparser->get_type());
}

using P = trovi_protocol_parser;
const std::string select_word = "SELECT 1";

INSTANTIATE_TEST_SUITE_P(
    cases, detect_table,
    ::testing::Values(
        detect_case{"head", "HEAD / HTTP/1.1\r\n", 12345, tr_t::TYPE_HTTP, P::PROTO_HTTP},
        detect_case{"delete", "DELETE /x HTTP/1.1", 80, tr_t::TYPE_HTTP, P::PROTO_HTTP},
        detect_case{"status", "HTTP/1.1 200 OK", 80, tr_t::TYPE_HTTP, P::PROTO_HTTP},
        detect_case{"status_bad", "HTTPX 200", 80, tr_t::TYPE_UNKNOWN, P::PROTO_HTTP},
        detect_case{"lower_method", "get / HTTP/1.1", 80, tr_t::TYPE_UNKNOWN, P::PROTO_HTTP},
        detect_case{"four_bytes", "GET ", 80, tr_t::TYPE_UNKNOWN, P::PROTO_HTTP},
        detect_case{"mysql_query", bytes({9, 0, 0, 0, 3}) + select_word, 3306, tr_t::TYPE_MYSQL,
                    P::PROTO_MYSQL},
        detect_case{"mysql_exact_packet", bytes({2, 0, 0, 0, 1, 2}), 3306, tr_t::TYPE_MYSQL,
                    P::PROTO_MYSQL},
        detect_case{"mysql_bare_statement", bytes({3}) + "UPDATE t", 3306, tr_t::TYPE_MYSQL,
                    P::PROTO_MYSQL},
        detect_case{"mysql_other_word", bytes({9, 0, 0, 0, 3}) + "FETCH 1", 3306,
                    tr_t::TYPE_UNKNOWN, P::PROTO_MYSQL},
        detect_case{"mysql_other_port", bytes({9, 0, 0, 0, 3}) + select_word, 3307,
                    tr_t::TYPE_UNKNOWN, P::PROTO_MYSQL},
        detect_case{"pg_query", "Q" + be32(13) + "select 1;", 5432, tr_t::TYPE_POSTGRES,
                    P::PROTO_POSTGRES},
        detect_case{"pg_parse", "P" + be32(14) + bytes({0}) + "insert", 5432, tr_t::TYPE_POSTGRES,
                    P::PROTO_POSTGRES},
        detect_case{"pg_startup", be32(40) + bytes({0, 3, 0, 0}) + "user", 5432,
                    tr_t::TYPE_POSTGRES, P::PROTO_POSTGRES},
        detect_case{"pg_execute_1999", "E" + be32(1999) + "x", 5432, tr_t::TYPE_POSTGRES,
                    P::PROTO_POSTGRES},
        detect_case{"pg_execute_2000", "E" + be32(2000) + "x", 5432, tr_t::TYPE_UNKNOWN,
                    P::PROTO_POSTGRES},
        // The statement word would lie past the data: no match, nothing read.
        detect_case{"pg_query_short", "Q" + be32(5) + "sel", 5432, tr_t::TYPE_UNKNOWN,
                    P::PROTO_POSTGRES},
        detect_case{"pg_six_bytes", be32(8) + bytes({0, 3}), 5432, tr_t::TYPE_UNKNOWN,
                    P::PROTO_POSTGRES},
        detect_case{"mongo_query", mongo_header(2004), 27017, tr_t::TYPE_MONGODB, P::PROTO_MONGODB},
        detect_case{"mongo_reply", mongo_header(1), 1234, tr_t::TYPE_MONGODB, P::PROTO_MONGODB},
        detect_case{"mongo_2008", mongo_header(2008), 27017, tr_t::TYPE_UNKNOWN, P::PROTO_MONGODB},
        detect_case{"mongo_15_bytes", mongo_header(2004).substr(0, 15), 27017, tr_t::TYPE_UNKNOWN,
                    P::PROTO_MONGODB},
        detect_case{"tls_not_listed", bytes({0x16, 3, 1, 0, 0x2e, 1}), 8443, tr_t::TYPE_UNKNOWN,
                    P::PROTO_TLS}),
    tvx_test::case_name());

TEST_F(detection_fixture, a_disabled_detector_leaves_its_protocol_unknown)
{
	struct
	{
		feature_base *feature;
		std::string data;
		uint16_t port;
	} cases[] = {
	    {&protocol_http::instance(), "GET / HTTP/1.1", 80},
	    {&protocol_mysql::instance(), bytes({9, 0, 0, 0, 3}) + select_word, 3306},
	    {&protocol_postgres::instance(), "Q" + be32(13) + "select 1;", 5432},
	    {&protocol_mongodb::instance(), mongo_header(2004), 27017},
	};
	for(auto &c : cases)
	{
		set_protocol_features(true);
		c.feature->set_enabled(false);
		socket(c.port, trovi_fdinfo_t::FLAGS_ROLE_CLIENT);
		EXPECT_EQ(is_known(c.port) ? tr_t::TYPE_IP : tr_t::TYPE_UNKNOWN,
		          detect(c.data, tr_t::DIR_OUT))
		    << c.data;
		EXPECT_EQ(nullptr, m_tr.m_protoparser);
	}
}

TEST_F(detection_fixture, disabled_manager_detects_nothing_and_drops_the_parser)
{
	ASSERT_EQ(tr_t::TYPE_HTTP, detect("GET / HTTP/1.1", tr_t::DIR_OUT));
	protocol_manager::instance().set_enabled(false);
	EXPECT_EQ(tr_t::TYPE_UNKNOWN, detect("GET / HTTP/1.1", tr_t::DIR_OUT));
	EXPECT_EQ(nullptr, m_tr.m_protoparser);
}

TEST_F(detection_fixture, the_port_is_read_only_from_ip_sockets)
{
	socket(5432, trovi_fdinfo_t::FLAGS_ROLE_CLIENT, MORV_FD_UNIX);
	EXPECT_EQ(tr_t::TYPE_UNKNOWN, detect("Q" + be32(13) + "select 1;", tr_t::DIR_OUT));
	socket(5432, trovi_fdinfo_t::FLAGS_ROLE_CLIENT, MORV_FD_IPV6);
	m_fd.m_sockinfo.m_ipv6info.dport = 5432;
	EXPECT_EQ(tr_t::TYPE_POSTGRES, detect("Q" + be32(13) + "select 1;", tr_t::DIR_OUT));
}

// The only test that lists ports; the others look the list up.
TEST_F(detection_fixture, known_ports_make_plain_ip_and_tls)
{
	const std::string header = bytes({1, 0, 0, 0, 3});
	const std::string tls = bytes({0x16, 3, 1, 0, 0x2e, 1, 0, 0, 0x2a});

	struct
	{
		bool listed;
		tr_t::type after_header;
		tr_t::type tls;
	} phases[] = {{false, tr_t::TYPE_UNKNOWN, tr_t::TYPE_UNKNOWN},
	              {true, tr_t::TYPE_IP, tr_t::TYPE_TLS}};
	for(const auto &phase : phases)
	{
		if(phase.listed)
		{
			protocol_manager::c_known_ports.init(
			    yaml_configuration(std::string("known_ports: [3306, 443]\n")));
		}
		tr_t tr;
		socket(3306, trovi_fdinfo_t::FLAGS_ROLE_CLIENT);
		EXPECT_EQ(phase.after_header,
		          protocol_manager::detect_proto(
		              &m_evt, &tr, tr_t::DIR_OUT,
		              reinterpret_cast<const uint8_t *>(header.data()), 5));
		EXPECT_EQ(5u, tr.m_reassembly_buffer_len);
		EXPECT_EQ(tr_t::TYPE_MYSQL,
		          protocol_manager::detect_proto(
		              &m_evt, &tr, tr_t::DIR_OUT,
		              reinterpret_cast<const uint8_t *>(select_word.data()), 8));

		socket(443, trovi_fdinfo_t::FLAGS_ROLE_CLIENT);
		EXPECT_EQ(phase.tls, detect(tls, tr_t::DIR_OUT));
		EXPECT_EQ(phase.tls == tr_t::TYPE_TLS, m_tr.m_protoparser != nullptr);
	}
}

TEST_F(detection_fixture, mysql_bytes_are_kept_once_per_write_and_capped)
{
	socket(3306, trovi_fdinfo_t::FLAGS_ROLE_CLIENT);
	// A listed port keeps the direction across calls, as update does.
	m_tr.m_direction = tr_t::DIR_OUT;
	const tr_t::type unmatched = is_known(3306) ? tr_t::TYPE_IP : tr_t::TYPE_UNKNOWN;
	const std::string chunk(1000, 'x');
	uint32_t expected = 0;
	for(int j = 0; j < 80; j++)
	{
		EXPECT_EQ(unmatched, detect(chunk, tr_t::DIR_OUT));
		expected = std::min<uint32_t>(expected + 1000, protocol_mysql::MAX_DETECTION_BYTES);
		ASSERT_EQ(expected, m_tr.m_reassembly_buffer_len) << "write " << j;
	}
	// Server data is not kept; a server socket keeps what it reads.
	m_tr.m_reassembly_buffer_len = 0;
	EXPECT_EQ(unmatched, detect(chunk, tr_t::DIR_IN));
	EXPECT_EQ(0u, m_tr.m_reassembly_buffer_len);
	socket(3306, trovi_fdinfo_t::FLAGS_ROLE_SERVER);
	m_tr.m_direction = tr_t::DIR_IN;
	EXPECT_EQ(unmatched, detect("abc", tr_t::DIR_IN));
	EXPECT_EQ(3u, m_tr.m_reassembly_buffer_len);
}
} // namespace
