#include "logger/trovi_logger.h"

#include "platform/trovi_platform.h"
#include "trovi_exception.h"

#include <cstdarg>
#include <ctime>

trovi_logger g_logger;

namespace
{
const size_t FORMAT_BUFFER_SIZE = 16384;
thread_local char s_format_buffer[FORMAT_BUFFER_SIZE];

const char *const s_encoded_severity[] = {
    "SEV_DEF ", "SEV_FAT ", "SEV_CRI ", "SEV_ERR ", "SEV_WAR ",
    "SEV_NOT ", "SEV_INF ", "SEV_DEB ", "SEV_TRA ",
};

void vformat_into_buffer(const char *fmt, va_list args)
{
	vsnprintf(s_format_buffer, FORMAT_BUFFER_SIZE, fmt, args);
}
} // namespace

trovi_logger::~trovi_logger()
{
	FILE *file = m_file.exchange(nullptr);
	if(file != nullptr)
	{
		fclose(file);
	}
}

void trovi_logger::add_stdout_log()
{
	m_flags.fetch_or(OT_STDOUT);
}

void trovi_logger::add_stderr_log()
{
	m_flags.fetch_or(OT_STDERR);
}

void trovi_logger::add_file_log(const std::string &path)
{
	FILE *file = fopen(path.c_str(), "w");
	FILE *previous = m_file.exchange(file);
	if(previous != nullptr)
	{
		fclose(previous);
	}
	if(file == nullptr)
	{
		throw trovi_exception("Unable to open file " + path + " for writing");
	}
	m_flags.fetch_or(OT_FILE);
}

void trovi_logger::add_encoded_severity()
{
	m_flags.fetch_or(OT_ENCODE_SEV);
}

void trovi_logger::disable_timestamps()
{
	m_flags.fetch_or(OT_NOTS);
}

void trovi_logger::add_callback_log(callback fn)
{
	m_callback.exchange(fn);
	m_flags.fetch_or(OT_CALLBACK);
}

void trovi_logger::remove_callback_log()
{
	m_callback.store(nullptr, std::memory_order_seq_cst);
	m_flags.fetch_and(~OT_CALLBACK);
}

bool trovi_logger::is_callback() const
{
	return (m_flags.load() & OT_CALLBACK) != 0;
}

uint32_t trovi_logger::get_log_output_type() const
{
	return m_flags.load();
}

void trovi_logger::set_severity(severity sev)
{
	if(sev < SEV_FATAL || sev > SEV_TRACE)
	{
		throw trovi_exception("Invalid log severity");
	}
	m_sev.store(sev, std::memory_order_seq_cst);
}

trovi_logger::severity trovi_logger::get_severity() const
{
	return static_cast<severity>(m_sev.load());
}

void trovi_logger::log(std::string text, severity sev)
{
	if(sev > m_sev.load())
	{
		return;
	}
	const uint32_t flags = m_flags.load();
	if((flags & OT_NOTS) == 0)
	{
		const uint64_t now_ns = libtrovi::get_platform()->realtime_ns();
		const time_t seconds = static_cast<time_t>(now_ns / 1000000000ull);
		const int micros = static_cast<int>((now_ns % 1000000000ull) / 1000);
		struct tm tm_utc;
		if(gmtime_r(&seconds, &tm_utc) != nullptr)
		{
			char stamp[32];
			snprintf(stamp, sizeof(stamp), "%.2d-%.2d %.2d:%.2d:%.2d.%.6d ",
			         tm_utc.tm_mon + 1, tm_utc.tm_mday, tm_utc.tm_hour, tm_utc.tm_min,
			         tm_utc.tm_sec, micros);
			text.insert(0, stamp);
		}
	}
	if((flags & OT_ENCODE_SEV) != 0)
	{
		text.insert(0, encode_severity(sev));
	}

	callback fn = m_callback.load();
	if((flags & OT_CALLBACK) != 0 && fn != nullptr)
	{
		fn(std::move(text), sev);
		return;
	}
	FILE *file = m_file.load();
	FILE *target = nullptr;
	if((flags & OT_FILE) != 0 && file != nullptr)
	{
		target = file;
	}
	else if((flags & OT_STDOUT) != 0)
	{
		target = stdout;
	}
	else if((flags & OT_STDERR) != 0)
	{
		target = stderr;
	}
	if(target != nullptr)
	{
		fprintf(target, "%s\n", text.c_str());
		fflush(target);
	}
}

void trovi_logger::format(severity sev, const char *fmt, ...)
{
	if(sev > m_sev.load())
	{
		return;
	}
	va_list args;
	va_start(args, fmt);
	vformat_into_buffer(fmt, args);
	va_end(args);
	log(s_format_buffer, sev);
}

void trovi_logger::format(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vformat_into_buffer(fmt, args);
	va_end(args);
	log(s_format_buffer, SEV_INFO);
}

const char *trovi_logger::format_and_return(severity sev, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vformat_into_buffer(fmt, args);
	va_end(args);
	log(s_format_buffer, sev);
	return s_format_buffer;
}

const char *trovi_logger::encode_severity(severity sev)
{
	if(sev < SEV_FATAL || sev > SEV_TRACE)
	{
		return s_encoded_severity[0];
	}
	return s_encoded_severity[sev];
}

size_t trovi_logger::decode_severity(const std::string &text, severity &sev)
{
	if(text.size() < ENCODE_LEN)
	{
		return 0;
	}
	for(int value = SEV_FATAL; value <= SEV_TRACE; ++value)
	{
		if(text.compare(0, ENCODE_LEN, s_encoded_severity[value]) == 0)
		{
			sev = static_cast<severity>(value);
			return ENCODE_LEN;
		}
	}
	return 0;
}
