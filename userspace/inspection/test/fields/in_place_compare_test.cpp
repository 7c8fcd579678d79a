// Checks that read their field in place and compare it by the operand picked
// when their values were added give what the generic extraction and
// comparison give, for every common shape on events of several kinds; the
// generic path is forced by handing the checks cache counters.
#include "event/trovi_evt.h"
#include "event_types.h"
#include "fd/trovi_fdinfo.h"
#include "field_fixture.h"
#include "filter/gen_event_filter_expression.h"
#include "filter/trovi_filter.h"
#include "filter/trovi_filter_check.h"
#include "filter/trovi_filter_compiler.h"
#include "inspector/trovi.h"
#include "ipv4_address.h"
#include "trovi_exception.h"
#include "users/trovi_usergroup_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int64_t c_bash_pid = 1234;
constexpr int64_t c_other_pid = 2345;
// No process is added under this id, so its events have no thread to read from.
constexpr int64_t c_unknown_tid = 777777;

template <typename T> void append_raw(std::vector<uint8_t> &out, T v)
{
	// Copies the value's bytes in the machine's own order. The type of T sets how many are
	// written, so callers cast ports to uint16_t to get two bytes and not an int's four.
	const auto *p = reinterpret_cast<const uint8_t *>(&v);
	out.insert(out.end(), p, p + sizeof(v));
}

trovi_fdinfo_t file_record(const std::string &name)
{
	trovi_fdinfo_t rec;
	rec.m_type = MORV_FD_FILE;
	rec.add_filename(name);
	return rec;
}

trovi_fdinfo_t client_socket_record()
{
	// The source end is the client and the destination end the server. The field fd.sport means
	// the server's port, so on this record it gives 80, from dport, and not the 40000 held in the
	// member named sport.
	trovi_fdinfo_t rec;
	rec.m_type = MORV_FD_IPV4;
	rec.m_sockinfo.m_ipv4info.sip = ipv4("10.0.0.1");
	rec.m_sockinfo.m_ipv4info.dip = ipv4("10.0.0.2");
	rec.m_sockinfo.m_ipv4info.sport = 40000;
	rec.m_sockinfo.m_ipv4info.dport = 80;
	rec.m_sockinfo.m_ipv4info.l4proto = MORV_L4_TCP;
	rec.m_flags = trovi_fdinfo_t::FLAGS_ROLE_CLIENT | trovi_fdinfo_t::FLAGS_SOCKET_CONNECTED;
	rec.add_filename("10.0.0.1:40000->10.0.0.2:80");
	return rec;
}

// Every check of the filter counts into metrics, which keeps it generic.
void force_generic(gen_event_filter_check *check, trovi_filter_check::cache_metrics *metrics)
{
	// Expressions are nodes without a field of their own, so the function walks down through them
	// until it reaches the field checks. In "a and (b or c)" all three comparisons get the
	// counters, however deep they sit.
	if(auto *expr = dynamic_cast<gen_event_filter_expression *>(check))
	{
		for(gen_event_filter_check *child : expr->m_checks)
		{
			force_generic(child, metrics);
		}
		return;
	}
	if(auto *field = dynamic_cast<trovi_filter_check *>(check))
	{
		// Stores a plain pointer: the metrics must outlive the filter. The fixture's member does,
		// as the filters are locals of a test or of a helper.
		field->m_cache_metrics = metrics;
	}
}

// One filter compiled twice: once as it is, once forced onto the generic path.
struct filter_pair
{
	std::string m_text;
	// Two separate compilations are needed because the choice of path lives in the check objects;
	// one shared filter could not run both ways.
	std::unique_ptr<trovi_filter> m_direct;
	std::unique_ptr<trovi_filter> m_generic;
};

// "true", "false" or the text of what the evaluation threw.
std::string run_outcome(trovi_filter &filter, trovi_evt &evt)
{
	// Turning an exception into text lets a throw be compared like a result: both paths must throw
	// the same message, or neither may throw. Exceptions of other types pass through and fail the
	// test.
	try
	{
		return filter.run(&evt) ? "true" : "false";
	}
	catch(const trovi_exception &e)
	{
		return std::string("threw: ") + e.what();
	}
}

// Holds two processes whose names and descriptors are close enough to tell the comparisons apart,
// and the helpers that compile a filter both ways and run both on the same events. The usual path
// is check_rows, which calls compile for each row and then agree_on_every_event for all of them.
class in_place_compare : public field_fixture
{
protected:
	in_place_compare()
	{
		trovi_threadinfo *bash = add_process(c_bash_pid);
		bash->m_comm = "bash";
		bash->m_exe = "/usr/bin/bash";
		bash->m_exepath = "/usr/bin/bash";
		trovi_threadinfo *other = add_process(c_other_pid);
		// "bashful" begins with "bash", so an equality that compared just the operand's length
		// would wrongly match this process, and a prefix test with "bashful" must still reject
		// "bash".
		other->m_comm = "bashful";
		other->m_exe = "bashful";
		other->m_exepath = "/opt/bashful/bin/bashful";
		bash->add_fd(3, file_record("/etc/passwd"));
		bash->add_fd(4, client_socket_record());
		// The literal is split because a hex escape takes every hex digit that follows: written as
		// one piece, "\x01b" would be the single byte 0x1b and not byte 1 followed by the letter
		// b.
		bash->add_fd(5, file_record(std::string("/tmp/a\x01"
		                                        "b")));
		other->add_fd(3, file_record("/var/log/syslog"));
	}

	// bash's user alice (1000) of group staff (1000), both known.
	void bash_runs_as_alice()
	{
		// The numeric ids alone are enough for user.uid, but the name, home directory, shell and
		// group name have to be found through these table entries.
		trovi_usergroup_manager &users = *m_inspector->m_usergroup_manager;
		users.add_user("", 1000, 1000, "alice", "/home/alice", "/bin/zsh", false);
		users.add_group("", 1000, "staff", false);
		thread(c_bash_pid)->set_user(1000);
		thread(c_bash_pid)->set_group(1000);
	}

	// The kinds of event every filter runs on, each made just before it is used.
	std::vector<std::pair<std::string, std::function<trovi_evt &()>>> events()
	{
		// Returns functions and not finished events, since feeding an event changes the
		// inspector's state. The failed connect, for instance, opens descriptor 6 first. Made all
		// at once, the earlier events would be evaluated against the state left by the last one.
		return {
		    {"a file read", [this]() -> trovi_evt & { return read_of(c_bash_pid, 3); }},
		    {"a socket read", [this]() -> trovi_evt & { return read_of(c_bash_pid, 4); }},
		    {"a read of a name with a control byte",
		     [this]() -> trovi_evt & { return read_of(c_bash_pid, 5); }},
		    {"another process's read",
		     [this]() -> trovi_evt & { return read_of(c_other_pid, 3); }},
		    {"a read of a descriptor without a record",
		     [this]() -> trovi_evt & { return read_of(c_bash_pid, 9); }},
		    {"a failed connect", [this]() -> trovi_evt & { return failed_connect(); }},
		    {"an event without a descriptor",
		     [this]() -> trovi_evt & {
			     return feed(build_event(CHDIR_EXIT, next_ts(), c_bash_pid, 0,
			                             int64_t(0), "/tmp"));
		     }},
		    {"an event of a thread the table lacks",
		     [this]() -> trovi_evt & {
			     // Bound where the other kinds are fed, so the event doesn't go through the same
			     // processing and the thread stays unknown.
			     return bind(build_event(READ_E, next_ts(), c_unknown_tid, 0,
			                             int64_t(3), uint32_t(10)));
		     }},
		};
	}

	trovi_evt &read_of(int64_t tid, int64_t fd)
	{
		return feed(build_event(READ_E, next_ts(), tid, 0, fd, uint32_t(10)));
	}

	trovi_evt &failed_connect()
	{
		// The socket pair must be fed first: its exit returns descriptor 6, which creates the
		// record that fd_of looks up and the connect then refers to.
		feed(build_event(SOCKET_E, next_ts(), c_bash_pid, 0, uint32_t(2), uint32_t(1),
		                 uint32_t(0)));
		feed(build_event(SOCKET_X, next_ts(), c_bash_pid, 0, int64_t(6)));
		// A name the record keeps from before: the failed connect must not show it.
		fd_of(c_bash_pid, 6)->add_filename("stale name");
		// One leading byte, then source address and port, then destination address and port,
		// packed without padding: 1 + 4 + 2 + 4 + 2 = 13 bytes. The enter event's address below
		// has just the destination: 1 + 4 + 2 = 7 bytes.
		std::vector<uint8_t> tuple{2};
		append_raw(tuple, ipv4("10.0.0.1"));
		append_raw(tuple, uint16_t(40001));
		append_raw(tuple, ipv4("10.0.0.3"));
		append_raw(tuple, uint16_t(443));
		std::vector<uint8_t> addr{2};
		append_raw(addr, ipv4("10.0.0.3"));
		append_raw(addr, uint16_t(443));
		feed(build_event(CONNECT_E, next_ts(), c_bash_pid, 0, int64_t(6),
		                 event_bytes(addr)));
		// The negative result makes this a failed connect. The last parameter repeats descriptor
		// 6, so the exit event itself says which socket it belongs to.
		return feed(build_event(CONNECT_X, next_ts(), c_bash_pid, 0, int64_t(-111),
		                        event_bytes(tuple), int64_t(6)));
	}

	filter_pair compile(const std::string &text)
	{
		filter_pair pair;
		pair.m_text = text;
		trovi_filter_compiler direct(m_inspector.get(), text);
		// compile hands back a raw pointer and the pair takes ownership of it. A syntax error
		// throws out of this helper, so a mistyped row ends the test instead of being counted as a
		// mismatch.
		pair.m_direct.reset(direct.compile());
		trovi_filter_compiler generic(m_inspector.get(), text);
		pair.m_generic.reset(generic.compile());
		// Done after compiling, as the check objects don't exist before. Just the second filter is
		// touched; the first keeps whatever path its checks chose.
		force_generic(pair.m_generic->m_filter, &m_metrics);
		return pair;
	}

	// Runs every filter on every kind of event, both ways; returns how many
	// runs matched.
	int agree_on_every_event(std::vector<filter_pair> &filters)
	{
		// Agreement alone would also hold if both ways gave "false" or threw each time. The count
		// of true results lets a test demand that a fair share of the runs really matched.
		int matched = 0;
		for(auto &kind : events())
		{
			trovi_evt &evt = kind.second();
			for(filter_pair &f : filters)
			{
				// Both filters run on the same event object, one straight after the other, so a
				// difference comes from the path and not from changed state.
				const std::string generic = run_outcome(*f.m_generic, evt);
				EXPECT_EQ(run_outcome(*f.m_direct, evt), generic)
				    << f.m_text << " on " << kind.first;
				matched += generic == "true" ? 1 : 0;
			}
		}
		return matched;
	}

	struct filter_row
	{
		const char *filter;
		bool on_file_read; // what it gives on the file read ("/etc/passwd" by bash)
	};

	// Compiles each row both ways and checks its result on the file read,
	// then runs them all on every kind of event; returns how many matched.
	int check_rows(const std::vector<filter_row> &rows)
	{
		// The filters are kept until all rows are compiled, then run together. Each row is first
		// checked on a read of its own, so later rows see later events, which matters for
		// comparisons on evt.num.
		std::vector<filter_pair> filters;
		for(const auto &r : rows)
		{
			filters.push_back(compile(r.filter));
			trovi_evt &evt = read_of(c_bash_pid, 3);
			EXPECT_EQ(run_outcome(*filters.back().m_direct, evt),
			          r.on_file_read ? "true" : "false")
			    << r.filter;
		}
		return agree_on_every_event(filters);
	}

	// Shared by every generic filter of a test. The counts are not looked at; what matters is that
	// the checks hold a pointer to it.
	trovi_filter_check::cache_metrics m_metrics;
};
} // namespace

TEST_F(in_place_compare, every_shape_gives_what_the_generic_path_gives)
{
	// Each with what it gives on the file read ("/etc/passwd" by bash).
	const std::vector<filter_row> rows = {
	    {"proc.name = bash", true},
	    {"proc.name != bash", false},
	    {"proc.name != zsh", true},
	    {"proc.name contains as", true},
	    {"proc.name startswith bas", true},
	    {"proc.name startswith bashful", false},
	    {"proc.name in (sh, bash)", true},
	    {"proc.name intersects (bashful)", false},
	    {"proc.name pmatch (/usr)", false},
	    {"proc.name icontains BASH", true},
	    {"proc.name endswith ful", false},
	    {"proc.name glob 'ba*'", true},
	    {"fd.sport < 1024", false},
	    {"proc.exe = /usr/bin/bash", true},
	    {"proc.exe startswith /usr/", true},
	    {"proc.exepath contains /bin/", true},
	    {"proc.exepath != /bin/sh", true},
	    {"proc.exepath pmatch (/usr/bin, /opt)", true},
	    {"proc.cwd startswith /home", true},
	    {"proc.pid = 1234", true},
	    {"proc.pid != 1234", false},
	    {"proc.pid > 2000", false},
	    {"proc.pid <= 1234", true},
	    {"proc.pid in (1, 1234)", true},
	    {"thread.tid >= 1234", true},
	    {"thread.ismain = true", true},
	    {"user.uid = 1000", true},
	    {"user.uid < 500", false},
	    {"fd.name = /etc/passwd", true},
	    {"fd.name != /etc/passwd", false},
	    {"fd.name contains /etc", true},
	    {"fd.name contains ''", true},
	    {"fd.name startswith stale", false},
	    {"fd.name startswith 10.0.0.1", false},
	    {"fd.name startswith /tmp", false},
	    {"fd.name in (/etc/passwd, /tmp/ab)", true},
	    {"fd.name pmatch (/etc, /var/log)", true},
	    {"fd.name endswith passwd", true},
	    {"fd.directory = /etc", true},
	    {"fd.filename startswith pass", true},
	    {"fd.containername startswith ':/etc'", true},
	    {"fd.num = 3", true},
	    {"fd.num > 3", false},
	    {"fd.num in (3, 5)", true},
	    {"fd.typechar = f", true},
	    {"fd.type = ipv4", false},
	    {"fd.sport = 80", false},
	    {"fd.sport >= 1024", false},
	    {"fd.cport != 40000", false},
	    {"fd.lport in (80, 443)", false},
	    {"fd.sip = 10.0.0.2", false},
	    {"fd.sip in (10.0.0.2, 1.1.1.1)", false},
	    {"fd.is_server = false", true},
	    {"fd.connected = true", false},
	    {"fd.l4proto = tcp", false},
	    {"evt.type = read", true},
	    {"evt.type in (read, write)", true},
	    {"evt.num > 2", true},
	    {"evt.cpu = 0", true},
	    {"evt.cpu < 1", true},
	    {"evt.dir = '>'", true},
	    {"evt.failed = false", true},
	    {"proc.name exists", true},
	};
	// 63 rows on 8 kinds of event make 504 runs, of which more than 100 must match.
	EXPECT_GT(check_rows(rows), 100);
}

// "not" around a comparison differs from "!=" when the value is missing. On the file read
// fd.sport=80 is false for lack of a port, so "not (fd.name startswith /tmp or fd.sport=80)" is
// true.
TEST_F(in_place_compare, compiled_expressions_give_what_the_generic_path_gives)
{
	const std::vector<filter_row> rows = {
	    {"proc.name=bash and fd.name contains /etc", true},
	    {"not proc.name=bash", false},
	    {"proc.name=zsh or fd.num=3", true},
	    {"not (fd.name startswith /tmp or fd.sport=80)", true},
	    {"proc.pid=1234 and not fd.name in (/etc/passwd)", false},
	    {"(proc.name=bash or proc.name=zsh) and evt.type=read", true},
	    {"fd.sip=10.0.0.2 and fd.sport>=80 and not fd.is_server=true", false},
	    {"not proc.exe pmatch (/usr) or evt.num<3", false},
	    {"proc.name startswith ba and (fd.num=3 or fd.num=5) and user.uid=1000", true},
	};
	// Out of 9 rows on 8 kinds of event, 72 runs.
	EXPECT_GT(check_rows(rows), 10);
}

TEST_F(in_place_compare, user_group_and_socket_checks_give_what_the_generic_path_gives)
{
	// Needed before the rows are run, since user.name and group.name are expected to give "alice"
	// and "staff".
	bash_runs_as_alice();
	const std::vector<filter_row> rows = {
	    {"user.name = alice", true},
	    {"user.name != alice", false},
	    {"user.name in (bob, alice)", true},
	    {"user.name contains lic", true},
	    {"user.name startswith alf", false},
	    {"user.homedir = /home/alice", true},
	    {"user.shell startswith /bin/z", true},
	    {"user.uid in (0, 1000)", true},
	    {"group.gid = 1000", true},
	    {"group.gid in (0, 1000)", true},
	    {"group.gid > 1000", false},
	    {"group.name = staff", true},
	    {"user.name=alice and group.gid=1000", true},
	    {"fd.sport in (80, 443)", false},
	    {"fd.cport in (40000, 40001)", false},
	    {"fd.port in (80, 40000)", false},
	    {"fd.net = 10.0.0.0/8", false},
	    {"fd.net=10.0.0.0/8 or fd.sport in (80, 443, 8080)", false},
	    {"fd.num in (3, 4, 5, 6, 7, 8, 9, 10, 11)", true},
	};
	// Out of 19 rows on 8 kinds of event, 152 runs.
	EXPECT_GT(check_rows(rows), 30);
}

TEST_F(in_place_compare, socket_checks_read_the_ends_of_the_connection)
{
	// The client socket 10.0.0.1:40000->10.0.0.2:80, both ways.
	const std::vector<std::pair<const char *, bool>> rows = {
	    {"fd.sport = 80", true},
	    {"fd.sport in (80, 443)", true},
	    {"fd.sport in (40000, 443)", false},
	    {"fd.sport != 80", false},
	    {"fd.cport in (40000)", true},
	    {"fd.net = 10.0.0.0/8", true},
	    {"fd.net != 10.0.0.0/8", false},
	    {"fd.net = 192.168.0.0/16", false},
	    {"fd.net in (192.168.0.0/16, 10.0.0.2/32)", true},
	    {"fd.net = 10.0.0.1/32", true},
	    {"fd.net = 10.0.0.2/32", true},
	    {"fd.net in (10.0.0.3/32, 10.0.0.1/32)", true},
	    {"fd.net = ::/8", false},
	    {"fd.net != 10.0.0.1/32", false},
	    {"fd.net=192.168.0.0/16 or fd.sport in (80, 443, 8080)", true},
	};
	for(const auto &row : rows)
	{
		filter_pair pair = compile(row.first);
		trovi_evt &evt = read_of(c_bash_pid, 4);
		// Both paths are held to the written result and not just to each other, so a mistake they
		// share would show as well.
		EXPECT_EQ(run_outcome(*pair.m_direct, evt), row.second ? "true" : "false")
		    << row.first;
		EXPECT_EQ(run_outcome(*pair.m_generic, evt), row.second ? "true" : "false")
		    << row.first;
	}
}

// A family's own compare still answers from the evaluation cache when one is
// set: a user change within one event is not seen.
TEST_F(in_place_compare, a_family_check_answers_from_its_evaluation_cache)
{
	bash_runs_as_alice();
	for(const char *text : {"user.name = alice", "group.gid = 1000", "fd.num = 3"})
	{
		filter_pair pair = compile(text);
		// Even a filter of one comparison has an expression at its root; the field check is that
		// expression's first child.
		auto *check =
		    dynamic_cast<trovi_filter_check *>(pair.m_direct->m_filter->m_checks[0]);
		ASSERT_NE(check, nullptr) << text;
		trovi_filter_check::eval_cache cache;
		check->m_eval_cache = &cache;
		trovi_evt &evt = read_of(c_bash_pid, 3);
		EXPECT_TRUE(pair.m_direct->run(&evt)) << text;
		// Changes the user, the group and the descriptor after the first run, so a fresh reading
		// would fail for any of the three filters. The second run can pass just by using the
		// answer stored for this same event.
		thread(c_bash_pid)->set_user(2000);
		thread(c_bash_pid)->set_group(2000);
		thread(c_bash_pid)->m_lastevent_fd = 4;
		EXPECT_TRUE(pair.m_direct->run(&evt)) << text;
		// Without the cache the current values are read: user and group 2000 and descriptor 4, so
		// each filter fails. Clearing the pointer also keeps the check from holding the address of
		// a local that is about to go out of scope.
		check->m_eval_cache = nullptr;
		EXPECT_FALSE(pair.m_direct->run(&evt)) << text;
		// The next filter in the loop expects alice and staff again. The descriptor needs no
		// reset, because the next read is fed with descriptor 3.
		thread(c_bash_pid)->set_user(1000);
		thread(c_bash_pid)->set_group(1000);
	}
}

TEST_F(in_place_compare, appended_text_is_the_text_of_tostring)
{
	const char *const fields[] = {
	    "proc.name",   "proc.exe",      "proc.exepath",  "proc.pid",    "proc.cwd",
	    "thread.tid",  "thread.ismain", "user.uid",      "fd.num",      "fd.name",
	    "fd.type",     "fd.sport",      "fd.cport",      "fd.sip",      "fd.is_server",
	    "fd.l4proto",  "evt.num",       "evt.cpu",       "evt.type",    "evt.dir",
	    "evt.rawtime", "evt.latency",   "proc.duration", "fd.typechar",
	};
	for(auto &kind : events())
	{
		trovi_evt &evt = kind.second();
		for(const char *field : fields)
		{
			// Two checks of the same field, so the appended text can't come from a buffer that
			// tostring filled, or the other way round.
			std::unique_ptr<trovi_filter_check> appending = check_for(field);
			std::unique_ptr<trovi_filter_check> rendering = check_for(field);
			ASSERT_NE(appending, nullptr) << field;
			// Starting with text in the line shows that append_text adds to it and doesn't replace
			// it. When there is no value it must return false and leave "head " as it was.
			std::string line = "head ";
			const bool appended = appending->append_text(&evt, line);
			const char *text = rendering->tostring(&evt);
			EXPECT_EQ(appended, text != nullptr) << field << " on " << kind.first;
			EXPECT_EQ(line, std::string("head ") + (text != nullptr ? text : ""))
			    << field << " on " << kind.first;
		}
	}
}
