#include "protodecoders/trovi_decoder_syslog.h"

#include "event/trovi_evt.h"
#include "inspector/trovi.h"
#include "utils/trovi_numparser.h"

#include <cstring>

namespace
{
constexpr const char *LOG_SOCKET = "/dev/log";
constexpr uint32_t MAX_PRIORITY_DIGITS = 15;

const char *const syslog_severity_strings[] = {"emerg", "alert",  "crit", "err",
                                               "warn",  "notice", "info", "debug"};

const char *const syslog_facility_strings[] = {
    "kern",   "user",   "mail",     "daemon", "auth",   "syslog",   "lpr",      "news",
    "uucp",   "clock",  "authpriv", "ftp",    "ntp",    "logaudit", "logalert", "cron",
    "local0", "local1", "local2",   "local3", "local4", "local5",   "local6",   "local7"};

constexpr uint32_t SEVERITY_COUNT = sizeof(syslog_severity_strings) / sizeof(char *);
constexpr uint32_t FACILITY_COUNT = sizeof(syslog_facility_strings) / sizeof(char *);

bool is_terminator(char c)
{
	return c == '>' || c == '\0';
}
} // namespace

trovi_decoder_syslog::trovi_decoder_syslog() : m_priority(-1), m_facility(0), m_severity(0)
{
	m_name = "syslog";
}

trovi_protodecoder *trovi_decoder_syslog::allocate_new()
{
	auto *decoder = new trovi_decoder_syslog();
	decoder->set_inspector(m_inspector);
	return decoder;
}

void trovi_decoder_syslog::init()
{
	register_event_callback(CT_OPEN);
	register_event_callback(CT_CONNECT);
}

void trovi_decoder_syslog::watch_if_log(trovi_fdinfo_t *fdinfo)
{
	if(fdinfo->tostring().find(LOG_SOCKET) != std::string::npos)
	{
		register_write_callback(fdinfo);
	}
}

void trovi_decoder_syslog::on_fd_from_proc(trovi_fdinfo_t *fdinfo)
{
	watch_if_log(fdinfo);
}

void trovi_decoder_syslog::on_event(trovi_evt *evt, trovi_pd_callback_type etype)
{
	trovi_fdinfo_t *fdinfo = evt->m_fdinfo;
	if(fdinfo == nullptr)
	{
		return;
	}
	if(etype == CT_OPEN || etype == CT_CONNECT)
	{
		watch_if_log(fdinfo);
	}
	else if(etype == CT_TUPLE_CHANGE)
	{
		if(fdinfo->tostring().find(LOG_SOCKET) != std::string::npos)
		{
			register_write_callback(fdinfo);
		}
		else if(fdinfo->m_callbacks != nullptr)
		{
			unregister_write_callback(fdinfo);
		}
	}
}

void trovi_decoder_syslog::on_write(trovi_evt *evt, char *data, uint32_t len)
{
	m_priority = -1;
	// The first byte is the opening '<' and is not looked at.
	if(len <= 1 || is_terminator(data[1]))
	{
		return;
	}
	uint32_t n = 0;
	bool terminated = false;
	while(n < MAX_PRIORITY_DIGITS && 1 + n < len)
	{
		if(is_terminator(data[1 + n]))
		{
			terminated = true;
			break;
		}
		++n;
	}
	if(!terminated && !(n == MAX_PRIORITY_DIGITS && len > MAX_PRIORITY_DIGITS + 1))
	{
		return;
	}
	decode_message(data, len, data + 1, n);
}

void trovi_decoder_syslog::decode_message(char *data, uint32_t len, const char *digits,
                                          uint32_t digit_count)
{
	m_priority = -1;
	int32_t priority = 0;
	if(digit_count == 0 || len < digit_count + 2 ||
	   !trovi_numparser::tryparsed32_fast(digits, digit_count, priority))
	{
		return;
	}
	m_priority = priority;
	m_facility = static_cast<uint32_t>(priority) >> 3;
	m_severity = static_cast<uint32_t>(priority) & 7;
	m_msg.assign(data + digit_count + 2, len - digit_count - 2);
	m_inspector->protodecoder_register_reset(this);
}

void trovi_decoder_syslog::on_reset(trovi_evt *evt)
{
	m_priority = -1;
}

const char *trovi_decoder_syslog::get_severity_str() const
{
	return m_severity < SEVERITY_COUNT ? syslog_severity_strings[m_severity] : "<NA>";
}

const char *trovi_decoder_syslog::get_facility_str() const
{
	return m_facility < FACILITY_COUNT ? syslog_facility_strings[m_facility] : "<NA>";
}

bool trovi_decoder_syslog::get_info_line(char **res)
{
	m_infostr = std::string("syslog sev=") + get_severity_str() + " msg=" + m_msg;
	*res = &m_infostr[0];
	return is_data_valid();
}
