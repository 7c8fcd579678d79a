/*
 * Calls the functions a script sees as velmor, grivet and evt, one chunk at a time, and compares
 * their results, errors and effects. The fixture keeps one host built from script text; call()
 * runs a chunk in that host's interpreter and turns the outcome into one string, leaving standard
 * error in m_err. The evt functions read the event the host was last given, so see() has to come
 * before them and the event must stay alive meanwhile. Other tests set up the inspector directly,
 * with time stamps, threads, containers or pointers to local objects, and clear such pointers
 * before the objects go. Some work on real sockets, descriptors and a capture file.
 */
#include "capture/morv_capture.h"
#include "fd/trovi_fdinfo.h"
#include "grivet/grivetinfo.h"
#include "grivet/lua_cbacks.h"
#include "grivet_fixture.h"
#include "inspector/event_processor.h"
#include "inspector/statsd_metric.h"
#include "savefile/morv_dumper.h"
#include "savefile/morv_savefile_writer.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_log_recorder.h"
#include "trovi_nodriver_inspector.h"
#include "trovi_platform_scope.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <lua.hpp>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

using namespace grivet_test;

namespace
{
// Stands in for the receiver of metrics. It keeps copies, so a test can look at them after the
// chunk that pushed them has ended.
class recording_processor : public libtrovi::event_processor
{
public:
	void on_capture_start() override {}
	void process_event(trovi_evt *, libtrovi::event_return) override {}
	void add_grivet_metric(statsd_metric *metric) override { m_metrics.push_back(*metric); }
	std::vector<statsd_metric> m_metrics;
};

class grivet_libraries : public ::testing::Test
{
protected:
	grivet_libraries()
	    : m_host(&m_inspector, script("function on_event() return true end"), false)
	{
	}

	// Runs chunk in the host's interpreter: "ok" and its results joined by
	// "|", or "failed: " and the error. Standard error is captured in m_err.
	std::string call(const std::string &chunk)
	{
		lua_State *ls = m_host.get_lua_state();
		// Results are whatever lies above this height. Restoring it at the end keeps one chunk's
		// values from showing up in the next chunk's results.
		const int base = lua_gettop(ls);
		// googletest allows one capture of standard error at a time, so a test must not hold a
		// stderr_capture while it uses call().
		testing::internal::CaptureStderr();
		std::string res;
		// Loading and running both leave their error message on top of the stack, so one branch
		// serves syntax errors and run-time errors alike.
		if(luaL_loadstring(ls, chunk.c_str()) != 0 || lua_pcall(ls, 0, LUA_MULTRET, 0) != 0)
		{
			res = std::string("failed: ") + lua_tostring(ls, -1);
		}
		else
		{
			res = "ok";
			for(int j = base + 1; j <= lua_gettop(ls); j++)
			{
				res += "|";
				// The order of the checks matters little for nil and booleans, but lua_isstring is
				// also true for numbers, so those are printed as text as well. What remains, such
				// as a table, appears by its type name.
				res += lua_isnil(ls, j) ? "nil"
				       : lua_isboolean(ls, j)
				           ? (lua_toboolean(ls, j) ? "true" : "false")
				       : lua_isstring(ls, j) ? lua_tostring(ls, j)
				                             : lua_typename(ls, lua_type(ls, j));
			}
		}
		m_err = testing::internal::GetCapturedStderr();
		lua_settop(ls, base);
		return res;
	}
	// Hands an event to the host so that "evt" sees it.
	void see(trovi_evt *evt) { m_host.run(evt); }

	// The host is constructed with the inspector's address, so the inspector is declared before it
	// and destroyed after it.
	trovi m_inspector;
	trovi_grivet m_host;
	std::string m_err;
};

TEST_F(grivet_libraries, time_stamps_travel_as_decimal_texts)
{
	// Lua numbers are doubles and exact only up to 2^53, about 9.0e15, while a present-day time in
	// nanoseconds is about 1.7e18. As text, all the digits survive.
	EXPECT_EQ(call("return velmor.make_ts(1, 5)"), "ok|1000000005");
	// A difference may be negative, while a sum wraps at 64 bits: 18446744073709551615 + 1 gives
	// 0.
	EXPECT_EQ(call("return velmor.subtract_ts('5', '7')"), "ok|-2");
	EXPECT_EQ(call("return velmor.add_ts('18446744073709551615', '1')"), "ok|0");
	EXPECT_EQ(call("return velmor.add_ts('5', 'x')"), "failed: x is not a valid number");
	m_inspector.m_first_event_ts = 1700000000123456789ull;
	m_inspector.m_last_event_ts = 1700000001123456789ull;
	EXPECT_EQ(call("return velmor.get_firstevent_ts(), velmor.get_lastevent_ts()"),
	          "ok|1700000000123456789|1700000001123456789");
}

TEST_F(grivet_libraries, evt_functions_need_an_event)
{
	// Nothing has been handed to see() yet. The exception text is the same for all of them, and
	// the function's name is found on standard error alone.
	for(const char *name : {"field", "get_num", "get_ts", "get_type", "get_cpuid"})
	{
		EXPECT_EQ(call(std::string("return evt.") + name + "()"), "failed: grivet error")
		    << name;
		EXPECT_EQ(m_err, std::string("invalid call to evt.") + name + "()\n");
	}
}

TEST_F(grivet_libraries, evt_reads_the_current_event)
{
	// The number 77 and processor 5 differ from the defaults of make_event, so the values read
	// back must come from this event.
	std::unique_ptr<trovi_evt> evt =
	    make_event(&m_inspector,
	               build_event(c_read_exit, 1700000000 * c_s + 42, 1, 0, uint64_t(3),
	                           event_bytes("abc", 3))
	                   .m_record,
	               77, 5);
	see(evt.get());
	// The time comes back as two values, whole seconds and the remaining 42 ns.
	EXPECT_EQ(call("return evt.get_ts()"), "ok|1700000000|42");
	EXPECT_EQ(call("return evt.get_num(), evt.get_cpuid(), evt.get_type()"), "ok|77|5|read");
	EXPECT_EQ(call("local h = grivet.request_field('evt.rawres') return evt.field(h)"), "ok|3");
	EXPECT_EQ(call("local h = grivet.request_field('evt.buffer') return evt.field(h)"),
	          "ok|abc");
	// A field that has no value for this event gives nil, not an error.
	EXPECT_EQ(call("local h = grivet.request_field('fd.name') return evt.field(h)"), "ok|nil");

	// The generic system-call event names the call it carries.
	std::unique_ptr<trovi_evt> generic =
	    make_event(&m_inspector, build_event(1, c_s, 1, 0, 2).m_record);
	// The new event is handed over before the old one is freed, so the host is not left with a
	// pointer to a dead event.
	see(generic.get());
	evt.reset();
	EXPECT_EQ(call("return evt.get_type()"), "ok|exit");
}

TEST_F(grivet_libraries, field_takes_only_handles_this_host_gave_out)
{
	std::unique_ptr<trovi_evt> evt = read_event(&m_inspector, c_s);
	see(evt.get());
	// The script can reach these globals without request_field. Taken as field handles they would
	// be misread, so anything request_field did not return yields nil.
	EXPECT_EQ(call("return evt.field(sigrivet)"), "ok|nil");
	EXPECT_EQ(call("return evt.field(sievt)"), "ok|nil");
	EXPECT_EQ(call("return evt.field('text')"), "ok|nil");
	// Changing the globals changes nothing of what the functions find.
	EXPECT_EQ(call("sigrivet = nil sievt = nil return evt.get_type()"), "ok|read");
	// Calling without an argument counts as asking for a nil field.
	EXPECT_EQ(call("return grivet.request_field()"), "failed: grivet error");
	EXPECT_EQ(m_err, "grivet requesting nil field\n");
}

TEST_F(grivet_libraries, raw_values_become_lua_values)
{
	lua_State *ls = m_host.get_lua_state();
	// Pushes one raw value, reads it back as text and pops what was pushed. A return of 0 means
	// that nothing was put on the stack, so there is nothing to read or pop.
	auto pushed = [&](zek_param_type type, const std::vector<uint8_t> &bytes) -> std::string
	{
		const int n = lua_cbacks::rawval_to_lua_stack(ls, bytes.data(), type,
		                                              static_cast<uint32_t>(bytes.size()));
		if(n == 0)
		{
			return "(none)";
		}
		std::string res = lua_isboolean(ls, -1) ? (lua_toboolean(ls, -1) ? "true" : "false")
		                                        : lua_tostring(ls, -1);
		lua_pop(ls, n);
		return res;
	};
	struct row
	{
		zek_param_type type;
		std::vector<uint8_t> bytes;
		std::string expected;
	};
	// The bytes are in the order of a little-endian machine: 01 01 is 257 and 50 00 is port 80. A
	// boolean takes four bytes, and 0, 1, 0, 0 must count as true, which a look at the first byte
	// alone would miss. The text 'h', 'i' has no terminator, so the length has to be obeyed. For
	// ZEK_PT_IPADDR the length, 4 or 16, picks the address family.
	for(const row &r : std::vector<row>{
	        {ZEK_PT_INT8, {0xff}, "-1"},
	        {ZEK_PT_INT32, {0xfe, 0xff, 0xff, 0xff}, "-2"},
	        {ZEK_PT_UINT16, {0x01, 0x01}, "257"},
	        {ZEK_PT_PORT, {0x50, 0x00}, "80"},
	        {ZEK_PT_UID, {0xff, 0xff, 0xff, 0xff}, "4294967295"},
	        {ZEK_PT_INT64, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "-1"},
	        {ZEK_PT_BOOL, {0, 0, 0, 0}, "false"},
	        {ZEK_PT_BOOL, {0, 1, 0, 0}, "true"},
	        {ZEK_PT_CHARBUF, {'h', 'i'}, "hi"},
	        {ZEK_PT_IPV4ADDR, {127, 0, 0, 1}, "127.0.0.1"},
	        {ZEK_PT_IPADDR, {10, 1, 2, 3}, "10.1.2.3"},
	        {ZEK_PT_IPV6ADDR, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
	        {ZEK_PT_IPADDR, {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "fe80::1"},
	        {ZEK_PT_SOCKADDR, {1, 2}, "(none)"},
	        {ZEK_PT_SOCKFAMILY, {2}, "(none)"},
	    })
	{
		EXPECT_EQ(pushed(r.type, r.bytes), r.expected) << r.type;
	}
	std::vector<uint8_t> large(70000, 'z');
	// Long buffers are cut: of 70000 bytes, 64999 reach Lua.
	lua_cbacks::rawval_to_lua_stack(ls, large.data(), ZEK_PT_BYTEBUF, 70000);
	EXPECT_EQ(lua_objlen(ls, -1), 64999u);
	lua_pop(ls, 1);

	// Five bytes fit neither address length. The message carries the size, so this case needs no
	// look at standard error.
	const uint8_t five[5] = {};
	EXPECT_EQ(
	    trovi_thrown_by([&] { lua_cbacks::rawval_to_lua_stack(ls, five, ZEK_PT_IPADDR, 5); }),
	    "rawval_to_lua_stack called with IP address of incorrect size 5");
	stderr_capture err;
	EXPECT_EQ(trovi_thrown_by(
	              [&] { lua_cbacks::rawval_to_lua_stack(ls, five, ZEK_PT_SOCKTUPLE, 5); }),
	          "grivet error");
	EXPECT_EQ(err.text(), "wrong event type 13\n");
}

TEST_F(grivet_libraries, grivet_library_setters)
{
	// Fractions are dropped, not rounded. For seconds this happens before the conversion, so 2.7
	// becomes 2 s, or 2000000000 ns, and not 2700000000.
	EXPECT_EQ(call("grivet.set_interval_ns(1500.9)"), "ok");
	EXPECT_EQ(m_host.get_info()->m_callback_interval, 1500u);
	EXPECT_EQ(call("grivet.set_interval_s(2.7)"), "ok");
	EXPECT_EQ(m_host.get_info()->m_callback_interval, 2000000000u);
	EXPECT_EQ(call("grivet.set_precise_interval_ns(10)"), "ok");
	EXPECT_EQ(m_host.get_info()->m_callback_precise_interval, 10u);
	// The refused values are negatives, not-a-number (0/0), a text, and what does not fit in 64
	// bits: 2^64 is one past the largest value, and 2^35 s is about 3.4e19 ns where the limit is
	// about 1.8e19.
	for(const char *bad : {"grivet.set_interval_ns(-1)", "grivet.set_interval_ns(0/0)",
	                       "grivet.set_interval_ns(2^64)", "grivet.set_interval_s(2^35)",
	                       "grivet.set_precise_interval_ns(-5)", "grivet.set_interval_s('x')"})
	{
		EXPECT_EQ(call(bad), "failed: grivet error") << bad;
		EXPECT_EQ(m_err, "invalid interval value in grivet <in-memory-string>\n") << bad;
	}
	// A refused value leaves the earlier interval in place.
	EXPECT_EQ(m_host.get_info()->m_callback_interval, 2000000000u);

	EXPECT_EQ(call("grivet.set_filter('evt.type = ')"), "failed: grivet error");
	// The filter parser's own words follow the prefix, so only the beginning is compared.
	EXPECT_EQ(m_err.rfind("invalid filter in grivet <in-memory-string>: ", 0), 0u) << m_err;
	EXPECT_EQ(call("grivet.exec(nil)"), "failed: grivet error");
	EXPECT_EQ(m_err, "invalid exec field name in grivet <in-memory-string>\n");
}

TEST_F(grivet_libraries, velmor_steers_the_inspector)
{
	EXPECT_EQ(call("velmor.set_filter('evt.type = read') return velmor.get_filter()"),
	          "ok|evt.type = read");
	EXPECT_EQ(call("velmor.set_filter('evt.type = ')"), "failed: grivet error");
	EXPECT_EQ(m_err.rfind("invalid filter in grivet <in-memory-string>: ", 0), 0u) << m_err;

	// The getter answers "normal" for the hex format, so the exact format is read from the
	// inspector.
	EXPECT_EQ(call("velmor.set_output_format('hex') return velmor.get_output_format()"),
	          "ok|normal");
	EXPECT_EQ(m_inspector.get_buffer_format(), trovi_evt::PF_HEX);
	m_inspector.set_buffer_format(trovi_evt::PF_NORMAL);
	EXPECT_EQ(call("velmor.set_output_format('nope')"), "failed: grivet error");
	EXPECT_EQ(m_err, "invalid set_output_format value in grivet <in-memory-string>\n");
	// Once the inspector prints JSON, the script can no longer change the format. The value is not
	// even checked then: 'nope', refused above, passes here.
	m_inspector.set_buffer_format(trovi_evt::PF_JSON);
	EXPECT_EQ(call("velmor.set_output_format('hex') velmor.set_output_format('nope') "
	               "return velmor.get_output_format()"),
	          "ok|json");
	EXPECT_EQ(m_inspector.get_buffer_format(), trovi_evt::PF_JSON);

	EXPECT_EQ(call("velmor.set_fatfile_dump_mode(true) return velmor.is_live(), "
	               "velmor.is_print_container_data()"),
	          "ok|false|false");
	EXPECT_TRUE(m_inspector.m_fatfile_dump_mode);
	// Both calls only leave a note in the host: the arguments for the next run and a flag. Called
	// outside on_event, end_capture throws nothing.
	EXPECT_EQ(call("velmor.run_app('a b') velmor.end_capture()"), "ok");
	std::string args;
	EXPECT_TRUE(m_host.get_nextrun_args(&args));
	EXPECT_EQ(args, "a b");
	EXPECT_TRUE(m_host.get_info()->m_end_capture);
}

TEST_F(grivet_libraries, log_levels_are_exact_names)
{
	trovi_log_recorder recorder;
	// A name that does not match exactly is no error; 'Warning' with a capital letter is logged at
	// the info level.
	EXPECT_EQ(call("velmor.log('w1', 'warning') velmor.log('w2', 'Warning') "
	               "velmor.log('d', 'debug') velmor.log('c', 'critical')"),
	          "ok");
	const std::vector<trovi_log_recorder::line> lines = recorder.lines();
	ASSERT_EQ(lines.size(), 4u);
	EXPECT_EQ(lines[0], trovi_log_recorder::line("w1", trovi_logger::SEV_WARNING));
	EXPECT_EQ(lines[1], trovi_log_recorder::line("w2", trovi_logger::SEV_INFO));
	EXPECT_EQ(lines[2].second, trovi_logger::SEV_DEBUG);
	EXPECT_EQ(lines[3].second, trovi_logger::SEV_CRITICAL);
}

TEST_F(grivet_libraries, terminal_size_or_minus_one)
{
	// Replaces the platform's ioctl for this test, so the result does not depend on the terminal
	// the tests run in.
	trovi_platform_scope scope;
	scope.change([](libtrovi::trovi_platform &p)
	             { p.ioctl = [](int, unsigned long, void *) { return -1; }; });
	EXPECT_EQ(call("local t = velmor.get_terminal_info() return t.width, t.height"),
	          "ok|-1|-1");
	scope.change(
	    [](libtrovi::trovi_platform &p)
	    {
		    p.ioctl = [](int, unsigned long request, void *arg)
		    {
			    EXPECT_EQ(request, static_cast<unsigned long>(TIOCGWINSZ));
			    // The two sizes differ, so width and height cannot be swapped unnoticed.
			    static_cast<winsize *>(arg)->ws_col = 120;
			    static_cast<winsize *>(arg)->ws_row = 40;
			    return 0;
		    };
	    });
	EXPECT_EQ(call("local t = velmor.get_terminal_info() return t.width, t.height"),
	          "ok|120|40");
}

TEST_F(grivet_libraries, push_metric_hands_a_gauge_to_the_event_processor)
{
	recording_processor processor;
	// Without a processor the metric is dropped and the script sees no error.
	EXPECT_EQ(call("velmor.push_metric('dropped', 1, {'a'})"), "ok"); // no processor yet
	m_inspector.m_event_processor = &processor;
	EXPECT_EQ(call("velmor.push_metric('m', 2.5, {'a', 'a', 'b'})"), "ok");
	ASSERT_EQ(processor.m_metrics.size(), 1u);
	const statsd_metric &m = processor.m_metrics[0];
	EXPECT_EQ(m.m_name, "m");
	EXPECT_EQ(m.m_value, 2.5);
	EXPECT_EQ(m.m_type, statsd_metric::GAUGE);
	EXPECT_EQ(m.m_timestamp, 0u);
	// The tags form a map whose values stay empty, so the repeated 'a' appears once.
	EXPECT_EQ(m.m_tags, (std::map<std::string, std::string>{{"a", ""}, {"b", ""}}));
	struct row
	{
		std::string chunk;
		std::string err;
	};
	// Types are checked strictly: Lua would turn 1 into "1" and back when asked, but a number as
	// the name or a text as the value is refused.
	for(const row &r : std::vector<row>{
	        {"velmor.push_metric('m', 1, 'x')",
	         "error in grivet <in-memory-string>: third argument must be a table\n"},
	        {"velmor.push_metric(1, 1, {})",
	         "errord in grivet <in-memory-string>: first argument must be a string\n"},
	        {"velmor.push_metric('m', '1', {})",
	         "errord in grivet <in-memory-string>: second argument must be a number\n"},
	    })
	{
		EXPECT_EQ(call(r.chunk), "failed: grivet error");
		EXPECT_EQ(m_err, r.err);
	}
	EXPECT_EQ(processor.m_metrics.size(), 1u);
	// The processor is local to this test while the inspector lives on in the fixture, so the
	// pointer must not be left behind.
	m_inspector.m_event_processor = nullptr;
}

// Open descriptors of this process.
size_t open_fds()
{
	// The count includes the entries "." and ".." and the descriptor opendir itself uses. This
	// surplus is the same each time, so only the difference between two counts has a meaning.
	size_t n = 0;
	DIR *dir = opendir("/proc/self/fd");
	while(readdir(dir) != nullptr)
	{
		n++;
	}
	closedir(dir);
	return n;
}

TEST_F(grivet_libraries, udp_datagrams_reach_the_peer)
{
	// No peer has been set, so there is no socket to send from yet.
	EXPECT_EQ(call("velmor.udp_send('early')"), "failed: grivet error");
	EXPECT_EQ(m_err, "udp_send error: cannot send the buffer: \n");

	const int peer = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// The port is still zero here, which lets the system choose a free one; getsockname then tells
	// which, so the test cannot clash with a port in use.
	ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
	socklen_t len = sizeof(address);
	getsockname(peer, reinterpret_cast<sockaddr *>(&address), &len);
	const std::string port = std::to_string(ntohs(address.sin_port));

	// Counted after the peer's socket is open, so a later difference is due to the script's own
	// socket.
	const size_t before = open_fds();
	EXPECT_EQ(call("velmor.udp_setpeername('127.0.0.1', '" + port + "')"), "ok");
	EXPECT_EQ(call("velmor.udp_setpeername('127.0.0.1', '" + port + "')"), "ok");
	EXPECT_EQ(open_fds(), before + 1); // the second call closed the first socket
	EXPECT_EQ(call("velmor.udp_send('hello')"), "ok");
	// Zeroed and larger than the datagram, so the five bytes received are followed by a terminator
	// and can be compared as a string.
	char buffer[64] = {};
	EXPECT_EQ(recv(peer, buffer, sizeof(buffer), 0), 5);
	EXPECT_STREQ(buffer, "hello");
	close(peer);

	// The port text goes through the same number parser as the time stamps, and its message
	// reaches the script unchanged.
	EXPECT_EQ(call("velmor.udp_setpeername('127.0.0.1', 'x')"),
	          "failed: x is not a valid number");
	// The address must be numeric; inet_pton looks up no host names, so 'localhost' is refused.
	EXPECT_EQ(call("velmor.udp_setpeername('localhost', '1')"), "failed: grivet error");
	EXPECT_EQ(m_err, "inet_pton error occurred\n");
}

TEST(grivet_udp, descriptor_zero_is_a_socket_like_any_other)
{
	// With standard input closed the socket may get descriptor 0; it must
	// work and be closed with the script, and a host without a socket must
	// not close descriptor 0.
	const int saved = dup(0);
	// POSIX hands out the lowest free descriptor, so closing 0 makes it the next one given out.
	close(0);
	{
		trovi inspector;
		trovi_grivet g(
		    &inspector,
		    script("velmor.udp_setpeername('127.0.0.1', '9') velmor.udp_send('x')"), false);
		// F_GETFD gives -1 for a descriptor that is not open, so this tells whether 0 is in use
		// without touching it.
		EXPECT_NE(fcntl(0, F_GETFD), -1);
	}
	// The host has gone out of scope and must have closed its socket, although the number was 0.
	EXPECT_EQ(fcntl(0, F_GETFD), -1);
	// Fills descriptor 0 again, so that the next host, which never opens a socket, has something
	// it could wrongly close.
	ASSERT_EQ(open("/dev/null", O_RDONLY), 0);
	{
		trovi inspector;
		trovi_grivet g(&inspector, script(""), false);
	}
	EXPECT_NE(fcntl(0, F_GETFD), -1);
	// Gives the process its standard input back for the tests that follow.
	dup2(saved, 0);
	close(saved);
}

TEST_F(grivet_libraries, machine_information_comes_with_the_capture)
{
	// Despite its wording, the error depends on whether the inspector has machine information: the
	// same call succeeds below, outside any callback, once the pointer is set.
	EXPECT_EQ(call("return velmor.get_machine_info()"), "failed: grivet error");
	EXPECT_EQ(m_err,
	          "get_machine_info can only be called from the on_capture_start callback\n");
	morv_machine_info info{};
	info.num_cpus = 8;
	// 2^34 does not fit in 32 bits, so a value narrowed on its way to Lua would be noticed.
	info.memory_size_bytes = 1ull << 34;
	info.max_pid = 32768;
	strcpy(info.hostname, "box");
	m_inspector.m_machine_info = &info;
	EXPECT_EQ(
	    call("local m = velmor.get_machine_info() return m.num_cpus, m.memory_size_bytes, "
	         "m.max_pid, m.hostname"),
	    "ok|8|17179869184|32768|box");
	// info is a local variable, so the inspector must not keep its address past this test.
	m_inspector.m_machine_info = nullptr;
}

TEST_F(grivet_libraries, capture_file_state)
{
	tvx_test::temp_dir dir("grivet_capture");
	const std::string path = dir.path() + "/c.scap";
	{
		// Writes a capture holding one event. The scope closes the dumper and destroys the writer
		// before the file is opened for reading.
		trovi_nodriver_inspector writer;
		morv_dumper *dumper =
		    morv_dump_open(&writer->m_capture->m_file, path.c_str(), 0, true);
		ASSERT_NE(dumper, nullptr);
		const std::vector<uint8_t> r =
		    build_event(c_read_exit, 5 * c_s, 1, 0, uint64_t(0), event_bytes("", 0))
		        .m_record;
		morv_dump(&writer->m_capture->m_file, dumper,
		          reinterpret_cast<const zek_evt_hdr *>(r.data()), 0, 0);
		morv_dump_close(dumper);
	}
	// The source name is the path just opened, and reading from a file does not count as live.
	m_inspector.open(path);
	EXPECT_EQ(call("return velmor.get_evtsource_name(), velmor.get_read_progress() >= 0, "
	               "velmor.is_live()"),
	          "ok|" + path + "|true|false");
	// Nothing is set by hand here: the machine information became available by opening the file.
	EXPECT_EQ(call("return velmor.get_machine_info().num_cpus > 0"), "ok|true");
	m_inspector.close();
}

TEST_F(grivet_libraries, thread_table_with_descriptor_filters)
{
	// The new entry is not deleted here after add_thread, and the pointer returned is used
	// afterwards to add descriptors to the thread in the table.
	auto add = [&](int64_t tid, int64_t pid, const std::string &comm)
	{
		auto *t = new trovi_threadinfo(&m_inspector);
		t->m_tid = tid;
		t->m_pid = pid;
		t->m_comm = comm;
		t->m_args = {"-x", "y"};
		t->m_clone_ts = 1700000000123456789ull;
		EXPECT_TRUE(m_inspector.add_thread(t));
		return t;
	};
	trovi_threadinfo *server = add(10, 10, "server");
	trovi_fdinfo_t listener;
	listener.m_type = MORV_FD_IPV4_SERVER;
	// The address is stored in network byte order, the port in that of the host.
	listener.m_sockinfo.m_ipv4serverinfo.ip = htonl(INADDR_LOOPBACK);
	listener.m_sockinfo.m_ipv4serverinfo.port = 8080;
	listener.m_sockinfo.m_ipv4serverinfo.l4proto = 2;
	listener.add_filename("127.0.0.1:8080");
	server->add_fd(3, listener);
	trovi_fdinfo_t file;
	file.m_type = MORV_FD_FILE;
	file.add_filename("/etc/hosts");
	server->add_fd(4, file);
	add(20, 20, "idle");

	// The table is keyed by thread id and each fdtable by descriptor number, while args counts
	// from 1, so args[2] is "y". The clone time arrives as text with all its digits.
	EXPECT_EQ(
	    call("local t = velmor.get_thread_table() local s = t[10] "
	         "return s.comm, s.args[2], s.clone_ts, s.fdtable[3].sip, s.fdtable[3].sport, "
	         "tostring(s.fdtable[3].is_server), s.fdtable[3].l4proto, s.fdtable[4].name, "
	         "t[20].comm"),
	    "ok|server|y|1700000000123456789|127.0.0.1|8080|true|tcp|/etc/hosts|idle");
	EXPECT_EQ(call("local t = velmor.get_thread_table('') return t[20] ~= nil"), "ok|true");
	// The filter is applied to each descriptor. Thread 10 stays with just the matching descriptor
	// 4, and thread 20, which has none that matches, disappears altogether.
	EXPECT_EQ(call("local t = velmor.get_thread_table('fd.name = /etc/hosts') "
	               "return t[20] == nil, t[10].fdtable[3] == nil, t[10].fdtable[4].name"),
	          "ok|true|true|/etc/hosts");
	// The filter still decides which threads are listed, but the descriptors that matched are left
	// out.
	EXPECT_EQ(call("local t = velmor.get_thread_table_nofds('fd.name = /etc/hosts') "
	               "return t[20] == nil, next(t[10].fdtable) == nil"),
	          "ok|true|true");
	// The barebone table drops names such as comm and the descriptor's name, and keeps the pid and
	// the port.
	EXPECT_EQ(call("local t = velmor.get_thread_table_barebone() "
	               "return t[10].comm == nil, t[10].pid, t[10].fdtable[3].name == nil, "
	               "t[10].fdtable[3].sport"),
	          "ok|true|10|true|8080");
	EXPECT_EQ(call("velmor.get_thread_table('evt.type = ')"), "failed: grivet error");
	EXPECT_EQ(m_err.rfind("invalid filter argument for get_thread_table in grivet "
	                      "<in-memory-string>: ",
	                      0),
	          0u)
	    << m_err;
}

TEST_F(grivet_libraries, container_table)
{
	auto info = std::make_shared<trovi_container_info>();
	info->m_id = "abc";
	info->m_name = "box";
	info->m_image = "img";
	info->m_type = CT_CRIO;
	m_inspector.m_container_manager.add_container(info);
	// The second container has just an id and a type; name and image stay unset.
	auto other = std::make_shared<trovi_container_info>();
	other->m_id = "def";
	other->m_type = CT_PODMAN;
	m_inspector.m_container_manager.add_container(other);
	// Unlike the thread table, this one is an array counted from 1, so #t gives the number of
	// containers. A type the library has no name for, here CT_PODMAN, is reported as "unknown" and
	// the container is still listed.
	EXPECT_EQ(call("local t = velmor.get_container_table() "
	               "return #t, t[1].id, t[1].name, t[1].image, t[1].type, t[2].type"),
	          "ok|2|abc|box|img|cri-o|unknown");
}
} // namespace
