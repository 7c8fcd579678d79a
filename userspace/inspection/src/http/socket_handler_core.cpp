/*
 * Carries one HTTP GET exchange at a time over TCP, TLS or a Unix socket and turns the response
 * body into JSON events. An owner repeats get_socket() or connect() until lookup, connect and
 * handshake are done, calls send_request(), then reads with on_data() when bytes arrive or with
 * get_all_data() until the response is whole. Both readers pass bytes to process(), where the
 * http_parser callbacks fill m_data_buf and m_json through pointers to the handler's members.
 * process_json() then offers each queued line to the filters in list order and delivers the first
 * result. Connecting and sending report failure by exception, while on_data() returns -1 when the
 * connection is finished.
 */
#include "http/socket_handler_core.h"

#include "http/http_reason.h"
#include "http/json_native_filter.h"
#include "http/json_query.h"
#include "http/json_strict_reader.h"
#include "http/trovi_bearer_token.h"
#include "http/trovi_ssl.h"
#include "logger/trovi_logger.h"
#include "platform/trovi_platform.h"
#include "trovi_exception.h"
#include "utils/base64.h"
#include "utils/trovi_json_excerpt.h"

#include <ares.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <http_parser.h>
#include <json/json.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sstream>

namespace
{
// Stores the outcome of the lookup for try_resolve(). The done flag is set on failure too, so a
// failed lookup is told apart from one still running. A success without any address leaves the
// address text empty, which try_resolve() treats as a failure as well.
void ares_cb(void *arg, int status, int, hostent *host)
{
	auto *result = static_cast<socket_handler_core::dns_result *>(arg);
	result->done = true;
	result->status = status;
	if(status != ARES_SUCCESS || host == nullptr || host->h_addr_list == nullptr ||
	   host->h_addr_list[0] == nullptr)
	{
		return;
	}
	in_addr address;
	// The lookup asks for AF_INET, so an entry is the four bytes of an in_addr. The first address
	// is taken and the others are not tried.
	memcpy(&address, host->h_addr_list[0], sizeof(address));
	char text[INET_ADDRSTRLEN] = {};
	inet_ntop(AF_INET, &address, text, sizeof(text));
	result->address = text;
	// Kept in network byte order, so it can go into sin_addr without conversion.
	result->address_n = address.s_addr;
}

bool trace_enabled()
{
	return g_logger.get_severity() >= trovi_logger::SEV_TRACE;
}

uint64_t now_ms()
{
	// The division drops the rest: 1999999 ns gives 1 ms. The clock is monotonic, so differences
	// between two readings are not disturbed when the wall clock is set.
	return libtrovi::get_platform()->monotonic_ns() / 1000000;
}

// The request text with every Authorization value left out.
std::string without_credentials(const std::string &request)
{
	std::istringstream in(request);
	std::string out;
	std::string line;
	const std::string key = "Authorization:";
	while(std::getline(in, line))
	{
		// The match is case-sensitive and at the start of the line, which fits the exact spelling
		// that make_request() writes. Another spelling of the field name would pass into the log
		// unmasked.
		if(line.compare(0, key.size(), key) == 0)
		{
			// getline() removes the line feed but keeps the carriage return, so the replacement
			// line has to bring its own.
			line = key + " ***\r";
		}
		out += line + "\n";
	}
	return out;
}

std::vector<char> zeroed(size_t size)
{
	return std::vector<char>(size, 0);
}

// OpenSSL writes to the socket with write(2): a peer that has gone must give
// EPIPE, not a SIGPIPE that ends the process. Blocks the signal for the
// calling thread and takes back one that the guarded calls raised.
class sigpipe_guard
{
public:
	// The pending state is read before the signal is blocked, so the destructor can tell a SIGPIPE
	// raised under the guard from one that was already waiting. Guards may nest: the inner one
	// saves and restores a mask in which the signal is still blocked.
	sigpipe_guard()
	{
		sigemptyset(&m_pipe);
		sigaddset(&m_pipe, SIGPIPE);
		sigset_t pending;
		sigpending(&pending);
		m_was_pending = sigismember(&pending, SIGPIPE) == 1;
		pthread_sigmask(SIG_BLOCK, &m_pipe, &m_saved);
	}
	~sigpipe_guard()
	{
		sigset_t pending;
		sigpending(&pending);
		// A SIGPIPE that was pending before the guard belongs to somebody else and is left in
		// place.
		if(!m_was_pending && sigismember(&pending, SIGPIPE) == 1)
		{
			const timespec none = {0, 0};
			// The zero time-out makes this take the signal without waiting. It has to happen
			// before the old mask is restored, because unblocking would deliver a signal that is
			// still pending.
			sigtimedwait(&m_pipe, nullptr, &none);
		}
		pthread_sigmask(SIG_SETMASK, &m_saved, nullptr);
	}
	// A copy would restore the saved mask a second time, possibly after the caller had changed it.
	sigpipe_guard(const sigpipe_guard &) = delete;
	sigpipe_guard &operator=(const sigpipe_guard &) = delete;

private:
	sigset_t m_pipe;
	sigset_t m_saved;
	bool m_was_pending;
};
} // namespace

// make_request() runs in the initialiser list and reads m_path, m_keep_alive and m_bt. Members are
// initialised in the order of their declaration in the class, whatever the order written here, so
// those three must be declared before m_request. An empty path argument means the path of the URL.
socket_handler_core::socket_handler_core(const std::string &id, const std::string &url,
                                         const std::string &path, const std::string &http_version,
                                         int timeout_ms, std::shared_ptr<trovi_ssl> ssl,
                                         std::shared_ptr<trovi_bearer_token> bt, bool keep_alive,
                                         bool blocking, unsigned data_limit, bool fetching_state,
                                         unsigned max_blocking_bytes, unsigned blocking_sleep_us)
    : m_id(id), m_url(url), m_keep_alive(keep_alive ? "Connection: keep-alive\r\n" : ""),
      m_path(path.empty() ? m_url.get_path() : path), m_blocking(blocking), m_ssl(std::move(ssl)),
      m_bt(std::move(bt)), m_timeout_ms(timeout_ms),
      m_request(make_request(uri(url), http_version)), m_http_version(http_version),
      m_data_limit(data_limit), m_fetching_state(fetching_state),
      m_max_blocking_bytes(max_blocking_bytes), m_blocking_sleep_us(blocking_sleep_us)
{
	g_logger.log("Creating Socket handler object for (" + m_id + ") [" + url_text() + "]",
	             trovi_logger::SEV_DEBUG);
	// The size of this buffer is also the largest single read that on_data() makes.
	m_buf = zeroed(c_read_size);
	init_http_parser();
}

socket_handler_core::~socket_handler_core()
{
	cleanup();
}

// ---------------------------------------------------------------------------
// Request

std::string socket_handler_core::make_request(uri url, const std::string &http_version)
{
	// The path comes from m_path, which set_path() may have changed, while the query comes from
	// the URL. With path /pods, query watch=1 and version 1.1 the line becomes "GET /pods?watch=1
	// HTTP/1.1".
	std::string request = "GET " + m_path;
	if(!url.get_query().empty())
	{
		request += "?" + url.get_query();
	}
	request += " HTTP/" + http_version + "\r\n";
	// Either a complete header line with its line end or an empty string, so it can be added
	// without a test.
	request += m_keep_alive;
	request += "User-Agent: pelvosecurity-libs\r\n";
	if(!url.get_host().empty())
	{
		request += "Host: " + url.get_host();
		// Port 0 stands for no port, and the Host field then carries the name alone.
		if(url.get_port() != 0)
		{
			request += ":" + std::to_string(url.get_port());
		}
		request += "\r\n";
	}
	request += "Accept: */*\r\n";
	// One Authorization field: the token where there is one (the API server's
	// own scheme), the URL's credentials otherwise.
	if(m_bt && m_bt->is_header_safe())
	{
		request += "Authorization: Bearer " + m_bt->get_token() + "\r\n";
	}
	else if(!url.get_user().empty())
	{
		// Reached without a token object, and also when is_header_safe() refused the token.
		const std::string credentials =
		    uri::decode(url.get_user() + ":" + url.get_password(), false);
		request += "Authorization: Basic " + trovi_utils::base64(credentials) + "\r\n";
	}
	// The empty line ends the header. A GET carries no body, so the request is complete here.
	request += "\r\n";
	return request;
}

// The request is kept as finished text, so a new path means building all of it again. That also
// reads the token again: m_request holds the token as it was at the last build.
void socket_handler_core::set_path(const std::string &path)
{
	m_path = path;
	m_request = make_request(m_url, m_http_version);
}

// Writes the whole of m_request or throws: on a closed connection, on a socket error, or when
// m_timeout_ms has passed since the start. A non-blocking socket is handled by waiting in
// wait_for() between attempts, so the call may block for up to that time.
void socket_handler_core::send_request()
{
	// process() sets this flag when a response is complete and the next request is due; sending
	// answers it.
	m_wants_send = false;
	m_over_limit = false;
	if(m_request.empty())
	{
		throw trovi_exception(prefix() + " send: request (empty).");
	}
	if(m_socket <= 0)
	{
		throw trovi_exception(prefix() + " send: invalid socket.");
	}
	if(trace_enabled())
	{
		g_logger.log(prefix() + " socket=" + std::to_string(m_socket) +
		                 ", m_ssl_connection=" +
		                 std::to_string(reinterpret_cast<uintptr_t>(m_ssl_connection)),
		             trovi_logger::SEV_TRACE);
	}
	const bool tls = m_url.is("https");
	const auto *platform = libtrovi::get_platform();
	const sigpipe_guard no_sigpipe;
	// A copy is consumed, so m_request stays whole for the next send and for the trace log.
	std::string remainder = m_request;
	const uint64_t start = now_ms();
	while(!remainder.empty())
	{
		ssize_t n;
		// The event to wait for if this attempt makes no progress. TLS may change it, since a TLS
		// write can need incoming bytes first.
		short wait_events = POLLOUT;
		if(tls)
		{
			if(m_ssl_connection == nullptr)
			{
				throw trovi_exception(prefix() + " send: SSL connection is null.");
			}
			// Cleared so that a value left by an earlier call is not taken for the cause of a TLS
			// failure.
			errno = 0;
			// After WANT_READ or WANT_WRITE OpenSSL expects the retry with the same buffer and
			// length. That holds because remainder is shortened only after a positive result.
			n = SSL_write(m_ssl_connection, remainder.data(),
			              static_cast<int>(remainder.size()));
			if(n <= 0)
			{
				const int error =
				    SSL_get_error(m_ssl_connection, static_cast<int>(n));
				if(error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
				{
					wait_events =
					    error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
					// TLS results are translated into errno values, so the code after this branch
					// can treat both transports alike. EAGAIN leads to a wait and another attempt.
					errno = EAGAIN;
				}
				else if(error == SSL_ERROR_ZERO_RETURN)
				{
					send_closed();
				}
				else if(errno == 0 || errno == EAGAIN)
				{
					// A fatal TLS error may leave errno at 0 or EAGAIN. EPROTO gives it a readable
					// cause and keeps the code below from retrying it as a mere wait.
					errno = EPROTO;
				}
				// SSL_write() may have returned 0, which the test below would read as a closed
				// connection. The cause is in errno by now.
				n = -1;
			}
		}
		else
		{
			n = platform->send(m_socket, remainder.data(), remainder.size(),
			                   MSG_NOSIGNAL);
		}
		if(n == static_cast<ssize_t>(remainder.size()))
		{
			break;
		}
		if(n == 0)
		{
			send_closed();
		}
		if(n > 0)
		{
			// Part of the request went out: after 100 of 250 bytes the last 150 remain. The loop
			// then writes again without waiting, once the time-out has been checked.
			remainder.erase(0, static_cast<size_t>(n));
		}
		else if(errno == ENOTCONN || errno == EPIPE)
		{
			send_closed();
		}
		else if(errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
		{
			// EAGAIN, EWOULDBLOCK and EINTR do not come here. They fall through to the time-out
			// check and are tried again.
			send_failed(errno);
		}
		// The time-out is in milliseconds; wait for the socket instead of spinning.
		const uint64_t elapsed = now_ms() - start;
		if(elapsed >= static_cast<uint64_t>(m_timeout_ms))
		{
			throw trovi_exception("Socket handler (" + m_id + "): send timeout.");
		}
		if(n < 0)
		{
			// Waits for the rest of the time only: with a time-out of 1000 ms and 300 ms gone, at
			// most 700 ms.
			wait_for(wait_events, m_timeout_ms - static_cast<long>(elapsed));
		}
	}
	if(trace_enabled())
	{
		g_logger.log(prefix() + " sent:\n" + without_credentials(m_request),
		             trovi_logger::SEV_TRACE);
	}
}

// The result of poll() is ignored on purpose of the loop in send_request(), which tries the write
// again and checks the time itself. poll() takes an int, so a longer time is cut to INT_MAX.
void socket_handler_core::wait_for(short events, long timeout_ms)
{
	pollfd pfd{m_socket, events, 0};
	libtrovi::get_platform()->poll(&pfd, 1,
	                               static_cast<int>(std::min<long>(timeout_ms, INT_MAX)));
}

// Always throws, and send_request() relies on that. The connection flags are cleared, but the
// descriptor stays open until close_socket().
void socket_handler_core::send_closed()
{
	m_connecting = false;
	m_connected = false;
	std::string text = prefix() + " send_request(), connection [" + url_text() + "] closed.";
	const std::string tls = ssl_errors();
	if(!tls.empty())
	{
		text += "\nSSL error: " + tls;
	}
	throw trovi_exception(text);
}

// Always throws, like send_closed(), but leaves the connection flags as they are. The error is
// passed as an argument because errno may change while the text is built.
void socket_handler_core::send_failed(int error)
{
	std::string text =
	    prefix() + " send_request(), connection [" + url_text() + "] error: " + strerror(error);
	const std::string tls = ssl_errors();
	if(!tls.empty())
	{
		text += "\nSSL error: " + tls;
	}
	throw trovi_exception(text);
}

// ---------------------------------------------------------------------------
// Name resolution and connection

bool socket_handler_core::address_known() const
{
	// m_address is filled for IP addresses and looked-up names, not for a Unix socket. Callers
	// therefore test for a file URL separately.
	return !m_address.empty() && m_sa != nullptr && m_sa_len != 0;
}

// Fills in everything but sin_addr, which the caller provides. m_sa then points into this object,
// so the pointer is good only as long as the handler stays where it is.
void socket_handler_core::complete_ipv4_address()
{
	m_serv_addr.sin_family = AF_INET;
	m_serv_addr.sin_port = htons(static_cast<uint16_t>(m_url.get_port()));
	m_sa_len = sizeof(sockaddr_in);
	m_sa = reinterpret_cast<sockaddr *>(&m_serv_addr);
}

// Returns true once an address is ready, false while the lookup is still running, and throws when
// it failed. The first call starts the lookup and later calls move it on without blocking, so the
// owner has to keep calling.
bool socket_handler_core::try_resolve()
{
	if(address_known())
	{
		return true;
	}
	if(m_url.is("file"))
	{
		return true;
	}
	const std::string &host = m_url.get_host();
	// A numeric IPv4 address needs no lookup. inet_aton() has already written it to sin_addr, so
	// only the other fields are left to fill.
	if(inet_aton(host.c_str(), &m_serv_addr.sin_addr) != 0)
	{
		m_address = host;
		complete_ipv4_address();
		return true;
	}
	m_serv_addr = sockaddr_in{};
	if(!m_dns_requested)
	{
		if(trace_enabled())
		{
			g_logger.log(prefix() + " resolving " + host, trovi_logger::SEV_TRACE);
		}
		const auto *platform = libtrovi::get_platform();
		ares_options options{};
		int mask = 0;
		const int timeout_ms = platform->resolver_timeout_ms();
		// A negative value leaves the time-out and the number of tries at the c-ares defaults.
		// Otherwise a single try is made with the given time-out.
		if(timeout_ms >= 0)
		{
			options.timeout = timeout_ms;
			options.tries = 1;
			mask |= ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
		}
		// Set before the lookup starts, so a later call polls the running lookup instead of
		// starting a second one.
		m_dns_requested = true;
		int status = ares_init_options(&m_ares_channel, &options, mask);
		const char *servers = platform->resolver_servers();
		// A null server list keeps the servers that c-ares found in the system's configuration.
		if(status == ARES_SUCCESS && servers != nullptr)
		{
			status = ares_set_servers_ports_csv(m_ares_channel, servers);
		}
		if(status != ARES_SUCCESS)
		{
			if(m_ares_channel != nullptr)
			{
				ares_destroy(m_ares_channel);
				m_ares_channel = nullptr;
			}
			throw trovi_exception(prefix() + ": cannot resolve " + host + " (" +
			                      ares_strerror(status) + ")");
		}
		// c-ares may call ares_cb() before this returns, for instance when it can answer from the
		// hosts file. That is why the done flag is tested after both branches.
		ares_gethostbyname(m_ares_channel, host.c_str(), AF_INET, ares_cb, &m_dns_result);
	}
	else if(!m_dns_result.done)
	{
		poll_dns();
	}
	if(!m_dns_result.done)
	{
		return false;
	}
	if(m_dns_result.status != ARES_SUCCESS || m_dns_result.address.empty())
	{
		// A lookup is made once per handler: say so instead of waiting forever.
		throw trovi_exception(prefix() + ": cannot resolve " + host + " (" +
		                      ares_strerror(m_dns_result.status) + ")");
	}
	m_address = m_dns_result.address;
	m_serv_addr.sin_addr.s_addr = m_dns_result.address_n;
	complete_ipv4_address();
	return true;
}

// Lets c-ares handle whatever has arrived and returns at once. Without repeated calls the lookup
// makes no progress, because no other thread drives the channel here.
void socket_handler_core::poll_dns()
{
	if(m_ares_channel == nullptr)
	{
		return;
	}
	ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
	// The result is a bit mask that says for each slot of the array whether c-ares wants to read,
	// write or neither.
	const int bits = ares_getsock(m_ares_channel, sockets, ARES_GETSOCK_MAXNUM);
	pollfd fds[ARES_GETSOCK_MAXNUM];
	nfds_t count = 0;
	for(int i = 0; i < ARES_GETSOCK_MAXNUM; i++)
	{
		short events = 0;
		if(ARES_GETSOCK_READABLE(bits, i))
		{
			events |= POLLIN;
		}
		if(ARES_GETSOCK_WRITABLE(bits, i))
		{
			events |= POLLOUT;
		}
		if(events != 0)
		{
			// At most one entry is added per slot, so count cannot pass the size of the array.
			fds[count++] = pollfd{sockets[i], events, 0};
		}
	}
	if(count != 0 && libtrovi::get_platform()->poll(fds, count, 0) > 0)
	{
		for(nfds_t i = 0; i < count; i++)
		{
			// Errors and hang-ups are passed on as readable: c-ares then meets the failure when it
			// reads, and can go on to another try or server.
			const bool readable = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
			const bool writable = (fds[i].revents & POLLOUT) != 0;
			ares_process_fd(m_ares_channel, readable ? fds[i].fd : ARES_SOCKET_BAD,
			                writable ? fds[i].fd : ARES_SOCKET_BAD);
		}
	}
	// Time-outs and retries are handled by a call without a ready socket.
	if(!m_dns_result.done)
	{
		ares_process_fd(m_ares_channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
	}
}

// Returns the descriptor even while the connection is still being made, so the caller can watch it
// and call again. A time-out of -1 keeps the current one; any other value also holds for later
// sends and blocking reads.
int socket_handler_core::get_socket(long timeout_ms)
{
	if(timeout_ms != -1)
	{
		m_timeout_ms = timeout_ms;
	}
	if(m_socket >= 0 && m_connected)
	{
		return m_socket;
	}
	if(m_sa == nullptr || m_sa_len == 0)
	{
		if(m_url.is("file"))
		{
			const std::string &path = m_url.get_path();
			// One byte is kept for the terminating zero. With the 108 bytes of sun_path on Linux
			// the longest path has 107 characters.
			if(path.size() > sizeof(m_file_addr.sun_path) - 1)
			{
				throw trovi_exception("Invalid address (too long): [" + path + "]");
			}
			m_file_addr = sockaddr_un{};
			m_file_addr.sun_family = AF_UNIX;
			memcpy(m_file_addr.sun_path, path.c_str(), path.size() + 1);
			m_sa_len = sizeof(sockaddr_un);
			m_sa = reinterpret_cast<sockaddr *>(&m_file_addr);
		}
		else if(m_url.is("https") || m_url.is("http"))
		{
			// The result may be ignored: try_connect() asks again as long as the address is not
			// known.
			try_resolve();
		}
		else
		{
			throw trovi_exception("Socket handler (" + m_id + "): " +
			                      m_url.get_scheme() + " protocol not supported.");
		}
	}
	try_connect();
	return m_socket;
}

// For a file URL the address is filled in by get_socket(). Until that has run, m_sa is null and
// this call does nothing.
void socket_handler_core::connect()
{
	if(m_address.empty())
	{
		try_resolve();
	}
	if(!m_connected && m_sa != nullptr && m_sa_len != 0)
	{
		try_connect();
	}
}

void socket_handler_core::create_socket()
{
	const int domain = m_url.is("file") ? AF_UNIX : AF_INET;
	// Non-blocking is the normal case, which lets try_connect() return while work is pending.
	// SOCK_CLOEXEC keeps a program started by this process from inheriting the connection.
	const int type = SOCK_STREAM | SOCK_CLOEXEC | (m_blocking ? 0 : SOCK_NONBLOCK);
	m_socket = libtrovi::get_platform()->socket(domain, type, 0);
	if(m_socket < 0)
	{
		// Saved first, since building the message may change errno.
		const int error = errno;
		m_socket = -1;
		throw trovi_exception("Socket handler " + m_id + " (" + url_text() +
		                      ") error obtaining socket: " + strerror(error));
	}
}

// Reading SO_ERROR also clears it in the kernel, so the value is kept in m_sock_err. A second
// query would report 0 for the same failure.
int socket_handler_core::get_socket_error()
{
	socklen_t len = sizeof(m_sock_err);
	const int ret =
	    libtrovi::get_platform()->getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &m_sock_err, &len);
	if(ret < 0)
	{
		const int error = errno;
		throw trovi_exception(prefix() +
		                      " an error occurred trying to obtain socket status while "
		                      "connecting to " +
		                      url_text() + ": " + strerror(error));
	}
	if(trace_enabled())
	{
		g_logger.log(prefix() + " getsockopt() ret=" + std::to_string(ret) +
		                 ", m_sock_err=" + std::to_string(m_sock_err) + " (" +
		                 strerror(m_sock_err) + ")",
		             trovi_logger::SEV_TRACE);
	}
	return m_sock_err;
}

// Tells try_connect() whether to go on, without waiting. True covers two cases: a connect that has
// finished, and a new socket on which connect() has not been called, which Linux reports as hung
// up but without an error.
bool socket_handler_core::check_connected()
{
	pollfd pfd{m_socket, POLLOUT, 0};
	const int ready = libtrovi::get_platform()->poll(&pfd, 1, 0);
	if(ready > 0 && (pfd.revents & (POLLOUT | POLLERR | POLLHUP)) != 0 &&
	   get_socket_error() == 0)
	{
		return true;
	}
	// When poll() reported nothing, SO_ERROR was not read and m_sock_err still has its earlier
	// value.
	switch(m_sock_err)
	{
	case EINPROGRESS:
		m_connection_error = false;
		m_connecting = true;
		m_connected = false;
		return false;
	// No event and no error: still pending, so the caller tries again later.
	case 0:
		return false;
	default:
		// With this flag set, later calls of try_connect() return false before they touch the
		// socket.
		m_connection_error = true;
		throw trovi_exception(prefix() + " an error occurred while connecting to " +
		                      url_text() + ": " + strerror(m_sock_err));
	}
}

// Takes the connection as far as it can go without waiting: socket, address, TCP connect, TLS
// handshake, certificate check. False means that a step is pending and the call must be repeated,
// true that data can flow. Every repetition starts at the top, and the flags and pointers of the
// handler make it skip what is done.
bool socket_handler_core::try_connect()
{
	if(trace_enabled())
	{
		g_logger.log(prefix() + " try_connect() entry, m_connecting=" +
		                 std::to_string(m_connecting) +
		                 ", m_connected=" + std::to_string(m_connected),
		             trovi_logger::SEV_TRACE);
	}
	if(m_connected)
	{
		return true;
	}
	// The socket is made before the address is known, so get_socket() has a descriptor to return
	// while the lookup is running.
	if(m_socket == -1)
	{
		create_socket();
	}
	const bool file = m_url.is("file");
	if(!file && !address_known())
	{
		if(!try_resolve())
		{
			return false;
		}
	}
	if(m_connection_error)
	{
		return false;
	}
	if(!check_connected())
	{
		return false;
	}
	if(trace_enabled())
	{
		g_logger.log(prefix() + " try_connect() middle, m_connecting=" +
		                 std::to_string(m_connecting) +
		                 ", m_connected=" + std::to_string(m_connected),
		             trovi_logger::SEV_TRACE);
	}
	if(m_connected)
	{
		return true;
	}
	g_logger.log(prefix() + " connecting to " + url_text() +
	                 " (socket=" + std::to_string(m_socket) + ")",
	             trovi_logger::SEV_DEBUG);
	if(m_sa == nullptr || m_sa_len == 0)
	{
		std::ostringstream text;
		text << prefix() << " invalid state connecting to " << url_text()
		     << " (socket=" << m_socket << "), sa=" << static_cast<const void *>(m_sa)
		     << ", sa_len=" << m_sa_len;
		throw trovi_exception(text.str());
	}
	// connect() is called once per socket. A second call on a pending socket would report EALREADY
	// or EISCONN, so later passes ask SO_ERROR instead.
	if(m_connect_called)
	{
		if(get_socket_error() == EINPROGRESS)
		{
			m_connecting = true;
			m_connected = false;
			return false;
		}
	}
	else
	{
		m_connect_called = true;
		if(::connect(m_socket, m_sa, m_sa_len) != 0)
		{
			const int error = errno;
			// The usual result on a non-blocking TCP socket, not a failure. The next pass finds
			// out through check_connected() whether it worked.
			if(error == EINPROGRESS)
			{
				m_connecting = true;
				m_connected = false;
				return false;
			}
			throw trovi_exception("Error during connection attempt to " + url_text() +
			                      " (socket=" + std::to_string(m_socket) + ", error=" +
			                      std::to_string(error) + "): " + strerror(error));
		}
	}
	if(m_url.is("https"))
	{
		// A handshake may take several passes, and all of them must use the same TLS object, so it
		// is set up once per socket.
		if(!m_ssl_init_complete)
		{
			init_ssl_socket();
		}
		if(m_ssl_connection == nullptr)
		{
			throw trovi_exception("Socket handler (" + m_id + "): " + url_text() +
			                      " SSL connection is null (" + strerror(errno) + ")");
		}
		errno = 0;
		int ret;
		{
			// The inner block ends the guard right after the handshake step, before anything is
			// logged.
			const sigpipe_guard no_sigpipe;
			ret = SSL_connect(m_ssl_connection);
		}
		if(ret == 1)
		{
			m_connecting = false;
			m_connected = true;
			g_logger.log("Socket handler (" + m_id + "): SSL connected to " +
			                 m_url.get_host(),
			             trovi_logger::SEV_INFO);
			sockaddr_in local{};
			socklen_t len = sizeof(local);
			getsockname(m_socket, reinterpret_cast<sockaddr *>(&local), &len);
			g_logger.log("Socket handler (" + m_id +
			                 "): SSL socket=" + std::to_string(m_socket) +
			                 ", local port=" + std::to_string(ntohs(local.sin_port)),
			             trovi_logger::SEV_DEBUG);
		}
		else
		{
			// Taken before the calls below can change it; the SSL_ERROR_SYSCALL case reports it.
			const int saved_errno = errno;
			const int error = SSL_get_error(m_ssl_connection, ret);
			const std::string where = " while connecting to " + m_url.get_host() + ":" +
			                          std::to_string(m_url.get_port());
			switch(error)
			{
			case SSL_ERROR_WANT_READ:
			case SSL_ERROR_WANT_WRITE:
				// The handshake needs another round trip. The next call passes the connect step
				// through m_connect_called and resumes SSL_connect() on the same object.
				m_connecting = true;
				return false;
			case SSL_ERROR_SSL:
			{
				const std::string text = ssl_errors();
				throw trovi_exception(
				    text.empty() ? prefix() + ": SSL handshake failed" + where
				                 : text);
			}
			case SSL_ERROR_SYSCALL:
				throw trovi_exception("Socket handler (" + m_id + "), error " +
				                      std::to_string(error) + " (" +
				                      strerror(saved_errno) + ")" + where);
			case SSL_ERROR_ZERO_RETURN:
				cleanup();
				throw trovi_exception("Socket handler (" + m_id +
				                      "), error (connection closed)" + where);
			case SSL_ERROR_WANT_CONNECT:
				throw trovi_exception(
				    "Socket handler (" + m_id +
				    "), error (the operation failed while attempting to "
				    "connect the transport)" +
				    where);
			case SSL_ERROR_WANT_ACCEPT:
				throw trovi_exception(
				    "Socket handler (" + m_id +
				    "), error (the operation failed while attempting to "
				    "accept a connection from the transport)" +
				    where);
			default:
				break;
			}
		}
	}
	g_logger.log("Socket handler (" + m_id + "): Connected: socket=" +
	                 std::to_string(m_socket) + ", collecting data from " + url_text() + m_path,
	             trovi_logger::SEV_DEBUG);
	// Without TLS settings the peer is checked as well; only settings that switch verify_peer()
	// off skip this.
	if(m_url.is("https") && m_ssl_connection != nullptr && (!m_ssl || m_ssl->verify_peer()))
	{
		// This call hands over a reference, which is released at once. Afterwards the pointer is
		// only compared with null and not followed.
		X509 *peer = SSL_get1_peer_certificate(m_ssl_connection);
		// OpenSSL reports X509_V_OK also when the peer sent no certificate, so the verdict counts
		// only together with the null test.
		const long verdict = SSL_get_verify_result(m_ssl_connection);
		X509_free(peer);
		// No certificate at all is no proof either.
		if(peer == nullptr || verdict != X509_V_OK)
		{
			// Nothing more goes to that peer. The descriptor itself stays
			// until the owner drops the handler: a collector may hold it.
			::shutdown(m_socket, SHUT_RDWR);
			throw trovi_exception("Socket handler (" + m_id + "): " + url_text() +
			                      " server certificate verification failed.");
		}
	}
	m_connection_error = false;
	m_connecting = false;
	m_connected = true;
	return true;
}

// Adds the flags to those already set on the descriptor. It cannot clear a flag, since the old
// value is kept in the combination.
void socket_handler_core::set_socket_option(int flags)
{
	const int current = fcntl(m_socket, F_GETFL, 0);
	if(current < 0)
	{
		const int error = errno;
		throw trovi_exception(prefix() + " error while setting socket option (" +
		                      std::to_string(flags) + "): " + strerror(error));
	}
	fcntl(m_socket, F_SETFL, current | flags);
}

// Resetting the flag lets init_ssl_socket() build a new object for the next socket. SSL_set_fd()
// does not make the object owner of the descriptor, so freeing it leaves the socket open for
// close_socket() to close.
void socket_handler_core::close_ssl_connection()
{
	if(m_ssl_connection != nullptr)
	{
		SSL_free(m_ssl_connection);
		m_ssl_connection = nullptr;
	}
	m_ssl_init_complete = false;
}

// May be called repeatedly: without a socket it only resets the flags. The TLS context stays, so a
// new connection can use it again.
void socket_handler_core::close_socket()
{
	if(m_socket != -1)
	{
		g_logger.log(prefix() + " closing connection to " + url_text() + m_path,
		             trovi_logger::SEV_DEBUG);
		// The TLS object refers to the descriptor: it goes first.
		close_ssl_connection();
		// A failure is logged and the descriptor is given up all the same. Closing it again could
		// hit a descriptor that has since been opened under the same number.
		if(libtrovi::get_platform()->close(m_socket) != 0)
		{
			g_logger.log(prefix() + " connection [" + url_text() + m_path +
			                 "] error closing socket: " + strerror(errno),
			             trovi_logger::SEV_ERROR);
		}
		m_socket = -1;
	}
	m_enabled = false;
	m_connected = false;
	m_connecting = false;
	// A new socket needs its own connect.
	m_connect_called = false;
}

// Every pointer is set to null after its release, so a second run, such as the one from the
// destructor, finds nothing left to free.
void socket_handler_core::cleanup()
{
	if(m_ares_channel != nullptr)
	{
		// c-ares calls ares_cb() for a lookup that is still open when its channel is destroyed.
		// The callback writes to m_dns_result, so this must run while the handler still exists.
		ares_destroy(m_ares_channel);
		m_ares_channel = nullptr;
	}
	if(m_http_parser != nullptr)
	{
		delete m_http_parser;
		m_http_parser = nullptr;
	}
	close_socket();
	// close_socket() frees the TLS object only when there is a socket. This call covers the case
	// where there is none.
	close_ssl_connection();
	if(m_ssl_context != nullptr)
	{
		SSL_CTX_free(m_ssl_context);
		m_ssl_context = nullptr;
	}
}

// ---------------------------------------------------------------------------
// TLS

void socket_handler_core::init_ssl_context()
{
	// The context is built once and kept until cleanup(), so reconnecting does not load the
	// certificate files again.
	if(m_ssl_context != nullptr)
	{
		return;
	}
	OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
	const SSL_METHOD *method = TLS_client_method();
	if(method == nullptr)
	{
		g_logger.log("Socket handler (" + m_id + "): Can't initialize SSL method\n" +
		                 ssl_errors(),
		             trovi_logger::SEV_ERROR);
	}
	SSL_CTX *context = method != nullptr ? SSL_CTX_new(method) : nullptr;
	if(context == nullptr)
	{
		g_logger.log("Socket handler (" + m_id + "): Can't initialize SSL context\n" +
		                 ssl_errors(),
		             trovi_logger::SEV_ERROR);
		// Leaves m_ssl_context null, which init_ssl_socket() turns into an exception.
		return;
	}
	const std::string who = "Socket handler (" + m_id + "): ";
	// A half-configured context is never kept.
	const auto fail = [&](const std::string &text)
	{
		// Ends in an exception each time, so the steps after a call of fail() may assume that the
		// check before them passed.
		SSL_CTX_free(context);
		throw trovi_exception(text);
	};
	if(!m_ssl)
	{
		// No material: the system's trusted certificates and the host name
		// are checked, so a token never goes to an unchecked peer.
		if(SSL_CTX_set_default_verify_paths(context) != 1)
		{
			fail(who + "Can't load the system's trusted certificates.\n" +
			     ssl_errors());
		}
		SSL_CTX_set_verify(context, SSL_VERIFY_PEER, ssl_verify_callback);
		m_ssl_context = context;
		return;
	}
	// The same question is asked in init_ssl_socket() for the host name and in try_connect() for
	// the final verdict. The three places must agree, or a connection would be checked only in
	// part.
	if(m_ssl->verify_peer())
	{
		// Without a CA of its own the server is checked against the system's
		// trusted certificates rather than refused or left unchecked.
		if(m_ssl->ca_cert().empty())
		{
			if(SSL_CTX_set_default_verify_paths(context) != 1)
			{
				fail(who + "Can't load the system's trusted certificates.\n" +
				     ssl_errors());
			}
		}
		else if(SSL_CTX_load_verify_locations(context, m_ssl->ca_cert().c_str(), nullptr) !=
		        1)
		{
			fail(who + "Can't load SSL CA certificate (" + m_ssl->ca_cert() + ").\n" +
			     ssl_errors());
		}
		SSL_CTX_set_verify(context, SSL_VERIFY_PEER, ssl_verify_callback);
		g_logger.log(who + "CA verify set to PEER", trovi_logger::SEV_TRACE);
	}
	else
	{
		SSL_CTX_set_verify(context, SSL_VERIFY_NONE, ssl_no_verify_callback);
		g_logger.log(who + "CA verify set to NONE", trovi_logger::SEV_TRACE);
	}
	// A client certificate is optional. Without one the context is complete at this point, and key
	// settings are not looked at.
	if(m_ssl->cert().empty())
	{
		g_logger.log(who + "SSL public certificate not provided.", trovi_logger::SEV_TRACE);
		m_ssl_context = context;
		return;
	}
	if(SSL_CTX_use_certificate_file(context, m_ssl->cert().c_str(), SSL_FILETYPE_PEM) != 1)
	{
		fail(who + "Can't load SSL certificate  from " + m_ssl->cert() + ".\n" +
		     ssl_errors());
	}
	g_logger.log(who + "using SSL certificate from " + m_ssl->cert(), trovi_logger::SEV_TRACE);
	if(m_ssl->key().empty())
	{
		fail(who +
		     "Invalid SSL configuration: public certificate specified without private "
		     "key.");
	}
	if(!m_ssl->key_passphrase().empty())
	{
		const std::string &password = m_ssl->key_passphrase();
		// OpenSSL keeps only the pointer given below, so the passphrase is copied to a member that
		// lasts as long as the handler. The zero at the end is needed because
		// ssl_key_password_cb() measures it with strlen().
		m_ssl_key_pass.assign(password.begin(), password.end());
		m_ssl_key_pass.push_back('\0');
		SSL_CTX_set_default_passwd_cb_userdata(context, m_ssl_key_pass.data());
		// Must be set before the key file is loaded, since loading an encrypted key is what calls
		// it.
		SSL_CTX_set_default_passwd_cb(context, ssl_key_password_cb);
	}
	if(SSL_CTX_use_PrivateKey_file(context, m_ssl->key().c_str(), SSL_FILETYPE_PEM) != 1)
	{
		fail(who + "Can't load SSL private key from " + m_ssl->key() + ".\n" +
		     ssl_errors());
	}
	g_logger.log(who + "using SSL private key from " + m_ssl->key(), trovi_logger::SEV_TRACE);
	// Catches a certificate and key that load well one by one but do not belong together, before
	// any handshake is tried.
	if(SSL_CTX_check_private_key(context) != 1)
	{
		fail(who + "SSL private key (" + m_ssl->key() +
		     ") does not match public certificate (" + m_ssl->cert() + ").\n" +
		     ssl_errors());
	}
	g_logger.log(who + "SSL private key " + m_ssl->key() + " matches public certificate " +
	                 m_ssl->cert(),
	             trovi_logger::SEV_TRACE);
	m_ssl_context = context;
}

// Creates the TLS object for the current socket. It does nothing without a socket, for a scheme
// other than https, or when the object is already set up.
void socket_handler_core::init_ssl_socket()
{
	if(m_socket == -1 || m_ssl_init_complete || !m_url.is("https"))
	{
		return;
	}
	const std::string who = "Socket handler " + m_id + " (" + url_text() + ") ";
	if(m_ssl_context == nullptr)
	{
		init_ssl_context();
	}
	if(m_ssl_context == nullptr)
	{
		throw trovi_exception(who + "SSL context error : " + ssl_errors());
	}
	m_ssl_connection = SSL_new(m_ssl_context);
	if(m_ssl_connection == nullptr)
	{
		throw trovi_exception(who + "error obtaining socket: " + ssl_errors());
	}
	if(SSL_set_fd(m_ssl_connection, m_socket) != 1)
	{
		const std::string text =
		    who + "error assigning socket to SSL connection: " + ssl_errors();
		close_ssl_connection();
		throw trovi_exception(text);
	}
	// The expected name must be in place before SSL_connect(), which compares it while checking
	// the chain. A valid certificate issued for another host is then refused.
	if(!m_ssl || m_ssl->verify_peer())
	{
		const std::string &host = m_url.get_host();
		in_addr probe;
		X509_VERIFY_PARAM *param = SSL_get0_param(m_ssl_connection);
		// Certificates list IP addresses apart from host names, so a numeric host has to be
		// matched as an address. Matched as a name it would not be found among the address
		// entries.
		if(inet_pton(AF_INET, host.c_str(), &probe) == 1)
		{
			X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
		}
		else
		{
			X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
		}
	}
	m_ssl_init_complete = true;
}

// Takes the errors off OpenSSL's queue for the calling thread while it formats them. A second call
// therefore returns an empty string, and callers that need the text twice must keep it.
std::string socket_handler_core::ssl_errors()
{
	if(!m_url.is("https"))
	{
		return std::string();
	}
	std::string text;
	unsigned long error;
	while((error = ERR_get_error()) != 0)
	{
		if(text.empty())
		{
			text = "Socket handler (" + m_id + ", socket=" + std::to_string(m_socket) +
			       ") SSL errors:\n";
		}
		// The text is cut to fit and is terminated, even for a long message.
		char line[256];
		ERR_error_string_n(error, line, sizeof(line));
		text += line;
		text += '\n';
	}
	return text;
}

// OpenSSL calls this for the certificates of the chain during the handshake. Returning 0 ends the
// handshake with an error, so a problem at one certificate is enough to refuse the peer.
int socket_handler_core::ssl_verify_callback(int preverify_ok, X509_STORE_CTX *ctx)
{
	// The store context does not name its connection directly; OpenSSL keeps the SSL object in
	// this ex_data slot.
	SSL *ssl = static_cast<SSL *>(
	    X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
	if(ssl == nullptr)
	{
		return 0;
	}
	char subject[256] = {};
	X509 *cert = X509_STORE_CTX_get_current_cert(ctx);
	if(cert != nullptr)
	{
		X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof(subject));
	}
	// Both this certificate and the result recorded for the connection so far must be good.
	if(preverify_ok != 0 && SSL_get_verify_result(ssl) == X509_V_OK)
	{
		g_logger.log(std::string("Socket handler SSL CA verified: ") + subject,
		             trovi_logger::SEV_DEBUG);
		return 1;
	}
	const int error = X509_STORE_CTX_get_error(ctx);
	g_logger.log("Socket handler SSL CA verify error: num=" + std::to_string(error) + ":" +
	                 X509_verify_cert_error_string(error) + ":depth=" +
	                 std::to_string(X509_STORE_CTX_get_error_depth(ctx)) + ":" + subject,
	             trovi_logger::SEV_ERROR);
	return 0;
}

// Returning 1 tells OpenSSL to go on whatever it found.
int socket_handler_core::ssl_no_verify_callback(int, X509_STORE_CTX *)
{
	g_logger.log("Socket handler SSL CA verification disabled, certificate accepted.",
	             trovi_logger::SEV_DEBUG);
	return 1;
}

// Called while an encrypted private key is loaded. Returns the length without the terminating
// zero, or 0 when there is no passphrase or it does not fit.
int socket_handler_core::ssl_key_password_cb(char *buf, int size, int, void *userdata)
{
	if(userdata == nullptr)
	{
		return 0;
	}
	memset(buf, 0, static_cast<size_t>(size));
	const char *password = static_cast<const char *>(userdata);
	const size_t len = strlen(password);
	// A passphrase that is too long is refused rather than cut, as a cut one would only fail later
	// as a wrong one. With a size of 1024, 1023 characters fit and 1024 do not.
	if(len >= static_cast<size_t>(size))
	{
		return 0;
	}
	memcpy(buf, password, len + 1);
	return static_cast<int>(len);
}

// ---------------------------------------------------------------------------
// Response

void socket_handler_core::init_http_parser()
{
	// Prepares for the next response on the same connection. Text in m_data_buf and lines queued
	// in m_json are not touched.
	m_msg_completed = false;
	// No status yet. As -1 is below 400, process() sees no error before a message is complete.
	m_http_response = -1;
	if(!m_http_parser_settings)
	{
		m_http_parser_settings = std::make_unique<http_parser_settings>();
	}
	http_parser_settings_init(m_http_parser_settings.get());
	m_http_parser_settings->on_body = http_body_callback;
	m_http_parser_settings->on_message_complete = http_msg_completed_callback;
	if(m_http_parser == nullptr)
	{
		m_http_parser = new http_parser;
	}
	// The callbacks are plain functions without access to the handler, so they get pointers to its
	// members and write to them directly. The byte limit alone is copied as a value.
	m_http_parser_data =
	    http_parser_data{&m_data_buf,      &m_json,           &m_http_response,
	                     &m_msg_completed, &m_fetching_state, m_max_blocking_bytes,
	                     &m_over_limit,    &m_state_document};
	http_parser_init(m_http_parser, HTTP_RESPONSE);
	m_http_parser->data = &m_http_parser_data;
}

// Runs for each piece of body, possibly several times in one process() call. While the initial
// state is fetched the pieces are only collected; otherwise full lines go to m_json and an
// unfinished one waits in the buffer for more.
int socket_handler_core::http_body_callback(http_parser *parser, const char *data, size_t len)
{
	if(data == nullptr || len == 0)
	{
		return 0;
	}
	if(parser == nullptr)
	{
		throw trovi_exception("Socket handler (http_body_callback): parser is null.");
	}
	auto *pd = static_cast<http_parser_data *>(parser->data);
	if(pd == nullptr)
	{
		throw trovi_exception("Socket handler (http_body_callback) parser data is null.");
	}
	if(pd->m_data_buf == nullptr || pd->m_json == nullptr)
	{
		throw trovi_exception(
		    "Socket handler (http_body_callback): http or json buffer is null.");
	}
	std::string &buf = *pd->m_data_buf;
	// What was there before holds no newline: only the new bytes are searched,
	// or a long line would be scanned again on every read.
	size_t from = buf.size();
	const bool state = pd->m_fetching_state != nullptr && *pd->m_fetching_state;
	// A document of announced size is held once, not in a buffer that doubles.
	if(state && from == 0 && parser->content_length != ULLONG_MAX &&
	   parser->content_length < pd->m_max_bytes)
	{
		// content_length is what is still to come after this piece: 4096 bytes here and 61440 to
		// come reserve 65536 in one step.
		buf.reserve(len + static_cast<size_t>(parser->content_length));
	}
	buf.append(data, len);
	if(state)
	{
		return 0;
	}
	size_t start = 0;
	size_t newline;
	// With "ab" held and "c\nde\nf" arriving, the buffer is "abc\nde\nf" and the search starts at
	// 2. Breaks at 3 and 6 give the lines "abc" and "de", and "f" stays for the next piece.
	while((newline = buf.find('\n', from)) != std::string::npos)
	{
		pd->m_json->emplace_back(buf, start, newline - start);
		start = from = newline + 1;
	}
	// Removed once after the loop. Erasing line by line would move the remaining text each time.
	buf.erase(0, start);
	return 0;
}

// Runs when the response is complete. In state mode the collected body becomes one queue entry and
// the mode is switched off, so later responses on this handler are split into lines.
int socket_handler_core::http_msg_completed_callback(http_parser *parser)
{
	if(parser == nullptr || parser->data == nullptr)
	{
		throw trovi_exception(
		    "Socket handler (http_msg_completed_callback): parser or data null.");
	}
	auto *pd = static_cast<http_parser_data *>(parser->data);
	if(pd->m_fetching_state == nullptr)
	{
		throw trovi_exception("Socket handler (http_msg_completed_callback): parser data "
		                      "m_fetching_state is null.");
	}
	if(*pd->m_fetching_state)
	{
		if(pd->m_data_buf == nullptr)
		{
			throw trovi_exception(
			    "Socket handler (http_msg_completed_callback): parser data "
			    "m_data_buf is null.");
		}
		std::string &buf = *pd->m_data_buf;
		const size_t newline = buf.find('\n');
		if(newline == std::string::npos)
		{
			// The text stays in m_data_buf, where process() finds it as leftover data, warns and
			// clears it.
			g_logger.log("Initial state fetch completed, but no newline found!",
			             trovi_logger::SEV_ERROR);
		}
		else if(buf.size() > pd->m_max_bytes)
		{
			// Whole now, but past the limit all the same.
			*pd->m_over_limit = true;
			// With the buffer empty the size test in process() would not notice, so the flag set
			// above carries the news.
			buf.clear();
		}
		else
		{
			// In place: a copy would hold a large list twice. Nothing moves
			// before the first line break, often the document's last byte.
			const size_t first = std::min(newline, buf.find('\r'));
			// When there is no carriage return, find() gives npos, the largest size_t, and min()
			// picks the newline. JSON strings cannot hold raw line breaks, so removing them joins
			// a pretty-printed document without changing its values.
			buf.erase(std::remove_if(buf.begin() + static_cast<long>(first), buf.end(),
			                         [](char c) { return c == '\r' || c == '\n'; }),
			          buf.end());
			// Memory is given back only when more than a quarter would be spare, since shrinking
			// may copy the text. With 1000 bytes in use, a capacity of 1250 is kept and 1251 is
			// reduced.
			if(buf.capacity() > buf.size() + buf.size() / 4)
			{
				buf.shrink_to_fit();
			}
			pd->m_json->push_back(std::move(buf));
			// A string that was moved from holds an unspecified value, so it is emptied
			// explicitly.
			buf.clear();
			*pd->m_state_document = true;
		}
		*pd->m_fetching_state = false;
	}
	if(pd->m_msg_completed == nullptr)
	{
		throw trovi_exception("Socket handler (http_msg_completed_callback): parser data "
		                      "m_msg_completed is null.");
	}
	if(pd->m_http_response == nullptr)
	{
		throw trovi_exception("Socket handler (http_msg_completed_callback): parser data "
		                      "m_http_response is null.");
	}
	*pd->m_msg_completed = true;
	*pd->m_http_response = static_cast<int>(parser->status_code);
	return 0;
}

// Always throws. The data goes into the message as a masked excerpt, not as received.
void socket_handler_core::data_handling_error(const std::string &data, size_t parsed_len)
{
	throw trovi_exception(prefix() + " an error occurred during http parsing. processed=" +
	                      std::to_string(parsed_len) +
	                      ", expected=" + std::to_string(data.size()) +
	                      ", status_code=" + std::to_string(m_http_parser->status_code) +
	                      ", http_errno=" + std::to_string(m_http_parser->http_errno) +
	                      "data:\n" + trovi_utils::masked_json_excerpt(data));
}

// Returns 0 to go on and -1 when the connection should be dropped. Complete lines are delivered
// first; then come the size limit, the HTTP status and the end of the message. repeatable says
// whether the parser may be reset here for a following response.
int socket_handler_core::process(const char *data, size_t len, bool repeatable)
{
	if(len == 0)
	{
		return 0;
	}
	const size_t parsed =
	    http_parser_execute(m_http_parser, m_http_parser_settings.get(), data, len);
	// http_parser consumes all its input unless it meets an error or a message that leaves HTTP,
	// so a shorter count cannot be continued.
	if(parsed < len)
	{
		data_handling_error(std::string(data, len), parsed);
	}
	const unsigned error = m_http_parser->http_errno;
	if(error != 0)
	{
		const auto code = static_cast<http_errno>(error);
		// The name and description functions look the code up in a table that ends at HPE_UNKNOWN,
		// so a larger number must not reach them.
		if(error > HPE_UNKNOWN)
		{
			g_logger.log(prefix() + " http parser error " + std::to_string(error) + ")",
			             trovi_logger::SEV_ERROR);
		}
		else
		{
			g_logger.log(prefix() + " http parser error " + std::to_string(error) +
			                 " ([" + http_errno_name(code) +
			                 "]: " + http_errno_description(code) + ")",
			             trovi_logger::SEV_ERROR);
		}
		return -1;
	}
	if(!m_json.empty())
	{
		// Runs before the status test below, so full lines in the body of an error response reach
		// the filters too.
		process_json();
	}
	// The flag can come from the message callback, which has emptied the buffer by then. The size
	// test catches a document or line that is still growing.
	if(m_over_limit || m_data_buf.size() > m_max_blocking_bytes)
	{
		m_over_limit = true;
		// A document or a line without end must not grow without bound.
		g_logger.log(prefix() + " more than " + std::to_string(m_max_blocking_bytes) +
		                 " bytes of unfinished data from " + url_text() + m_path +
		                 ", disconnecting ... ",
		             trovi_logger::SEV_ERROR);
		m_data_buf.clear();
		return -1;
	}
	// The status is stored when the message is complete, so the body of an error response is read
	// to its end before the handler gives up.
	if(m_http_response >= 400)
	{
		g_logger.log(prefix() + " response " + std::to_string(m_http_response) + " (" +
		                 http_reason::get(m_http_response) +
		                 ") received, disconnecting ... ",
		             trovi_logger::SEV_ERROR);
		return -1;
	}
	if(m_msg_completed)
	{
		if(!m_data_buf.empty())
		{
			g_logger.log(
			    prefix() +
			        " response ended with unprocessed data, clearing and sending new "
			        "request ... ",
			    trovi_logger::SEV_WARNING);
			m_data_buf.clear();
		}
		if(m_close_on_chunked_end)
		{
			g_logger.log(prefix() + " chunked response ended", trovi_logger::SEV_DEBUG);
			return -1;
		}
		// Asks the owner to send the next request; send_request() clears it.
		m_wants_send = true;
		// get_all_data() passes false because it looks at m_msg_completed itself, and a reset here
		// would clear that flag first.
		if(repeatable)
		{
			init_http_parser();
		}
	}
	return 0;
}

// A response's document, read once, when a native form first asks for its value.
class socket_handler_core::read_once
{
public:
	/** wanted: what of the document the forms that read it need; null for all of it. */
	read_once(const std::string &text, const json_wanted *wanted)
	    : m_text(text), m_wanted(wanted)
	{
	}

	const std::string &text() const { return m_text; }
	/** The document's value; null when it is not strict JSON (libjq then reads it). */
	Json::Value *value()
	{
		// The outcome is remembered even when the reader refused the text, so a chain of several
		// filters does not try it again for each one.
		if(m_state == state::unread)
		{
			m_state = json_strict_reader::read(m_text, m_value, m_wanted)
			              ? state::read
			              : state::refused;
		}
		return m_state == state::read ? &m_value : nullptr;
	}

private:
	enum class state
	{
		unread,
		read,
		refused
	};
	// A reference, not a copy: the text must outlive this object and stay unchanged while it is in
	// use.
	const std::string &m_text;
	const json_wanted *m_wanted;
	Json::Value m_value;
	state m_state = state::unread;
};

// Sets up a filter on first use and keeps it under its text. An entry without a query is one that
// operator[] has just created. native is null when the filter has no native form, and libjq then
// does the work.
socket_handler_core::program &socket_handler_core::program_of(const std::string &filter)
{
	program &p = m_programs[filter];
	if(!p.query)
	{
		p.query = std::make_unique<json_query>("", filter, false);
		p.native = json_native_filter::find(filter);
	}
	return p;
}

// Works out once what the native forms of all filters need from a document, and keeps it until the
// filter list changes. It also sets body_read in each program, so it has to run before
// process_json() uses that field.
const json_wanted &socket_handler_core::chain_wants()
{
	if(m_chain_wants)
	{
		return *m_chain_wants;
	}
	std::vector<const json_native_filter *> chain;
	for(const std::string &filter : m_json_filters)
	{
		// Filters without a native form are added as null, so positions in chain and body_read
		// match those in m_json_filters.
		chain.push_back(program_of(filter).native);
	}
	std::vector<bool> body_read;
	m_chain_wants =
	    std::make_shared<json_wanted>(json_native_filter::chain_reads(chain, body_read));
	for(size_t i = 0; i < m_json_filters.size(); ++i)
	{
		program_of(m_json_filters[i]).body_read = body_read[i];
	}
	return *m_chain_wants;
}

// The order of the filters decides: the first one that yields a value gets the line delivered, and
// the rest are not asked. A line that no filter accepts is logged and dropped.
void socket_handler_core::process_json()
{
	if(m_json_filters.empty())
	{
		// The jq identity filter, which passes a document through unchanged, serves when none was
		// added.
		add_json_filter(".");
	}
	const std::string url = url_text();
	// Lines are taken off the queue first, so a callback that throws does not
	// block the rest; the queue drops them in one go, not one by one.
	struct taken_lines
	{
		std::vector<std::string> &queue;
		size_t count;
		~taken_lines()
		{
			// Also runs when an exception leaves the loop, so lines already taken are not handled
			// twice. The min() keeps the range valid if the queue has become shorter in the
			// meantime.
			queue.erase(queue.begin(), queue.begin() + static_cast<long>(std::min(
			                                               count, queue.size())));
		}
	} taken{m_json, 0};
	while(taken.count < m_json.size())
	{
		// The callback for a complete message puts the state document at the end of the queue, so
		// only the last entry can be it.
		const bool state_document = m_state_document && taken.count + 1 == m_json.size();
		// Counted before it is handled: if handling throws, this line is gone and the following
		// ones stay queued.
		std::string json = std::move(m_json[taken.count++]);
		if(state_document)
		{
			m_state_document = false;
			if(take_document(json))
			{
				// take_document() dealt with the document as a whole, so the filters do not see
				// it.
				continue;
			}
		}
		bool handled = false;
		// Read once for every native form of the chain.
		read_once document(json, &chain_wants());
		for(const auto &filter : m_json_filters)
		{
			program &p = program_of(filter);
			// A new value for each attempt, since deliver() takes ownership of it and a filter
			// that failed must leave nothing behind for the next.
			auto result = std::make_shared<Json::Value>();
			if(!shape(*p.query, p.native, p.body_read, document, filter, m_id, url,
			          *result))
			{
				result.reset();
			}
			if(result)
			{
				try
				{
					deliver(std::move(result), m_id);
				}
				catch(const trovi_exception &e)
				{
					g_logger.log(prefix() + " JSON callback error [" + url +
					                 "]: " + e.what(),
					             trovi_logger::SEV_ERROR);
				}
				// The line counts as handled even when the callback failed, so no later filter
				// delivers it again. Exceptions of other types leave this method.
				handled = true;
				break;
			}
		}
		if(!handled)
		{
			g_logger.log("Socket handler: (" + m_id +
			                 ") JSON not handled, discarding:\n" +
			                 trovi_utils::masked_json_excerpt(json),
			             trovi_logger::SEV_ERROR);
		}
	}
}

// The same as the overload below, with a null pointer in place of false.
std::shared_ptr<Json::Value> socket_handler_core::try_parse(json_query &jq, const std::string &json,
                                                            const std::string &filter,
                                                            const std::string &id,
                                                            const std::string &url)
{
	auto root = std::make_shared<Json::Value>();
	return try_parse(jq, json, filter, id, url, *root) ? root : nullptr;
}

// Shapes one text with a single filter, apart from any chain. As there is no chain to decide which
// parts are read, the body's needs are merged in and body_read is passed as true.
bool socket_handler_core::try_parse(json_query &jq, const std::string &json,
                                    const std::string &filter, const std::string &id,
                                    const std::string &url, Json::Value &value)
{
	const json_native_filter *native = json_native_filter::find(filter);
	json_wanted wants;
	if(native != nullptr)
	{
		json_wanted body;
		native->wants(wants, body);
		wants.merge(body);
	}
	read_once document(json, &wants);
	return shape(jq, native, true, document, filter, id, url, value);
}

// Tries the native form first and falls back to libjq in three cases: the filter has no native
// form, the text is not strict JSON, or the native form defers. False means that the filter gave
// no value, and value is then null.
bool socket_handler_core::shape(json_query &jq, const json_native_filter *native, bool body_read,
                                read_once &document, const std::string &filter,
                                const std::string &id, const std::string &url, Json::Value &value)
{
	Json::Value *read = native != nullptr ? document.value() : nullptr;
	if(read != nullptr)
	{
		switch(native->apply(*read, value, body_read))
		{
		case json_native_filter::outcome::shaped:
			return true;
		case json_native_filter::outcome::none:
			// No output is a final answer, so libjq is not asked again; a partly built value is
			// cleared.
			value = Json::Value();
			if(g_logger.get_severity() >= trovi_logger::SEV_DEBUG)
			{
				g_logger.log(
				    "Socket handler (" + id + "), [" + url +
				        "] filter processing error \"no output\"; JSON: <" +
				        trovi_utils::masked_json_excerpt(document.text()) +
				        ">, jq filter: <" + filter + ">",
				    trovi_logger::SEV_DEBUG);
			}
			return false;
		case json_native_filter::outcome::defer:
			break;
		}
	}
	return run_query(jq, document.text(), filter, id, url, value);
}

bool socket_handler_core::run_query(json_query &jq, const std::string &json,
                                    const std::string &filter, const std::string &id,
                                    const std::string &url, Json::Value &value)
{
	// Only a filter's printed output is parsed from a text of its own.
	std::string printed;
	const std::string *text = &json;
	// An empty filter skips jq, and the text itself is parsed.
	if(!filter.empty())
	{
		const auto detail = [&](const char *what)
		{
			return "Socket handler (" + id + "), [" + url + what + "\"" +
			       jq.get_error() + "\"; JSON: <" +
			       trovi_utils::masked_json_excerpt(json) + ">, jq filter: <" + filter +
			       ">";
		};
		if(!jq.process(json, filter, false))
		{
			g_logger.log(detail("] filter processing error "), trovi_logger::SEV_DEBUG);
			value = Json::Value();
			return false;
		}
		// Built straight from the output: printing it and parsing the text would copy it
		// twice.
		if(jq.result_into(value))
		{
			return true;
		}
		// Reached when the output could not be turned into a value directly; the first result is
		// then taken as text.
		printed = jq.result(0);
		text = &printed;
		if(printed.empty() && !jq.get_error().empty())
		{
			// Only logged here; whether the call succeeds is left to the parse below.
			g_logger.log(detail("] filter result is empty "), trovi_logger::SEV_DEBUG);
		}
	}
	// Read into a new value: the reader keeps what it does not overwrite.
	value = Json::Value();
	bool parsed = false;
	try
	{
		parsed = Json::Reader().parse(*text, value, true);
	}
	catch(const std::exception &)
	{
		// jsoncpp throws instead of returning false in some cases, such as nesting that is too
		// deep. Both count as a text that cannot be parsed.
		parsed = false;
	}
	if(parsed)
	{
		return true;
	}
	value = Json::Value();
	g_logger.log("Socket handler (" + id + "), [" + url + "] parsing error; JSON: <" +
	                 trovi_utils::masked_json_excerpt(json) + ">, jq filter: <" + filter + ">",
	             trovi_logger::SEV_ERROR);
	return false;
}

// The position in the list is the filter's priority in process_json(). With A and B in the list,
// adding B before A gives B, A: a filter already present is moved, not doubled.
void socket_handler_core::add_json_filter(const std::string &filter, const std::string &before)
{
	if(filter.empty())
	{
		throw trovi_exception("Socket handler (" + m_id + "), [" + url_text() +
		                      "] attempt to add empty filter");
	}
	// Done before the position is searched. Naming the filter itself as the one to go before
	// therefore finds nothing, and it lands at the end with a warning.
	remove_json_filter(filter);
	// Needed here as well: remove_json_filter() resets this only when it found the filter, and a
	// new one changes the needs of the chain.
	m_chain_wants.reset();
	if(before.empty())
	{
		m_json_filters.push_back(filter);
		return;
	}
	for(auto it = m_json_filters.begin(); it != m_json_filters.end(); ++it)
	{
		if(*it == before)
		{
			m_json_filters.insert(it, filter);
			return;
		}
	}
	g_logger.log("Socket handler (" + m_id + "), [" + url_text() +
	                 "] attempt to insert filter before a non-existing filter. Filter will be "
	                 "added to the end of filter list.",
	             trovi_logger::SEV_WARNING);
	m_json_filters.push_back(filter);
}

// Drops the compiled program along with the entry, so adding the filter again sets it up anew. An
// unknown filter changes nothing.
void socket_handler_core::remove_json_filter(const std::string &filter)
{
	for(auto it = m_json_filters.begin(); it != m_json_filters.end(); ++it)
	{
		if(*it == filter)
		{
			m_json_filters.erase(it);
			m_programs.erase(filter);
			m_chain_wants.reset();
			return;
		}
	}
}

bool socket_handler_core::has_json_filter(const std::string &filter) const
{
	for(const auto &f : m_json_filters)
	{
		if(f == filter)
		{
			return true;
		}
	}
	return false;
}

// Reads what the socket has now and passes it to process(). Returns 0 when the connection can go
// on, -1 when it is finished, or the errno of a failed read. One call is bounded by
// m_step_budget_ms when that is set, by m_data_limit bytes otherwise, so one busy peer does not
// hold up the caller's other work.
int socket_handler_core::on_data()
{
	if(!has_json_callback())
	{
		throw trovi_exception("Socket handler (" + m_id +
		                      "): cannot parse data (callback is null).");
	}
	const bool tls = m_url.is("https");
	const std::string url = url_text();
	const auto *platform = libtrovi::get_platform();
	uint32_t total = 0;
	int result = 0;
	bool closed = false;
	const sigpipe_guard no_sigpipe;
	try
	{
		// Past the limit only what TLS already decrypted is taken: the socket
		// would not signal it again, and it could wait there for good.
		const auto tls_pending = [&]
		{ return tls && m_ssl_connection != nullptr ? SSL_pending(m_ssl_connection) : 0; };
		// With a step budget the step ends when the socket stays quiet or the
		// time is spent, whatever the bytes: a stream of large documents keeps
		// up with its peer.
		const bool budgeted = m_step_budget_ms > 0;
		// The budget is in milliseconds and the clock in nanoseconds: 5 ms become 5000000.
		const uint64_t step_end_ns =
		    budgeted ? platform->monotonic_ns() +
		                   static_cast<uint64_t>(m_step_budget_ms) * 1000000
		             : 0;
		const auto budget_left_ms = [&]() -> long
		{
			const uint64_t now = platform->monotonic_ns();
			// Rounded down, so with less than a whole millisecond left the budget counts as spent.
			return now >= step_end_ns
			           ? 0
			           : static_cast<long>((step_end_ns - now) / 1000000);
		};
		// More data within the quiet interval (never past the budget).
		const auto more_soon = [&]
		{
			const long wait = std::min(c_quiet_ms, budget_left_ms());
			pollfd readable{m_socket, POLLIN, 0};
			return wait > 0 && platform->poll(&readable, 1, static_cast<int>(wait)) > 0;
		};
		// The second condition keeps the loop going past either limit until OpenSSL holds no
		// decrypted bytes.
		while(budgeted ? budget_left_ms() > 0 || tls_pending() > 0
		               : total < m_data_limit || tls_pending() > 0)
		{
			size_t size = m_buf.size();
			if(budgeted ? budget_left_ms() == 0 : total >= m_data_limit)
			{
				size = std::min(size, static_cast<size_t>(tls_pending()));
			}
			else if(!budgeted && total + size > m_data_limit)
			{
				// The last read is cut to end exactly at the limit: with a limit of 10000 and 8192
				// bytes read, 1808 are asked for.
				size = m_data_limit - total;
			}
			// A successful read does not reset errno, and m_sock_err is taken from it below.
			errno = 0;
			ssize_t n;
			int tls_error = SSL_ERROR_NONE;
			if(tls)
			{
				if(m_ssl_connection == nullptr)
				{
					closed = true;
					break;
				}
				n = SSL_read(m_ssl_connection, m_buf.data(),
				             static_cast<int>(size));
				if(n <= 0)
				{
					tls_error =
					    SSL_get_error(m_ssl_connection, static_cast<int>(n));
				}
			}
			else
			{
				n = platform->recv(m_socket, m_buf.data(), size, 0);
			}
			m_sock_err = errno;
			if(n > 0)
			{
				total += static_cast<uint32_t>(n);
			}
			const bool failed = n < 0 && m_sock_err != EAGAIN && !tls;
			if(failed || trace_enabled())
			{
				g_logger.log(prefix() + " " + url + ", iolen=" + std::to_string(n) +
				                 ", data=" + std::to_string(total) +
				                 " bytes, errno=" + std::to_string(m_sock_err) +
				                 " (" + strerror(m_sock_err) + ")",
				             failed ? trovi_logger::SEV_DEBUG
				                    : trovi_logger::SEV_TRACE);
			}
			if(n > 0)
			{
				if(process(m_buf.data(), static_cast<size_t>(n), true) == -1)
				{
					// process() has logged the reason already, so the closing messages further
					// down are skipped.
					return -1;
				}
				continue;
			}
			if(tls)
			{
				// Judged by the TLS layer, not by errno: OpenSSL 3 reports a
				// close without close_notify as SSL_ERROR_SSL with errno 0.
				if(tls_error == SSL_ERROR_WANT_READ ||
				   tls_error == SSL_ERROR_WANT_WRITE)
				{
					// No complete TLS record is waiting. This is the normal end of a step, and
					// result stays 0.
					m_sock_err = EAGAIN;
					if(budgeted && more_soon())
					{
						continue;
					}
					break;
				}
				if(tls_error == SSL_ERROR_ZERO_RETURN ||
				   tls_error == SSL_ERROR_SYSCALL || tls_error == SSL_ERROR_SSL)
				{
					if(tls_error != SSL_ERROR_ZERO_RETURN)
					{
						g_logger.log("Socket handler(" + m_id +
						                 "): SSL conn closed with code " +
						                 std::to_string(tls_error),
						             trovi_logger::SEV_DEBUG);
					}
					closed = true;
					break;
				}
				g_logger.log("Socket handler(" + m_id + "): received SSL error" +
				                 std::to_string(tls_error),
				             trovi_logger::SEV_ERROR);
				result = -1;
				break;
			}
			// A read of 0 bytes is the peer's orderly close.
			if(n == 0 || m_sock_err == ENOTCONN || m_sock_err == EPIPE)
			{
				closed = true;
				break;
			}
			if(m_sock_err != EAGAIN && m_sock_err != EWOULDBLOCK)
			{
				result = m_sock_err;
				break;
			}
			if(budgeted && more_soon())
			{
				continue;
			}
			break;
		}
	}
	catch(const trovi_exception &e)
	{
		g_logger.log(prefix() + " data receive error [" + url + "]: " + e.what(),
		             trovi_logger::SEV_ERROR);
		// A parser that failed refuses all later input: the handler is done.
		if(m_http_parser != nullptr && m_http_parser->http_errno != 0)
		{
			// http_parser keeps its error state, so the next read would fail the same way.
			return -1;
		}
		// The errno of the last read, usually 0 because the read that brought the data succeeded.
		// A failure in handling one message then does not end the connection.
		return m_sock_err;
	}
	if(closed)
	{
		if(tls)
		{
			if(m_ssl_connection == nullptr)
			{
				g_logger.log("Socket handler(" + m_id + "): SSL connection is null",
				             trovi_logger::SEV_WARNING);
			}
			else
			{
				const int shutdown = SSL_get_shutdown(m_ssl_connection);
				// Neither side has sent close_notify: the connection broke off instead of being
				// closed by TLS.
				if(shutdown == 0)
				{
					g_logger.log(prefix() +
					                 ": SSL zero bytes received, but no "
					                 "shutdown state set for [" +
					                 url + "]: ",
					             trovi_logger::SEV_WARNING);
				}
				if((shutdown & SSL_RECEIVED_SHUTDOWN) != 0)
				{
					g_logger.log("Socket handler(" + m_id +
					                 "): SSL shutdown from [" + url + "]: ",
					             trovi_logger::SEV_TRACE);
				}
				if((shutdown & SSL_SENT_SHUTDOWN) != 0)
				{
					g_logger.log("Socket handler(" + m_id +
					                 "): SSL shutdown sent to [" + url + "]: ",
					             trovi_logger::SEV_TRACE);
				}
			}
		}
		result = -1;
	}
	else if(result == 0)
	{
		g_logger.log(prefix() + " " + std::to_string(total) + " bytes of data received",
		             trovi_logger::SEV_TRACE);
		return 0;
	}
	if(tls)
	{
		// Besides giving the text, this empties the thread's error queue. SSL_get_error() looks at
		// that queue, so a leftover entry could spoil the result of a later TLS call on this
		// thread.
		const std::string errors = ssl_errors();
		if(!errors.empty())
		{
			g_logger.log(errors, trovi_logger::SEV_ERROR);
		}
	}
	return result;
}

// Reads one whole response and returns the bytes received, headers included. It expects the
// request to have been sent. Every other end is an exception: a closed connection, too much data,
// no data for m_timeout_ms, or a response slower than m_response_deadline_ms.
uint32_t socket_handler_core::get_all_data()
{
	g_logger.log(prefix() + " Retrieving all data in blocking mode ...",
	             trovi_logger::SEV_TRACE);
	std::vector<char> buf = zeroed(1024);
	init_http_parser();
	const auto *platform = libtrovi::get_platform();
	const bool tls = m_url.is("https");
	uint32_t total = 0;
	uint32_t passes = 0;
	const sigpipe_guard no_sigpipe;
	const uint64_t start = now_ms();
	uint64_t last_progress = start;
	// A blocking TLS read waits for a whole record, however slowly it comes:
	// the reads here never block, so that the deadline holds.
	const int flags = fcntl(m_socket, F_GETFL, 0);
	// True only when the flag was changed here, so a socket that was non-blocking before keeps
	// that mode afterwards.
	const bool made_nonblocking = flags >= 0 && (flags & O_NONBLOCK) == 0 &&
	                              fcntl(m_socket, F_SETFL, flags | O_NONBLOCK) == 0;
	struct restore_flags
	{
		int socket;
		int flags;
		bool restore;
		// Puts the old flags back on every way out, including the exceptions thrown in the loop.
		~restore_flags()
		{
			if(restore)
			{
				fcntl(socket, F_SETFL, flags);
			}
		}
	} restore{m_socket, flags, made_nonblocking};
	while(true)
	{
		passes++;
		size_t got = 0;
		if(tls)
		{
			if(m_ssl_connection == nullptr)
			{
				throw trovi_exception("SSL Socket handler (" + m_id +
				                      "): Connection closed.");
			}
			const int n =
			    SSL_read(m_ssl_connection, buf.data(), static_cast<int>(buf.size()));
			got = n > 0 ? static_cast<size_t>(n) : 0;
			// Must directly follow SSL_read(), since the answer also depends on the thread's error
			// queue and on errno.
			const int error = SSL_get_error(m_ssl_connection, n);
			switch(error)
			{
			case SSL_ERROR_NONE:
				// The return value is not used: the loop learns about the end of the response from
				// m_msg_completed.
				process(buf.data(), got, false);
				break;
			case SSL_ERROR_WANT_READ:
			case SSL_ERROR_WANT_WRITE:
				break;
			case SSL_ERROR_ZERO_RETURN:
				throw trovi_exception("SSL Socket handler (" + m_id +
				                      "): Connection closed.");
			default:
				// Only logged. No bytes were received, so if this goes on, one of the time limits
				// below ends the loop.
				g_logger.log("SSL Socket handler (" + m_id + ") received=" +
				                 std::to_string(error) + " SSL error.",
				             trovi_logger::SEV_TRACE);
				break;
			}
		}
		else
		{
			int ready = 0;
			if(platform->ioctl(m_socket, FIONREAD, &ready) == 0 && ready > 0)
			{
				// Sized to what is waiting, so one recv() can take all of it without blocking.
				buf.resize(static_cast<size_t>(ready));
				const ssize_t n =
				    platform->recv(m_socket, buf.data(), buf.size(), 0);
				if(n < 0)
				{
					throw trovi_exception("Socket handler (" + m_id +
					                      "): " + strerror(errno));
				}
				if(n == 0)
				{
					throw trovi_exception("Socket handler (" + m_id +
					                      "): Connection closed.");
				}
				got = static_cast<size_t>(n);
				process(buf.data(), got, false);
			}
			else
			{
				// Nothing pending: a readable socket then means the peer closed it.
				pollfd pfd{m_socket, POLLIN, 0};
				if(platform->poll(&pfd, 1, 0) > 0 &&
				   (pfd.revents & (POLLIN | POLLHUP)) != 0)
				{
					char probe;
					// MSG_PEEK leaves the byte in the socket in case data came in after the
					// FIONREAD query; the next pass then reads it.
					const ssize_t n = platform->recv(m_socket, &probe, 1,
					                                 MSG_PEEK | MSG_DONTWAIT);
					if(n == 0)
					{
						throw trovi_exception("Socket handler (" + m_id +
						                      "): Connection closed.");
					}
				}
			}
		}
		total += static_cast<uint32_t>(got);
		if(total > m_max_blocking_bytes)
		{
			m_over_limit = true;
			throw trovi_exception("Socket handler (" + m_id + "): read more than " +
			                      std::to_string(m_max_blocking_bytes >> 20) +
			                      " MB of data from " + url_text() + m_path + " (" +
			                      std::to_string(total) + " bytes, " +
			                      std::to_string(passes) + " reads). Giving up");
		}
		// Tested before the time limits, so a response that completes on this pass is accepted
		// even if the deadline has just gone by.
		if(m_msg_completed)
		{
			init_http_parser();
			return total;
		}
		const uint64_t now = now_ms();
		// A peer that trickles keeps the idle time-out from firing: the whole
		// response has a deadline of its own.
		if(now - start >= static_cast<uint64_t>(m_response_deadline_ms))
		{
			throw trovi_exception("Socket handler (" + m_id + "): response from " +
			                      url_text() + m_path + " not complete after " +
			                      std::to_string(m_response_deadline_ms) +
			                      " ms, giving up");
		}
		// Any byte restarts the idle time. With a time-out of 5000 ms and the last data at 2000
		// ms, the loop gives up from 7000 ms on.
		if(got != 0)
		{
			last_progress = now;
		}
		else if(now - last_progress >= static_cast<uint64_t>(m_timeout_ms))
		{
			throw trovi_exception("Socket handler (" + m_id + "): no data for " +
			                      std::to_string(m_timeout_ms) + " ms from " +
			                      url_text() + m_path + ", giving up");
		}
		// Sleeps after each pass that did not complete the response, also after one that brought
		// data. A TLS pass reads at most 1024 bytes, so this pause limits how fast a large
		// response can be read.
		platform->sleep_us(m_blocking_sleep_us);
	}
}
