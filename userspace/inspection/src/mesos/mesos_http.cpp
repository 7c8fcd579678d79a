/*
 * Runs two HTTP paths to a Mesos or Marathon endpoint and turns what they bring into JSON for the
 * owner's callback. The fetch path blocks: get_all_data performs a request, follows redirects and
 * reads the body to its end. The streamed path is driven from outside: get_socket connects,
 * send_request writes the prebuilt request, and on_data receives bytes, cuts out a complete
 * response through extract_data and handle_json, and lets a document reader work on it until the
 * slice is over. m_sent_ns, m_awaiting and m_unread link these calls, so that end_overdue_answer
 * can tell a slow peer from slow reading on this side.
 */
#include "mesos/mesos_http.h"

#include "http/trovi_curl.h"
#include "json_error_log/json_error_log.h"
#include "logger/trovi_logger.h"
#include "mesos/mesos_document_reader.h"
#include "mesos/mesos_state_document_reader.h"
#include "platform/trovi_platform.h"
#include "trovi_exception.h"
#include "utils/base64.h"
#include "utils/trovi_json_excerpt.h"

#include <json/reader.h>
#include <json/value.h>
#include <poll.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace
{
constexpr size_t READ_SIZE = 1024;
// Bytes read between looks at the clock.
constexpr size_t CHECK_BYTES = 65536;
// A response past this is read from the call after the one that completed it.
constexpr size_t LARGE_RESPONSE_BYTES = 1048576;
// What a call received is handed on past this while the response's length is
// known or its head unread: a fast peer's answer is then never held twice,
// once received and once in the response. A chunked answer, whose end each
// hand-on looks for in all that came, is handed on once a call.
constexpr size_t HAND_ON_BYTES = 1048576;

constexpr uint64_t NS_PER_MS = 1000000;

// Wall-clock time, for log records and for the age of an answer. Slices are measured on the
// monotonic clock instead, so values of the two kinds must not be compared.
uint64_t now_ns()
{
	return libtrovi::get_platform()->realtime_ns();
}

// curl_easy_setopt is variadic and reads its argument as the type the option calls for, so T has
// to be exactly that type: 1L for a long option, not 1.
template <typename T> CURLcode set_option(CURL *handle, CURLoption option, T value)
{
	return curl_easy_setopt(handle, option, value);
}

// Offset of the first match, ignoring case, or npos. The loop bound keeps the whole name inside
// the text, so a text shorter than the name gives npos without a comparison.
size_t find_no_case(const std::string &text, const std::string &name)
{
	for(size_t at = 0; at + name.size() <= text.size(); at++)
	{
		if(strncasecmp(text.c_str() + at, name.c_str(), name.size()) == 0)
		{
			return at;
		}
	}
	return std::string::npos;
}
} // namespace

bool mesos_http::parse_json(const std::string &text, Json::Value &root, std::string &errors,
                            bool whole)
{
	Json::CharReaderBuilder builder;
	// One document per response: anything after it makes the data unusable.
	builder["failIfExtra"] = whole;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	try
	{
		return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
	}
	catch(const Json::Exception &e)
	{
		// Nesting past the reader's limit is thrown, not returned: still a parse failure.
		errors = e.what();
		return false;
	}
}

bool purge_chunked_markers(std::string &data)
{
	// Each marker is the text from the first CR LF to the next one, both
	// included, taken away before the next is looked for. What is kept moves
	// down once instead of the rest after each marker, so that an answer's
	// cost is linear in its chunks. The kept text holds no CR LF: a new one
	// can only form where its last CR meets an LF after a marker.
	size_t kept = 0;
	size_t read = 0;
	// Take ab, CR LF, 5, CR LF, cd: the first round finds CR LF at 2 and at 5, keeps ab and moves
	// read to 7. The second finds none, erases the 5 bytes from offset 2 and leaves abcd.
	while(true)
	{
		// A kept CR followed by an LF at read is a CR LF formed across a removed marker. It starts
		// the next marker, and its CR, already counted as kept, is given back below.
		const bool joined =
		    kept > 0 && data[kept - 1] == '\r' && read < data.size() && data[read] == '\n';
		const size_t first = joined ? read : data.find("\r\n", read);
		const size_t second = first == std::string::npos
		                          ? first
		                          : data.find("\r\n", joined ? read + 1 : first + 2);
		if(second == std::string::npos)
		{
			// The tail from read on is still in place, so closing the gap before it completes the
			// text. No CR LF left means success; a first one without a second is unpaired and
			// gives false.
			data.erase(kept, read - kept);
			return first == std::string::npos;
		}
		if(joined)
		{
			kept--;
		}
		else
		{
			std::copy(data.begin() + static_cast<long>(read),
			          data.begin() + static_cast<long>(first),
			          data.begin() + static_cast<long>(kept));
			kept += first - read;
		}
		read = second + 2;
	}
}

// The fetch handle gets a limit on the whole transfer, the streaming one only on connecting,
// because its connection stays open between requests.
mesos_http::mesos_http(mesos_http_owner &owner, const uri &url, bool follow_leader,
                       bool discover_marathon_uris, int timeout_ms, const std::string &token)
    : m_fetch_curl(curl_easy_init()), m_stream_curl(curl_easy_init()), m_owner(owner), m_url(url),
      m_origin(url), m_timeout_ms(timeout_ms), m_curl_version(curl_version_info(CURLVERSION_NOW)),
      m_is_state_url(url.to_string(true).find(STATE_API) != std::string::npos),
      m_follow_leader(follow_leader), m_discover_marathon(discover_marathon_uris),
      m_redirect(new char[REDIRECT_SIZE]()), m_token(token)
{
	try
	{
		if(m_fetch_curl == nullptr || m_stream_curl == nullptr)
		{
			throw trovi_exception("mesos_http: CURL initialization failed.");
		}
		if(!m_token.empty())
		{
			m_fetch_headers.add("Authorization: token=" + m_token);
		}
		restrict(m_fetch_curl);
		restrict(m_stream_curl);
		// Each fetch closes its connection when done, so none stays open idle until the next one.
		check_error(set_option(m_fetch_curl, CURLOPT_FORBID_REUSE, 1L));
		check_error(set_option(m_fetch_curl, CURLOPT_CONNECTTIMEOUT_MS, m_timeout_ms));
		check_error(set_option(m_fetch_curl, CURLOPT_TIMEOUT_MS, m_timeout_ms));
		check_error(set_option(m_stream_curl, CURLOPT_CONNECTTIMEOUT_MS, m_timeout_ms));
		discover_mesos_leader(MAX_HOPS);
		m_connected = true;
		// After discovery: the request names the host its socket connects to.
		m_request = make_request(m_url, m_curl_version, m_credentials_ok ? m_token : "");
	}
	catch(...)
	{
		// A constructor that throws gets no destructor call, so the handles have to be freed here
		// before the exception goes on.
		cleanup();
		throw;
	}
}

mesos_http::~mesos_http()
{
	cleanup();
}

void mesos_http::cleanup()
{
	cleanup(&m_fetch_curl);
	cleanup(&m_stream_curl);
}

void mesos_http::cleanup(CURL **handle)
{
	// The pointer is nulled after the release, so a second cleanup of the same handle does nothing
	// but mark the connection as ended.
	if(*handle != nullptr)
	{
		curl_easy_cleanup(*handle);
		*handle = nullptr;
	}
	m_connected = false;
}

void mesos_http::restrict(CURL *handle)
{
	// Nothing but HTTP(S), whatever a redirect names.
	check_error(set_option(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
	const char *bundle = libtrovi::get_platform()->ca_bundle();
	// Without a bundle from the platform, libcurl keeps its own default for the certificate
	// authorities.
	if(bundle != nullptr)
	{
		check_error(set_option(handle, CURLOPT_CAINFO, bundle));
	}
}

void mesos_http::renew_stream_handle()
{
	cleanup(&m_stream_curl);
	m_stream_curl = curl_easy_init();
	if(m_stream_curl == nullptr)
	{
		throw trovi_exception("mesos_http: CURL initialization failed.");
	}
	// A new handle starts from libcurl's defaults, so the limits the constructor set must be
	// applied again. get_socket sets the remaining options before it connects.
	restrict(m_stream_curl);
	check_error(set_option(m_stream_curl, CURLOPT_CONNECTTIMEOUT_MS, m_timeout_ms));
}

void mesos_http::check_error(CURLcode result)
{
	// CURLE_AGAIN only says that the socket is not ready, so it passes as no error. A caller that
	// needs progress has to look at the byte count as well.
	if(result != CURLE_OK && result != CURLE_AGAIN)
	{
		m_connected = false;
		throw trovi_exception(std::string("Error: ") + curl_easy_strerror(result));
	}
}

void mesos_http::set_token(const std::string &token)
{
	m_token = token;
	m_request = make_request(m_url, m_curl_version, m_credentials_ok ? m_token : "");
}

std::string mesos_http::make_request(const uri &url, const curl_version_info_data *version,
                                     const std::string &token)
{
	std::string request = "GET " + url.get_path();
	if(!url.get_query().empty())
	{
		request += "?" + url.get_query();
	}
	request += " HTTP/1.1\r\nConnection: Keep-Alive\r\nUser-Agent: pelvosecurity-libs";
	if(version != nullptr && version->version != nullptr)
	{
		request += std::string(" (curl ") + version->version + ")";
	}
	request += "\r\nHost: " + url.get_host();
	// Port 0 means that none is named, and the Host field then holds the bare host.
	if(url.get_port() != 0)
	{
		request += ":" + std::to_string(url.get_port());
	}
	request += "\r\nAccept: */*\r\n";
	// One Authorization field: the login token where there is one, the
	// address's credentials otherwise.
	if(!token.empty())
	{
		request += "Authorization: token=" + token + "\r\n";
	}
	else if(!url.get_user().empty())
	{
		request += "Authorization: Basic " +
		           trovi_utils::base64(url.get_user() + ":" + url.get_password()) + "\r\n";
	}
	return request + "\r\n";
}

std::string mesos_http::masked_request(const std::string &request)
{
	return trovi_curl::mask_authorization(request);
}

// The result carries the user and password in clear text, so it has to go through
// uri::hide_credentials before it is logged, as get_data does.
std::string mesos_http::make_uri(const std::string &path) const
{
	std::string text = m_url.get_scheme() + "://";
	if(!m_url.get_user().empty())
	{
		text += m_url.get_user() + ":" + m_url.get_password() + "@";
	}
	text += m_url.get_host();
	if(m_url.get_port() != 0)
	{
		text += ":" + std::to_string(m_url.get_port());
	}
	return text + path;
}

CURLcode mesos_http::get_data(const std::string &url, std::ostream &out)
{
	g_logger.log("mesos_http: Retrieving data from " + uri::hide_credentials(url),
	             trovi_logger::SEV_DEBUG);
	// The buffer outlives the call. Emptying it keeps the redirect target of an earlier response
	// from being taken for this one's.
	m_redirect[0] = '\0';
	check_error(set_option(m_fetch_curl, CURLOPT_URL, url.c_str()));
	check_error(set_option(m_fetch_curl, CURLOPT_HEADERDATA, m_redirect.get()));
	check_error(set_option(m_fetch_curl, CURLOPT_HEADERFUNCTION, trovi_curl::header_callback));
	// Keeps libcurl from using signals for its time-outs, which would act on the whole process.
	check_error(set_option(m_fetch_curl, CURLOPT_NOSIGNAL, 1L));
	check_error(set_option(m_fetch_curl, CURLOPT_ACCEPT_ENCODING, "deflate"));
	check_error(set_option(m_fetch_curl, CURLOPT_TIMEOUT_MS, m_timeout_ms));
	// The sink lives in this stack frame, so the handle's pointer to it is good only for the
	// transfer below; each call sets it anew.
	trovi_curl::body_sink sink{&out, m_max_data};
	check_error(set_option(m_fetch_curl, CURLOPT_WRITEFUNCTION, trovi_curl::write_data));
	check_error(set_option(m_fetch_curl, CURLOPT_WRITEDATA, &sink));
	// The token goes only where the credentials may go.
	check_error(set_option(m_fetch_curl, CURLOPT_HTTPHEADER,
	                       m_credentials_ok ? m_fetch_headers.ptr() : nullptr));
	const CURLcode result = curl_easy_perform(m_fetch_curl);
	if(sink.exceeded)
	{
		g_logger.log("mesos_http: response from [" + uri::hide_credentials(url) +
		                 "] exceeds " + std::to_string(m_max_data) + " bytes",
		             trovi_logger::SEV_ERROR);
	}
	return result;
}

// Returns poll's result: 0 when the time-out passed, negative on failure. The callers here treat
// only 0 as an error.
int mesos_http::wait(bool for_receive)
{
	pollfd pfd{};
	pfd.fd = m_socket;
	pfd.events = for_receive ? POLLIN : POLLOUT;
	return libtrovi::get_platform()->poll(&pfd, 1, static_cast<int>(m_timeout_ms));
}

int mesos_http::get_socket(long timeout_ms)
{
	if(m_request.empty())
	{
		throw trovi_exception("mesos_http: Cannot create watch socket (request empty).");
	}
	if(timeout_ms != -1)
	{
		m_timeout_ms = timeout_ms;
	}
	// Reached on first use and after the connection was marked as ended, by on_data or
	// end_overdue_answer for instance. Otherwise the open socket is returned as it is.
	if(m_socket < 0 || !m_connected)
	{
		// A connection-only handle asked to connect again would open a second
		// connection and keep the first, socket and all: an ended connection
		// goes with its handle, and the next answer cannot follow the
		// unread rest of the last one on the same socket.
		if(m_socket >= 0)
		{
			renew_stream_handle();
			// Forgotten before connecting, so that a connect that throws leaves no number of a
			// closed socket behind.
			m_socket = -1;
		}
		const std::string url = m_url.to_string(true);
		check_error(set_option(m_stream_curl, CURLOPT_URL, url.c_str()));
		// libcurl stops once the connection stands and sends no request of its own. The bytes then
		// go through curl_easy_send and curl_easy_recv.
		check_error(set_option(m_stream_curl, CURLOPT_CONNECT_ONLY, 1L));
		check_error(set_option(m_stream_curl, CURLOPT_TCP_KEEPALIVE, 1L));
		check_error(set_option(m_stream_curl, CURLOPT_TCP_KEEPIDLE, 300L));
		check_error(set_option(m_stream_curl, CURLOPT_TCP_KEEPINTVL, 10L));
		check_error(curl_easy_perform(m_stream_curl));
		curl_socket_t socket = CURL_SOCKET_BAD;
		check_error(curl_easy_getinfo(m_stream_curl, CURLINFO_ACTIVESOCKET, &socket));
		m_socket = socket;
		// A new connection owes no answer.
		m_awaiting = false;
		m_sent_ns = 0;
		// A new connection is writable at once unless something stalls, so waiting the whole
		// time-out for it counts as a failure.
		if(m_socket > 0 && wait(false) == 0)
		{
			throw trovi_exception("mesos_http: Error obtaining socket: timeout.");
		}
		g_logger.log("mesos_http: Connected; collecting data from " + shown_url(),
		             trovi_logger::SEV_DEBUG);
	}
	if(m_socket > 0)
	{
		m_connected = true;
		return m_socket;
	}
	throw trovi_exception("mesos_http: Error obtaining socket: " + std::to_string(m_socket));
}

void mesos_http::send_request()
{
	if(m_request.empty())
	{
		throw trovi_exception("mesos_http: Mesos send request (empty).");
	}
	if(m_socket < 0)
	{
		throw trovi_exception("mesos_http: Mesos send invalid socket.");
	}
	size_t sent = 0;
	check_error(curl_easy_send(m_stream_curl, m_request.data(), m_request.size(), &sent));
	// The request goes out in one piece or not at all: a partial send is not continued. A count of
	// 0 also covers CURLE_AGAIN, which check_error lets pass.
	if(sent == 0 || sent != m_request.size())
	{
		throw trovi_exception("mesos_http: Mesos send socket connection error.");
	}
	// Set before the wait, because the bytes are already handed over: even if the wait times out,
	// an answer may come and must count as awaited.
	m_awaiting = true;
	m_sent_ns = now_ns();
	if(wait(false) == 0)
	{
		throw trovi_exception("mesos_http: Mesos send timeout.");
	}
	g_logger.log(masked_request(m_request), trovi_logger::SEV_DEBUG);
}

uint64_t mesos_http::held_ns() const
{
	const uint64_t now = now_ns();
	// The wall clock can be set back. With now at 5 and the start at 8, the minimum is 5 and the
	// result 0 instead of a huge wrapped number.
	return now - std::min(now, m_unread_since_ns);
}

bool mesos_http::end_overdue_answer()
{
	// Held time extends the limit while data waits unread. A request sent at second 100 whose data
	// has been held for 3 s is overdue from second 133, not 130. An m_sent_ns of 0 means that
	// there is no answer to time.
	constexpr uint64_t answer_ns = static_cast<uint64_t>(ANSWER_S) * 1000000000ull;
	if(m_sent_ns == 0 || !m_connected ||
	   now_ns() < m_sent_ns + (m_unread ? held_ns() : 0) + answer_ns)
	{
		return false;
	}
	g_logger.log("mesos_http: The answer of [" + shown_url() + "] did not arrive within " +
	                 std::to_string(ANSWER_S) + " s (" + std::to_string(m_data.size()) +
	                 " bytes came); connection ended.",
	             trovi_logger::SEV_WARNING);
	// The partial answer goes, so that its bytes cannot be joined to the next one. Clearing
	// m_sent_ns and m_connected also keeps a repeated call from warning again, and get_socket then
	// opens a new connection.
	reset_response();
	m_awaiting = false;
	m_sent_ns = 0;
	m_unread = false;
	m_connected = false;
	return true;
}

bool mesos_http::on_data()
{
	if(m_parse_callback == nullptr)
	{
		throw trovi_exception("mesos_http: Cannot parse data (parse function null).");
	}
	const uint64_t until_ns = slice_end(m_slice_ms);
	// What the last call left waiting waited on this side: not the peer's time.
	m_sent_ns += m_sent_ns != 0 && m_unread ? held_ns() : 0;
	std::string piece;
	std::string last_read;
	char buffer[READ_SIZE];
	size_t unchecked = 0;
	// Tells a reader carried over from an earlier call from one created during this call; only the
	// latter can postpone its first step below.
	const bool was_reading = m_reading != nullptr;
	bool received_any = false;
	try
	{
		while(true)
		{
			size_t received = 0;
			const CURLcode result =
			    curl_easy_recv(m_stream_curl, buffer, sizeof(buffer), &received);
			if(result != CURLE_OK && result != CURLE_AGAIN)
			{
				m_connected = false;
				throw trovi_exception(std::string("Error: ") +
				                      curl_easy_strerror(result));
			}
			if(received > 0)
			{
				// Only the latest read is kept for the error log, which bounds what is logged for
				// a connection that fails in the middle of a large response.
				last_read.assign(buffer, received);
				piece.append(buffer, received);
				received_any = true;
				if(piece.size() >= HAND_ON_BYTES &&
				   (!m_head_done || m_content_length > 0))
				{
					extract_data(piece);
					piece.clear();
				}
				// A peer that sends as fast as this reads is read a slice at a
				// time: the rest stays in the socket, readable at the next pass.
				unchecked += received;
				bool slice_over = false;
				// 65536 bytes are 64 full reads of 1024, so the clock is asked once for all of
				// those and not after every read.
				if(unchecked >= CHECK_BYTES)
				{
					unchecked = 0;
					slice_over =
					    libtrovi::get_platform()->monotonic_ns() >= until_ns;
				}
				if(result == CURLE_OK && !slice_over)
				{
					continue;
				}
				// Also what a TLS layer holds, which no poll of the socket would
				// show.
				m_unread = slice_over;
				m_unread_since_ns = slice_over ? now_ns() : 0;
			}
			else
			{
				// Nothing more came, so no received data is left to wait for the next call.
				m_unread = false;
			}
			// Success with zero bytes is how libcurl reports that the peer closed the connection.
			// A socket that merely has nothing to read gives CURLE_AGAIN.
			if(result == CURLE_OK && received == 0)
			{
				const std::string message =
				    "mesos_http: Mesos or Marathon API connection [" + shown_url() +
				    "] closed.";
				g_logger.log(message, trovi_logger::SEV_ERROR);
				g_json_error_log.log(last_read, message, now_ns(), shown_url());
				m_connected = false;
				return false;
			}
			if(!piece.empty())
			{
				extract_data(piece);
			}
			// A receive that used up its slice leaves the document to the next
			// call, and so does a large response it completed: the first step of
			// its reading looks at every byte. A call that received nothing reads.
			const bool large_new = !was_reading && m_reading &&
			                       m_reading->text().size() > LARGE_RESPONSE_BYTES;
			if(!received_any ||
			   (!large_new && libtrovi::get_platform()->monotonic_ns() < until_ns))
			{
				read_pending(until_ns);
			}
			// The loop goes round only through the continue above, so extraction and reading at
			// its end run at most once per call.
			return true;
		}
	}
	catch(const trovi_exception &e)
	{
		// Besides a failed receive, this handles the size limit in extract_data and a
		// trovi_exception from the owner's callback, which runs inside this try. Other exception
		// types pass through.
		const std::string message =
		    "mesos_http: Data receive error [" + shown_url() + "]: " + e.what();
		g_logger.log(message, trovi_logger::SEV_ERROR);
		g_json_error_log.log(last_read, message, now_ns(), shown_url());
		return false;
	}
}

void mesos_http::reset_response()
{
	m_data.clear();
	// -1 means that no length was announced, which extract_data takes as a chunked response.
	m_content_length = -1;
	m_head_done = false;
}

void mesos_http::deliver(std::shared_ptr<Json::Value> json)
{
	// Cleared before the callback runs: an owner that sends its next request from there sets both
	// marks again, and clearing them afterwards would wipe them.
	m_awaiting = false;
	m_sent_ns = 0;
	(m_owner.*m_parse_callback)(std::move(json), m_framework_id);
}

bool mesos_http::parse_head(const std::string &piece)
{
	// A head may arrive over several pieces, so the search runs on all that was collected. Not
	// finding its end is no error, and m_head_done stays false.
	const size_t end = m_data.find("\r\n\r\n");
	if(end == std::string::npos)
	{
		return true;
	}
	// The CR LF of the last header line stays in, so the search for the end of the length value
	// finds one even when that field comes last.
	const std::string head = m_data.substr(0, end + 2);
	// The leading CR LF ties the match to the start of a line, so a field whose name merely ends
	// in Content-Length is not taken for it.
	const size_t name = find_no_case(head, "\r\nContent-Length:");
	if(name != std::string::npos)
	{
		const size_t value = name + strlen("\r\nContent-Length:");
		const std::string digits = head.substr(value, head.find("\r\n", value) - value);
		errno = 0;
		const long long length = strtoll(digits.c_str(), nullptr, 10);
		// A length of 0 is refused too, since an empty body holds no document. Text without digits
		// also converts to 0 and ends here.
		if(length <= 0 || length == LLONG_MAX || errno == ERANGE)
		{
			const std::string message =
			    "Invalid HTTP content length from [: " + shown_url() + "]" +
			    std::to_string(length);
			// Null tells the owner that this answer failed, and deliver stops counting it as
			// awaited.
			deliver(nullptr);
			reset_response();
			g_logger.log(message, trovi_logger::SEV_ERROR);
			g_json_error_log.log(piece, message, now_ns(), shown_url());
			return false;
		}
		m_content_length = static_cast<long>(length);
	}
	// Removes the head with its blank line. For a 15-character status line and a 17-character
	// length field, end is 34 and 38 bytes go, leaving the start of the body at offset 0.
	m_data.erase(0, end + 4);
	// Held once, not grown by doubling: an announced length past the limit fails as it comes.
	if(m_content_length > 0 && static_cast<size_t>(m_content_length) <= m_max_data)
	{
		m_data.reserve(static_cast<size_t>(m_content_length));
	}
	m_head_done = true;
	return true;
}

void mesos_http::extract_data(const std::string &piece)
{
	// Checked before appending, so m_data never grows past the limit whatever length the peer
	// announced.
	if(m_data.size() + piece.size() > m_max_data)
	{
		// Emptied before the throw, so that what arrives later is not appended to the refused
		// response.
		reset_response();
		throw trovi_exception("response exceeds " + std::to_string(m_max_data) + " bytes");
	}
	m_data += piece;
	if(!m_head_done)
	{
		if(!parse_head(piece))
		{
			const std::string message =
			    "mesos_http: An error occurred while detecting chunked transfer.";
			g_logger.log(message, trovi_logger::SEV_ERROR);
			g_json_error_log.log(piece, message, now_ns(), shown_url());
			return;
		}
		if(!m_head_done)
		{
			return;
		}
	}
	if(m_content_length == -1)
	{
		// The size line of the first chunk goes once it is complete.
		if(!m_data.empty() && m_data[0] != '{')
		{
			const size_t line_end = m_data.find("\r\n");
			if(line_end == std::string::npos)
			{
				// The size line is still incomplete. The next piece is appended and the test runs
				// again.
				return;
			}
			m_data.erase(0, line_end + 2);
		}
		// The body's last brace must be followed by CR LF and a 0, the start of the final chunk. A
		// 7-byte document gives 6, the offset of that brace, and handle_json keeps 7 bytes. While
		// the end is missing, npos makes it return.
		handle_json(m_data.find("}\r\n0"), true);
	}
	else if(m_data.size() >= static_cast<size_t>(m_content_length))
	{
		// The body is kept up to its last byte. The announced length is above 0 here, so the
		// subtraction cannot wrap.
		handle_json(m_data.size() - 1, false);
	}
}

void mesos_http::handle_json(size_t end, bool chunked)
{
	// npos needs its own test, because npos + 1 wraps to 0 and would pass the size comparison.
	if(end == std::string::npos || m_data.size() < end + 1)
	{
		return;
	}
	// Cuts off the final chunk marker, so that only the markers between data chunks are left for
	// purge_chunked_markers.
	m_data.resize(end + 1);
	if(chunked && !purge_chunked_markers(m_data))
	{
		const std::string message =
		    "mesos_http: Invalid Mesos or Marathon JSON data detected (chunked transfer).";
		g_logger.log(message, trovi_logger::SEV_ERROR);
		g_json_error_log.log(m_data, message, now_ns(), shown_url());
		reset_response();
		deliver(nullptr);
		return;
	}
	// One request is in flight at a time; should an earlier response still be
	// read, it is handed over first, in order.
	if(m_reading)
	{
		m_reading->finish();
		deliver(take_document(std::move(m_reading)));
	}
	std::string text;
	// The swap hands the text to the reader without copying it and leaves m_data empty for the
	// next response.
	text.swap(m_data);
	reset_response();
	// Arrived whole: its reading is this side's work, in steps, and no peer's.
	m_sent_ns = 0;
	m_reading = make_reader(std::move(text));
}

uint64_t mesos_http::slice_end(int64_t slice_ms)
{
	// A negative slice counts as 0, since its cast to unsigned would put the end far into the
	// future. 40 ms adds 40000000 ns; -5 gives the current time.
	return libtrovi::get_platform()->monotonic_ns() +
	       static_cast<uint64_t>(std::max<int64_t>(slice_ms, 0)) * NS_PER_MS;
}

void mesos_http::read_pending(uint64_t until_ns)
{
	if(m_reading && m_reading->advance(until_ns))
	{
		// The move empties m_reading before the callback runs, so has_pending no longer reports
		// this document while the owner handles it.
		deliver(take_document(std::move(m_reading)));
	}
}

std::unique_ptr<mesos_document_reader> mesos_http::make_reader(std::string &&text) const
{
	// Decided once from the URL given to the constructor, so a redirect that changes m_url does
	// not change the kind of reader.
	if(m_is_state_url)
	{
		return std::unique_ptr<mesos_document_reader>(
		    new mesos_state_document_reader(std::move(text)));
	}
	return std::unique_ptr<mesos_document_reader>(new mesos_document_reader(std::move(text)));
}

std::shared_ptr<Json::Value>
mesos_http::take_document(std::unique_ptr<mesos_document_reader> reader)
{
	// The text and the reader's buffers go before the owner keeps the document.
	std::shared_ptr<Json::Value> root;
	// The swap takes the document out without copying its tree. For a failed parse root stays
	// null, which is passed on to the owner as the mark of an unusable response.
	if(reader->parsed())
	{
		root = std::make_shared<Json::Value>();
		root->swap(reader->document());
	}
	else
	{
		log_unparsed(reader->text(), reader->errors(), shown_url());
	}
	reader.reset();
	return root;
}

void mesos_http::log_unparsed(const std::string &text, const std::string &errors,
                              const std::string &shown_uri)
{
	g_logger.log("mesos_http::try_parse could not parse json (" + errors + ")",
	             trovi_logger::SEV_WARNING);
	g_json_error_log.log(text, errors, now_ns(), shown_uri);
}

// Lets no exception out: whatever goes wrong while parsing or logging ends in a null result.
std::shared_ptr<Json::Value> mesos_http::try_parse(const std::string &json,
                                                   const std::string &shown_uri)
{
	try
	{
		auto root = std::make_shared<Json::Value>();
		std::string errors;
		if(parse_json(json, *root, errors))
		{
			return root;
		}
		log_unparsed(json, errors, shown_uri);
	}
	catch(const Json::Exception &e)
	{
		g_logger.log(std::string("Could not parse JSON document: ") + e.what(),
		             trovi_logger::SEV_WARNING);
		g_json_error_log.log(json, e.what(), now_ns(), shown_uri);
	}
	catch(...)
	{
	}
	return nullptr;
}

bool mesos_http::get_all_data(callback_t callback)
{
	return get_all_data(callback, MAX_HOPS);
}

// One hop is used per redirect. Starting from 5, five redirects are followed and a sixth, met with
// hops_left at 0, ends the call as too many.
bool mesos_http::get_all_data(callback_t callback, int hops_left)
{
	std::ostringstream out;
	const CURLcode result = get_data(m_url.to_string(true), out);
	if(result != CURLE_OK)
	{
		const std::string message =
		    std::string("Could not fetch url:") + curl_easy_strerror(result);
		g_logger.log(message, trovi_logger::SEV_ERROR);
		g_json_error_log.log("", message, now_ns(), shown_url());
		m_connected = false;
		return false;
	}
	long status = 0;
	check_error(curl_easy_getinfo(m_fetch_curl, CURLINFO_RESPONSE_CODE, &status));
	// By default libcurl returns CURLE_OK for HTTP error statuses as well, so they have to be
	// sorted out here.
	if(status >= 400)
	{
		m_connected = false;
		return false;
	}
	if(trovi_curl::is_redirect(status))
	{
		g_logger.log("mesos_http: HTTP redirect (" + std::to_string(status) + ")",
		             trovi_logger::SEV_DEBUG);
		if(trovi_curl::handle_redirect(m_url, std::string(m_redirect.get()), out))
		{
			// The flag can only go from true to false: once a redirect has left the configured
			// origin, a later one back to it does not restore the credentials.
			m_credentials_ok =
			    m_credentials_ok && trovi_curl::same_origin(m_url, m_origin);
			if(hops_left <= 0)
			{
				const std::string message =
				    "mesos_http: Too many redirects from [" + shown_url() + "].";
				g_logger.log(message, trovi_logger::SEV_ERROR);
				g_json_error_log.log("", message, now_ns(), shown_url());
				m_connected = false;
				return false;
			}
			return get_all_data(callback, hops_left - 1);
		}
	}
	std::unique_ptr<mesos_document_reader> reader = make_reader(out.str());
	out.str(std::string());
	reader->finish();
	// A body that is not valid JSON is logged and the callback is not run, yet the fetch counts as
	// done. False is left for transfer errors, error statuses and too many redirects.
	if(reader->parsed())
	{
		(m_owner.*callback)(take_document(std::move(reader)), m_framework_id);
	}
	else
	{
		const std::string &body = reader->text();
		g_logger.log("mesos_http: Mesos or Marathon Invalid JSON received from [" +
		                 shown_url() + "]: " + reader->errors(),
		             trovi_logger::SEV_WARNING);
		g_logger.log("JSON: <" + trovi_utils::masked_json_excerpt(body) + ">",
		             trovi_logger::SEV_DEBUG);
		g_json_error_log.log(body, reader->errors(), now_ns(), shown_url());
	}
	m_connected = true;
	return true;
}

// Fetches the task list anew on each call and blocks meanwhile. Null stands for a failed fetch, an
// unusable document and a task that is not found alike.
Json::Value mesos_http::get_task_labels(const std::string &task_id)
{
	std::ostringstream out;
	const std::string tasks_url = make_uri("/master/tasks");
	const CURLcode result = get_data(tasks_url, out);
	if(result != CURLE_OK)
	{
		const std::string error = curl_easy_strerror(result);
		g_logger.log(error, trovi_logger::SEV_ERROR);
		g_json_error_log.log(task_id, error, now_ns(), shown_url());
		return Json::Value();
	}
	const std::string body = out.str();
	Json::Value result_labels;
	try
	{
		Json::Value root;
		std::string errors;
		if(!parse_json(body, root, errors))
		{
			g_logger.log("mesos_http: Error parsing tasks (" + errors +
			                 ").\nJSON:\n---\n" +
			                 trovi_utils::masked_json_excerpt(body) + "\n---",
			             trovi_logger::SEV_ERROR);
			g_json_error_log.log(body, errors, now_ns(), shown_url());
			return Json::Value();
		}
		// A missing member reads as null and gives no iterations. A member of the wrong type makes
		// jsoncpp throw, which the handler below turns into a null result.
		for(const Json::Value &task : root["tasks"])
		{
			// The type is tested first, so that a task without a text id is skipped and does not
			// end the search with an exception.
			if(!task["id"].isString() || task["id"].asString() != task_id)
			{
				continue;
			}
			double last_time = 0.0;
			for(const Json::Value &status : task["statuses"])
			{
				const Json::Value &time = status["timestamp"];
				// Statuses without a numeric timestamp or a text state are passed over, and so is
				// a timestamp that is not above last_time, which starts at 0.
				if(!time.isNumeric() || time.asDouble() <= last_time ||
				   !status["state"].isString())
				{
					continue;
				}
				if(status["state"].asString() == "TASK_RUNNING")
				{
					result_labels = task["labels"];
					last_time = time.asDouble();
				}
				else
				{
					result_labels = Json::Value();
				}
			}
			// With no labels from this entry the search goes on, as a later entry may have the
			// same id.
			if(!result_labels.empty())
			{
				return result_labels;
			}
		}
	}
	catch(const std::exception &e)
	{
		const std::string message =
		    std::string("mesos_http: Error parsing tasks:") + e.what();
		g_logger.log(message, trovi_logger::SEV_ERROR);
		g_json_error_log.log(body, message, now_ns(), shown_url());
		return Json::Value();
	}
	return result_labels;
}
