// linkprobe against peers and files that try to hang it, flood the terminal
// or smuggle text into what it sends: every run ends within a generous
// bound (the real deadlines are set small through the configuration), with
// its exit status and line, and without a sanitizer report.

#include "e2e_fixture.h"
#include "hostile_peer.h"

#include <Poco/Base64Encoder.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>

using e2e::certs;
using tvx_test::hostile_peer;

namespace
{
using std::chrono::milliseconds;
using std::chrono::seconds;

using e2e::SUCCESS;
// Looked for on standard output, whereas HANDSHAKE_FAILED and the other error lines are looked for
// on standard error.
const char *const FAILED = "Connection failed!";
const char *const HANDSHAKE_FAILED = "Failure in handshake";

// Small deadlines, so a bounded wait ends quickly and an unbounded one shows.
const std::string SMALL_DEADLINES = "connect_timeout: 1000\nsocket_timeout: 1000\n";

// Keeps the output and the elapsed time of one run together, so that expect_clean can judge both.
struct timed_result
{
	tvx_test::program_result result;
	// Covers the start of the timeout wrapper and of the program as well, so a bound needs some
	// slack above the configured deadlines.
	milliseconds took{0};
};

// A peer of any kind, kept alive for one run.
struct started_peer
{
	// The static type is erased, but the shared pointer still destroys the peer through its real
	// type, so one struct can hold both kinds.
	std::shared_ptr<void> peer;
	uint16_t port = 0;
	// The closure owns a second reference to the peer, so counting stays valid for as long as this
	// struct lives.
	std::function<size_t()> connections;
};

// hostile_peer and test_collector are wrapped by one overload each; the type of the shared pointer
// picks the overload. The port is copied out, so callers need not know which kind of peer they
// hold.
started_peer start(std::shared_ptr<hostile_peer> peer)
{
	const uint16_t port = peer->port();
	return {peer, port, [peer] { return peer->connections(); }};
}

started_peer start(std::shared_ptr<tvx_test::test_collector> collector)
{
	const uint16_t port = collector->port();
	return {collector, port, [collector] { return collector->connections(); }};
}

// Takes no arguments, so the case table can store the function itself as a peer factory.
started_peer silent()
{
	return start(std::make_shared<hostile_peer>(hostile_peer::behaviour::silent));
}

// The default argument is not part of the function's type, so the table has to wrap this one in a
// lambda even when it wants the healthy script.
started_peer collector(std::vector<tvx_test::scripted_reply> script = tvx_test::healthy_script())
{
	return start(std::make_shared<tvx_test::test_collector>(std::move(script)));
}

// Answers like a healthy collector, so a failed run against it comes from the certificate settings
// of that run and not from the dialogue.
started_peer tls_collector()
{
	return start(std::make_shared<tvx_test::test_collector>(
	    tvx_test::healthy_script(), certs().leaf_cert, certs().leaf_key));
}

// Bytes that look random, so compression cannot shrink a padded message.
std::string noise(size_t len)
{
	std::string out;
	// A fixed seed gives the same text on every call. It must not be zero, because the shifts
	// below would then keep the state at zero and yield nothing but 'a'.
	uint32_t x = 2463534242u;
	while(out.size() < len)
	{
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		// The first state is 723471715, which leaves 5 modulo 26, so the text starts with 'f'.
		// Lower-case letters alone also keep it valid inside an HTTP header line.
		out += static_cast<char>('a' + x % 26);
	}
	return out;
}

std::string frame_of(uint8_t type, const std::string &payload)
{
	return tvx_test::make_frame(4, type, payload);
}

std::string error_frame(const tavrixproto::error_message &err)
{
	return frame_of(tavrixproto::ERROR_MESSAGE,
	                tvx_test::compressed(err, tvx_test::stream_format::gzip));
}

// A phase 1 answer whose payload is cut: the trailer never arrives.
std::string cut_reply(tvx_test::stream_format format, size_t cut)
{
	// The payload is cut before it is framed, so the frame is built from the shortened bytes and
	// arrives complete. The damage can then be noticed only while decompressing, not as a short
	// read.
	std::string payload = tvx_test::compressed(tvx_test::default_init_response(), format);
	// A gzip trailer has 8 bytes, so a cut of 6 leaves 2 of them; a zlib checksum has 4, so a cut
	// of 4 removes it whole. The compressed data itself stays intact in both cases. The cut must
	// not exceed the payload size, or the unsigned subtraction wraps and resize throws.
	payload.resize(payload.size() - cut);
	return frame_of(tavrixproto::PROTOCOL_INIT_RESP, payload);
}

// The cut answer, then a healthy phase 2: accepting the cut shows as a success.
std::vector<tvx_test::scripted_reply> cut_then_healthy(tvx_test::stream_format format, size_t cut)
{
	auto script = tvx_test::healthy_script(format);
	// Replaces the first reply alone; the script must therefore hold at least one entry.
	script[0].bytes = cut_reply(format, cut);
	return script;
}

// The encoder breaks lines after 72 characters by default. The proxy credentials are 32 bytes and
// encode to 44 characters, so they stay on one line and can be searched for as one string.
std::string base64(const std::string &text)
{
	std::ostringstream out;
	Poco::Base64Encoder encoder(out);
	encoder << text;
	// Writes out the last incomplete group with its padding; reading the stream before this would
	// lose the end of the text.
	encoder.close();
	return out.str();
}

bool contains(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

// Gives each test its own small installation tree. The messages expected in operator_files name
// files below m_root, which is where the program started through the link looks for its
// configuration, so a test controls it by writing there.
class hostile_runs : public e2e::linkprobe_test
{
protected:
	void SetUp() override
	{
		// Has to run before the paths are built, since they all start from m_dir.
		linkprobe_test::SetUp();
		m_root = m_dir + "/root";
		// Parents come before children because mkdir creates one level at a time; the empty entry
		// creates m_root itself. The results are not checked here, but a missing bin directory
		// makes the symlink below fail.
		for(const char *dir :
		    {"", "/bin", "/etc", "/etc/kubernetes", "/etc/kubernetes/secrets"})
		{
			mkdir((m_root + dir).c_str(), 0755);
		}
		m_program = m_root + "/bin/linkprobe";
		// A fatal failure in SetUp keeps GoogleTest from running the test body, so no case runs
		// without the program in place.
		ASSERT_EQ(symlink(LINKPROBE_PATH, m_program.c_str()), 0);
	}

	// Call it before run_timed, since the program reads the file when it starts. Its path is the
	// one operator_files calls main_file.
	void write_config(const std::string &yaml)
	{
		tvx_test::write_file(m_root + "/etc/tvagent.yaml", yaml);
	}

	// Runs the installed program; a run that hangs is killed after two
	// minutes, well past every bound below.
	timed_result run_timed(const std::vector<std::string> &args, bool close_stdin = false)
	{
		// KILL cannot be caught or ignored, so even a program stuck in its own signal handling
		// ends here.
		std::vector<std::string> argv = {"/usr/bin/timeout", "-s", "KILL", "120"};
		if(close_stdin)
		{
			// The shell takes the first argument after its script as $0, so the program path has
			// to be pushed next and its arguments after it. The quotes keep arguments with blanks
			// or line breaks whole. exec replaces the shell, so the exit status is the program's
			// own, and the redirection closes descriptor 0 first.
			argv.insert(argv.end(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&-"});
		}
		argv.push_back(m_program);
		argv.insert(argv.end(), args.begin(), args.end());
		// The steady clock does not jump when the system time is set, so the measured time cannot
		// be distorted by that.
		const auto begin = std::chrono::steady_clock::now();
		timed_result timed;
		timed.result = tvx_test::run_program(argv, m_dir);
		timed.took = std::chrono::duration_cast<milliseconds>(
		    std::chrono::steady_clock::now() - begin);
		return timed;
	}

	// What every run must show, whatever it tested.
	static void expect_clean(const timed_result &run, milliseconds bound, const char *name)
	{
		// Expectations rather than assertions: a failed check is recorded and the remaining checks
		// and cases still run.
		EXPECT_LT(run.took, bound) << name;
		for(const auto *text : {&run.result.out, &run.result.err})
		{
			EXPECT_FALSE(contains(*text, "Sanitizer")) << name << ": " << *text;
			// The undefined behaviour sanitizer reports with these words, and its message need not
			// contain the one searched for above.
			EXPECT_FALSE(contains(*text, "runtime error")) << name << ": " << *text;
			// The text is left out of this message, since printing it would send the escape
			// sequence on to the terminal of whoever runs the tests.
			EXPECT_FALSE(contains(*text, "\x1b")) << name;
			// The prefix of the log lines that the protobuf library writes to standard error by
			// itself.
			EXPECT_FALSE(contains(*text, "[libprotobuf")) << name << ": " << *text;
		}
	}

	std::string m_root;
	std::string m_program;
};

// Both read the configuration (-y): the fixture's own plain_to does not, and
// would hide these from the test bodies under the same name.
std::vector<std::string> configured_plain_to(uint16_t port)
{
	return {"-y", "-c", "127.0.0.1", "-p", std::to_string(port), "--nossl"};
}

// Certificate checks are off, so the failures seen with these arguments come from the peer's
// behaviour and not from trust.
std::vector<std::string> configured_tls_to(uint16_t port)
{
	return {"-y", "-c", "127.0.0.1", "-p", std::to_string(port), "--ssl", "--noverify"};
}

// The left operand is taken by value, so the caller's vector stays unchanged and a temporary is
// moved in instead of copied.
std::vector<std::string> operator+(std::vector<std::string> args,
                                   const std::vector<std::string> &more)
{
	args.insert(args.end(), more.begin(), more.end());
	return args;
}
} // namespace

// Every case runs against a peer of its own, started just before the run. The last case is the
// control: the same gzip format, uncut, must succeed, which shows that the refusals above it are
// due to the damage.
TEST_F(hostile_runs, collectors)
{
	tavrixproto::error_message forged;
	forged.set_type(tavrixproto::ERR_INVALID_CUSTOMER_KEY);
	// Printed raw, this would clear the screen, put the success text on a line of its own and set
	// the window title. The expected error line shows each control byte as an escape, so the whole
	// text stays on one line.
	forged.set_description(std::string("\x1b[2J\r\n") + SUCCESS + "\n\x1b]0;owned\x07");
	tavrixproto::protocol_init_response padded = tvx_test::default_init_response();
	// Makes the frame long enough that trickling it outlasts the 30 s bound, while each 100 ms gap
	// stays far below the socket time-out of 1000 ms.
	padded.set_machine_id(noise(1000));
	const std::string padded_frame =
	    frame_of(tavrixproto::PROTOCOL_INIT_RESP,
	             tvx_test::compressed(padded, tvx_test::stream_format::gzip));
	using reply = tvx_test::scripted_reply;

	struct
	{
		const char *name;
		// A factory and not a peer, so that nothing listens or counts time before its case is due.
		std::function<started_peer()> peer;
		bool tls;
		int status;
		// Null means that standard output is not checked for a particular line.
		const char *out_line;
		// Empty means that no particular error line is required, as for the peer speaking another
		// protocol.
		std::string err_line;
		milliseconds bound;
	} cases[] = {
	    {"TLS to a peer that accepts and stays silent", silent, true, 253, FAILED,
	     "Timeout while connecting to host", seconds(20)},
	    {"TLS to a peer that speaks another protocol",
	     []
	     {
		     return start(std::make_shared<hostile_peer>(hostile_peer::behaviour::greeting,
		                                                 "SSH-2.0-OpenSSH_9.2\r\n"));
	     },
	     true, 253, FAILED, "", seconds(20)},
	    {"plain peer that never answers", silent, false, 253, nullptr, HANDSHAKE_FAILED,
	     seconds(20)},
	    // 1,000 bytes a tenth of a second apart: without a deadline per frame
	    // this takes 100 s, every read well inside the socket time-out.
	    {"reply frame trickled a byte at a time",
	     [padded_frame]
	     {
		     return start(std::make_shared<hostile_peer>(hostile_peer::behaviour::trickle,
		                                                 padded_frame, milliseconds(100)));
	     },
	     false, 253, nullptr, "Error reading first handshake message payload", seconds(30)},
	    {"error text with terminal escapes and a forged success line",
	     [forged] { return collector({reply{error_frame(forged)}}); }, false, 253, nullptr,
	     "Received error message: ERR_INVALID_CUSTOMER_KEY (\\x1b[2J\\r\\nHandshake "
	     "succeeded! Your connection is working!\\n\\x1b]0;owned\\x07)",
	     seconds(20)},
	    {"gzip reply cut before its trailer",
	     [] { return collector(cut_then_healthy(tvx_test::stream_format::gzip, 6)); }, false,
	     253, nullptr, HANDSHAKE_FAILED, seconds(20)},
	    {"zlib reply without its checksum",
	     [] { return collector(cut_then_healthy(tvx_test::stream_format::zlib, 4)); }, false,
	     253, nullptr, HANDSHAKE_FAILED, seconds(20)},
	    {"reply that does not decode",
	     []
	     { return collector({reply{frame_of(tavrixproto::PROTOCOL_INIT_RESP, noise(64))}}); },
	     false, 253, nullptr, HANDSHAKE_FAILED, seconds(20)},
	    // The protocol library would complain about this one on its own.
	    {"reply without the required fields",
	     []
	     {
		     // Compressing an empty string gives a valid gzip stream of zero bytes, and zero bytes
		     // parse as a message with no field set. Framing and decompression therefore succeed,
		     // and what remains to be refused is the absence of required fields.
		     return collector({reply{
		         frame_of(tavrixproto::PROTOCOL_INIT_RESP,
		                  tvx_test::deflate_bytes("", tvx_test::stream_format::gzip))}});
	     },
	     false, 253, nullptr, HANDSHAKE_FAILED, seconds(20)},
	    {"whole gzip reply", [] { return collector(); }, false, 0, SUCCESS, "", seconds(20)},
	};
	write_config(SMALL_DEADLINES);
	for(const auto &c : cases)
	{
		// Must outlive the run, so it is held in a local until the end of the iteration.
		const started_peer peer = c.peer();
		const auto run = run_timed(c.tls ? configured_tls_to(peer.port)
		                                 : configured_plain_to(peer.port));
		EXPECT_EQ(run.result.status, c.status)
		    << c.name << run.result.out << run.result.err;
		if(c.out_line != nullptr)
		{
			EXPECT_TRUE(e2e::has_line(run.result.out, c.out_line))
			    << c.name << run.result.out;
		}
		if(!c.err_line.empty())
		{
			EXPECT_TRUE(e2e::has_line(run.result.err, c.err_line))
			    << c.name << run.result.err;
		}
		// A failing run must not print the success line either, which is what an accepted cut
		// reply or an unescaped error text would lead to.
		if(c.status != 0)
		{
			EXPECT_FALSE(e2e::has_line(run.result.out, SUCCESS)) << c.name;
		}
		expect_clean(run, c.bound, c.name);
	}
}

TEST_F(hostile_runs, proxies)
{
	// Known values, so that the output can be searched for them exactly, both as typed and in the
	// encoded form that Basic authentication sends.
	const std::string user = "probe-user";
	const std::string password = "seeded-proxy-password";
	std::string slow_answer = "HTTP/1.0 200 Connection established\r\n";
	while(slow_answer.size() < 2000)
	{
		slow_answer += "X-Pad: " + noise(40) + "\r\n";
	}
	slow_answer += "\r\n";

	struct
	{
		const char *name;
		std::function<std::shared_ptr<hostile_peer>()> proxy;
		bool tls;
		bool verbose;
	} cases[] = {
	    {"proxy quoting the request in its refusal",
	     []
	     {
		     return std::make_shared<hostile_peer>(hostile_peer::behaviour::echo,
		                                           "HTTP/1.0 403 Forbidden\r\n");
	     },
	     false, true},
	    {"proxy quoting the request, TLS to the collector",
	     []
	     {
		     return std::make_shared<hostile_peer>(hostile_peer::behaviour::echo,
		                                           "HTTP/1.0 403 Forbidden\r\n");
	     },
	     true, true},
	    // A bell, an ESC, a C1 CSI and a lone CR that would draw a success line over the
	    // debug line of the refusal.
	    {"proxy forging a line in its refusal",
	     []
	     {
		     // The literal is split after \x9b because a hexadecimal escape takes every hex digit
		     // that follows, and the 1 would become part of it. The bytes C2 9B are the UTF-8 form
		     // of the control character U+009B.
		     return std::make_shared<hostile_peer>(
		         hostile_peer::behaviour::echo, "HTTP/1.0 403 No\x07\r\nX-Why: \x1b[2J\r" +
		                                            std::string(SUCCESS) +
		                                            "\xc2\x9b"
		                                            "1m\r\n");
	     },
	     false, true},
	    // 2,000 bytes 20 ms apart: 40 s without a deadline for the answer.
	    {"proxy trickling its header lines",
	     [slow_answer]
	     {
		     return std::make_shared<hostile_peer>(hostile_peer::behaviour::trickle,
		                                           slow_answer, milliseconds(20));
	     },
	     false, false},
	    {"proxy trickling its header lines, TLS to the collector",
	     [slow_answer]
	     {
		     return std::make_shared<hostile_peer>(hostile_peer::behaviour::trickle,
		                                           slow_answer, milliseconds(20));
	     },
	     true, false},
	    {"proxy that never answers",
	     [] { return std::make_shared<hostile_peer>(hostile_peer::behaviour::silent); }, false,
	     false},
	    {"proxy that never answers, TLS to the collector",
	     [] { return std::make_shared<hostile_peer>(hostile_peer::behaviour::silent); }, true,
	     false},
	};
	write_config(SMALL_DEADLINES);
	for(const auto &c : cases)
	{
		// Held until the connection count has been checked below.
		const auto proxy = c.proxy();
		// The collector is never reached: the port only has to be valid.
		auto args = (c.tls ? configured_tls_to(9) : configured_plain_to(9)) +
		            std::vector<std::string>{"--proxy",     "127.0.0.1",
		                                     "--proxyport", std::to_string(proxy->port()),
		                                     "--proxyuser", user,
		                                     "--proxypass", password};
		if(c.verbose)
		{
			args.push_back("-v");
		}
		const auto run = run_timed(args);
		EXPECT_EQ(run.result.status, 253) << c.name << run.result.out << run.result.err;
		EXPECT_TRUE(e2e::has_line(run.result.out, FAILED)) << c.name;
		// Shows that the run did reach the proxy, so the searches for leaked credentials are not
		// passed by a run that never used them, and that it did not try again.
		EXPECT_EQ(proxy->connections(), 1u) << c.name;
		for(const auto *text : {&run.result.out, &run.result.err})
		{
			EXPECT_FALSE(contains(*text, password)) << c.name;
			// The encoded form is as good as the password itself, since anyone can decode it.
			EXPECT_FALSE(contains(*text, base64(user + ":" + password))) << c.name;
		}
		if(c.verbose)
		{
			// The refusal is logged, with the quoted credentials masked.
			EXPECT_TRUE(
			    contains(run.result.err, "Proxy-Authorization: Basic <redacted>"))
			    << c.name << run.result.err;
			// The proxy's words escaped: none of them acts on the terminal.
			EXPECT_FALSE(contains(run.result.err, "\x07")) << c.name;
			// Searches for the raw bytes; an escaped rendering of them in the log is allowed.
			EXPECT_FALSE(contains(run.result.err, "\xc2\x9b")) << c.name;
			// A carriage return moves the cursor back to the start of the line, so the success
			// text after it would overwrite what the log had printed there.
			EXPECT_FALSE(contains(run.result.err, "\r" + std::string(SUCCESS)))
			    << c.name;
		}
		expect_clean(run, seconds(30), c.name);
	}
}

TEST_F(hostile_runs, injected_request_text_is_refused_before_anything_is_sent)
{
	// Pasted into a CONNECT request line, this would complete that line, add a header of its own,
	// and turn the rest of the real line into the value of the header X.
	const std::string injected = "127.0.0.1:9 HTTP/1.0\r\nX-Injected: yes\r\nX: ";
	// For the cases without -y, which do not ask for the configuration: the file is written empty
	// and all values come from the command line.
	const auto no_file = [](const std::string &) { return std::string(); };
	// The two leading blanks matter: the lines have to be nested under the http_proxy key that the
	// callers write before or above them.
	const auto proxy_at = [](const std::string &port)
	{ return "  proxy_host: 127.0.0.1\n  proxy_port: " + port + "\n"; };
	struct
	{
		const char *name;
		std::vector<std::string> args; // the proxy options follow on the command line
		std::function<std::string(const std::string &)> config; // of the proxy's port
		std::string err_line;
	} cases[] = {
	    {"collector host with CR LF",
	     {"-c", injected, "-p", "9"},
	     no_file,
	     "Argument error: 127.0.0.1:9 HTTP/1.0\\r\\nX-Injected: yes\\r\\nX: "},
	    {"collector host with a blank",
	     {"-c", "127.0.0.1 x", "-p", "9"},
	     no_file,
	     "Argument error: 127.0.0.1 x"},
	    {"proxy host with a slash",
	     {"-c", "127.0.0.1", "-p", "9", "--proxy", "127.0.0.1/x"},
	     no_file,
	     "Argument error: 127.0.0.1/x"},
	    {"proxy user with CR LF",
	     {"-c", "127.0.0.1", "-p", "9", "--proxyuser", "u\r\nX: y"},
	     no_file,
	     "Argument error: u\\r\\nX: y"},
	    // A refused password is named by its option only.
	    {"proxy password with LF",
	     {"-c", "127.0.0.1", "-p", "9", "--proxypass", "p\nX: y"},
	     no_file,
	     "Argument error: --proxypass"},
	    {"configured collector with CR LF",
	     {"-y"},
	     [&](const std::string &port)
	     {
		     // The doubled backslashes put the two-character sequences \r and \n into the file,
		     // and the YAML parser turns them into a real CR LF because the value is in double
		     // quotes.
		     return "collector: \"127.0.0.1:9 HTTP/1.0\\r\\nX-Injected: yes\"\n"
		            "collector_port: 9\nssl: false\nhttp_proxy:\n" +
		            proxy_at(port);
	     },
	     "Error reading the agent configuration: collector: not a host name: 127.0.0.1:9 "
	     "HTTP/1.0\\r\\nX-Injected: yes"},
	    {"configured proxy password with CR LF",
	     {"-y", "-c", "127.0.0.1", "-p", "9", "--nossl"},
	     [&](const std::string &port)
	     { return "http_proxy:\n  proxy_password: \"p\\r\\nX: y\"\n" + proxy_at(port); },
	     "Error reading the agent configuration: http_proxy.proxy_password: line breaks are "
	     "not allowed"},
	};
	for(const auto &c : cases)
	{
		// Started before the configuration is written, since the file has to name its port. It
		// answers with a 200 status, so a program that did connect would not be stopped by a
		// refusal.
		hostile_peer proxy(hostile_peer::behaviour::echo, "HTTP/1.0 200 OK\r\n");
		const std::string port = std::to_string(proxy.port());
		write_config(c.config(port));
		auto args = c.args;
		// The cases that begin with -y take the proxy from the file, so adding the options would
		// hide whether the file alone is handled.
		if(args.front() != "-y")
		{
			// Parsing stops at the refused value: these are never reached.
			args = args + std::vector<std::string>{"--proxy", "127.0.0.1",
			                                       "--proxyport", port};
		}
		const auto run = run_timed(args);
		// A refused value ends with 255, unlike the 253 of a connection that was tried and failed.
		EXPECT_EQ(run.result.status, 255) << c.name << run.result.out << run.result.err;
		EXPECT_TRUE(e2e::has_line(run.result.err, c.err_line)) << c.name << run.result.err;
		// Together with the next check this separates a connection that was opened and left unused
		// from one that was never opened.
		EXPECT_EQ(proxy.connections(), 0u) << c.name;
		EXPECT_EQ(proxy.received(), "") << c.name;
		EXPECT_FALSE(contains(run.result.out + run.result.err, "p\nX: y")) << c.name;
		expect_clean(run, seconds(20), c.name);
	}
}

TEST_F(hostile_runs, operator_files)
{
	// One collector serves all cases, so the port in the YAML text stays valid throughout the
	// test.
	const auto healthy = std::make_shared<tvx_test::test_collector>();
	const std::string collector_yaml =
	    "collector: 127.0.0.1\ncollector_port: " + std::to_string(healthy->port()) +
	    "\nssl: false\n";
	const std::string main_file = m_root + "/etc/tvagent.yaml";
	const std::string defaults_file = m_root + "/etc/tvagent.default.yaml";
	const std::string key_file = m_root + "/etc/kubernetes/secrets/access-key";
	// Opening a FIFO for reading blocks until a writer appears, and none does here, so a program
	// that simply opens it hangs. The lambda returns nothing, as ASSERT_EQ requires, and a failure
	// leaves the lambda but not the test.
	const auto fifo = [](const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); };
	const auto directory = [](const std::string &path)
	{ ASSERT_EQ(mkdir(path.c_str(), 0755), 0); };
	// Nine levels of nine aliases: 387 million values once expanded.
	std::string bomb =
	    "app_checks:\n  - name: bomb\n    conf:\n      l0: &l0 [x, x, x, x, x, x, "
	    "x, x, x]\n";
	// Each level holds nine references to the one before, so level n stands for 9 to the power n+1
	// values. Levels 0 to 4 together stay below 75,000 nodes even with the lists counted, while
	// level 5 alone has 531,441 values. That is why the expected message names l5 as the key that
	// passes 250,000.
	for(int level = 1; level < 9; ++level)
	{
		const std::string prev = "*l" + std::to_string(level - 1);
		bomb += "      l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
		for(int i = 0; i < 9; ++i)
		{
			bomb += (i == 0 ? "" : ", ") + prev;
		}
		bomb += "]\n";
	}

	struct
	{
		const char *name;
		std::function<void()> prepare;
		// Compared as a whole line, including the path of the file at fault, so a message that
		// blames the wrong file fails the case.
		std::string err_line;
		// 255 where no file is left to read: the link is not tried.
		int status = 0;
	} cases[] = {
	    {"main file is a FIFO",
	     [&]
	     {
		     fifo(main_file);
		     tvx_test::write_file(defaults_file, collector_yaml);
	     },
	     "Configuration error: YAML::BadFile:Cannot read config file: " + main_file +
	         " reason: not a regular file"},
	    {"main file is a directory",
	     [&]
	     {
		     directory(main_file);
		     tvx_test::write_file(defaults_file, collector_yaml);
	     },
	     "Configuration error: YAML::BadFile:Cannot read config file: " + main_file +
	         " reason: is a directory"},
	    {"defaults file is a FIFO",
	     [&]
	     {
		     fifo(defaults_file);
		     tvx_test::write_file(main_file, collector_yaml);
	     },
	     "Configuration error: YAML::BadFile:Cannot read config file: " + defaults_file +
	         " reason: not a regular file"},
	    {"access key is a FIFO",
	     [&]
	     {
		     // The collector settings are in the main file, so an unreadable key is reported while
		     // the link can still be tested.
		     fifo(key_file);
		     tvx_test::write_file(main_file, collector_yaml);
	     },
	     "Configuration error: Cannot read access key file: " + key_file +
	         " reason: not a regular file"},
	    {"alias bomb under an app check's conf",
	     [&] { tvx_test::write_file(main_file, collector_yaml + bomb); },
	     "Error reading the agent configuration: Config file error: " + main_file +
	         ": more than 250000 nodes once aliases are expanded at key app_checks.conf.l5",
	     255},
	    {"socket time-out of zero",
	     [&] { tvx_test::write_file(main_file, collector_yaml + "socket_timeout: 0\n"); },
	     "Configuration error: Config file error at key socket_timeout: 0 is not a time-out: "
	     "at least 1 ms"},
	    {"connect time-out of zero",
	     [&] { tvx_test::write_file(main_file, collector_yaml + "connect_timeout: 0\n"); },
	     "Configuration error: Config file error at key connect_timeout: 0 is not a time-out: "
	     "at least 1 ms"},
	};
	for(const auto &c : cases)
	{
		for(const auto &path : {main_file, defaults_file, key_file})
		{
			// The previous case may have left a file, a FIFO or an empty directory. unlink removes
			// the first two and rmdir the last; the call that does not fit fails without effect.
			// Anything left behind would make mkfifo or mkdir fail, or mix one case's settings
			// into the next.
			unlink(path.c_str());
			rmdir(path.c_str());
		}
		c.prepare();
		// No host or port is passed, so a success proves that the collector settings were read
		// from the file that was still readable.
		const auto run = run_timed({"-y"});
		// The other files' values stand: the link is tested and works. A file
		// refused whole before it is built leaves none here.
		EXPECT_EQ(run.result.status, c.status)
		    << c.name << run.result.out << run.result.err;
		EXPECT_TRUE(e2e::has_line(run.result.err, c.err_line)) << c.name << run.result.err;
		// Ties the success line to the exit status in both directions: present with 0, absent with
		// 255.
		EXPECT_EQ(e2e::has_line(run.result.out, SUCCESS), c.status == 0) << c.name;
		expect_clean(run, seconds(60), c.name);
	}
}

TEST_F(hostile_runs, unreadable_certificates)
{
	const std::string cert_fifo = m_dir + "/ca.fifo";
	// With no writer on it, this FIFO would block a plain open for reading, as in operator_files.
	ASSERT_EQ(mkfifo(cert_fifo.c_str(), 0644), 0);
	const std::string cert_dir = m_dir + "/ca.dir";
	ASSERT_EQ(mkdir(cert_dir.c_str(), 0755), 0);
	const std::string not_pem = m_dir + "/hostname";
	tvx_test::write_file(not_pem, "a-host-name\n");
	struct
	{
		const char *name;
		std::string cert;
		std::string reason; // empty: whatever the TLS library says
	} cases[] = {
	    {"FIFO", cert_fifo, "not a regular file"},
	    {"directory", cert_dir, "is a directory"},
	    {"file that holds no PEM certificate", not_pem, ""},
	};
	write_config(SMALL_DEADLINES);
	for(const auto &c : cases)
	{
		// The collector itself is healthy, so the failure has to come from verifying its
		// certificate without a usable CA.
		const started_peer peer = tls_collector();
		const auto run =
		    run_timed({"-y", "-v", "-c", "localhost", "-p", std::to_string(peer.port),
		               "--ssl", "--verify", "--cert", c.cert, "--certpath", m_dir});
		// Nothing else trusts the test collector's certificate.
		EXPECT_EQ(run.result.status, 253) << c.name << run.result.out << run.result.err;
		EXPECT_TRUE(e2e::has_line(run.result.out, FAILED)) << c.name;
		// With an empty reason just the fixed start of the message is compared, because the rest
		// is worded by the TLS library. For the same reason this is a search within the text and
		// not a match of a whole line.
		const std::string logged = "Cannot read certificate " + c.cert + ": " + c.reason;
		EXPECT_TRUE(contains(run.result.err, logged)) << c.name << run.result.err;
		expect_clean(run, seconds(30), c.name);
	}
	// A FIFO is no CA location either: never opened, so nothing waits on it.
	const started_peer peer = tls_collector();
	// If the program opened the FIFO, the run would last until the kill after 120 s and miss the
	// 30 s bound.
	const auto run = run_timed({"-y", "-c", "localhost", "-p", std::to_string(peer.port),
	                            "--ssl", "--verify", "--certpath", cert_fifo});
	EXPECT_EQ(run.result.status, 253) << run.result.out << run.result.err;
	EXPECT_TRUE(e2e::has_line(run.result.out, FAILED));
	expect_clean(run, seconds(30), "FIFO as the CA location");
}

// With descriptor 0 closed, the system may hand that number to the next file or socket opened,
// since it gives out the lowest free one. Code that takes 0 to mean no descriptor would then fail,
// so these runs must succeed in full.
TEST_F(hostile_runs, standard_input_closed)
{
	// Shared by both cases, while the collector is new for each, so the count of one connection
	// below belongs to a single run.
	tvx_test::tinyproxy_peer proxy(m_dir);
	struct
	{
		const char *name;
		std::string config;
	} cases[] = {
	    {"TLS through a plain proxy", ""},
	    {"TLS on the bare descriptor through a plain proxy",
	     "http_proxy:\n  old_style_connect: true\n"},
	};
	for(const auto &c : cases)
	{
		const started_peer peer = tls_collector();
		// The second case adds its http_proxy section here, while the proxy's address comes from
		// the command line in both cases, so the two sources have to be combined.
		write_config("ssl: true\n" + c.config);
		const auto run =
		    run_timed({"-y", "-c", "localhost", "-p", std::to_string(peer.port), "--ssl",
		               "--verify", "--cert", certs().ca_cert, "--proxy", "127.0.0.1",
		               "--proxyport", std::to_string(proxy.port())},
		              true);
		EXPECT_EQ(run.result.status, 0) << c.name << run.result.out << run.result.err;
		EXPECT_TRUE(e2e::has_line(run.result.out, SUCCESS)) << c.name;
		// Shows that the proxy passed the run on to the collector, and that it took a single
		// connection.
		EXPECT_EQ(peer.connections(), 1u) << c.name;
		expect_clean(run, seconds(30), c.name);
	}
}
