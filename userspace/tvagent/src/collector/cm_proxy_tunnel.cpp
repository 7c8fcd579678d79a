/*
 * Opens a tunnel to the collector through an HTTP proxy with a CONNECT request. establish_tunnel
 * checks the input, builds the request and CA paths, and picks one of three routes: plain, TLS to
 * the collector, or TLS to both proxy and collector. Each route connects, sends the request, lets
 * read_answer judge the reply and only then starts any TLS with the collector. Failures return
 * null and mostly explain themselves in a connect_failure, while the resources opened so far are
 * released by whoever owns them at that step: first the descriptor, later the BIO chain.
 */
#include "collector/cm_proxy_tunnel.h"

#include "collector/cm_openssl_socket.h"
#include "collector/cm_poco_socket.h"
#include "collector/cm_read_deadline.h"
#include "collector/cm_socket.h"
#include "collector/ssl_helpers.h"

#include "config/type_config.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "process/path_utils.h"
#include "utils/trovi_strings.h"

#include <Poco/Base64Encoder.h>

#include <openssl/err.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>

static log_sink s_log(__FILE__, "");

// Chooses how openssl_connect runs TLS after the tunnel stands: true uses the descriptor directly,
// false goes through a BIO chain.
std::shared_ptr<type_config<bool>> c_use_old_style_connect =
    type_config_builder<bool>(false, "Use the old OpenSSL connection logic.", "http_proxy",
                              "old_style_connect", "")
        .hidden()
        .get();

namespace
{
// Used both to write the header and to find it again for redaction, so the two cannot drift apart.
const std::string AUTH_HEADER = "Proxy-Authorization: Basic ";
const std::string END_OF_HEADERS = "\r\n\r\n";
constexpr int HTTP_OK = 200;
constexpr int HTTP_PROXY_AUTH_REQUIRED = 407;

// Reads at most the given count; >0 bytes, 0 closed, <0 error.
using read_fn = std::function<int64_t(uint8_t *, uint32_t)>;

// The most of a proxy's status line a failure quotes.
constexpr size_t MAX_QUOTED_STATUS = 200;
// The most of a refusing proxy's answer the debug line shows.
constexpr size_t MAX_QUOTED_ANSWER = 2048;

// Why the tunnel failed once the proxy was reached, for the caller to print.
void tunnel_failed(cm_socket::connect_failure &why, std::string text)
{
	// Starts from a blank record so that nothing from an earlier failure shows through beside the
	// new text.
	why = cm_socket::connect_failure();
	why.what = cm_socket::connect_failure::kind::other;
	why.text = std::move(text);
}

// A connect to the proxy that failed names the proxy's address and port,
// also where the system's error does not.
void proxy_unreachable(cm_socket::connect_failure &why, const cm_socket::connect_failure &failure,
                       const std::string &target)
{
	why = failure;
	if(why.message.empty())
	{
		why.message = target;
	}
}

// A failed TLS handshake, with OpenSSL's reason when it gave one.
void tls_failed(cm_socket::connect_failure &why, const std::string &what, const std::string &reason)
{
	tunnel_failed(why, reason.empty() ? what : what + ": " + reason);
}

void collector_tls_failed(cm_socket::connect_failure &why, const cm_socket &sock,
                          const std::string &server_host)
{
	tls_failed(why, "TLS with the collector " + server_host + " through the proxy failed",
	           sock.last_connect_failure().text);
}

// The proxy's first line, as a failure may quote it: cut and escaped.
std::string status_line(const std::string &resp)
{
	// Cut at the first line break, then escaped, because the text comes from the peer and ends up
	// in messages. If the answer holds no line break, find_first_of gives npos and the whole of it
	// is taken, up to the quoting limit.
	return trovi_utils::escape_control(resp.substr(0, resp.find_first_of("\r\n")),
	                                   MAX_QUOTED_STATUS);
}

// How read_answer ended. For every value except open the caller gives up the connection;
// read_error is also the one where the caller still has to fill in the reason.
enum class answer
{
	open,
	refused,
	closed,
	read_error,
};

// Reads the proxy's answer until its headers end and judges its status line.
// The whole answer must arrive within budget of its first byte (fd is the
// descriptor read, whose own time-out is budget).
answer read_answer(const read_fn &read, uint32_t chunk, int fd, std::chrono::milliseconds budget,
                   int64_t &last_read, cm_socket::connect_failure &why)
{
	std::string resp;
	// Sized to the default chunk, so callers may not pass a larger chunk.
	uint8_t buf[http_tunnel::default_chunk_size] = {};
	cm_read_deadline deadline(fd, budget);
	while(!http_tunnel::is_resp_complete(resp))
	{
		// Tested before each read, so the text can pass the limit by less than one chunk, but a
		// proxy that never ends its headers cannot make it grow without end.
		if(resp.size() >= http_tunnel::max_response_size)
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "Received invalid response from proxy server");
			tunnel_failed(why, "the proxy's answer did not end within " +
			                       std::to_string(http_tunnel::max_response_size) +
			                       " bytes");
			return answer::refused;
		}
		last_read = read(buf, chunk);
		if(last_read == 0)
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "Connection to proxy unexpectedly terminated during response");
			tunnel_failed(why,
			              "the proxy closed the connection before its answer ended");
			return answer::closed;
		}
		// Neither logs nor fills why. The reason lies in errno or in OpenSSL's state, depending on
		// what read does, so the caller has to look there itself.
		if(last_read < 0)
		{
			return answer::read_error;
		}
		resp.append(reinterpret_cast<const char *>(buf), static_cast<size_t>(last_read));
		// got_bytes() is called after every read that delivered something, even the last one. An
		// answer that is complete is accepted even if its final bytes came after the deadline.
		if(!deadline.got_bytes() && !http_tunnel::is_resp_complete(resp))
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "Proxy server did not complete its response in time");
			tunnel_failed(why, "the proxy did not complete its answer in time");
			return answer::refused;
		}
	}
	// Reached only once the blank line after the headers has arrived, so the status line is
	// complete here.
	const auto status = http_tunnel::parse_resp(resp);
	if(!status.first)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Received invalid response from proxy server");
		tunnel_failed(why, "the proxy's answer is not HTTP: " + status_line(resp));
	}
	else if(status.second == HTTP_PROXY_AUTH_REQUIRED)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Proxy server authentication failed (error code %u)", status.second);
		tunnel_failed(why, "the proxy refused the tunnel: " + status_line(resp));
	}
	else if(status.second != HTTP_OK)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Proxy server returned non-success error code %u", status.second);
		tunnel_failed(why, "the proxy refused the tunnel: " + status_line(resp));
	}
	else
	{
		// The one successful way out. The other three branches have filled why and fall through to
		// the shared debug line below.
		return answer::open;
	}
	// A proxy may echo the request, credentials and all; the rest is its own
	// text, which could forge a line of ours.
	s_log.log(
	    Poco::Message::PRIO_DEBUG, __LINE__, "%s",
	    trovi_utils::escape_control(http_tunnel::redact_connect_string(resp), MAX_QUOTED_ANSWER)
	        .c_str());
	return answer::refused;
}

// A TCP connection to the proxy that a silent peer cannot hold forever:
// the connect and every later read and write are bounded by the connect
// time-out until the tunnel stands. -1 on failure (logged); failure tells
// a name that did not resolve, the one case the caller reports itself.
int connect_to_proxy(const std::string &host, uint16_t port, cm_socket::connect_failure &failure)
{
	Poco::Net::SocketAddress address;
	if(!cm_socket::resolve(host, port, address, failure))
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Error resolving proxy %s:%u: %s",
		          host.c_str(), static_cast<unsigned>(port), failure.text.c_str());
		return -1;
	}
	const tvagent::agent_platform *os = tvagent::get_agent_platform();
	const int fd = os->socket(address.af(), SOCK_STREAM, 0);
	if(fd < 0)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Error creating socket: %d", fd);
		return -1;
	}
	const auto timeout = cm_socket::get_default_connect_timeout();
	cm_socket::connect_failure refused;
	// On failure the descriptor is still this function's to close; on success it goes to the
	// caller.
	if(!cm_socket::connect_fd(fd, address, timeout, refused))
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Error connecting to proxy %s:%u: %s", host.c_str(),
		          static_cast<unsigned>(port), strerror(refused.code));
		proxy_unreachable(failure, refused, address.toString());
		os->close(fd);
		return -1;
	}
	// Bounds the reads and writes of the request and answer, and a TLS handshake on this
	// descriptor, until finish_tls replaces the value.
	cm_socket::set_io_timeout(fd, timeout);
	return fd;
}

// After the tunnel stands, the collector link's own send/receive time-out applies.
http_tunnel::socket_ptr finish_tls(std::shared_ptr<cm_openssl_socket> sock)
{
	if(!sock->is_valid())
	{
		return nullptr;
	}
	// Swaps the connect time-out for the link's send and receive time-out. It must wait until
	// here, because until now the shorter-lived steps of setting up the tunnel were bounded by the
	// old value.
	sock->apply_io_timeout();
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "Connected through HTTP proxy");
	return sock;
}

std::shared_ptr<cm_openssl_socket>
make_collector_tls(const std::string &ca_cert_path,
                   const std::vector<std::string> &additional_certs, bool verify)
{
	return std::make_shared<cm_openssl_socket>(ca_cert_path, additional_certs, verify);
}
} // namespace

std::string http_tunnel::encode_auth(const std::string &user, const std::string &password)
{
	std::ostringstream out;
	Poco::Base64Encoder encoder(out);
	// Turns off line breaks in the encoder's output. A long user name and password would otherwise
	// put a break in the middle of the header.
	encoder.rdbuf()->setLineLength(0);
	encoder << user << ":" << password;
	// Writes out the last group with its padding; reading the text before this could lose its end.
	// For example, "user" and "pass" give "dXNlcjpwYXNz".
	encoder.close();
	return out.str();
}

std::string http_tunnel::build_proxy_connect_string(const proxy_connection &conn)
{
	// Host "host1" and port 6443 give "CONNECT host1:6443 HTTP/1.0". The values go in as they are,
	// so the caller must already have refused line breaks in them, as establish_tunnel does.
	const std::string target = conn.server_host + ":" + std::to_string(conn.server_port);
	std::string request = "CONNECT " + target + " HTTP/1.0\r\n";
	request += "Host: " + target + "\r\n";
	request += "Content-Length: 0\r\n";
	request += "Connection: Keep-Alive\r\n";
	request += "Pragma: no-cache\r\n";
	// Credentials are sent only when there is a user name; a password on its own is ignored.
	if(!conn.proxy_user.empty())
	{
		request += AUTH_HEADER + encode_auth(conn.proxy_user, conn.proxy_password) + "\r\n";
	}
	// The blank line that ends the headers. Without it the proxy would keep waiting for more of
	// the request.
	request += "\r\n";
	return request;
}

std::string http_tunnel::redact_connect_string(const std::string &request)
{
	// Every occurrence, whatever its case: a proxy's answer may quote the
	// request in its own way.
	std::string lowered(request);
	std::transform(lowered.begin(), lowered.end(), lowered.begin(),
	               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
	std::string header(AUTH_HEADER);
	std::transform(header.begin(), header.end(), header.begin(),
	               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
	// The search runs on the lowered copy and the output is cut from the original. Lowering works
	// byte by byte, so positions agree in both.
	std::string out;
	size_t done = 0;
	for(size_t start = lowered.find(header); start != std::string::npos;
	    start = lowered.find(header, done))
	{
		const size_t value = start + header.size();
		const size_t end = lowered.find_first_of("\r\n", value);
		// Keeps everything up to and including the header name and scheme, then puts the marker in
		// place of the value. With the header at position 10, whose text is 27 characters long,
		// the value starts at 37 and is dropped up to the line break.
		out += request.substr(done, value - done) + "<redacted>";
		// A value that runs to the end of the text without a line break is cut completely, so a
		// truncated quote does not leave credentials behind.
		done = end == std::string::npos ? request.size() : end;
	}
	return out + request.substr(done);
}

bool http_tunnel::is_resp_complete(const uint8_t *buf, uint32_t len)
{
	return is_resp_complete(std::string(reinterpret_cast<const char *>(buf), len));
}

bool http_tunnel::is_resp_complete(const std::string &resp)
{
	return resp.find(END_OF_HEADERS) != std::string::npos;
}

// Walks the first line as protocol, status and reason, separated by single spaces, and returns
// {false, 0} for anything it rejects. "HTTP/1.0 200 OK" gives {true, 200}, and so does the line
// without a reason. Two spaces before the code leave no digits and are rejected.
std::pair<bool, uint16_t> http_tunnel::parse_resp(const std::string &resp)
{
	enum class state
	{
		protocol,
		status,
		reason,
	};
	const std::pair<bool, uint16_t> rejected(false, 0);
	state st = state::protocol;
	std::string digits;
	for(size_t i = 0; i < resp.size(); ++i)
	{
		const char c = resp[i];
		// The carriage return ends the status line, and the headers after it are not looked at. It
		// must be followed by a line feed unless it is the last character of the text.
		if(c == '\r')
		{
			if(st == state::protocol)
			{
				return rejected;
			}
			if(i + 1 < resp.size() && resp[i + 1] != '\n')
			{
				return rejected;
			}
			break;
		}
		if(st == state::protocol)
		{
			// A bare line feed or a NUL is no legal part of the line, so it rejects the answer
			// here and likewise in the reason.
			if(c == '\n' || c == '\0')
			{
				return rejected;
			}
			if(c == ' ')
			{
				st = state::status;
			}
		}
		else if(st == state::status)
		{
			if(c >= '0' && c <= '9')
			{
				digits += c;
			}
			else if(c == ' ')
			{
				st = state::reason;
			}
			else
			{
				return rejected;
			}
		}
		else if(c == '\n' || c == '\0')
		{
			return rejected;
		}
	}
	// An HTTP status is exactly three digits from 100 to 599.
	if(digits.size() != 3)
	{
		return rejected;
	}
	const int code = std::stoi(digits);
	if(code < 100 || code > 599)
	{
		return rejected;
	}
	return {true, static_cast<uint16_t>(code)};
}

http_tunnel::socket_ptr http_tunnel::connect(const std::string &proxy_host, uint16_t proxy_port,
                                             const std::string &request,
                                             cm_socket::connect_failure &failure)
{
	// Its destructor closes the connection, so the early returns below need no cleanup of their
	// own.
	auto sock = std::make_shared<cm_poco_socket>();
	if(!sock->connect(proxy_host, proxy_port))
	{
		proxy_unreachable(failure, sock->last_connect_failure(),
		                  proxy_host + ":" + std::to_string(proxy_port));
		return nullptr;
	}
	size_t sent = 0;
	// A send may take only part of the request. If 200 of 300 bytes go out, the next round starts
	// at offset 200 with 100 left.
	while(sent < request.size())
	{
		const int64_t ret =
		    sock->send(reinterpret_cast<const uint8_t *>(request.data()) + sent,
		               static_cast<uint32_t>(request.size() - sent));
		if(ret == 0)
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "Connection to proxy unexpectedly terminated");
			tunnel_failed(failure,
			              "the proxy closed the connection before it took the request");
			return nullptr;
		}
		if(ret < 0)
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "Error when connecting to proxy: %lld",
			          static_cast<long long>(ret));
			tunnel_failed(failure, "sending the request to the proxy failed");
			return nullptr;
		}
		sent += static_cast<size_t>(ret);
	}
	int64_t last = 0;
	// The budget is the socket's own send and receive time-out, the one already set on its
	// descriptor, as read_answer requires. The other two routes pass the connect time-out for the
	// same reason.
	const answer a = read_answer(
	    [&](uint8_t *buf, uint32_t len) { return sock->receive_some(buf, len); },
	    default_chunk_size - 1, sock->get_fd(), sock->get_send_recv_timeout(), last, failure);
	if(a == answer::read_error)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Error when reading proxy response: %d", static_cast<int>(last));
		tunnel_failed(failure, "reading the proxy's answer failed");
	}
	if(a != answer::open)
	{
		return nullptr;
	}
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "Connected through HTTP proxy");
	return sock;
}

http_tunnel::socket_ptr http_tunnel::openssl_connect(
    const std::string &proxy_host, uint16_t proxy_port, const std::string &server_host,
    const std::string &ca_cert_path, const std::vector<std::string> &additional_certs, bool verify,
    const std::string &request, bool old_style, cm_socket::connect_failure &failure)
{
	const tvagent::agent_platform *os = tvagent::get_agent_platform();
	const int fd = connect_to_proxy(proxy_host, proxy_port, failure);
	if(fd < 0)
	{
		return nullptr;
	}
	size_t sent = 0;
	while(sent < request.size())
	{
		const ssize_t ret = os->write(fd, request.data() + sent, request.size() - sent);
		if(ret <= 0)
		{
			// Saved before anything else runs, since logging or closing may change errno.
			const int err = errno;
			if(ret == 0)
			{
				s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
				          "Connection to proxy unexpectedly terminated");
				tunnel_failed(
				    failure,
				    "the proxy closed the connection before it took the request");
			}
			else
			{
				s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
				          "Error when connecting to proxy: %d -> %d (%s)",
				          static_cast<int>(ret), err, strerror(err));
				tunnel_failed(
				    failure,
				    std::string("sending the request to the proxy failed: ") +
				        strerror(err));
			}
			os->close(fd);
			return nullptr;
		}
		sent += static_cast<size_t>(ret);
	}
	int64_t last = 0;
	const answer a = read_answer([os, fd](uint8_t *buf, uint32_t len)
	                             { return static_cast<int64_t>(os->read(fd, buf, len)); },
	                             default_chunk_size - 1, fd,
	                             cm_socket::get_default_connect_timeout(), last, failure);
	if(a == answer::read_error)
	{
		// Still the errno of the failed read, provided that read_answer does nothing after it that
		// could change it; keep that branch free of logging.
		const int err = errno;
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Error when reading proxy response: %d -> %d (%s)",
		          static_cast<int>(last), err, strerror(err));
		tunnel_failed(failure,
		              std::string("reading the proxy's answer failed: ") + strerror(err));
	}
	if(a != answer::open)
	{
		os->close(fd);
		return nullptr;
	}
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "Setting up SSL connection to remote server: %s", server_host.c_str());
	// Made only now that the tunnel is open, so a refusing proxy costs no context.
	auto sock = make_collector_tls(ca_cert_path, additional_certs, verify);
	if(old_style)
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "Using legacy-style SSL connection");
		if(!sock->connect(fd, server_host))
		{
			collector_tls_failed(failure, *sock, server_host);
			// The socket leaves the descriptor with its caller when the handshake fails, so it is
			// closed by hand. After a success the socket closes it.
			os->close(fd);
			return nullptr;
		}
		return finish_tls(sock);
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Using new-style SSL connection");
	// The chain owns the descriptor from here on and closes it when freed.
	BIO *transport = BIO_new_socket(fd, BIO_CLOSE);
	if(transport == nullptr)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Could not create I/O object for server connection");
		// No BIO took over the descriptor, so it still has to be closed directly.
		os->close(fd);
		return nullptr;
	}
	if(!sock->connect(transport, server_host))
	{
		collector_tls_failed(failure, *sock, server_host);
		// The failed connect has popped its own filter, which leaves the transport as a single
		// BIO. Freeing it also closes the descriptor because of BIO_CLOSE.
		BIO_free(transport);
		return nullptr;
	}
	return finish_tls(sock);
}

// Runs TLS with the collector inside TLS with the proxy. From bottom to top the finished chain is
// the socket, the proxy's TLS filter and the collector's TLS filter; the upper filter encrypts
// first, so the proxy sees only the inner session's encrypted records.
http_tunnel::socket_ptr http_tunnel::doublessl_connect(
    const std::string &proxy_host, uint16_t proxy_port, const std::string &server_host,
    const std::string &ca_cert_path, const std::vector<std::string> &additional_certs,
    const std::string &proxy_ca_certificate, bool verify, bool verify_proxy,
    const std::string &request, cm_socket::connect_failure &failure)
{
	// The context for the proxy trusts the proxy CA and the common CA path, and follows
	// verify_proxy. The collector's context further down is separate and follows verify.
	SSL_CTX *proxy_ctx =
	    ssl_helpers::make_client_context({verify_proxy, ca_cert_path, {proxy_ca_certificate}});
	if(proxy_ctx == nullptr)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Unable to build SSL context for proxy connection");
		tunnel_failed(failure, "OpenSSL could not set up TLS with the proxy");
		return nullptr;
	}

	const int fd = connect_to_proxy(proxy_host, proxy_port, failure);
	if(fd < 0)
	{
		SSL_CTX_free(proxy_ctx);
		return nullptr;
	}
	BIO *chain = BIO_new_socket(fd, BIO_CLOSE);
	// Skipped when the socket BIO could not be made, so one null test on proxy_tls below covers
	// both failures.
	BIO *proxy_tls = chain == nullptr ? nullptr : BIO_new_ssl(proxy_ctx, 1);
	// The chain holds its own reference to the context from here on.
	SSL_CTX_free(proxy_ctx);
	if(proxy_tls == nullptr)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Couldn't create SSL BIO object for proxy");
		tunnel_failed(failure, "OpenSSL could not set up TLS with the proxy");
		// If the socket BIO exists it owns the descriptor and closes it when freed; if it does
		// not, the descriptor has to be closed directly. Doing both could close a number already
		// in use elsewhere.
		if(chain != nullptr)
		{
			BIO_free(chain);
		}
		else
		{
			tvagent::get_agent_platform()->close(fd);
		}
		return nullptr;
	}
	// BIO_push returns the top of the chain, so chain now means the TLS filter with the socket
	// below it. From here on BIO_free_all(chain) releases both, the SSL object and the descriptor.
	chain = BIO_push(proxy_tls, chain);
	SSL *ssl = nullptr;
	BIO_get_ssl(proxy_tls, &ssl);
	if(ssl == nullptr)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Couldn't set up SSL for proxy");
		tunnel_failed(failure, "OpenSSL could not set up TLS with the proxy");
		BIO_free_all(chain);
		return nullptr;
	}
	// A verified chain is worth little unless it names the proxy we asked for.
	if(verify_proxy && !ssl_helpers::set_expected_peer(ssl, proxy_host))
	{
		tunnel_failed(failure,
		              "the proxy's name cannot be checked against its certificate");
		BIO_free_all(chain);
		return nullptr;
	}
	const long handshake = BIO_do_handshake(chain);
	if(handshake != 1)
	{
		tls_failed(failure, "TLS with the proxy failed",
		           ssl_helpers::handshake_failure(ssl));
		ssl_helpers::print_ssl_error("Establishing SSL connection to proxy failed", ssl,
		                             static_cast<int>(handshake));
		BIO_free_all(chain);
		return nullptr;
	}
	const int written = BIO_write(chain, request.data(), static_cast<int>(request.size()));
	if(written <= 0)
	{
		if(written < 0)
		{
			tunnel_failed(failure, "sending the request to the proxy failed");
			ssl_helpers::print_ssl_error("Error when connecting to proxy", ssl,
			                             written);
		}
		else
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "Connection to proxy unexpectedly terminated");
			tunnel_failed(failure,
			              "the proxy closed the connection before it took the request");
		}
		BIO_free_all(chain);
		return nullptr;
	}
	// Pushes out anything still held in the chain before waiting for the answer; the proxy cannot
	// reply to a request it has not received.
	BIO_flush(chain);
	int64_t last = 0;
	// Reads go through the proxy's TLS layer, while fd is the socket underneath, which is where
	// the time-out applies.
	const answer a = read_answer(
	    [chain](uint8_t *buf, uint32_t len)
	    { return static_cast<int64_t>(BIO_read(chain, buf, static_cast<int>(len))); },
	    default_chunk_size, fd, cm_socket::get_default_connect_timeout(), last, failure);
	if(a == answer::read_error)
	{
		tunnel_failed(failure, "reading the proxy's answer failed");
		// Called before the chain is freed below, since ssl belongs to it.
		ssl_helpers::print_ssl_error("Error reading response from proxy", ssl,
		                             static_cast<int>(last));
	}
	if(a != answer::open)
	{
		BIO_free_all(chain);
		return nullptr;
	}
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "Setting up SSL connection to remote server");
	auto sock = make_collector_tls(ca_cert_path, additional_certs, verify);
	// Handing over the whole chain stacks the second TLS session on the first. On success the
	// socket owns all of it; on failure both lower layers come back and are freed here.
	if(!sock->connect(chain, server_host))
	{
		collector_tls_failed(failure, *sock, server_host);
		BIO_free_all(chain);
		return nullptr;
	}
	return finish_tls(sock);
}

http_tunnel::socket_ptr http_tunnel::establish_tunnel(const proxy_connection &conn,
                                                      cm_socket::connect_failure *failure)
{
	cm_socket::connect_failure ignored;
	// Lets callers pass null when they do not want the reason, while the code below can write to
	// it without testing each time.
	cm_socket::connect_failure &why = failure != nullptr ? *failure : ignored;
	// Nothing of the request may start another line or header.
	if(!cm_socket::is_valid_host(conn.server_host) ||
	   !cm_socket::is_valid_host(conn.proxy_host) ||
	   conn.proxy_user.find_first_of("\r\n") != std::string::npos ||
	   conn.proxy_password.find_first_of("\r\n") != std::string::npos)
	{
		why.what = cm_socket::connect_failure::kind::other;
		why.text = "a host name with a blank, a control character or \"/\", or "
		           "credentials with a line break";
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "Not connecting to proxy: %s",
		          why.text.c_str());
		return nullptr;
	}
	// Built once the checks above have passed, because the names and credentials go into it
	// unescaped. All three routes send this same text.
	const std::string request = build_proxy_connect_string(conn);
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "Attempting to connect to proxy server %s:%u", conn.proxy_host.c_str(),
	          static_cast<unsigned>(conn.proxy_port));
	// Tested first so that the redacted copy is built only when trace output is on.
	if(s_log.is_enabled(Poco::Message::PRIO_TRACE))
	{
		s_log.log(Poco::Message::PRIO_TRACE, __LINE__, "%s",
		          trovi_utils::escape_control(redact_connect_string(request)).c_str());
	}
	// No CA folder found stays none: joined to the root it would name the root itself.
	const std::string found_ca_path = ssl_helpers::find_ca_cert_path(conn.ca_cert_paths);
	const std::string ca_cert_path =
	    found_ca_path.empty() ? "" : path_utils::append_to_path(conn.root_dir, found_ca_path);
	const std::string proxy_ca =
	    conn.proxy_ca_certificate.empty()
	        ? ""
	        : path_utils::append_to_path(conn.root_dir, conn.proxy_ca_certificate);
	// The collector through a proxy trusts the proxy's CA (an intercepting
	// proxy re-signs) and the collector CA file the operator named.
	std::vector<std::string> additional_certs{proxy_ca};
	if(!conn.ssl_ca_certificate.empty())
	{
		additional_certs.push_back(
		    path_utils::append_to_path(conn.root_dir, conn.ssl_ca_certificate));
	}
	// The double case is tested first, so the next test sees only TLS to the proxy without TLS to
	// the collector, a combination that is refused. TLS to the collector alone and no TLS at all
	// follow.
	if(conn.proxy_ssl && conn.ssl)
	{
		return doublessl_connect(conn.proxy_host, conn.proxy_port, conn.server_host,
		                         ca_cert_path, additional_certs, proxy_ca,
		                         conn.verify_certificate, conn.verify_proxy_certificate,
		                         request, why);
	}
	if(conn.proxy_ssl)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Invalid configuration: SSL enabled to proxy but not to collector");
		tunnel_failed(why, "TLS to the proxy needs TLS to the collector");
		return nullptr;
	}
	if(conn.ssl)
	{
		return openssl_connect(conn.proxy_host, conn.proxy_port, conn.server_host,
		                       ca_cert_path, additional_certs, conn.verify_certificate,
		                       request, c_use_old_style_connect->get_value(), why);
	}
	// The plain route returns a cm_poco_socket, the others a cm_openssl_socket; callers see both
	// through the common socket type.
	return connect(conn.proxy_host, conn.proxy_port, request, why);
}
