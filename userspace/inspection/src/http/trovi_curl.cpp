#include "http/trovi_curl.h"

#include "http/http_reason.h"
#include "http/trovi_bearer_token.h"
#include "http/trovi_ssl.h"
#include "logger/trovi_logger.h"
#include "platform/trovi_platform.h"
#include "trovi_exception.h"
#include "utils/trovi_strings.h"

#include <curl/curl.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <istream>
#include <ostream>

trovi_curl::config trovi_curl::m_config = {false};

namespace
{
constexpr char LOCATION_NAME[] = "location:";
constexpr char AUTHORIZATION_NAME[] = "authorization:";

template <typename T> void set_option(CURL *handle, CURLoption option, T value)
{
	trovi_curl::check_error(curl_easy_setopt(handle, option, value), true);
}

size_t read_data(char *buffer, size_t size, size_t count, void *stream)
{
	auto *in = static_cast<std::istream *>(stream);
	in->read(buffer, static_cast<std::streamsize>(size * count));
	return static_cast<size_t>(in->gcount());
}

// Whether text starts with a scheme and "://", which a location keeps as it is.
bool has_scheme(const std::string &text)
{
	const size_t end = text.find("://");
	if(end == std::string::npos || end == 0)
	{
		return false;
	}
	for(size_t i = 0; i < end; i++)
	{
		const unsigned char c = static_cast<unsigned char>(text[i]);
		if(!isalnum(c) && c != '+' && c != '-' && c != '.')
		{
			return false;
		}
	}
	return true;
}

bool starts_with_name(const std::string &line, size_t at, const char *name)
{
	return strncasecmp(line.c_str() + at, name, strlen(name)) == 0;
}
} // namespace

trovi_curl::trovi_curl(const uri &url, long timeout_ms, bool debug)
    : trovi_curl(url, nullptr, nullptr, timeout_ms, debug)
{
}

trovi_curl::trovi_curl(const uri &url, const std::string &bearer_token_file, long timeout_ms,
                       bool debug)
    : trovi_curl(url, nullptr, std::make_shared<trovi_bearer_token>(bearer_token_file, true),
                 timeout_ms, debug)
{
}

trovi_curl::trovi_curl(const uri &url, const std::string &cert, const std::string &key,
                       const std::string &key_password, const std::string &ca_cert,
                       bool verify_peer, const std::string &cert_type,
                       const std::string &bearer_token_file, long timeout_ms, bool debug)
    : trovi_curl(
          url,
          std::make_shared<trovi_ssl>(cert, key, key_password, ca_cert, verify_peer, cert_type),
          std::make_shared<trovi_bearer_token>(bearer_token_file, true), timeout_ms, debug)
{
}

trovi_curl::trovi_curl(const uri &url, std::shared_ptr<trovi_ssl> ssl,
                       std::shared_ptr<trovi_bearer_token> bt, long timeout_ms, bool debug)
    : m_handle(curl_easy_init()), m_url(url), m_origin(url), m_timeout_ms(timeout_ms),
      m_ssl(std::move(ssl)), m_bt(std::move(bt)), m_debug(debug),
      m_location(new char[LOCATION_SIZE]())
{
	try
	{
		init();
	}
	catch(...)
	{
		curl_easy_cleanup(m_handle);
		throw;
	}
}

trovi_curl::~trovi_curl()
{
	curl_easy_cleanup(m_handle);
}

void trovi_curl::init()
{
	if(m_handle == nullptr)
	{
		throw trovi_exception("Cannot initialize CURL.");
	}
	set_option(m_handle, CURLOPT_FORBID_REUSE, 1L);
	// Nothing but HTTP(S), whatever a URL or a redirect names.
	set_option(m_handle, CURLOPT_PROTOCOLS_STR, "http,https");
	set_option(m_handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
	if(m_ssl)
	{
		init_ssl(m_handle, m_ssl);
	}
	if(m_bt && m_bt->get_token_header() != nullptr)
	{
		init_bt(m_handle, m_bt);
	}
	const char *bundle = libtrovi::get_platform()->ca_bundle();
	if(bundle != nullptr && (!m_ssl || m_ssl->ca_cert().empty()))
	{
		set_option(m_handle, CURLOPT_CAINFO, bundle);
	}
	enable_debug(m_handle, m_debug);
	m_status_code = -1;
}

void trovi_curl::init_ssl(CURL *handle, const std::shared_ptr<trovi_ssl> &ssl)
{
	if(handle == nullptr || !ssl)
	{
		return;
	}
	if(!ssl->cert().empty())
	{
		if(!ssl->cert_type().empty())
		{
			set_option(handle, CURLOPT_SSLCERTTYPE, ssl->cert_type().c_str());
		}
		set_option(handle, CURLOPT_SSLCERT, ssl->cert().c_str());
		g_logger.log("CURL SSL certificate: " + ssl->cert(), trovi_logger::SEV_DEBUG);
	}
	if(!ssl->key_passphrase().empty())
	{
		set_option(handle, CURLOPT_KEYPASSWD, ssl->key_passphrase().c_str());
		g_logger.log("CURL SSL key password SET. ", trovi_logger::SEV_DEBUG);
	}
	if(!ssl->key().empty())
	{
		if(!ssl->cert_type().empty())
		{
			set_option(handle, CURLOPT_SSLKEYTYPE, ssl->cert_type().c_str());
		}
		set_option(handle, CURLOPT_SSLKEY, ssl->key().c_str());
		g_logger.log("CURL SSL key: " + ssl->key(), trovi_logger::SEV_DEBUG);
	}
	if(ssl->verify_peer())
	{
		set_option(handle, CURLOPT_SSL_VERIFYPEER, 1L);
		set_option(handle, CURLOPT_SSL_VERIFYHOST, 2L);
		g_logger.log("CURL SSL peer and host verification ENABLED.",
		             trovi_logger::SEV_DEBUG);
	}
	else
	{
		set_option(handle, CURLOPT_SSL_VERIFYPEER, 0L);
		set_option(handle, CURLOPT_SSL_VERIFYHOST, 0L);
		g_logger.log("CURL SSL peer and host verification DISABLED.",
		             trovi_logger::SEV_DEBUG);
	}
	if(!ssl->ca_cert().empty())
	{
		set_option(handle, CURLOPT_CAINFO, ssl->ca_cert().c_str());
		g_logger.log("CURL SSL CA cert set to: " + ssl->ca_cert(), trovi_logger::SEV_DEBUG);
	}
}

void trovi_curl::init_bt(CURL *handle, const std::shared_ptr<trovi_bearer_token> &bt)
{
	if(bt && bt->get_token_header() != nullptr)
	{
		set_option(handle, CURLOPT_HTTPHEADER, bt->get_token_header());
	}
}

void trovi_curl::enable_debug(CURL *handle, bool on)
{
	if(handle == nullptr)
	{
		return;
	}
	curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, trace);
	curl_easy_setopt(handle, CURLOPT_DEBUGDATA, &m_config);
	m_config.m_text_only = on;
	curl_easy_setopt(handle, CURLOPT_VERBOSE, on ? 1L : 0L);
}

void trovi_curl::check_error(unsigned code, bool throw_on_error)
{
	if(throw_on_error && code >= static_cast<unsigned>(CURL_LAST))
	{
		throw trovi_exception("Invalid CURL return value:" + std::to_string(code));
	}
}

void trovi_curl::set_body(const std::string &data)
{
	m_body.clear();
	m_body << data;
	m_body_size += static_cast<long>(data.size());
	m_extra_headers.add("Content-Length: " + std::to_string(data.size()));
}

bool trovi_curl::same_origin(const uri &a, const uri &b)
{
	return a.get_scheme() == b.get_scheme() && a.get_host() == b.get_host() &&
	       a.get_port() == b.get_port();
}

void trovi_curl::apply_headers()
{
	if(same_origin(m_url, m_origin))
	{
		if(m_extra_headers.ptr() != nullptr)
		{
			set_option(m_handle, CURLOPT_HTTPHEADER, m_extra_headers.ptr());
		}
		return;
	}
	m_foreign_headers.reset(new trovi_curl_http_headers());
	for(curl_slist *line = m_extra_headers.ptr(); line != nullptr; line = line->next)
	{
		if(!starts_with_name(line->data, 0, AUTHORIZATION_NAME))
		{
			m_foreign_headers->add(line->data);
		}
	}
	// Also replaces the bearer token's list.
	set_option(m_handle, CURLOPT_HTTPHEADER, m_foreign_headers->ptr());
}

bool trovi_curl::get_data(std::ostream &out)
{
	return get_data(out, MAX_REDIRECTS);
}

bool trovi_curl::get_data(std::ostream &out, int redirects_left)
{
	m_location[0] = '\0';
	const std::string url = m_url.to_string(true);
	set_option(m_handle, CURLOPT_URL, url.c_str());
	set_option(m_handle, CURLOPT_HEADERDATA, m_location.get());
	set_option(m_handle, CURLOPT_HEADERFUNCTION, header_callback);
	set_option(m_handle, CURLOPT_CONNECTTIMEOUT, connect_timeout_s(m_timeout_ms));
	set_option(m_handle, CURLOPT_TIMEOUT_MS, m_timeout_ms);
	set_option(m_handle, CURLOPT_NOSIGNAL, 1L);
	set_option(m_handle, CURLOPT_ACCEPT_ENCODING, "deflate");
	body_sink sink{&out, m_max_body, m_keep_head};
	m_body_cut = false;
	set_option(m_handle, CURLOPT_WRITEFUNCTION, write_data);
	set_option(m_handle, CURLOPT_WRITEDATA, &sink);
	set_option(m_handle, CURLOPT_READFUNCTION, read_data);
	set_option(m_handle, CURLOPT_READDATA, static_cast<std::istream *>(&m_body));
	if(m_body_size > 0)
	{
		// Sized, so libcurl does not frame the body as chunks beside Content-Length.
		set_option(m_handle, CURLOPT_POSTFIELDSIZE_LARGE,
		           static_cast<curl_off_t>(m_body_size));
	}
	apply_headers();

	const CURLcode res = curl_easy_perform(m_handle);
	if(sink.exceeded)
	{
		m_body_cut = true;
		if(m_keep_head)
		{
			return false;
		}
		const std::string message = "response from [" + m_url.to_string(false) +
		                            "] exceeds " + std::to_string(m_max_body) + " bytes";
		g_logger.log(message, trovi_logger::SEV_ERROR);
		if(auto *text = dynamic_cast<std::ostringstream *>(&out))
		{
			text->str("");
		}
		out << message << std::flush;
		return false;
	}
	if(res != CURLE_OK)
	{
		out << curl_easy_strerror(res) << std::flush;
		return false;
	}
	long status = -1;
	check_error(curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status), true);
	m_status_code = status;
	if(status >= 400)
	{
		g_logger.log("CURL HTTP error while accessing [" + m_url.to_string(false) +
		                 "]: " + std::to_string(status) + " (" +
		                 http_reason::get(static_cast<int>(status)) + ")",
		             trovi_logger::SEV_ERROR);
		return false;
	}
	if(!is_redirect(status))
	{
		return true;
	}
	g_logger.log("HTTP redirect (" + std::to_string(status) + ")", trovi_logger::SEV_DEBUG);
	if(!handle_redirect(m_url, std::string(m_location.get()), out))
	{
		return true;
	}
	auto *text = dynamic_cast<std::ostringstream *>(&out);
	if(text == nullptr)
	{
		g_logger.log("HTTP redirect received from [" + m_url.to_string(false) +
		                 "] but output stream can not be obtained (dynamic cast failed).",
		             trovi_logger::SEV_ERROR);
		return false;
	}
	if(redirects_left <= 0)
	{
		const std::string message = "HTTP redirect limit (" +
		                            std::to_string(MAX_REDIRECTS) + ") reached at [" +
		                            m_url.to_string(false) + "].";
		g_logger.log(message, trovi_logger::SEV_ERROR);
		text->str("");
		out << message << std::flush;
		return false;
	}
	text->str("");
	return get_data(out, redirects_left - 1);
}

std::string trovi_curl::get_data(bool report_errors)
{
	std::ostringstream out;
	if(get_data(out))
	{
		return out.str();
	}
	if(report_errors)
	{
		g_logger.log("CURL error while connecting to " + m_url.to_string(false) +
		                 ", response: [" + out.str() + "]",
		             trovi_logger::SEV_ERROR);
	}
	return "";
}

bool trovi_curl::is_redirect(long status)
{
	return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool trovi_curl::handle_redirect(uri &url, std::string &&location, std::ostream &)
{
	if(location.empty())
	{
		g_logger.log("CURL redirect received from [" + url.to_string(false) +
		                 "], but location not found.",
		             trovi_logger::SEV_ERROR);
		return false;
	}
	g_logger.log("HTTP redirect  received from [" + url.to_string(false) + "]",
	             trovi_logger::SEV_INFO);
	trim(location);
	if(location.find("//") != std::string::npos)
	{
		uri target(location);
		if(target.get_user().empty() && !url.get_user().empty() && same_origin(url, target))
		{
			const size_t authority = location.find("://") + 3;
			location.insert(authority, url.get_user() + ":" + url.get_password() + "@");
			target = uri(location);
		}
		url = target;
	}
	else
	{
		url.set_path(location);
	}
	g_logger.log("HTTP redirecting to [" + url.to_string(false) + "].", trovi_logger::SEV_INFO);
	return true;
}

size_t trovi_curl::header_callback(char *buffer, size_t size, size_t count, void *userdata)
{
	const size_t total = size * count;
	const std::string line(buffer, total);
	// A redirect names its target only in a Location field of its own.
	if(!starts_with_name(line, 0, LOCATION_NAME))
	{
		return total;
	}
	size_t end = line.find("\r\n");
	if(end == std::string::npos)
	{
		end = line.find('\n');
	}
	if(end == std::string::npos)
	{
		end = line.size();
	}
	const size_t value_at = sizeof(LOCATION_NAME) - 1;
	std::string value = line.substr(value_at, end - value_at);
	trim(value);
	std::string location;
	size_t scheme = has_scheme(value) ? 0 : value.find("http://");
	if(scheme == std::string::npos)
	{
		scheme = value.find("https://");
	}
	if(scheme != std::string::npos)
	{
		location = value.substr(scheme);
	}
	else if(value.find("//") != std::string::npos)
	{
		location = "http:" + value.substr(value.find("//"));
	}
	else
	{
		location = value;
	}
	trim(location);
	if(location.empty() || location.size() >= LOCATION_SIZE)
	{
		return total;
	}
	g_logger.log("HTTP redirect Location: (" + location + ")", trovi_logger::SEV_TRACE);
	memcpy(userdata, location.c_str(), location.size() + 1);
	return total;
}

size_t trovi_curl::write_data(void *data, size_t size, size_t count, void *sink)
{
	auto *body = static_cast<body_sink *>(sink);
	const size_t total = size * count;
	if(total > body->limit - body->written)
	{
		if(body->keep_head)
		{
			body->out->write(static_cast<const char *>(data),
			                 static_cast<std::streamsize>(body->limit - body->written));
			body->out->flush();
			body->written = body->limit;
		}
		// Anything but the count offered makes libcurl end the transfer.
		body->exceeded = true;
		return 0;
	}
	body->written += total;
	body->out->write(static_cast<const char *>(data), static_cast<std::streamsize>(total));
	body->out->flush();
	return total;
}

std::string trovi_curl::mask_authorization(const std::string &text)
{
	std::string result;
	size_t start = 0;
	while(start < text.size())
	{
		size_t end = text.find('\n', start);
		end = end == std::string::npos ? text.size() : end + 1;
		std::string line = text.substr(start, end - start);
		if(starts_with_name(line, 0, AUTHORIZATION_NAME))
		{
			size_t eol = line.find_first_of("\r\n");
			eol = eol == std::string::npos ? line.size() : eol;
			line = line.substr(0, sizeof(AUTHORIZATION_NAME) - 1) + " " +
			       uri::MASK_TEXT + line.substr(eol);
		}
		result += line;
		start = end;
	}
	return result;
}

int trovi_curl::trace(CURL *, int type, char *data, size_t size, void *userdata)
{
	static const char *const labels[] = {
	    nullptr,        "<= Recv header",   "=> Send header",  "<= Recv data",
	    "=> Send data", "<= Recv SSL data", "=> Send SSL data"};
	const bool text_mode = static_cast<const config *>(userdata)->m_text_only;
	if(type == CURLINFO_TEXT)
	{
		fprintf(stderr, "== Info: %.*s", static_cast<int>(size), data);
		return 0;
	}
	if(type < CURLINFO_HEADER_IN || type > CURLINFO_SSL_DATA_OUT)
	{
		return 0;
	}
	if(type == CURLINFO_HEADER_OUT)
	{
		// Request heads carry the credentials.
		const std::string masked = mask_authorization(std::string(data, size));
		dump(labels[type], reinterpret_cast<const unsigned char *>(masked.data()),
		     masked.size(), text_mode);
		return 0;
	}
	dump(labels[type], reinterpret_cast<const unsigned char *>(data), size, text_mode);
	return 0;
}

void trovi_curl::dump(const char *label, const unsigned char *data, size_t size, bool text_mode)
{
	const size_t width = text_mode ? 64 : 16;
	std::string block;
	char piece[64];
	snprintf(piece, sizeof(piece), "%s, %10.10ld bytes (0x%8.8lx)\n", label,
	         static_cast<long>(size), static_cast<long>(size));
	block += piece;
	for(size_t i = 0; i < size; i += width)
	{
		snprintf(piece, sizeof(piece), "%4.4lx: ", static_cast<long>(i));
		block += piece;
		if(!text_mode)
		{
			for(size_t c = 0; c < width; c++)
			{
				if(i + c < size)
				{
					snprintf(piece, sizeof(piece), "%02x ", data[i + c]);
					block += piece;
				}
				else
				{
					block += "   ";
				}
			}
		}
		for(size_t c = 0; c < width && i + c < size; c++)
		{
			if(text_mode && i + c + 1 < size && data[i + c] == '\r' &&
			   data[i + c + 1] == '\n')
			{
				i += c + 2 - width;
				break;
			}
			block += data[i + c] >= 0x20 && data[i + c] < 0x80
			             ? static_cast<char>(data[i + c])
			             : '.';
			if(text_mode && i + c + 2 < size && data[i + c + 1] == '\r' &&
			   data[i + c + 2] == '\n')
			{
				i += c + 3 - width;
				break;
			}
		}
		block += "\n";
	}
	g_logger.log("CURL: " + block, trovi_logger::SEV_DEBUG);
}
