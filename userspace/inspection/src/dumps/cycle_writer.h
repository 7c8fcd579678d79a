// Decides, event by event, when the inspector's capture-file dump moves on
// to a new file and what that file is called: limits on the size, the
// duration and the number of events per file, and a number of files kept in
// rotation (reused by index, or deleted in time-named mode). It only names
// files and counts; the inspector opens and closes them. Used on the thread
// that drives the inspector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class trovi_evt;
struct morv_dumper;

class cycle_writer
{
public:
	// What the inspector does next; consider never asks to stop.
	enum conclusion
	{
		SAMEFILE = 0,
		NEWFILE = 1,
		DOQUIT = 2,
	};

	explicit cycle_writer(bool is_live);

	/**
	 * Stores the limits (0 or less: none) and names the first file; dumper is
	 * the inspector's pointer to its open writer, whose size is read per
	 * event. False, changing nothing, once started.
	 */
	bool setup(std::string base_file_name, int rollover_mb, int duration_seconds,
	           int file_limit, uint64_t event_limit, morv_dumper **dumper);
	/** NEWFILE when the event (null: the start) must go to a newly named file. */
	conclusion consider(trovi_evt *evt);
	std::string get_current_file_name() const { return m_current_file_name; }
	/** Names the next file; always true. */
	bool next_file();
	/** Why the last rotation happened; empty before the first. */
	const std::string &get_last_reason() const { return m_last_reason; }

private:
	bool time_named() const;
	conclusion start();
	uint64_t bytes_written() const;

	std::string m_last_reason;
	std::string m_base_file_name;
	uint64_t m_rollover_bytes = 0;
	int m_duration_seconds = 0;
	int m_file_limit = 0;
	uint64_t m_event_limit = 0;
	// Seconds since the epoch that start the current time window; 0 until set.
	int64_t m_last_time = 0;
	int m_file_index = 0;
	std::string m_limit_format;
	std::string m_current_file_name;
	bool m_started = false;
	uint64_t m_event_count = 0;
	morv_dumper **m_dumper = nullptr;
	bool m_is_live;
	// Time-named mode with a file limit: the name last written in each slot.
	std::vector<std::string> m_past_names;
};
