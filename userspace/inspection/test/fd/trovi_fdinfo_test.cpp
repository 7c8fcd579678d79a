#include "fd/trovi_fdinfo.h"
#include "fd/trovi_protodecoder.h"
#include "fd/trovi_socket_text.h"
#include "inspector/trovi.h"
#include "stub_protodecoder.h"
#include "threads/trovi_threadinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
class null_decoder : public stub_protodecoder
{
public:
	void on_fd_from_proc(trovi_fdinfo_t *) override {}
};

trovi_fdinfo_t ipv4_socket(uint8_t proto, uint32_t flags)
{
	trovi_fdinfo_t fd;
	fd.m_type = MORV_FD_IPV4;
	fd.m_sockinfo.m_ipv4info.l4proto = proto;
	fd.m_flags = flags;
	return fd;
}
} // namespace

TEST(trovi_fdinfo, new_record)
{
	trovi_fdinfo_t fd;
	EXPECT_EQ(fd.m_type, MORV_FD_UNSET);
	EXPECT_EQ(fd.m_flags, 0u);
	EXPECT_EQ(fd.m_dev, 0u);
	EXPECT_EQ(fd.m_mount_id, 0u);
	EXPECT_EQ(fd.m_usrstate, nullptr);
	EXPECT_EQ(fd.m_callbacks, nullptr);
	EXPECT_TRUE(fd.tostring().empty());
	const trovi_sockinfo zero = {};
	EXPECT_EQ(memcmp(&fd.m_sockinfo, &zero, sizeof(zero)), 0);
}

TEST(trovi_fdinfo, type_letters_and_names)
{
	struct case_t
	{
		int32_t type;
		char letter;
		const char *name;
	};
	const case_t cases[] = {
	    {-1, '?', "<NA>"},     {0, 'o', "<NA>"},       {1, 'f', "file"},
	    {2, 'd', "directory"}, {3, '4', "ipv4"},       {4, '6', "ipv6"},
	    {5, '4', "ipv4"},      {6, '6', "ipv6"},       {7, 'p', "pipe"},
	    {8, 'u', "unix"},      {9, 'e', "event"},      {10, 'X', "<NA>"},
	    {11, 's', "signalfd"}, {12, 'l', "eventpoll"}, {13, 'i', "inotify"},
	    {14, 't', "timerfd"},  {15, 'n', "netlink"},   {16, 'f', "file"},
	    {17, '?', "<NA>"},     {-7, '?', "<NA>"},
	};
	for(const case_t &c : cases)
	{
		trovi_fdinfo_t fd;
		fd.m_type = c.type;
		EXPECT_EQ(fd.get_typechar(), c.letter) << c.type;
		EXPECT_STREQ(fd.get_typestring(), c.name) << c.type;
	}
}

TEST(trovi_fdinfo, layer4_protocol)
{
	struct case_t
	{
		const char *what;
		trovi_fdinfo_t fd;
		uint8_t proto;
	};
	trovi_fdinfo_t v6 = ipv4_socket(0, 0);
	v6.m_type = MORV_FD_IPV6;
	v6.m_sockinfo.m_ipv6info.l4proto = MORV_L4_TCP;
	trovi_fdinfo_t v6_server_role = v6;
	v6_server_role.m_flags = trovi_fdinfo_t::FLAGS_ROLE_SERVER;
	trovi_fdinfo_t v4_server;
	v4_server.m_type = MORV_FD_IPV4_SERVER;
	v4_server.m_sockinfo.m_ipv4serverinfo.l4proto = MORV_L4_TCP;
	trovi_fdinfo_t v6_server;
	v6_server.m_type = MORV_FD_IPV6_SERVER;
	v6_server.m_sockinfo.m_ipv6serverinfo.l4proto = MORV_L4_UDP;
	trovi_fdinfo_t file;
	file.m_type = MORV_FD_FILE;
	const case_t cases[] = {
	    {"tcp without role", ipv4_socket(MORV_L4_TCP, 0), 1},
	    {"tcp client", ipv4_socket(MORV_L4_TCP, trovi_fdinfo_t::FLAGS_ROLE_CLIENT),
	     MORV_L4_TCP},
	    {"udp server", ipv4_socket(MORV_L4_UDP, trovi_fdinfo_t::FLAGS_ROLE_SERVER),
	     MORV_L4_UDP},
	    {"raw without role", ipv4_socket(MORV_L4_RAW, 0), MORV_L4_RAW},
	    {"ipv6 tcp without role", v6, 1},
	    {"ipv6 tcp server", v6_server_role, MORV_L4_TCP},
	    {"ipv4 server socket", v4_server, MORV_L4_TCP},
	    {"ipv6 server socket", v6_server, MORV_L4_UDP},
	    {"file", file, 1},
	};
	for(const case_t &c : cases)
	{
		EXPECT_EQ(c.fd.get_l4proto(), c.proto) << c.what;
	}
}

TEST(trovi_fdinfo, clean_name_and_reset)
{
	trovi_fdinfo_t fd;
	fd.add_filename(std::string("a\x01"
	                            "b\tc\x7f"
	                            "d e",
	                            9));
	EXPECT_EQ(fd.tostring(), std::string("a\x01"
	                                     "b\tc\x7f"
	                                     "d e",
	                                     9));
	EXPECT_EQ(fd.tostring_clean(), "abcd e");

	null_decoder decoder;
	fd.m_type = MORV_FD_IPV4;
	fd.m_sockinfo.m_ipv4info.sport = 80;
	fd.m_flags = trovi_fdinfo_t::FLAGS_ROLE_SERVER;
	fd.m_usrstate.reset(new trovi_partial_transaction());
	fd.register_event_callback(CT_READ, &decoder);
	fd.reset();
	EXPECT_EQ(fd.m_type, MORV_FD_UNSET);
	EXPECT_EQ(fd.m_flags, 0u);
	EXPECT_EQ(fd.m_usrstate, nullptr);
	EXPECT_EQ(fd.m_callbacks, nullptr);
	EXPECT_EQ(fd.m_sockinfo.m_ipv4info.sport, 80);
	EXPECT_EQ(fd.tostring().size(), 9u);
}

TEST(trovi_fdinfo, copies_own_their_state_and_decoders)
{
	null_decoder decoder;
	trovi_fdinfo_t original;
	original.add_filename("/etc/hosts");
	original.m_ino = 12;
	original.m_usrstate.reset(new trovi_partial_transaction());
	original.register_event_callback(CT_WRITE, &decoder);

	trovi_fdinfo_t copy(original);
	EXPECT_EQ(copy.tostring(), "/etc/hosts");
	EXPECT_EQ(copy.m_ino, 12u);
	ASSERT_NE(copy.m_usrstate, nullptr);
	EXPECT_NE(copy.m_usrstate.get(), original.m_usrstate.get());
	ASSERT_NE(copy.m_callbacks, nullptr);
	EXPECT_NE(copy.m_callbacks.get(), original.m_callbacks.get());

	original.unregister_event_callback(CT_WRITE, &decoder);
	EXPECT_TRUE(original.m_callbacks->m_write_callbacks.empty());
	EXPECT_EQ(copy.m_callbacks->m_write_callbacks.size(), 1u);

	trovi_fdinfo_t assigned;
	assigned.m_usrstate.reset(new trovi_partial_transaction());
	assigned = trovi_fdinfo_t();
	EXPECT_EQ(assigned.m_usrstate, nullptr);
}

// A copy made new and one assigned over a record of other values carry
// every value of the original, a marked name change with its previous name
// too.
TEST(trovi_fdinfo, a_built_copy_and_an_assigned_one_carry_every_value)
{
	trovi_fdinfo_t original;
	original.m_type = MORV_FD_IPV4;
	original.m_openflags = 0x41;
	original.m_flags = trovi_fdinfo_t::FLAGS_ROLE_CLIENT | trovi_fdinfo_t::FLAGS_IS_CLONED;
	original.m_dev = 0x803;
	original.m_mount_id = 29;
	original.m_ino = 77;
	original.m_sockinfo.m_ipv4info.sip = 0x0100000a;
	original.m_sockinfo.m_ipv4info.dport = 5432;
	original.add_filename("/var/lib/first-name-of-the-record");
	original.forget_name_change();
	original.add_filename("/var/lib/second-name-of-the-record");
	ASSERT_TRUE(original.name_changed());

	trovi_fdinfo_t assigned;
	assigned.m_type = MORV_FD_FILE;
	assigned.m_flags = trovi_fdinfo_t::FLAGS_FROM_PROC;
	assigned.add_filename("/tmp/other");
	assigned.m_usrstate.reset(new trovi_partial_transaction());
	assigned = original;
	const trovi_fdinfo_t built(original);
	for(const trovi_fdinfo_t *copy : {&built, static_cast<const trovi_fdinfo_t *>(&assigned)})
	{
		SCOPED_TRACE(copy == &built ? "built" : "assigned");
		EXPECT_EQ(copy->m_type, original.m_type);
		EXPECT_EQ(copy->m_openflags, original.m_openflags);
		EXPECT_EQ(copy->m_flags, original.m_flags);
		EXPECT_EQ(copy->m_dev, original.m_dev);
		EXPECT_EQ(copy->m_mount_id, original.m_mount_id);
		EXPECT_EQ(copy->m_ino, original.m_ino);
		EXPECT_EQ(
		    memcmp(&copy->m_sockinfo, &original.m_sockinfo, sizeof(original.m_sockinfo)),
		    0);
		EXPECT_EQ(copy->m_usrstate, nullptr);
		EXPECT_EQ(copy->m_callbacks, nullptr);
		EXPECT_EQ(copy->tostring(), "/var/lib/second-name-of-the-record");
		EXPECT_TRUE(copy->name_changed());
		EXPECT_EQ(copy->prev_name(), "/var/lib/first-name-of-the-record");
	}
}

TEST(trovi_fdinfo, decoder_registration)
{
	null_decoder first;
	null_decoder second;
	trovi_fdinfo_t fd;
	// Nothing registered yet: removal does nothing.
	fd.unregister_event_callback(CT_READ, &first);
	EXPECT_EQ(fd.m_callbacks, nullptr);

	first.register_read_callback(&fd);
	first.register_read_callback(&fd);
	second.register_read_callback(&fd);
	second.register_write_callback(&fd);
	ASSERT_NE(fd.m_callbacks, nullptr);
	EXPECT_EQ(fd.m_callbacks->m_read_callbacks,
	          (std::vector<trovi_protodecoder *>{&first, &first, &second}));
	EXPECT_EQ(fd.m_callbacks->m_write_callbacks, (std::vector<trovi_protodecoder *>{&second}));

	first.unregister_read_callback(&fd);
	EXPECT_EQ(fd.m_callbacks->m_read_callbacks,
	          (std::vector<trovi_protodecoder *>{&first, &second}));
	first.unregister_write_callback(&fd); // not on the write list
	EXPECT_EQ(fd.m_callbacks->m_write_callbacks.size(), 1u);
	second.unregister_write_callback(&fd);
	EXPECT_TRUE(fd.m_callbacks->m_write_callbacks.empty());

	// Types other than read and write are ignored.
	fd.register_event_callback(static_cast<trovi_pd_callback_type>(0), &first);
	fd.unregister_event_callback(static_cast<trovi_pd_callback_type>(4), &second);
	EXPECT_EQ(fd.m_callbacks->m_read_callbacks.size(), 2u);
	EXPECT_TRUE(fd.m_callbacks->m_write_callbacks.empty());
}

TEST(trovi_fdinfo, role_guessing)
{
	constexpr uint32_t CLIENT = trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
	constexpr uint32_t SERVER = trovi_fdinfo_t::FLAGS_ROLE_SERVER;
	struct case_t
	{
		const char *what;
		bool bound_to_dport;
		bool sport_is_client_port;
		uint32_t role_before;
		bool incoming;
		uint32_t role_after;
	};
	const case_t cases[] = {
	    {"remote port not ours", false, false, 0, true, CLIENT},
	    {"remote port not ours, already server", false, true, SERVER, true, SERVER | CLIENT},
	    {"bound, local port not a client port", true, false, 0, false, SERVER},
	    {"ambiguous, incoming", true, true, 0, true, SERVER},
	    {"ambiguous, outgoing", true, true, 0, false, CLIENT},
	    {"ambiguous, role kept", true, true, SERVER, false, SERVER},
	};
	for(const case_t &c : cases)
	{
		trovi_fdinfo_t fd = ipv4_socket(MORV_L4_TCP, c.role_before);
		fd.m_sockinfo.m_ipv4info.sport = 40000;
		fd.m_sockinfo.m_ipv4info.dport = 8080;
		// The process's own sockets give the ports it listens on and connects from.
		trovi inspector;
		trovi_threadinfo thread(&inspector);
		thread.m_tid = thread.m_pid = 1;
		trovi_fdinfo_t listener;
		listener.m_type = MORV_FD_IPV4_SERVER;
		listener.m_sockinfo.m_ipv4serverinfo.port = c.bound_to_dport ? 8080 : 1;
		thread.add_fd(3, listener);
		trovi_fdinfo_t outgoing = ipv4_socket(MORV_L4_TCP, 0);
		outgoing.m_sockinfo.m_ipv4info.sport = c.sport_is_client_port ? 40000 : 2;
		outgoing.m_sockinfo.m_ipv4info.dport = 3;
		thread.add_fd(4, outgoing);
		EXPECT_TRUE(fd.set_net_role_by_guessing(&inspector, &thread, &fd, c.incoming))
		    << c.what;
		EXPECT_EQ(fd.m_flags, c.role_after) << c.what;
	}
}

TEST(trovi_fdinfo, a_socket_named_after_its_addresses_reads_as_named_at_the_time)
{
	// The text the addresses had when the record was named.
	auto text_of = [](const trovi_fdinfo_t &fd)
	{
		char buf[MORV_FD_NAME_LEN] = "";
		trovi_utils::sockinfo_to_str(&fd.m_sockinfo, static_cast<morv_fd_type>(fd.m_type),
		                             buf, sizeof(buf), false);
		return std::string(buf);
	};
	trovi_fdinfo_t fd = ipv4_socket(MORV_L4_TCP, 0);
	fd.m_sockinfo.m_ipv4info.sip = 0x0100000a;
	fd.m_sockinfo.m_ipv4info.sport = 40000;
	fd.m_sockinfo.m_ipv4info.dip = 0x0200000a;
	fd.m_sockinfo.m_ipv4info.dport = 5432;
	const std::string named = text_of(fd);
	ASSERT_EQ(named, "10.0.0.1:40000->10.0.0.2:5432");
	fd.add_filename_from_tuple(false);
	// Addresses changed later do not rename it.
	std::swap(fd.m_sockinfo.m_ipv4info.sip, fd.m_sockinfo.m_ipv4info.dip);
	const trovi_fdinfo_t copy = fd;
	EXPECT_TRUE(fd.name_changed());
	EXPECT_EQ(fd.prev_name(), "");
	EXPECT_EQ(copy.tostring(), named);
	EXPECT_EQ(fd.tostring(), named);
	EXPECT_EQ(fd.tostring_clean(), named);

	// Named again after a lookup: the same text is no change.
	fd.forget_name_change();
	std::swap(fd.m_sockinfo.m_ipv4info.sip, fd.m_sockinfo.m_ipv4info.dip);
	fd.add_filename_from_tuple(false);
	EXPECT_FALSE(fd.name_changed());
	EXPECT_EQ(fd.tostring(), named);

	// A named record takes the text at once.
	fd.m_sockinfo.m_ipv4info.dport = 5433;
	fd.add_filename_from_tuple(false);
	std::swap(fd.m_sockinfo.m_ipv4info.sip, fd.m_sockinfo.m_ipv4info.dip);
	EXPECT_TRUE(fd.name_changed());
	EXPECT_EQ(fd.prev_name(), named);
	EXPECT_EQ(fd.tostring(), "10.0.0.1:40000->10.0.0.2:5433");
}

TEST(trovi_fdinfo, copies_of_a_socket_still_to_be_named_keep_their_own_names)
{
	trovi_fdinfo_t original = ipv4_socket(MORV_L4_TCP, 0);
	original.m_sockinfo.m_ipv4info.sip = 0x0100000a;
	original.m_sockinfo.m_ipv4info.sport = 40000;
	original.m_sockinfo.m_ipv4info.dip = 0x0200000a;
	original.m_sockinfo.m_ipv4info.dport = 80;
	original.add_filename_from_tuple(false);
	const trovi_fdinfo_t forked = original;
	trovi_fdinfo_t assigned;
	assigned = original;

	// Renamed from other addresses while its first name is still unread.
	original.m_sockinfo.m_ipv4info.dport = 81;
	original.add_filename_from_tuple(false);
	EXPECT_EQ(original.tostring(), "10.0.0.1:40000->10.0.0.2:81");
	EXPECT_EQ(forked.tostring(), "10.0.0.1:40000->10.0.0.2:80");
	EXPECT_FALSE(original.same_name(forked));

	// One copy read and renamed, a copy of it still to be read.
	const trovi_fdinfo_t second = assigned;
	EXPECT_EQ(assigned.tostring(), "10.0.0.1:40000->10.0.0.2:80");
	assigned.add_filename("/run/other.sock");
	EXPECT_EQ(assigned.tostring(), "/run/other.sock");
	EXPECT_EQ(second.tostring(), "10.0.0.1:40000->10.0.0.2:80");
	EXPECT_TRUE(second.same_name(forked));
}

// A name handed over as counted bytes renames the record as a string does:
// the same text, the same change marks and previous names, whatever follows
// the counted bytes.
TEST(trovi_fdinfo, a_counted_name_renames_as_a_string_does)
{
	const struct
	{
		const char *what;
		bool forget_first;
		std::string name;
		bool changed;
		std::string previous;
	} steps[] = {
	    {"first name", false, "/var/lib/app/first-name.db", true, ""},
	    {"the same name after a lookup", true, "/var/lib/app/first-name.db", false,
	     "/var/lib/app/first-name.db"},
	    {"a short name after a lookup", true, "/tmp/x", true, "/var/lib/app/first-name.db"},
	    {"a second change before a lookup", false, "/srv/www/second-name.html", true,
	     "/var/lib/app/first-name.db"},
	    {"back to the name at the lookup", false, "/var/lib/app/first-name.db", false,
	     "/var/lib/app/first-name.db"},
	};
	trovi_fdinfo_t by_string;
	trovi_fdinfo_t by_count;
	for(const auto &step : steps)
	{
		if(step.forget_first)
		{
			by_string.forget_name_change();
			by_count.forget_name_change();
		}
		by_string.add_filename(step.name);
		const std::string followed = step.name + "/more";
		by_count.add_filename(followed.data(), step.name.size());
		for(const trovi_fdinfo_t *fd : {&by_string, &by_count})
		{
			EXPECT_EQ(fd->tostring(), step.name) << step.what;
			EXPECT_EQ(fd->name_changed(), step.changed) << step.what;
			EXPECT_EQ(fd->prev_name(), step.previous) << step.what;
		}
	}
}

TEST(trovi_fdinfo, names_compare_as_their_texts_whether_made_yet_or_not)
{
	const auto tcp = [](uint16_t dport)
	{
		trovi_fdinfo_t fd = ipv4_socket(MORV_L4_TCP, 0);
		fd.m_sockinfo.m_ipv4info.sip = 0x0100000a;
		fd.m_sockinfo.m_ipv4info.sport = 40000;
		fd.m_sockinfo.m_ipv4info.dip = 0x0200000a;
		fd.m_sockinfo.m_ipv4info.dport = dport;
		return fd;
	};
	const auto unnamed = [&tcp](uint16_t dport)
	{
		trovi_fdinfo_t fd = tcp(dport);
		fd.add_filename_from_tuple(false);
		return fd;
	};
	const auto named = [&unnamed](uint16_t dport)
	{
		trovi_fdinfo_t fd = unnamed(dport);
		fd.tostring();
		return fd;
	};
	const auto file = [](const char *name)
	{
		trovi_fdinfo_t fd;
		fd.m_type = MORV_FD_FILE;
		fd.add_filename(name);
		return fd;
	};
	const struct
	{
		const char *what;
		trovi_fdinfo_t a;
		trovi_fdinfo_t b;
		bool same;
	} cases[] = {
	    {"both still to be named, same addresses", unnamed(80), unnamed(80), true},
	    {"both still to be named, other port", unnamed(80), unnamed(81), false},
	    {"one named, one not, same addresses", named(80), unnamed(80), true},
	    {"one named, one not, other port", unnamed(80), named(81), false},
	    {"both named", named(80), named(80), true},
	    {"a file and a socket", file("10.0.0.1:40000->10.0.0.2:80"), unnamed(80), true},
	    {"two files", file("/a"), file("/b"), false},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.same, c.a.same_name(c.b)) << c.what;
		EXPECT_EQ(c.same, c.b.same_name(c.a)) << c.what;
		EXPECT_EQ(c.same, c.a.tostring() == c.b.tostring()) << c.what;
	}
}

TEST(trovi_fdinfo, a_name_still_to_be_made_compares_as_its_text_with_a_made_one)
{
	const auto ipv4 = [](uint8_t proto, uint16_t dport)
	{
		trovi_fdinfo_t fd = ipv4_socket(proto, 0);
		fd.m_sockinfo.m_ipv4info.sip = 0x0100000a;
		fd.m_sockinfo.m_ipv4info.sport = 40000;
		fd.m_sockinfo.m_ipv4info.dip = 0xff0200c0;
		fd.m_sockinfo.m_ipv4info.dport = dport;
		fd.add_filename_from_tuple(false);
		return fd;
	};
	const auto from_socktuple = [](uint8_t dport)
	{
		const char tuple[13] = {2,
		                        10,
		                        0,
		                        0,
		                        1,
		                        0x40,
		                        static_cast<char>(0x9c),
		                        static_cast<char>(192),
		                        0,
		                        2,
		                        static_cast<char>(255),
		                        static_cast<char>(dport),
		                        0};
		trovi_fdinfo_t fd;
		fd.m_type = MORV_FD_IPV4;
		fd.add_filename_from_socktuple(tuple, sizeof(tuple));
		return fd;
	};
	const struct
	{
		const char *what;
		trovi_fdinfo_t pending;
	} kinds[] = {
	    {"tcp", ipv4(MORV_L4_TCP, 5)},
	    {"tcp, other port", ipv4(MORV_L4_TCP, 6)},
	    {"udp", ipv4(MORV_L4_UDP, 5)},
	    {"raw", ipv4(MORV_L4_RAW, 5)},
	    {"icmp", ipv4(4, 5)},
	    {"other protocol", ipv4(0, 5)},
	    {"socket tuple", from_socktuple(5)},
	    {"socket tuple, other port", from_socktuple(7)},
	};
	// Two names still to be made, of every kind against every kind.
	for(const auto &a : kinds)
	{
		for(const auto &b : kinds)
		{
			const bool same = trovi_fdinfo_t(a.pending).tostring() ==
			                  trovi_fdinfo_t(b.pending).tostring();
			EXPECT_EQ(same, a.pending.same_name(b.pending))
			    << a.what << " / " << b.what;
		}
	}
	for(const auto &kind : kinds)
	{
		// Made on a copy: the record itself keeps its name unmade.
		const std::string text = trovi_fdinfo_t(kind.pending).tostring();
		const std::string texts[] = {
		    text,
		    text.substr(0, text.size() - 1),
		    text + "0",
		    "x" + text.substr(1),
		    text.substr(0, text.size() - 1) + "6",
		    "",
		};
		for(const std::string &other : texts)
		{
			trovi_fdinfo_t named;
			named.m_type = MORV_FD_FILE;
			named.add_filename(other);
			const bool same = text == other;
			EXPECT_EQ(same, kind.pending.same_name(named))
			    << kind.what << " / " << other;
			EXPECT_EQ(same, named.same_name(kind.pending))
			    << kind.what << " / " << other;
		}
		EXPECT_EQ(kind.pending.tostring(), text) << kind.what;
	}
}
