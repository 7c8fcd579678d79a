#include "dumps/cycle_writer.h"

#include "event/trovi_evt.h"
#include "platform/trovi_platform.h"
#include "savefile/morv_dumper.h"

#include <cstdio>
#include <ctime>

namespace
{
constexpr uint64_t NS_PER_S = 1000000000ULL;
// The first file of a time-named series read from a capture file: no event
// time exists yet to format the name from.
constexpr char FIRST_DUMP[] = "first_dump.morv";

int decimal_digits(int value)
{
	int digits = 0;
	for(; value > 0; value /= 10)
	{
		++digits;
	}
	return digits;
}
} // namespace

cycle_writer::cycle_writer(bool is_live) : m_is_live(is_live) {}

bool cycle_writer::setup(std::string base_file_name, int rollover_mb, int duration_seconds,
                         int file_limit, uint64_t event_limit, morv_dumper **dumper)
{
	if(m_started)
	{
		return false;
	}
	m_base_file_name = std::move(base_file_name);
	m_rollover_bytes = rollover_mb > 0 ? static_cast<uint64_t>(rollover_mb) * 1000000ULL : 0;
	m_duration_seconds = duration_seconds;
	m_file_limit = file_limit;
	m_event_limit = event_limit;
	m_dumper = dumper;
	if(duration_seconds > 0 && file_limit > 0)
	{
		m_past_names.assign(static_cast<size_t>(file_limit), "");
	}
	m_started = true;
	start();
	return true;
}

bool cycle_writer::time_named() const
{
	return m_duration_seconds > 0 && m_base_file_name.find('%') != std::string::npos;
}

cycle_writer::conclusion cycle_writer::start()
{
	if(m_is_live)
	{
		m_last_time =
		    static_cast<int64_t>(libtrovi::get_platform()->realtime_ns() / NS_PER_S);
		next_file();
	}
	else if(time_named())
	{
		m_current_file_name = FIRST_DUMP;
	}
	else
	{
		next_file();
	}
	return NEWFILE;
}

uint64_t cycle_writer::bytes_written() const
{
	if(m_dumper == nullptr || *m_dumper == nullptr)
	{
		return 0;
	}
	const int64_t offset = morv_dump_get_offset(*m_dumper);
	return offset > 0 ? static_cast<uint64_t>(offset) : 0;
}

cycle_writer::conclusion cycle_writer::consider(trovi_evt *evt)
{
	m_started = true;
	if(evt == nullptr)
	{
		return start();
	}
	++m_event_count;
	if(m_duration_seconds > 0)
	{
		const int64_t seconds = static_cast<int64_t>(evt->get_ts() / NS_PER_S);
		if(m_last_time == 0)
		{
			m_last_time = seconds;
		}
		if(seconds - m_last_time >= m_duration_seconds)
		{
			m_last_time = seconds;
			m_last_reason = "Maximum Time Reached";
			next_file();
			return NEWFILE;
		}
	}
	if(m_rollover_bytes > 0 && bytes_written() > m_rollover_bytes)
	{
		m_last_reason = "Maximum File Size Reached";
		next_file();
		return NEWFILE;
	}
	if(m_event_limit != 0 && m_event_count >= m_event_limit)
	{
		m_event_count = 0;
		m_last_reason = "Maximum Event Number Reached";
		next_file();
		return NEWFILE;
	}
	return SAMEFILE;
}

bool cycle_writer::next_file()
{
	if(m_file_limit > 0 && m_file_index >= m_file_limit)
	{
		m_file_index = 0;
	}
	if(time_named())
	{
		const time_t window = static_cast<time_t>(m_last_time);
		struct tm local = {};
		localtime_r(&window, &local);
		char name[4096] = "";
		strftime(name, sizeof(name), m_base_file_name.c_str(), &local);
		if(m_file_limit > 0)
		{
			std::string &slot = m_past_names[static_cast<size_t>(m_file_index)];
			if(!slot.empty())
			{
				// The slot's previous file leaves the rotation; a failure changes
				// nothing.
				libtrovi::get_platform()->unlink(slot.c_str());
			}
			slot = name;
		}
		m_current_file_name = name;
	}
	else if(m_duration_seconds > 0)
	{
		m_current_file_name = m_base_file_name + std::to_string(m_file_index);
	}
	else
	{
		m_current_file_name = m_base_file_name;
	}
	if(m_rollover_bytes > 0)
	{
		if(m_limit_format.empty())
		{
			char format[8];
			snprintf(format, sizeof(format), "%%0%dd", decimal_digits(m_file_limit));
			m_limit_format = format;
		}
		char index[22];
		snprintf(index, sizeof(index), m_limit_format.c_str(), m_file_index);
		m_current_file_name += index;
	}
	if(m_event_limit != 0)
	{
		m_current_file_name = m_base_file_name + std::to_string(m_file_index);
	}
	++m_file_index;
	return true;
}
