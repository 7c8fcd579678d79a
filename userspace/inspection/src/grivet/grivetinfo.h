// What one loaded script asked of its host: its own event filter and output
// format, its interval callbacks, its next-run arguments and whether it
// asked the capture to end. Owned by the host, one per loaded script.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class trovi;
class trovi_filter;
class trovi_evt_formatter;
class trovi_dumper;

class grivetinfo
{
public:
	explicit grivetinfo(trovi *inspector);
	~grivetinfo();
	grivetinfo(const grivetinfo &) = delete;
	grivetinfo &operator=(const grivetinfo &) = delete;

	// An empty text removes the filter; a compile error throws the compiler's
	// trovi_exception and leaves no filter.
	void set_filter(const std::string &filter);
	// An empty text or "default" selects the default format.
	void set_formatter(const std::string &format);
	void set_callback_interval(uint64_t interval_ns) { m_callback_interval = interval_ns; }
	void set_callback_precise_interval(uint64_t interval_ns)
	{
		m_callback_precise_interval = interval_ns;
	}
	void init(const std::string &filter, const std::string &format);

	// Null: every event passes.
	std::unique_ptr<trovi_filter> m_filter;
	// Null: nothing is printed.
	std::unique_ptr<trovi_evt_formatter> m_formatter;
	// Not made by the host; only released with the record.
	std::unique_ptr<trovi_dumper> m_dumper;
	uint64_t m_callback_interval = 0;
	uint64_t m_callback_precise_interval = 0;
	bool m_has_nextrun_args = false;
	std::string m_nextrun_args;
	bool m_end_capture = false;
	trovi *m_inspector;
};
