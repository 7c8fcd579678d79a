#include "json_error_log/json_error_log.h"

#include "logger/trovi_logger.h"
#include "platform/trovi_platform.h"
#include "uri/uri.h"
#include "user_event/user_event.h"

#include <fcntl.h>

#include <ctime>

json_error_log g_json_error_log;

namespace
{
const std::string STARS(31, '*');
constexpr size_t JSON_PREFIX_LEN = 100;

bool write_all(const libtrovi::trovi_platform *platform, int fd, const std::string &text)
{
	size_t done = 0;
	while(done < text.size())
	{
		const ssize_t n = platform->write(fd, text.data() + done, text.size() - done);
		if(n <= 0)
		{
			return false;
		}
		done += static_cast<size_t>(n);
	}
	return true;
}
} // namespace

void json_error_log::append_record(const std::string &json, const std::string &errstr,
                                   uint64_t seconds, const std::string &shown_uri) const
{
	const time_t t = static_cast<time_t>(seconds);
	struct tm utc;
	char when[21] = "";
	if(gmtime_r(&t, &utc) != nullptr)
	{
		strftime(when, sizeof(when), "%FT%TZ", &utc);
	}
	const std::string record = STARS + "\nURI: " + shown_uri + "\nTime (UTC): " + when +
	                           "\nError: " + errstr + "\nJson: " + json + "\n" + STARS + "\n";
	const libtrovi::trovi_platform *platform = libtrovi::get_platform();
	const int fd = platform->open(m_json_parse_errors_file.c_str(),
	                              O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
	if(fd < 0)
	{
		// A file that cannot be opened loses the record; the event is still considered.
		return;
	}
	write_all(platform, fd, record);
	platform->close(fd);
}

void json_error_log::log(const std::string &json, const std::string &errstr, uint64_t ts_ns,
                         const std::string &uri)
{
	const uint64_t seconds = ts_ns / 1000000000ULL;
	const std::string shown_uri = uri::hide_credentials(uri);
	if(!m_json_parse_errors_file.empty())
	{
		append_record(json, errstr, seconds, shown_uri);
	}
	if(!get_bucket(uri).claim(1, ts_ns))
	{
		return;
	}
	std::unordered_map<std::string, std::string> tags = {
	    {"source", "json_parser"},
	    {"uri", shown_uri},
	    {"json_prefix", json.substr(0, JSON_PREFIX_LEN)}};
	event_scope scope;
	if(!m_machine_id.empty())
	{
		scope.add("host.mac", m_machine_id, event_scope::SCOPE_OP_AND);
	}
	if(scope.get().empty())
	{
		g_logger.log("Scope is empty--at least one key/value pair should be present",
		             trovi_logger::SEV_WARNING);
	}
	trovi_user_event event(seconds, "json_parse_error", std::string(errstr),
	                       std::string(scope.get()), std::move(tags),
	                       user_event_logger::SEV_EVT_ERROR);
	g_logger.log("Logging user event: " + event.to_string(), trovi_logger::SEV_DEBUG);
	user_event_logger::log(event, user_event_logger::SEV_EVT_ERROR);
}

token_bucket &json_error_log::get_bucket(const std::string &uri)
{
	auto it = m_buckets.find(uri);
	if(it == m_buckets.end())
	{
		it = m_buckets.emplace(uri, token_bucket()).first;
		it->second.init(m_events_rate, m_events_max_burst);
	}
	return it->second;
}
