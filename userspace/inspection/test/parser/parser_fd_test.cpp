#include "event_types.h"
#include "parser_fixture.h"

#include "events/zek_flag_names.h"
#include "fd/trovi_partial_transaction.h"
#include "fd/trovi_protocol_parser.h"
#include "stub_protodecoder.h"

#include <string>
#include <vector>

namespace
{

using parser_fd = parser_fixture;

built_event open_exit(uint64_t ts, int64_t tid, int64_t fd, const char *name, uint32_t flags)
{
	return build_event(OPEN_X, ts, tid, 0, fd, name, flags, uint32_t(0), uint32_t(0));
}

built_event openat_exit(uint64_t ts, int64_t tid, int64_t fd, int64_t dirfd, const char *name)
{
	return build_event(OPENAT_X, ts, tid, 0, fd, dirfd, name, uint32_t(1), uint32_t(0),
	                   uint32_t(0));
}

struct open_case
{
	const char *name;
	uint32_t flags;
	int32_t type;
	uint32_t record_flags;
	bool reported;
};

TEST_F(parser_fd, opens_add_records_by_kind_and_report_files)
{
	const open_case cases[] = {
	    {"/dev/null", 1, MORV_FD_FILE_V2, trovi_fdinfo_t::FLAGS_IS_TRACER_FILE, true},
	    {"/etc/hosts", 1, MORV_FD_FILE_V2, trovi_fdinfo_t::FLAGS_IS_NOT_TRACER_FD, true},
	    {"notes/today", 2, MORV_FD_FILE_V2, trovi_fdinfo_t::FLAGS_IS_NOT_TRACER_FD, true},
	    {"/var/lib", ZEK_O_DIRECTORY | 1, MORV_FD_DIRECTORY,
	     trovi_fdinfo_t::FLAGS_IS_NOT_TRACER_FD, false},
	};
	add_process(10);
	int64_t fd = 3;
	for(const open_case &c : cases)
	{
		m_listener.m_calls.clear();
		trovi_evt &evt = feed(open_exit(next_ts(), 10, fd, c.name, c.flags));
		trovi_fdinfo_t *rec = fd_of(10, fd);
		ASSERT_NE(rec, nullptr) << c.name;
		EXPECT_EQ(evt.m_fdinfo, rec);
		EXPECT_EQ(rec->m_type, c.type) << c.name;
		EXPECT_EQ(rec->m_flags, c.record_flags) << c.name;
		EXPECT_EQ(rec->m_openflags, c.flags);
		const std::string path =
		    c.name[0] == '/' ? c.name : std::string("/home/user/") + c.name;
		EXPECT_EQ(rec->tostring(), path);
		EXPECT_EQ(m_listener.count("on_file_open"), c.reported ? 1u : 0u) << c.name;
		if(c.reported)
		{
			EXPECT_EQ(m_listener.m_calls.back().m_path, path);
		}
		++fd;
	}
}

TEST_F(parser_fd, a_failed_open_is_reported_with_its_path_and_adds_nothing)
{
	add_process(10);
	trovi_evt &evt = feed(open_exit(next_ts(), 10, -2, "missing.txt", 1));
	EXPECT_EQ(evt.m_errorcode, 0) << "no enter event: no error code";
	EXPECT_EQ(evt.m_fdinfo, nullptr);
	EXPECT_TRUE(thread(10)->m_fdtable.records().empty());
	ASSERT_EQ(m_listener.ops(), (std::vector<std::string>{"on_file_open"}));
	EXPECT_EQ(m_listener.m_calls[0].m_path, "/home/user/missing.txt");
}

struct enter_name_case
{
	const char *enter_name;
	const char *expected;
	uint32_t expected_flags;
};

TEST_F(parser_fd, the_enter_name_is_preferred_unless_it_is_null)
{
	const enter_name_case cases[] = {
	    {"/etc/real", "/etc/real", 2},
	    {"(NULL)", "/etc/from-exit", 1},
	    {"", "/etc/from-exit", 1},
	};
	add_process(10);
	int64_t fd = 3;
	for(const enter_name_case &c : cases)
	{
		feed(build_event(OPEN_E, next_ts(), 10, 0, c.enter_name, uint32_t(2), uint32_t(0)));
		feed(open_exit(next_ts(), 10, fd, "/etc/from-exit", 1));
		ASSERT_NE(fd_of(10, fd), nullptr);
		EXPECT_EQ(fd_of(10, fd)->tostring(), c.expected) << c.enter_name;
		EXPECT_EQ(fd_of(10, fd)->m_openflags, c.expected_flags) << c.enter_name;
		++fd;
	}
}

TEST_F(parser_fd, openat_resolves_against_its_directory)
{
	trovi_threadinfo *tinfo = add_process(10, "/work/");
	trovi_fdinfo_t dir;
	dir.m_type = MORV_FD_DIRECTORY;
	dir.add_filename("/data");
	tinfo->add_fd(4, dir);
	feed(openat_exit(next_ts(), 10, 5, -100, "a.txt"));
	EXPECT_EQ(fd_of(10, 5)->tostring(), "/work/a.txt");
	feed(openat_exit(next_ts(), 10, 6, 4, "b.txt"));
	EXPECT_EQ(fd_of(10, 6)->tostring(), "/data/b.txt");
	m_listener.m_calls.clear();
	trovi_evt &unknown = feed(openat_exit(next_ts(), 10, -2, 9, "c.txt"));
	EXPECT_EQ(unknown.m_fdinfo, nullptr);
	ASSERT_EQ(m_listener.count("on_file_open"), 1u);
	EXPECT_EQ(m_listener.m_calls.back().m_path.rfind("<UNKNOWN>", 0), 0u)
	    << m_listener.m_calls.back().m_path;
	// The enter's directory and name win over the exit's.
	feed(
	    build_event(OPENAT_E, next_ts(), 10, 0, int64_t(4), "d.txt", uint32_t(1), uint32_t(0)));
	feed(openat_exit(next_ts(), 10, 7, -100, "other.txt"));
	EXPECT_EQ(fd_of(10, 7)->tostring(), "/data/d.txt");
}

TEST_F(parser_fd, openat_takes_the_exits_name_flags_and_directory_unless_the_enter_names_the_file)
{
	trovi_threadinfo *tinfo = add_process(10, "/work/");
	trovi_fdinfo_t dir;
	dir.m_type = MORV_FD_DIRECTORY;
	dir.add_filename("/data");
	tinfo->add_fd(4, dir);
	const struct
	{
		const char *enter_name;
		const char *path;
		uint32_t flags;
		uint32_t record_flags;
	} cases[] = {
	    {"(NULL)", "/work/from-exit", 1, trovi_fdinfo_t::FLAGS_IS_NOT_TRACER_FD},
	    {"", "/work/from-exit", 1, trovi_fdinfo_t::FLAGS_IS_NOT_TRACER_FD},
	    {"(NULL)x", "/data/(NULL)x", 2, trovi_fdinfo_t::FLAGS_IS_NOT_TRACER_FD},
	    {"/dev/null", "/dev/null", 2, trovi_fdinfo_t::FLAGS_IS_TRACER_FILE},
	    {"/dev/nullx", "/dev/nullx", 2, trovi_fdinfo_t::FLAGS_IS_NOT_TRACER_FD},
	};
	int64_t fd = 5;
	for(const auto &c : cases)
	{
		feed(build_event(OPENAT_E, next_ts(), 10, 0, int64_t(4), c.enter_name, uint32_t(2),
		                 uint32_t(0)));
		feed(build_event(OPENAT_X, next_ts(), 10, 0, fd, int64_t(-100), "from-exit",
		                 uint32_t(1), uint32_t(0), uint32_t(7)));
		trovi_fdinfo_t *rec = fd_of(10, fd);
		ASSERT_NE(rec, nullptr) << c.enter_name;
		EXPECT_EQ(rec->tostring(), c.path) << c.enter_name;
		EXPECT_EQ(rec->m_openflags, c.flags) << c.enter_name;
		EXPECT_EQ(rec->m_flags, c.record_flags) << c.enter_name;
		EXPECT_EQ(rec->m_dev, 7u) << c.enter_name;
		++fd;
	}
	// Without the device an exit still opens; without its flags it is
	// skipped, whatever its enter names.
	feed(
	    build_event(OPENAT_E, next_ts(), 10, 0, int64_t(4), "d.txt", uint32_t(2), uint32_t(0)));
	feed(build_event(OPENAT_X, next_ts(), 10, 0, int64_t(20), int64_t(-100), "e.txt",
	                 uint32_t(1), uint32_t(0)));
	ASSERT_NE(fd_of(10, 20), nullptr);
	EXPECT_EQ(fd_of(10, 20)->tostring(), "/data/d.txt");
	EXPECT_EQ(fd_of(10, 20)->m_dev, 0u);
	m_listener.m_calls.clear();
	feed(
	    build_event(OPENAT_E, next_ts(), 10, 0, int64_t(4), "d.txt", uint32_t(2), uint32_t(0)));
	feed(build_event(OPENAT_X, next_ts(), 10, 0, int64_t(21), int64_t(-100), "e.txt"));
	EXPECT_EQ(fd_of(10, 21), nullptr);
	EXPECT_EQ(m_listener.count("on_file_open"), 0u);
}

TEST_F(parser_fd, a_successful_close_removes_the_record_at_the_next_event)
{
	add_process(10);
	feed(open_exit(next_ts(), 10, 3, "/etc/hosts", 1));
	feed(build_event(CLOSE_E, next_ts(), 10, 0, int64_t(3)));
	EXPECT_NE(fd_of(10, 3)->m_flags & trovi_fdinfo_t::FLAGS_CLOSE_IN_PROGRESS, 0u);
	m_listener.m_calls.clear();
	trovi_evt &evt = feed(build_event(CLOSE_X, next_ts(), 10, 0, int64_t(0)));
	ASSERT_NE(fd_of(10, 3), nullptr) << "still there while the event is handed on";
	EXPECT_EQ(evt.m_fdinfo, fd_of(10, 3));
	ASSERT_EQ(m_listener.ops(), (std::vector<std::string>{"on_erase_fd"}));
	EXPECT_TRUE(m_listener.m_calls[0].m_erase.m_remove_from_table);
	EXPECT_EQ(m_listener.m_calls[0].m_fd, 3);
	feed(build_event(1, next_ts(), 10, 0, uint16_t(1)));
	EXPECT_EQ(fd_of(10, 3), nullptr);
}

TEST_F(parser_fd, a_failed_close_keeps_the_record_without_the_close_mark)
{
	add_process(10);
	feed(open_exit(next_ts(), 10, 3, "/etc/hosts", 1));
	feed(build_event(CLOSE_E, next_ts(), 10, 0, int64_t(3)));
	m_listener.m_calls.clear();
	trovi_evt &evt = feed(build_event(CLOSE_X, next_ts(), 10, 0, int64_t(-9)));
	EXPECT_EQ(evt.m_errorcode, 9);
	feed(build_event(1, next_ts(), 10, 0, uint16_t(1)));
	ASSERT_NE(fd_of(10, 3), nullptr);
	EXPECT_EQ(fd_of(10, 3)->m_flags & trovi_fdinfo_t::FLAGS_CLOSE_IN_PROGRESS, 0u);
	EXPECT_EQ(m_listener.count("on_erase_fd"), 0u);
	EXPECT_EQ(m_listener.count("on_error"), 1u);
}

// Thread 11 shares process 10's table; it reuses number 3 while thread 10
// is inside close(3).
TEST_F(parser_fd, a_number_reused_during_its_close_keeps_the_new_record)
{
	for(bool read_first : {false, true})
	{
		m_inspector.reset(new trovi());
		m_inspector->m_parser->set_fd_listener(&m_listener);
		m_listener.m_calls.clear();
		add_process(10);
		auto *sibling = new trovi_threadinfo(m_inspector.get());
		sibling->m_tid = 11;
		sibling->m_pid = 10;
		sibling->m_flags = ZEK_CL_CLONE_THREAD | ZEK_CL_CLONE_FILES;
		ASSERT_TRUE(m_inspector->add_thread(sibling));

		feed(open_exit(next_ts(), 10, 3, "/old", 1));
		feed(build_event(CLOSE_E, next_ts(), 10, 0, int64_t(3)));
		feed(open_exit(next_ts(), 11, 3, "/new", 1));
		trovi_fdinfo_t *parked = fd_of(10, trovi_fdtable::CLOSE_OVERTAKEN_FD);
		ASSERT_NE(parked, nullptr);
		EXPECT_EQ(parked->tostring(), "/old");
		EXPECT_NE(fd_of(10, 3)->m_flags & trovi_fdinfo_t::FLAGS_CLOSE_CANCELED, 0u);
		m_listener.m_calls.clear();
		if(read_first)
		{
			feed(build_event(READ_E, next_ts(), 11, 0, int64_t(3), uint32_t(10)));
			feed(build_event(READ_X, next_ts(), 11, 0, int64_t(2),
			                 event_bytes("ok", 2)));
		}
		feed(build_event(CLOSE_X, next_ts(), 10, 0, int64_t(0)));
		feed(build_event(1, next_ts(), 10, 0, uint16_t(1)));

		ASSERT_EQ(m_listener.count("on_erase_fd"), 1u) << read_first;
		for(const fd_listener_call &call : m_listener.m_calls)
		{
			if(call.m_op == "on_erase_fd")
			{
				EXPECT_EQ(call.m_fd, trovi_fdtable::CLOSE_OVERTAKEN_FD);
			}
		}
		EXPECT_EQ(fd_of(10, trovi_fdtable::CLOSE_OVERTAKEN_FD), nullptr) << read_first;
		ASSERT_NE(fd_of(10, 3), nullptr) << read_first;
		EXPECT_EQ(fd_of(10, 3)->tostring(), "/new");
		EXPECT_EQ(fd_of(10, 3)->m_flags & trovi_fdinfo_t::FLAGS_CLOSE_CANCELED, 0u);
	}
}

TEST_F(parser_fd, dup_copies_the_record_and_marks_standard_streams)
{
	trovi_threadinfo *tinfo = add_process(10);
	feed(open_exit(next_ts(), 10, 3, "/etc/hosts", ZEK_O_RDONLY));
	feed(open_exit(next_ts(), 10, 1, "/dev/pts/0", ZEK_O_WRONLY));
	trovi_fdinfo_t *old_stdout = fd_of(10, 1);
	m_listener.m_calls.clear();
	feed(build_event(362, next_ts(), 10, 0, int64_t(3)));
	feed(build_event(363, next_ts(), 10, 0, int64_t(1), int64_t(3), int64_t(1)));
	EXPECT_NE(tinfo->m_flags & trovi_parser::STDOUT_REPLACED, 0u);
	ASSERT_EQ(m_listener.ops(), (std::vector<std::string>{"on_erase_fd"}));
	EXPECT_FALSE(m_listener.m_calls[0].m_erase.m_remove_from_table);
	EXPECT_EQ(m_listener.m_calls[0].m_fdinfo, old_stdout);
	EXPECT_EQ(fd_of(10, 1)->tostring(), "/etc/hosts");

	// dup3 with close-on-exec marks only the new record.
	feed(build_event(364, next_ts(), 10, 0, int64_t(3)));
	feed(build_event(365, next_ts(), 10, 0, int64_t(7), int64_t(3), int64_t(7),
	                 uint32_t(ZEK_O_CLOEXEC)));
	EXPECT_NE(fd_of(10, 7)->m_openflags & ZEK_O_CLOEXEC, 0u);
	EXPECT_EQ(fd_of(10, 3)->m_openflags & ZEK_O_CLOEXEC, 0u);
	// fcntl duplicates only with its duplicating commands.
	feed(build_event(150, next_ts(), 10, 0, int64_t(3), uint8_t(ZEK_FCNTL_F_DUPFD)));
	feed(build_event(151, next_ts(), 10, 0, int64_t(9)));
	EXPECT_NE(fd_of(10, 9), nullptr);
	feed(build_event(150, next_ts(), 10, 0, int64_t(3), uint8_t(3)));
	feed(build_event(151, next_ts(), 10, 0, int64_t(8)));
	EXPECT_EQ(fd_of(10, 8), nullptr);
}

TEST_F(parser_fd, duplicates_store_the_same_records_with_or_without_a_listener)
{
	// dup over a new number, over an open one, over itself, dup3 with and
	// without close-on-exec, fcntl; the last over a number being closed.
	const auto run = [this](int64_t pid)
	{
		add_process(pid);
		feed(open_exit(next_ts(), pid, 3, "/etc/hosts", ZEK_O_RDONLY));
		feed(open_exit(next_ts(), pid, 4, "/etc/passwd", ZEK_O_RDWR | ZEK_O_CLOEXEC));
		const auto dup =
		    [this, pid](uint16_t enter, int64_t oldfd, int64_t newfd, uint32_t flags)
		{
			feed(build_event(enter, next_ts(), pid, 0, oldfd));
			if(enter == 364)
			{
				feed(build_event(365, next_ts(), pid, 0, newfd, oldfd, newfd,
				                 flags));
			}
			else
			{
				feed(build_event(363, next_ts(), pid, 0, newfd, oldfd, newfd));
			}
		};
		dup(362, 3, 5, 0);
		dup(362, 5, 5, 0);
		dup(364, 4, 6, ZEK_O_CLOEXEC);
		dup(364, 4, 7, 0);
		feed(build_event(150, next_ts(), pid, 0, int64_t(3), uint8_t(ZEK_FCNTL_F_DUPFD)));
		feed(build_event(151, next_ts(), pid, 0, int64_t(9)));
		dup(362, 3, 6, 0);
		feed(build_event(CLOSE_E, next_ts(), pid, 0, int64_t(5)));
		dup(362, 4, 5, 0);
		std::string state;
		for(const int64_t fd :
		    std::vector<int64_t>{3, 4, 5, 6, 7, 9, 8, trovi_fdtable::CLOSE_OVERTAKEN_FD})
		{
			const trovi_fdinfo_t *rec = fd_of(pid, fd);
			state +=
			    std::to_string(fd) + ":" +
			    (rec == nullptr ? "-"
			                    : rec->tostring() + "," + std::to_string(rec->m_type) +
			                          "," + std::to_string(rec->m_openflags) + "," +
			                          std::to_string(rec->m_flags)) +
			    " ";
		}
		return state;
	};
	const std::string heard = run(10);
	m_inspector->m_parser->set_fd_listener(nullptr);
	const std::string unheard = run(20);
	m_inspector->m_parser->set_fd_listener(&m_listener);
	EXPECT_EQ(unheard, heard);
	EXPECT_NE(heard.find("5:/etc/passwd"), std::string::npos) << heard;
}

TEST_F(parser_fd, pipes_and_special_descriptors)
{
	add_process(10);
	trovi_evt &pipe = feed(
	    build_event(61, next_ts(), 10, 0, int64_t(0), int64_t(4), int64_t(5), uint64_t(777)));
	EXPECT_EQ(pipe.m_fdinfo, fd_of(10, 5));
	for(int64_t fd : {4, 5})
	{
		ASSERT_NE(fd_of(10, fd), nullptr);
		EXPECT_EQ(fd_of(10, fd)->m_type, MORV_FD_PIPE);
		EXPECT_EQ(fd_of(10, fd)->m_ino, 777u);
	}
	const struct
	{
		uint16_t type;
		int32_t fd_type;
	} specials[] = {{63, MORV_FD_EVENT},
	                {127, MORV_FD_SIGNALFD},
	                {137, MORV_FD_TIMERFD},
	                {139, MORV_FD_INOTIFY}};
	int64_t fd = 10;
	for(const auto &s : specials)
	{
		trovi_evt &evt = feed(build_event(s.type, next_ts(), 10, 0, fd));
		ASSERT_NE(fd_of(10, fd), nullptr) << s.type;
		EXPECT_EQ(fd_of(10, fd)->m_type, s.fd_type);
		EXPECT_EQ(evt.m_fdinfo, fd_of(10, fd));
		++fd;
	}
}
} // namespace

namespace
{
class idle_protocol_parser : public trovi_protocol_parser
{
public:
	msg_type should_parse(trovi_fdinfo_t *, trovi_partial_transaction::direction, bool,
	                      const char *, uint32_t) override
	{
		return MSG_NONE;
	}
	bool parse_request(const char *, uint32_t) override { return false; }
	bool parse_response(const char *, uint32_t) override { return false; }
	proto get_type() override { return PROTO_HTTP; }
};

// Each copy is freed with its own record: a shared parser or buffer would
// be freed twice, which the sanitizers report.
TEST_F(parser_fd, copied_records_own_no_parser_nor_reassembled_bytes)
{
	trovi_threadinfo *tinfo = add_process(100);
	trovi_fdinfo_t sock;
	sock.m_type = MORV_FD_IPV4;
	sock.add_filename("10.0.0.1:5000->10.0.0.2:80");
	sock.m_usrstate.reset(new trovi_partial_transaction());
	sock.m_usrstate->m_type = trovi_partial_transaction::TYPE_HTTP;
	// The table stores a copy; the parser and bytes go on the stored record.
	trovi_fdinfo_t *stored = tinfo->add_fd(4, sock);
	stored->m_usrstate->m_protoparser = new idle_protocol_parser();
	stored->m_usrstate->copy_to_reassebly_storage(trovi_partial_transaction::DIR_OUT, "GET /",
	                                              5);
	ASSERT_NE(stored->m_usrstate->m_protoparser, nullptr);

	feed(build_event(366, next_ts(), 100, 0, int64_t(4)));
	feed(build_event(367, next_ts(), 100, 0, int64_t(6), int64_t(4)));
	feed(build_event(150, next_ts(), 100, 0, int64_t(4), uint8_t(ZEK_FCNTL_F_DUPFD_CLOEXEC)));
	feed(build_event(151, next_ts(), 100, 0, int64_t(7)));
	const std::string args;
	feed(build_event(223, next_ts(), 100, 0, int64_t(101), "/bin/child", event_bytes(args),
	                 int64_t(100), int64_t(100), int64_t(1), "/", int64_t(1024), uint64_t(0),
	                 uint64_t(0), uint32_t(0), uint32_t(0), uint32_t(0), "child",
	                 event_bytes("", 0), uint32_t(0), uint32_t(0), uint32_t(0), int64_t(100),
	                 int64_t(-1)));
	const std::pair<int64_t, int64_t> copies[] = {{100, 6}, {100, 7}, {101, 4}};
	for(const auto &copy : copies)
	{
		trovi_fdinfo_t *rec = fd_of(copy.first, copy.second);
		ASSERT_NE(rec, nullptr) << copy.first << "/" << copy.second;
		ASSERT_NE(rec->m_usrstate, nullptr);
		EXPECT_EQ(rec->m_usrstate->m_type, trovi_partial_transaction::TYPE_HTTP);
		EXPECT_EQ(rec->m_usrstate->m_protoparser, nullptr);
		EXPECT_EQ(rec->m_usrstate->m_reassembly_buffer, nullptr);
		EXPECT_NE(rec->m_usrstate.get(), stored->m_usrstate.get());
	}
	EXPECT_NE(stored->m_usrstate->m_protoparser, nullptr) << "the original keeps its own";
	m_inspector->remove_thread(101, true);
	m_inspector->remove_thread(100, true);
}
} // namespace

namespace
{
// Keeps the descriptor each open callback saw.
struct open_watcher : stub_protodecoder
{
	void on_event(trovi_evt *evt, trovi_pd_callback_type etype) override
	{
		m_seen.push_back(
		    {etype, evt->m_fdinfo != nullptr ? evt->m_fdinfo->tostring() : ""});
	}
	std::vector<std::pair<trovi_pd_callback_type, std::string>> m_seen;
};

TEST_F(parser_fd, decoders_registered_for_opens_see_each_new_record)
{
	add_process(10);
	open_watcher opens;
	open_watcher connects;
	open_watcher reads;
	opens.set_inspector(m_inspector.get());
	connects.set_inspector(m_inspector.get());
	reads.set_inspector(m_inspector.get());
	opens.register_event_callback(CT_OPEN);
	connects.register_event_callback(CT_CONNECT);
	reads.register_event_callback(CT_READ);
	EXPECT_EQ(m_inspector->m_parser->m_protodecoders,
	          (std::vector<trovi_protodecoder *>{&opens}));
	EXPECT_EQ(m_inspector->m_parser->m_connect_decoders,
	          (std::vector<trovi_protodecoder *>{&connects}));
	feed(open_exit(next_ts(), 10, 3, "/dev/log", 2));
	feed(open_exit(next_ts(), 10, -2, "/missing", 1));
	ASSERT_EQ(opens.m_seen.size(), 1u) << "a failed open makes no record to decode";
	EXPECT_EQ(opens.m_seen[0], std::make_pair(CT_OPEN, std::string("/dev/log")));
	EXPECT_TRUE(connects.m_seen.empty());
	EXPECT_TRUE(reads.m_seen.empty());
	m_inspector->m_parser->m_protodecoders.clear();
	m_inspector->m_parser->m_connect_decoders.clear();
}
} // namespace

namespace
{
constexpr uint16_t CREAT_X = 59;
constexpr uint16_t OPENAT2_X = 327;
constexpr uint16_t OPEN_BY_HANDLE_AT_X = 337;

// A working directory that leaves no room for a name of four characters.
const std::string c_long_cwd = "/" + std::string(1018, 'w') + "/";

struct open_form_case
{
	const char *what;
	built_event exit;
	const char *path;
};

// Renames the record it is told of: the listener still hears the path.
struct renaming_decoder : stub_protodecoder
{
	void on_event(trovi_evt *evt, trovi_pd_callback_type) override
	{
		evt->m_fdinfo->add_filename("renamed");
	}
};

TEST_F(parser_fd, every_open_form_names_its_record_as_the_listener_hears_it)
{
	const open_form_case cases[] = {
	    {"creat, relative",
	     build_event(CREAT_X, 0, 10, 0, int64_t(5), "new.txt", uint32_t(0), uint32_t(0)),
	     "/work/new.txt"},
	    {"openat2 against a directory",
	     build_event(OPENAT2_X, 0, 10, 0, int64_t(5), int64_t(4), "x/../y.txt", uint32_t(1),
	                 uint32_t(0), uint32_t(0)),
	     "/data/y.txt"},
	    {"openat, absolute beside an unknown directory",
	     build_event(OPENAT_X, 0, 10, 0, int64_t(5), int64_t(9), "/etc//hosts", uint32_t(1),
	                 uint32_t(0), uint32_t(0)),
	     "/etc/hosts"},
	    {"openat, relative to an unknown directory",
	     build_event(OPENAT_X, 0, 10, 0, int64_t(5), int64_t(9), "z.txt", uint32_t(1),
	                 uint32_t(0), uint32_t(0)),
	     "<UNKNOWN>z.txt"},
	    {"open_by_handle_at, not joined",
	     build_event(OPEN_BY_HANDLE_AT_X, 0, 10, 0, int64_t(5), int64_t(4), uint32_t(1),
	                 "rel/./odd"),
	     "rel/./odd"},
	    {"open, absolute, long working directory",
	     build_event(OPEN_X, 0, 11, 0, int64_t(5), "/etc", uint32_t(1), uint32_t(0),
	                 uint32_t(0)),
	     "/PATH_TOO_LONG"},
	    {"openat, absolute, long working directory",
	     build_event(OPENAT_X, 0, 11, 0, int64_t(5), int64_t(-100), "/etc", uint32_t(1),
	                 uint32_t(0), uint32_t(0)),
	     "/etc"},
	};
	// Plain, with a decoder that renames the record, and with a full table.
	for(int variant = 0; variant < 3; ++variant)
	{
		for(const open_form_case &c : cases)
		{
			m_inspector->remove_thread(10, true);
			m_inspector->remove_thread(11, true);
			trovi_threadinfo *tinfo = add_process(10, "/work/");
			add_process(11, c_long_cwd);
			trovi_fdinfo_t dir;
			dir.m_type = MORV_FD_DIRECTORY;
			dir.add_filename("/data");
			tinfo->add_fd(4, dir);
			renaming_decoder renamer;
			if(variant == 1)
			{
				renamer.set_inspector(m_inspector.get());
				renamer.register_event_callback(CT_OPEN);
			}
			const uint32_t limit = m_inspector->m_max_fdtable_size;
			if(variant == 2)
			{
				m_inspector->m_max_fdtable_size = 1;
			}
			m_listener.m_calls.clear();
			built_event exit = c.exit;
			exit.header()->ts = next_ts();
			trovi_evt &evt = feed(std::move(exit));
			m_inspector->m_max_fdtable_size = limit;
			m_inspector->m_parser->m_protodecoders.clear();

			const int64_t tid = evt.get_tid();
			ASSERT_EQ(m_listener.count("on_file_open"), 1u) << c.what << " " << variant;
			EXPECT_EQ(m_listener.m_calls.back().m_path, c.path)
			    << c.what << " " << variant;
			trovi_fdinfo_t *rec = fd_of(tid, 5);
			if(variant == 2)
			{
				EXPECT_EQ(tid == 10 ? rec : nullptr, nullptr) << c.what;
				continue;
			}
			ASSERT_NE(rec, nullptr) << c.what << " " << variant;
			EXPECT_EQ(evt.m_fdinfo, rec) << c.what;
			EXPECT_EQ(rec->tostring(), variant == 1 ? "renamed" : c.path) << c.what;
		}
	}
}
} // namespace
