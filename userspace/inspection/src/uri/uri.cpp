#include "uri/uri.h"

#include "trovi_exception.h"
#include "utils/trovi_strings.h"

#include <http_parser.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

const std::string uri::SPECIAL_CHARS = "!#$&'()*+,/:;=?@[]";
const std::string uri::AMBIGUOUS_CHARS = " \"%-.<>\\^_`{|}~";

namespace
{
constexpr char FILE_PREFIX[] = "file:///";
// Where a host is put into a file URI, which the parser needs.
constexpr size_t FILE_HOST_AT = 7;

bool is_file_uri(const std::string &text)
{
	return strncasecmp(text.c_str(), FILE_PREFIX, sizeof(FILE_PREFIX) - 1) == 0;
}

std::string lower(std::string text)
{
	for(char &c : text)
	{
		c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	}
	return text;
}

std::string part(const std::string &text, uint16_t start, uint16_t end)
{
	return text.substr(start, end - start);
}

/** Steps shared by the constructor and check(): trim, make file URIs parseable, parse. */
parsed_uri parse_checked(std::string &text, bool &is_file)
{
	trim(text);
	is_file = is_file_uri(text);
	if(is_file)
	{
		text.insert(FILE_HOST_AT, "localhost");
	}
	parsed_uri parsed = parse_uri(text.c_str());
	if(parsed.error)
	{
		throw trovi_exception("Invalid URI: [" + uri::mask_credentials(text, uri::LOGGED) +
		                      "]");
	}
	const std::string user_info = part(text, parsed.user_info_start, parsed.user_info_end);
	if(!user_info.empty() && user_info.find(':') == std::string::npos)
	{
		throw trovi_exception("Invalid credentials format.");
	}
	return parsed;
}
} // namespace

extern "C" parsed_uri parse_uri(const char *text)
{
	parsed_uri result;
	memset(&result, 0, sizeof(result));
	http_parser_url url;
	http_parser_url_init(&url);
	const size_t length = strlen(text);
	if(length == 0)
	{
		// An empty text is a valid URI without components.
		return result;
	}
	if(length > UINT16_MAX || http_parser_parse_url(text, length, 0, &url) != 0)
	{
		result.error = 1;
		return result;
	}
	auto span = [&url](http_parser_url_fields field, uint16_t &start, uint16_t &end)
	{
		if(url.field_set & (1 << field))
		{
			start = url.field_data[field].off;
			end = static_cast<uint16_t>(url.field_data[field].off +
			                            url.field_data[field].len);
		}
	};
	result.field_set = url.field_set;
	span(UF_SCHEMA, result.scheme_start, result.scheme_end);
	span(UF_USERINFO, result.user_info_start, result.user_info_end);
	span(UF_HOST, result.host_start, result.host_end);
	span(UF_PATH, result.path_start, result.path_end);
	span(UF_QUERY, result.query_start, result.query_end);
	span(UF_FRAGMENT, result.fragment_start, result.fragment_end);
	if(url.field_set & (1 << UF_PORT))
	{
		// The parser keeps only 16 bits of the port: re-read the digits.
		const std::string digits(text + url.field_data[UF_PORT].off,
		                         url.field_data[UF_PORT].len);
		const unsigned long port = strtoul(digits.c_str(), nullptr, 10);
		if(port > 65535)
		{
			memset(&result, 0, sizeof(result));
			result.error = 1;
			return result;
		}
		result.port = static_cast<uint16_t>(port);
	}
	return result;
}

uri::uri(std::string text)
{
	bool is_file = false;
	const parsed_uri parsed = parse_checked(text, is_file);
	m_scheme = lower(part(text, parsed.scheme_start, parsed.scheme_end));
	if(!is_file)
	{
		m_host = lower(part(text, parsed.host_start, parsed.host_end));
	}
	m_port = parsed.port;
	if(m_port == 0)
	{
		m_has_port = false;
		m_port = get_well_known_port();
	}
	m_path = part(text, parsed.path_start, parsed.path_end);
	m_query = part(text, parsed.query_start, parsed.query_end);
	const std::string user_info = part(text, parsed.user_info_start, parsed.user_info_end);
	if(!user_info.empty())
	{
		const size_t colon = user_info.find(':');
		m_user = user_info.substr(0, colon);
		m_password = user_info.substr(colon + 1);
	}
}

int uri::get_well_known_port() const
{
	static const struct
	{
		const char *scheme;
		int port;
	} ports[] = {{"http", 80},  {"file", 0},    {"https", 443}, {"ftp", 21},
	             {"ssh", 22},   {"telnet", 23}, {"nntp", 119},  {"ldap", 389},
	             {"rtsp", 554}, {"sip", 5060},  {"sips", 5061}, {"xmpp", 5222}};
	for(const auto &entry : ports)
	{
		if(m_scheme == entry.scheme)
		{
			return entry.port;
		}
	}
	return 0;
}

std::string uri::to_string(bool show_credentials) const
{
	std::string text = m_scheme + "://";
	if(!m_user.empty())
	{
		text += m_user + ":" + m_password + "@";
	}
	text += m_host;
	if(!show_credentials)
	{
		// Only the authority so far: its last "@" ends the user information.
		text = mask_credentials(text, LOGGED);
	}
	if(m_port != 0 && m_has_port)
	{
		text += ":" + std::to_string(m_port);
	}
	text += m_path;
	if(!m_query.empty())
	{
		text += "?" + m_query;
	}
	return text;
}

bool uri::is(const std::string &scheme) const
{
	return strcasecmp(m_scheme.c_str(), scheme.c_str()) == 0;
}

void uri::set_path(const std::string &path)
{
	uri changed = *this;
	changed.m_path = path;
	std::string text = changed.to_string(true);
	// A file URI renders without a host; check it as the constructor parses it.
	if(is_file_uri(text))
	{
		text.insert(FILE_HOST_AT, "localhost");
	}
	if(parse_uri(text.c_str()).error)
	{
		throw trovi_exception("Invalid URI Path: [" + path + "]");
	}
	m_path = path;
}

std::string uri::encode(const std::string &text, const std::string &extra)
{
	static const char HEX[] = "0123456789ABCDEF";
	std::string encoded;
	for(const char c : text)
	{
		const unsigned char byte = static_cast<unsigned char>(c);
		const bool alnum = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
		                   (byte >= 'A' && byte <= 'Z');
		const bool plain = byte >= '!' && byte <= '~' &&
		                   SPECIAL_CHARS.find(c) == std::string::npos &&
		                   AMBIGUOUS_CHARS.find(c) == std::string::npos &&
		                   extra.find(c) == std::string::npos;
		if(alnum || plain)
		{
			encoded += c;
		}
		else
		{
			encoded += '%';
			encoded += HEX[byte >> 4];
			encoded += HEX[byte & 0xF];
		}
	}
	return encoded;
}

std::string uri::decode(const std::string &text, bool query)
{
	std::string decoded;
	bool in_query = false;
	for(size_t i = 0; i < text.size(); ++i)
	{
		const char c = text[i];
		if(c == '?')
		{
			in_query = true;
			decoded += c;
		}
		else if(c == '+' && query && in_query)
		{
			decoded += ' ';
		}
		else if(c == '%')
		{
			if(i + 1 >= text.size())
			{
				throw trovi_exception(
				    "URI encoding: no hex digit following percent sign in " + text);
			}
			if(i + 2 >= text.size())
			{
				throw trovi_exception(
				    "URI encoding: two hex digits must follow percent sign in " +
				    text);
			}
			const int high = trovi_utils::hex_digit_value(text[i + 1]);
			if(high < 0)
			{
				throw trovi_exception("URI encoding: not a hex digit found in " +
				                      text);
			}
			const int low = trovi_utils::hex_digit_value(text[i + 2]);
			if(low < 0)
			{
				throw trovi_exception("URI encoding: not a hex digit");
			}
			decoded += static_cast<char>(high * 16 + low);
			i += 2;
		}
		else
		{
			decoded += c;
		}
	}
	return decoded;
}

void uri::check(std::string text)
{
	bool is_file = false;
	parse_checked(text, is_file);
}

std::string uri::mask_credentials(const std::string &text, const credential_mask &mask)
{
	std::string result;
	size_t copied = 0;
	// Hides text[authority, at) unless the user is kept, then only what follows its colon.
	auto hide = [&](size_t authority, size_t at)
	{
		const size_t colon = text.find(':', authority);
		const size_t secret = mask.keep_user && colon < at ? colon + 1 : authority;
		result.append(text, copied, secret - copied);
		result += mask.replacement;
		copied = at;
	};
	if(!mask.in_free_text)
	{
		const size_t at = text.rfind('@');
		if(at != std::string::npos)
		{
			// A "://" after the last "@" is no scheme of this address.
			const size_t scheme_end = text.find("://");
			hide(scheme_end < at ? scheme_end + 3 : 0, at);
		}
	}
	for(size_t scheme_end = text.find("://");
	    mask.in_free_text && scheme_end != std::string::npos;
	    scheme_end = text.find("://", scheme_end + 3))
	{
		const size_t authority = scheme_end + 3;
		const size_t end = std::min(text.find_first_of("/?# \t,;", authority), text.size());
		const size_t at = end == authority ? std::string::npos : text.rfind('@', end - 1);
		if(at != std::string::npos && at >= authority)
		{
			hide(authority, at);
		}
	}
	result.append(text, copied, std::string::npos);
	return result;
}

std::string uri::hide_credentials(const std::string &text)
{
	try
	{
		return uri(text).to_string(false);
	}
	catch(const std::exception &)
	{
		return mask_credentials(text, LOGGED);
	}
}
