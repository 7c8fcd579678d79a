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

constexpr uint64_t c_ones = 0x0101010101010101ULL;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first byte is the lowest");

uint64_t load_word(const char *p)
{
	uint64_t v;
	memcpy(&v, p, sizeof(v));
	return v;
}

// The bytes of v that are zero, as the top bit of each: every zero byte is
// marked, and the lowest mark is exact (a borrow may mark bytes above it).
uint64_t zero_bytes(uint64_t v)
{
	return (v - c_ones) & ~v & (c_ones << 7);
}

// The first URL separator (blank, ';', '?') or NUL in [p, end), or end:
// eight bytes at a time. Blank and NUL differ in bit 5 alone, ';' and '?'
// in bit 2 alone, so two tests cover the four.
const char *find_url_stop(const char *p, const char *end)
{
	for(; end - p >= 8; p += 8)
	{
		const uint64_t v = load_word(p);
		const uint64_t stops = zero_bytes(v & ~(c_ones * 0x20)) |
		                       zero_bytes((v & ~(c_ones * 0x04)) ^ (c_ones * ';'));
		if(stops != 0)
		{
			return p + __builtin_ctzll(stops) / 8;
		}
	}
	while(p < end && (*p & ~0x20) != 0 && (*p & ~0x04) != ';')
	{
		p++;
	}
	return p;
}

// The first blank or NUL in [p, end), or end.
const char *find_blank(const char *p, const char *end)
{
	for(; end - p >= 8; p += 8)
	{
		const uint64_t stops = zero_bytes(load_word(p) & ~(c_ones * 0x20));
		if(stops != 0)
		{
			return p + __builtin_ctzll(stops) / 8;
		}
	}
	while(p < end && (*p & ~0x20) != 0)
	{
		p++;
	}
	return p;
}

// The bytes between the first and the second stop that find gives in
// [p, end); false when the data ends, or has a NUL, before the second.
template <const char *(*find)(const char *, const char *)>
bool second_field(const char *p, const char *end, const char **begin, const char **stop)
{
	const char *const first = find(p, end);
	if(first == end || *first == '\0')
	{
		return false;
	}
	*begin = first + 1;
	*stop = find(*begin, end);
	return *stop != end && **stop != '\0';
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

constexpr char c_content_type[] = "content-typ";
constexpr uint32_t c_content_type_len = sizeof(c_content_type) - 1;

// The first "content-typ", letters in any case, that starts in [p, end) with
// more than 13 bytes from its start to the end, or null. Eight starts are
// sifted at a time by two of the name's bytes, its 'c' and its 'y'; OR-ing
// 0x20 folds the case of both.
const char *find_content_type(const char *p, const char *end)
{
	if(end - p < 14)
	{
		return nullptr;
	}
	const char *const last = end - 14;
	constexpr uint64_t fold = c_ones * 0x20;
	// The 'y' word of the starts p to p + 7 ends at p + 16.
	for(; end - p >= 17; p += 8)
	{
		const uint64_t sifted = ((load_word(p) | fold) ^ (c_ones * 'c')) |
		                        ((load_word(p + 9) | fold) ^ (c_ones * 'y'));
		for(uint64_t marks = zero_bytes(sifted); marks != 0; marks &= marks - 1)
		{
			const char *start = p + __builtin_ctzll(marks) / 8;
			if(start <= last && folded_equal(start, c_content_type, c_content_type_len))
			{
				return start;
			}
		}
	}
	for(; p <= last; p++)
	{
		if(folded_equal(p, c_content_type, c_content_type_len))
		{
			return p;
		}
	}
	return nullptr;
}

// The first CR or LF in [p, end), or end.
const char *find_line_end(const char *p, const char *end)
{
	for(; end - p >= 8; p += 8)
	{
		const uint64_t v = load_word(p);
		const uint64_t stops =
		    zero_bytes(v ^ (c_ones * '\r')) | zero_bytes(v ^ (c_ones * '\n'));
		if(stops != 0)
		{
			return p + __builtin_ctzll(stops) / 8;
		}
	}
	while(p < end && *p != '\r' && *p != '\n')
	{
		p++;
	}
	return p;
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
	p = find_line_end(p, end);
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

	// The URL runs from the first separator to the next.
	const char *const end = buf + len;
	const char *url;
	const char *url_end;
	if(!second_field<find_url_stop>(buf, end, &url, &url_end))
	{
		return false;
	}
	m_is_req_valid = true;
	const uint32_t url_len = static_cast<uint32_t>(url_end - url);
	const bool absolute = is_absolute(url, url_len);

	// Header names count at a line's start, up to the data's first NUL: lines
	// are skipped by their LF alone (and sifted by their first letter), and
	// the bytes before a line are searched for a NUL only when its name
	// matched. A line that starts with a NUL ends the walk at once.
	header_value host;
	bool host_taken = false;
	bool agent_taken = false;
	uint32_t headers_found = 0;
	const char *checked = url_end;
	for(const char *line = url_end; headers_found < 2;)
	{
		const char *lf = static_cast<const char *>(memchr(line, '\n', end - line));
		if(lf == nullptr || lf + 1 == end || lf[1] == '\0')
		{
			break;
		}
		line = lf + 1;
		const char first = static_cast<char>(*line | 0x20);
		const uint32_t remaining = static_cast<uint32_t>(end - line);
		const bool agent = first == 'u' && !agent_taken && remaining >= 12 &&
		                   folded_equal(line, "user-agen", 9);
		if(!agent &&
		   (first != 'h' || host_taken || remaining < 6 || !folded_equal(line, "hos", 3)))
		{
			continue;
		}
		if(memchr(checked, '\0', line - checked) != nullptr)
		{
			break;
		}
		checked = line;
		header_value value;
		if(!take_header_value(line, end, agent ? 11 : 5, &value))
		{
			continue;
		}
		if(agent)
		{
			m_agent = store_request({{value.data, value.len}});
			agent_taken = true;
		}
		else
		{
			host = value;
			// An absolute URL names its own host; a later Host line may still
			// match.
			host_taken = !absolute;
		}
		headers_found++;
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
	const char *from = buf;
	if(!m_is_valid)
	{
		// The status code runs from the first blank to the next.
		const char *status;
		const char *status_end;
		if(!second_field<find_blank>(buf, end, &status, &status_end))
		{
			return false;
		}
		int32_t code = 0;
		if(!trovi_numparser::tryparsed32_fast(
		       status, static_cast<uint32_t>(status_end - status), code))
		{
			return false;
		}
		m_status_code = code;
		m_is_valid = true;
		from = status_end + 1;
	}
	// The name may stand anywhere before the data's first NUL, which is looked
	// for only once the name is found.
	const char *const name = find_content_type(from, end);
	if(name == nullptr || memchr(from, '\0', name - from) != nullptr)
	{
		return true;
	}
	header_value value;
	// Without a line end behind this name there is none behind a later one.
	if(take_header_value(name, end, 13, &value))
	{
		m_content_type = store_response({{value.data, value.len}});
	}
	return true;
}
