#include "protocols/trovi_http_parser.h"

#include "fd/trovi_block_pool.h"

#include "trovi_exception.h"
#include "utils/trovi_numparser.h"

#include <cstring>
#include <new>

namespace
{
// Slack of every storage growth.
constexpr uint32_t STORAGE_SLACK = 17;

bool is_url_stop(char c)
{
	return c == ' ' || c == ';' || c == '?' || c == '\0';
}

// The bytes of v that are zero, as the top bit of each; exact up to the
// first zero byte (a borrow may mark bytes above it).
uint64_t zero_bytes(uint64_t v)
{
	constexpr uint64_t ones = 0x0101010101010101ULL;
	return (v - ones) & ~v & (ones << 7);
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first byte is the lowest");

// The first URL separator (blank, ';', '?') or NUL in [p, end), or end:
// eight bytes at a time, as the request line is most of what is scanned.
const char *find_url_stop(const char *p, const char *end)
{
	constexpr uint64_t ones = 0x0101010101010101ULL;
	for(; end - p >= 8; p += 8)
	{
		uint64_t v;
		memcpy(&v, p, sizeof(v));
		const uint64_t stops = zero_bytes(v) | zero_bytes(v ^ (ones * ' ')) |
		                       zero_bytes(v ^ (ones * ';')) | zero_bytes(v ^ (ones * '?'));
		if(stops != 0)
		{
			return p + __builtin_ctzll(stops) / 8;
		}
	}
	while(p < end && !is_url_stop(*p))
	{
		p++;
	}
	return p;
}

// The first LF or NUL in [p, end), or end: a header line's end, or the end
// of the data within it, in one pass.
const char *find_line_stop(const char *p, const char *end)
{
	constexpr uint64_t ones = 0x0101010101010101ULL;
	for(; end - p >= 8; p += 8)
	{
		uint64_t v;
		memcpy(&v, p, sizeof(v));
		const uint64_t stops = zero_bytes(v) | zero_bytes(v ^ (ones * '\n'));
		if(stops != 0)
		{
			return p + __builtin_ctzll(stops) / 8;
		}
	}
	while(p < end && *p != '\n' && *p != '\0')
	{
		p++;
	}
	return p;
}

// Whether the n bytes at p equal the lower-case pattern, letters in any case.
bool folded_equal(const char *p, const char *pattern, uint32_t n)
{
	for(uint32_t j = 0; j < n; j++)
	{
		if((p[j] | 0x20) != pattern[j])
		{
			return false;
		}
	}
	return true;
}

// Deleted parsers' blocks kept for a thread's next parsers, at most 64.
using parser_blocks = trovi_block_pool<sizeof(trovi_http_parser), 64>;

struct header_value
{
	const char *data = nullptr;
	uint32_t len = 0;
};

// The value that starts at offset within [begin, end): spaces skipped, up to
// the byte before the next CR or LF. False when the line does not end
// within the data.
bool take_header_value(const char *begin, const char *end, uint32_t offset, header_value *out)
{
	const char *p = begin + offset;
	while(p < end && *p == ' ')
	{
		p++;
	}
	const char *value = p;
	while(p < end && *p != '\r' && *p != '\n')
	{
		p++;
	}
	if(p == end)
	{
		return false;
	}
	out->data = value;
	out->len = static_cast<uint32_t>(p - value);
	return true;
}

// Whether ":" "//" starts within the first min(len, 16) bytes of the URL, wholly inside it.
bool is_absolute(const char *url, uint32_t len)
{
	if(len < 3)
	{
		return false;
	}
	const char *const end = url + (len - 2 < 16 ? len - 2 : 16);
	for(const char *p = url; p < end; p++)
	{
		p = static_cast<const char *>(memchr(p, ':', end - p));
		if(p == nullptr)
		{
			return false;
		}
		if(p[1] == '/' && p[2] == '/')
		{
			return true;
		}
	}
	return false;
}
} // namespace

trovi_http_parser::trovi_http_parser()
    : m_req_storage(m_req_initial, sizeof(m_req_initial), STORAGE_SLACK),
      m_resp_storage(m_resp_initial, sizeof(m_resp_initial), STORAGE_SLACK)
{
}

void *trovi_http_parser::operator new(size_t size)
{
	// A derived parser is bigger: kept blocks are for this class alone.
	return size == sizeof(trovi_http_parser) ? parser_blocks::take() : ::operator new(size);
}

void trovi_http_parser::operator delete(void *block, size_t size)
{
	if(size == sizeof(trovi_http_parser))
	{
		parser_blocks::give(block);
		return;
	}
	::operator delete(block);
}

trovi_protocol_parser::msg_type
trovi_http_parser::should_parse(trovi_fdinfo_t *, trovi_partial_transaction::direction, bool,
                                const char *buf, uint32_t len)
{
	if(len >= 8 && memcmp(buf, "HTTP/", 5) == 0 && buf[6] == '.')
	{
		return MSG_RESPONSE;
	}
	if(len < 4)
	{
		return MSG_NONE;
	}
	static const struct
	{
		char start[5];
		char code;
	} methods[] = {{"GET ", 'g'}, {"POST", 'p'}, {"OPTI", 'o'}, {"HEAD", 'h'},
	               {"PUT ", 'P'}, {"DELE", 'd'}, {"TRAC", 't'}, {"CONN", 'c'}};
	for(const auto &method : methods)
	{
		if(memcmp(buf, method.start, 4) == 0)
		{
			m_method = static_cast<uint32_t>(method.code);
			return MSG_REQUEST;
		}
	}
	return MSG_NONE;
}

const char *
trovi_http_parser::store_request(std::initializer_list<parser_string_storage::piece> pieces)
{
	try
	{
		return m_req_storage.store(pieces);
	}
	catch(const std::bad_alloc &)
	{
		throw trovi_exception(
		    "memory allocation error in trovi_http_parser::extend_req_buffer_len");
	}
}

const char *
trovi_http_parser::store_response(std::initializer_list<parser_string_storage::piece> pieces)
{
	try
	{
		return m_resp_storage.store(pieces);
	}
	catch(const std::bad_alloc &)
	{
		throw trovi_exception(
		    "memory allocation error in trovi_http_parser::extend_resp_buffer_len");
	}
}

bool trovi_http_parser::parse_request(const char *buf, uint32_t len)
{
	m_req_storage.reset();
	m_is_valid = false;
	m_is_req_valid = false;
	m_url = nullptr;
	m_path = nullptr;
	m_agent = nullptr;
	if(len == 0 || buf[0] == '\0')
	{
		return false;
	}

	const char *const end = buf + len;
	const char *url = nullptr;
	uint32_t url_len = 0;
	bool url_ended = false;
	bool absolute = false;
	header_value host;
	bool host_taken = false;
	bool agent_taken = false;
	uint32_t headers_found = 0;

	// The URL runs from the first separator to the next; a NUL ends the data.
	uint32_t j = len;
	for(const char *p = buf;;)
	{
		const char *stop = find_url_stop(p, end);
		if(stop == end || *stop == '\0')
		{
			break;
		}
		if(url == nullptr)
		{
			url = stop + 1;
			p = url;
			continue;
		}
		url_len = static_cast<uint32_t>(stop - url);
		url_ended = true;
		m_is_req_valid = true;
		absolute = is_absolute(url, url_len);
		j = static_cast<uint32_t>(stop + 1 - buf);
		break;
	}
	// Headers start lines; the scan ends at the data's first NUL.
	while(url_ended && j < len && buf[j] != '\0' && headers_found < 2)
	{
		if(buf[j - 1] != '\n')
		{
			// A line without its end, or with a NUL before it, ends the scan.
			const char *line_end = find_line_stop(buf + j, end);
			if(line_end == end || *line_end == '\0')
			{
				break;
			}
			j = static_cast<uint32_t>(line_end + 1 - buf);
			continue;
		}
		const uint32_t remaining = len - j;
		header_value value;
		if(!agent_taken && remaining >= 12 && folded_equal(buf + j, "user-agen", 9))
		{
			if(take_header_value(buf + j, end, 11, &value))
			{
				m_agent = store_request({{value.data, value.len}});
				agent_taken = true;
				headers_found++;
			}
		}
		else if(!host_taken && remaining >= 6 && folded_equal(buf + j, "hos", 3))
		{
			if(take_header_value(buf + j, end, 5, &value))
			{
				host = value;
				headers_found++;
				// An absolute URL names its own host; a later Host line may still
				// match.
				host_taken = !absolute;
			}
		}
		j++;
	}

	if(!m_is_req_valid)
	{
		return false;
	}

	const char method = static_cast<char>(m_method);
	if(host.data != nullptr && !absolute)
	{
		m_url = store_request({{&method, 1}, {host.data, host.len}, {url, url_len}});
		m_path = m_url + 1 + host.len;
		return true;
	}
	if(!absolute)
	{
		m_url = store_request({{&method, 1}, {url, url_len}});
		m_path = m_url + 1;
		return true;
	}
	store_absolute_url(url, url_len);
	return true;
}

void trovi_http_parser::store_absolute_url(const char *url, uint32_t url_len)
{
	const char method = static_cast<char>(m_method);
	const char *const end = url + url_len;
	const char *host = nullptr;
	for(const char *p = url; p + 3 <= end; p++)
	{
		if(memcmp(p, "://", 3) == 0)
		{
			host = p + 3;
			break;
		}
	}
	if(host == nullptr)
	{
		m_url = store_request({{&method, 1}, {url, url_len}});
		return;
	}
	const char *path = static_cast<const char *>(memchr(host, '/', end - host));
	const char *host_end = path != nullptr ? path : end;
	const uint32_t host_len = static_cast<uint32_t>(host_end - host);
	const uint32_t path_len = path != nullptr ? static_cast<uint32_t>(end - path) : 0;
	m_url = store_request({{&method, 1}, {host, host_len}, {path, path_len}});
	m_path = path != nullptr ? store_request({{path, path_len}}) : nullptr;
}

bool trovi_http_parser::parse_response(const char *buf, uint32_t len)
{
	m_resp_storage.reset();
	m_content_type = nullptr;
	if(len == 0)
	{
		return m_is_valid;
	}

	const char *const end = buf + len;
	const char *status = nullptr;
	for(uint32_t j = 0; j < len && buf[j] != '\0'; j++)
	{
		if(!m_is_valid)
		{
			if(buf[j] != ' ')
			{
				continue;
			}
			if(status == nullptr)
			{
				status = buf + j + 1;
				continue;
			}
			int32_t code = 0;
			if(!trovi_numparser::tryparsed32_fast(
			       status, static_cast<uint32_t>(buf + j - status), code))
			{
				return false;
			}
			m_status_code = code;
			m_is_valid = true;
			continue;
		}
		if(len - j > 13 && folded_equal(buf + j, "content-typ", 11))
		{
			header_value value;
			if(take_header_value(buf + j, end, 13, &value))
			{
				m_content_type = store_response({{value.data, value.len}});
				return true;
			}
		}
	}
	return m_is_valid;
}
