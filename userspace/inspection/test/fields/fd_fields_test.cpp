#include "event/trovi_evt.h"
#include "event_types.h"
#include "fd/trovi_fdinfo.h"
#include "field_fixture.h"
#include "filter/flt_compare.h"
#include "filter/trovi_filter_check_fd.h"
#include "filter/trovi_filter_check_fdlist.h"
#include "net/trovi_dns_manager.h"
#include "trovi_clock_scope.h"
#include "trovi_exception.h"
#include "trovi_platform_scope.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int64_t PID = 1234;

uint32_t ip(const char *text)
{
	uint32_t a = 0;
	inet_pton(AF_INET, text, &a);
	return a;
}

template <typename T> void put(std::vector<uint8_t> &out, T v)
{
	const uint8_t *p = reinterpret_cast<const uint8_t *>(&v);
	out.insert(out.end(), p, p + sizeof(v));
}

// The poll set: a 16-bit count (declared may exceed the entries), then
// 64-bit descriptor numbers with 16-bit event flags.
std::vector<uint8_t> fdlist(uint16_t declared, const std::vector<int64_t> &fds)
{
	std::vector<uint8_t> out;
	put(out, declared);
	for(int64_t fd : fds)
	{
		put(out, fd);
		put(out, uint16_t(1));
	}
	return out;
}

trovi_fdinfo_t ipv4_socket(const char *cip, uint16_t cport, const char *sip, uint16_t sport,
                           uint8_t proto, uint32_t role)
{
	trovi_fdinfo_t rec;
	rec.m_type = MORV_FD_IPV4;
	rec.m_sockinfo.m_ipv4info.sip = ip(cip);
	rec.m_sockinfo.m_ipv4info.dip = ip(sip);
	rec.m_sockinfo.m_ipv4info.sport = cport;
	rec.m_sockinfo.m_ipv4info.dport = sport;
	rec.m_sockinfo.m_ipv4info.l4proto = proto;
	rec.m_flags = role;
	return rec;
}

trovi_fdinfo_t file(const std::string &name)
{
	trovi_fdinfo_t rec;
	rec.m_type = MORV_FD_FILE;
	rec.add_filename(name);
	return rec;
}

class fd_fields : public field_fixture
{
protected:
	fd_fields() { add_process(PID); }

	// A read of fd whose record is rec, as the parser resolves it.
	trovi_evt &use_fd(int64_t fd, const trovi_fdinfo_t &rec)
	{
		thread(PID)->add_fd(fd, rec);
		return feed(build_event(READ_E, next_ts(), PID, 0, fd, uint32_t(10)));
	}
};
} // namespace

TEST_F(fd_fields, registry_gives_both_families_at_their_names)
{
	const struct
	{
		const char *field;
		const char *family;
	} rows[] = {{"fd.num", "fd"},
	            {"fd.cip.name", "fd"},
	            {"fd.dev.minor", "fd"},
	            {"fdlist.nums", "fdlist"},
	            {"fdlist.sports", "fdlist"}};
	for(const auto &r : rows)
	{
		std::unique_ptr<trovi_filter_check> check = check_for(r.field);
		ASSERT_NE(check, nullptr);
		EXPECT_EQ(check->get_fields()->m_name, r.family) << r.field;
		EXPECT_STREQ(check->get_field_info()->m_name, r.field);
	}
}

TEST_F(fd_fields, event_without_fd_flags_gives_no_value_for_any_field)
{
	thread(PID)->add_fd(5, file("/etc/passwd"));
	feed(build_event(READ_E, next_ts(), PID, 0, int64_t(5), uint32_t(10)));
	ASSERT_EQ(thread(PID)->m_lastevent_fd, 5);
	trovi_evt &evt =
	    feed(build_event(POLL_X, next_ts(), PID, 0, int64_t(1), event_bytes(fdlist(1, {5}))));
	trovi_filter_check_fd family;
	const filter_check_info *info = family.get_fields();
	for(int32_t j = 0; j < info->m_nfields; ++j)
	{
		trovi_filter_check_fd check;
		check.set_inspector(m_inspector.get());
		check.parse_field_name(info->m_fields[j].m_name, true, true);
		uint32_t len = 99;
		EXPECT_EQ(check.extract(&evt, &len), nullptr) << info->m_fields[j].m_name;
		EXPECT_EQ(len, 0u);
	}
	EXPECT_FALSE(passes("fd.ip", CO_NE, "1.2.3.4", evt));
	EXPECT_FALSE(passes("fd.port", CO_NE, "80", evt));
}

TEST_F(fd_fields, path_parts_of_files)
{
	const struct
	{
		const char *name;
		const char *directory;
		const char *filename;
	} rows[] = {
	    {"/etc/passwd", "/etc", "passwd"},
	    {"/passwd", "/", "passwd"},
	    {"/etc/", "/etc/", "/etc/"},
	    {"passwd", "/", "passwd"},
	};
	int64_t fd = 10;
	for(const auto &r : rows)
	{
		trovi_evt &evt = use_fd(++fd, file(r.name));
		EXPECT_EQ(text_of("fd.name", evt), r.name);
		EXPECT_EQ(text_of("fd.directory", evt), r.directory) << r.name;
		EXPECT_EQ(text_of("fd.filename", evt), r.filename) << r.name;
		EXPECT_EQ(text_of("fd.containerdirectory", evt), std::string(":") + r.directory);
	}
	trovi_fdinfo_t dir = file("/var/log");
	dir.m_type = MORV_FD_DIRECTORY;
	trovi_evt &evt = use_fd(30, dir);
	EXPECT_EQ(text_of("fd.directory", evt), "/var/log");
	EXPECT_EQ(text_of("fd.filename", evt), "<no value>");
	EXPECT_EQ(text_of("fd.type", evt), "directory");
}

TEST_F(fd_fields, record_values_of_a_file)
{
	trovi_fdinfo_t rec = file("/dev/sda1");
	rec.m_dev = 0x801;
	thread(PID)->m_container_id = "abc123";
	trovi_evt &evt = use_fd(5, rec);
	const struct
	{
		const char *field;
		const char *text;
	} rows[] = {
	    {"fd.num", "5"},
	    {"fd.uid", "12345"},
	    {"fd.type", "file"},
	    {"fd.typechar", "f"},
	    {"fd.dev", "801"},
	    {"fd.dev.major", "8"},
	    {"fd.dev.minor", "1"},
	    {"fd.containername", "abc123:/dev/sda1"},
	    {"fd.sockfamily", "<no value>"},
	    {"fd.is_server", "false"},
	    {"fd.l4proto", "<NA>"},
	    // A file has no client port: nothing for comparisons to read.
	    {"fd.cport", "<no value>"},
	    {"fd.cproto", ""},
	    {"fd.cip", "<no value>"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(text_of(r.field, evt), r.text) << r.field;
	}
	EXPECT_FALSE(passes("fd.cport", CO_EQ, "0", evt));
	EXPECT_FALSE(passes("fd.port", CO_LT, "1024", evt));
	EXPECT_FALSE(passes("fd.ip", CO_NE, "1.2.3.4", evt));
}

TEST_F(fd_fields, socket_without_role_has_no_addresses_but_matches_its_tuple)
{
	trovi_evt &evt = use_fd(7, ipv4_socket("1.2.3.4", 40000, "5.6.7.8", 80, MORV_L4_TCP, 0));
	for(const char *field : {"fd.cip", "fd.sip", "fd.lip", "fd.rip", "fd.cport", "fd.sport"})
	{
		EXPECT_EQ(text_of(field, evt), "<no value>") << field;
	}
	EXPECT_TRUE(passes("fd.ip", CO_EQ, "1.2.3.4", evt));
	EXPECT_TRUE(passes("fd.port", CO_EQ, "80", evt));
	EXPECT_TRUE(passes("fd.net", CO_EQ, "5.6.0.0/16", evt));
	EXPECT_EQ(text_of("fd.sockfamily", evt), "ip");
}

TEST_F(fd_fields, comparisons_against_either_end)
{
	trovi_evt &evt = use_fd(7, ipv4_socket("1.2.3.4", 40000, "5.6.7.8", 80, MORV_L4_TCP,
	                                       trovi_fdinfo_t::FLAGS_ROLE_CLIENT |
	                                           trovi_fdinfo_t::FLAGS_SOCKET_CONNECTED));
	const struct
	{
		const char *field;
		cmpop op;
		std::vector<std::string> values;
		bool expected;
	} rows[] = {
	    {"fd.ip", CO_EQ, {"1.2.3.4"}, true},
	    {"fd.ip", CO_EQ, {"5.6.7.8"}, true},
	    {"fd.ip", CO_EQ, {"9.9.9.9"}, false},
	    {"fd.ip", CO_NE, {"1.2.3.4"}, false},
	    {"fd.ip", CO_NE, {"5.6.7.8"}, false},
	    {"fd.ip", CO_NE, {"9.9.9.9"}, true},
	    {"fd.ip", CO_IN, {"9.9.9.9", "5.6.7.8"}, true},
	    {"fd.ip", CO_IN, {"9.9.9.9", "8.8.8.8"}, false},
	    // An IPv6 value whose first bytes spell the IPv4 client never matches.
	    {"fd.ip", CO_EQ, {"102:304::"}, false},
	    {"fd.ip", CO_NE, {"102:304::"}, true},
	    {"fd.ip", CO_IN, {"102:304::", "506:708::"}, false},
	    {"fd.port", CO_LT, {"1024"}, true},
	    {"fd.port", CO_GT, {"50000"}, false},
	    {"fd.port", CO_GE, {"40000"}, true},
	    {"fd.port", CO_EQ, {"40000"}, true},
	    {"fd.port", CO_NE, {"80"}, false},
	    {"fd.port", CO_NE, {"443"}, true},
	    {"fd.port", CO_IN, {"22", "80"}, true},
	    {"fd.port", CO_IN, {"22", "23"}, false},
	    {"fd.proto", CO_EQ, {"80"}, true},
	    {"fd.net", CO_EQ, {"1.2.0.0/16"}, true},
	    {"fd.net", CO_NE, {"1.2.0.0/16"}, false},
	    {"fd.net", CO_NE, {"10.0.0.0/8"}, true},
	    {"fd.net", CO_IN, {"10.0.0.0/8", "5.6.0.0/16"}, true},
	    {"fd.net", CO_EQ, {"10.0.0.0/8"}, false},
	    {"fd.net", CO_EQ, {"102::/16"}, false},
	    // A network written with host bits set matches by its masked address.
	    {"fd.net", CO_EQ, {"1.9.9.9/8"}, true},
	    {"fd.net", CO_IN, {"10.0.0.0/8", "5.9.9.9/8"}, true},
	    {"fd.net", CO_NE, {"1.9.9.9/8"}, false},
	    {"fd.cnet", CO_EQ, {"1.2.3.0/24"}, true},
	    {"fd.snet", CO_EQ, {"1.2.3.0/24"}, false},
	    {"fd.snet", CO_EQ, {"506::/16"}, false},
	    {"fd.cip", CO_EQ, {"1.2.3.4"}, true},
	    {"fd.sip", CO_EQ, {"1.2.3.4"}, false},
	    {"fd.sport", CO_EQ, {"80"}, true},
	    {"fd.cport", CO_EQ, {"40000"}, true},
	    {"fd.l4proto", CO_EQ, {"tcp"}, true},
	    {"fd.connected", CO_EQ, {"true"}, true},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(passes(r.field, r.op, r.values, evt), r.expected)
		    << r.field << " " << cmpop_to_str(r.op) << " " << r.values[0];
	}
	const struct
	{
		const char *field;
		cmpop op;
		const char *value;
		const char *error;
	} errors[] = {
	    {"fd.ip", CO_CONTAINS, "1.2.3.4",
	     "filter error: IP filter only supports '=' and '!=' operators"},
	    {"fd.port", CO_CONTAINS, "80", "filter error: unsupported port comparison operator"},
	};
	for(const auto &e : errors)
	{
		try
		{
			passes(e.field, e.op, e.value, evt);
			ADD_FAILURE() << e.field << " compared";
		}
		catch(const trovi_exception &ex)
		{
			EXPECT_STREQ(ex.what(), e.error);
		}
	}
}

TEST_F(fd_fields, network_list_matches_a_private_client)
{
	trovi_evt &evt = use_fd(8, ipv4_socket("192.168.1.5", 5000, "8.8.4.4", 53, MORV_L4_UDP,
	                                       trovi_fdinfo_t::FLAGS_ROLE_CLIENT));
	EXPECT_TRUE(passes("fd.net", CO_IN, {"10.0.0.0/8", "192.168.0.0/16"}, evt));
	EXPECT_FALSE(passes("fd.net", CO_IN, {"10.0.0.0/8", "172.16.0.0/12"}, evt));
	EXPECT_EQ(text_of("fd.l4proto", evt), "udp");
	EXPECT_EQ(text_of("fd.cip", evt), "192.168.1.5");
	EXPECT_EQ(text_of("fd.sport", evt), "53");
}

TEST_F(fd_fields, server_socket_has_one_address)
{
	trovi_fdinfo_t rec;
	rec.m_type = MORV_FD_IPV4_SERVER;
	rec.m_sockinfo.m_ipv4serverinfo.ip = ip("10.1.1.1");
	rec.m_sockinfo.m_ipv4serverinfo.port = 8080;
	rec.m_sockinfo.m_ipv4serverinfo.l4proto = MORV_L4_TCP;
	trovi_evt &evt = use_fd(9, rec);
	EXPECT_EQ(text_of("fd.sip", evt), "10.1.1.1");
	EXPECT_EQ(text_of("fd.sport", evt), "8080");
	EXPECT_EQ(text_of("fd.is_server", evt), "true");
	EXPECT_EQ(text_of("fd.cip", evt), "<no value>");
	EXPECT_TRUE(passes("fd.ip", CO_EQ, "10.1.1.1", evt));
	EXPECT_FALSE(passes("fd.ip", CO_NE, "10.1.1.1", evt));
	EXPECT_TRUE(passes("fd.port", CO_GT, "8000", evt));
	EXPECT_TRUE(passes("fd.net", CO_EQ, "10.0.0.0/8", evt));
}

TEST_F(fd_fields, failed_open_names_come_from_the_event)
{
	trovi_evt &evt = feed(build_event(OPEN_X, next_ts(), PID, 0, int64_t(-2), "/etc/shadow",
	                                  uint32_t(0), uint32_t(0), uint32_t(0)));
	ASSERT_EQ(evt.m_fdinfo, nullptr);
	const struct
	{
		const char *field;
		const char *text;
	} rows[] = {
	    {"fd.name", "/etc/shadow"},
	    {"fd.directory", "/etc"},
	    {"fd.filename", "shadow"},
	    {"fd.typechar", "f"},
	    {"fd.containername", ":/etc/shadow"},
	    {"fd.containerdirectory", ":/etc"},
	    {"fd.type", "<no value>"},
	    {"fd.cip", "<no value>"},
	};
	for(const auto &r : rows)
	{
		EXPECT_EQ(text_of(r.field, evt), r.text) << r.field;
	}
}

TEST_F(fd_fields, failed_connect_names_the_tuple_even_with_a_record)
{
	feed(build_event(SOCKET_E, next_ts(), PID, 0, uint32_t(2), uint32_t(1), uint32_t(0)));
	feed(build_event(SOCKET_X, next_ts(), PID, 0, int64_t(6)));
	ASSERT_NE(fd_of(PID, 6), nullptr);
	fd_of(PID, 6)->add_filename("stale name");
	std::vector<uint8_t> tuple{2};
	put(tuple, ip("10.0.0.1"));
	put(tuple, uint16_t(40000));
	put(tuple, ip("10.0.0.2"));
	put(tuple, uint16_t(80));
	std::vector<uint8_t> addr{2};
	put(addr, ip("10.0.0.2"));
	put(addr, uint16_t(80));
	feed(build_event(CONNECT_E, next_ts(), PID, 0, int64_t(6), event_bytes(addr)));
	trovi_evt &evt = feed(build_event(CONNECT_X, next_ts(), PID, 0, int64_t(-111),
	                                  event_bytes(tuple), int64_t(6)));
	ASSERT_NE(fd_of(PID, 6), nullptr);
	const std::string record_name = fd_of(PID, 6)->tostring();
	EXPECT_EQ(text_of("fd.name", evt), "10.0.0.1:40000->10.0.0.2:80") << record_name;
	EXPECT_EQ(text_of("fd.containername", evt), ":10.0.0.1:40000->10.0.0.2:80");
}

TEST_F(fd_fields, poll_lists)
{
	thread(PID)->add_fd(3, file("/tmp/log"));
	thread(PID)->add_fd(4, ipv4_socket("1.1.1.1", 1000, "2.2.2.2", 80, MORV_L4_TCP,
	                                   trovi_fdinfo_t::FLAGS_ROLE_CLIENT));
	thread(PID)->add_fd(5, ipv4_socket("3.3.3.3", 2000, "4.4.4.4", 53, MORV_L4_UDP,
	                                   trovi_fdinfo_t::FLAGS_ROLE_CLIENT));
	trovi_fdinfo_t unnamed = file("");
	thread(PID)->add_fd(6, unnamed);
	const std::vector<uint8_t> set = fdlist(5, {3, 4, 5, -1, 6});
	trovi_evt &enter =
	    feed(build_event(POLL_E, next_ts(), PID, 0, event_bytes(set), int64_t(0)));
	const struct
	{
		const char *field;
		const char *text;
	} rows[] = {
	    {"fdlist.nums", "3,4,5,-1,6"},
	    {"fdlist.names",
	     "/tmp/log,1.1.1.1:1000->2.2.2.2:80,3.3.3.3:2000->4.4.4.4:53,<NA>,<NA>"},
	    {"fdlist.cips", "1.1.1.1,3.3.3.3"},
	    {"fdlist.sips", "2.2.2.2,4.4.4.4"},
	    {"fdlist.cports", "1000,2000"},
	    {"fdlist.sports", "80,53"},
	};
	// Socket records added by hand carry no name: give them one.
	thread(PID)->get_fd(4)->add_filename("1.1.1.1:1000->2.2.2.2:80");
	thread(PID)->get_fd(5)->add_filename("3.3.3.3:2000->4.4.4.4:53");
	for(const auto &r : rows)
	{
		EXPECT_EQ(text_of(r.field, enter), r.text) << r.field;
	}
	trovi_evt &exit =
	    feed(build_event(POLL_X, next_ts(), PID, 0, int64_t(1), event_bytes(fdlist(1, {4}))));
	EXPECT_EQ(text_of("fdlist.sports", exit), "80");
	trovi_evt &files_only =
	    feed(build_event(POLL_X, next_ts(), PID, 0, int64_t(1), event_bytes(fdlist(1, {3}))));
	EXPECT_EQ(text_of("fdlist.cips", files_only), "<no value>");
	trovi_evt &other = use_fd(3, file("/tmp/log"));
	EXPECT_EQ(text_of("fdlist.nums", other), "<no value>");
}

TEST_F(fd_fields, poll_count_past_the_parameter_stops_at_its_end)
{
	for(uint16_t declared : {uint16_t(2), uint16_t(3), uint16_t(65535)})
	{
		trovi_evt &evt = feed(build_event(POLL_X, next_ts(), PID, 0, int64_t(1),
		                                  event_bytes(fdlist(declared, {7, 8}))));
		EXPECT_EQ(text_of("fdlist.nums", evt), "7,8") << declared;
	}
	trovi_evt &fewer = feed(
	    build_event(POLL_X, next_ts(), PID, 0, int64_t(1), event_bytes(fdlist(1, {7, 8}))));
	EXPECT_EQ(text_of("fdlist.nums", fewer), "7");
	std::vector<uint8_t> torn = fdlist(1, {7});
	torn.pop_back();
	trovi_evt &cut =
	    feed(build_event(POLL_X, next_ts(), PID, 0, int64_t(1), event_bytes(torn)));
	EXPECT_EQ(text_of("fdlist.nums", cut), "<no value>");
}

namespace
{
// The resolver: web.test is 5.6.7.8; every other name is unknown.
int fake_getaddrinfo(const char *node, const char *, const addrinfo *, addrinfo **result)
{
	if(strcmp(node, "web.test") != 0)
	{
		return EAI_NONAME;
	}
	auto *ai = static_cast<addrinfo *>(calloc(1, sizeof(addrinfo)));
	auto *sin = static_cast<sockaddr_in *>(calloc(1, sizeof(sockaddr_in)));
	sin->sin_family = AF_INET;
	sin->sin_addr.s_addr = ip("5.6.7.8");
	ai->ai_family = AF_INET;
	ai->ai_addr = reinterpret_cast<sockaddr *>(sin);
	ai->ai_addrlen = sizeof(*sin);
	*result = ai;
	return 0;
}

void fake_freeaddrinfo(addrinfo *ai)
{
	while(ai != nullptr)
	{
		addrinfo *next = ai->ai_next;
		free(ai->ai_addr);
		free(ai);
		ai = next;
	}
}
} // namespace

TEST_F(fd_fields, server_name_matches_through_the_resolver_then_extracts)
{
	// The refresh thread drops names unused for an hour by the wall clock,
	// measured against the events' times; it stands at the events' time, as
	// in a live capture, so a pass between two steps keeps what they cached.
	trovi_clock_scope clock(static_cast<int64_t>(m_ts / 1000000000ull));
	trovi_platform_scope scope;
	scope.change(
	    [](libtrovi::trovi_platform &p)
	    {
		    p.getaddrinfo = fake_getaddrinfo;
		    p.freeaddrinfo = fake_freeaddrinfo;
	    });
	trovi_dns_manager::get().cleanup();
	trovi_evt &evt = use_fd(7, ipv4_socket("1.2.3.4", 40000, "5.6.7.8", 80, MORV_L4_TCP,
	                                       trovi_fdinfo_t::FLAGS_ROLE_CLIENT));
	EXPECT_EQ(text_of("fd.sip.name", evt), "<no value>");
	EXPECT_FALSE(passes("fd.sip.name", CO_EQ, "other.test", evt));
	EXPECT_TRUE(passes("fd.sip.name", CO_EQ, "web.test", evt));
	EXPECT_TRUE(passes("fd.sip.name", CO_IN, {"other.test", "web.test"}, evt));
	EXPECT_FALSE(passes("fd.cip.name", CO_EQ, "web.test", evt));
	EXPECT_TRUE(passes("fd.cip.name", CO_NE, "web.test", evt));
	EXPECT_EQ(text_of("fd.sip.name", evt), "web.test");
	EXPECT_TRUE(passes("fd.sip.name", CO_EQ, "web.test", evt));
	try
	{
		passes("fd.cip.name", CO_CONTAINS, "web", evt);
		ADD_FAILURE() << "contains compared";
	}
	catch(const trovi_exception &ex)
	{
		EXPECT_STREQ(
		    ex.what(),
		    "filter error: fd.*ip.name filter only supports '=' and '!=' operators");
	}
	trovi_dns_manager::get().cleanup();
}
