#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

/**
 * The capture and trovi libraries' logger: printf-style lines filtered
 * by a minimum severity, optionally prefixed with a time stamp and an encoded
 * severity, handed to exactly one sink (callback, file, stdout or stderr, in
 * that order of preference). Callable from any thread without a lock.
 */
class trovi_logger
{
public:
	enum severity
	{
		SEV_FATAL = 1,
		SEV_CRITICAL = 2,
		SEV_ERROR = 3,
		SEV_WARNING = 4,
		SEV_NOTICE = 5,
		SEV_INFO = 6,
		SEV_DEBUG = 7,
		SEV_TRACE = 8,
	};

	using callback = void (*)(std::string &&text, severity sev);

	static constexpr uint32_t OT_NONE = 0;
	static constexpr uint32_t OT_STDOUT = 1;
	static constexpr uint32_t OT_STDERR = 2;
	static constexpr uint32_t OT_FILE = 4;
	static constexpr uint32_t OT_CALLBACK = 8;
	static constexpr uint32_t OT_NOTS = 16;
	static constexpr uint32_t OT_ENCODE_SEV = 32;

	/** Length of every encoded severity, blank included. */
	static constexpr size_t ENCODE_LEN = 8;

	// Constant-initialised, so static initialisers of any file may log.
	constexpr trovi_logger()
	    : m_file(nullptr), m_callback(nullptr), m_flags(OT_NONE), m_sev(SEV_INFO)
	{
	}
	~trovi_logger();
	trovi_logger(const trovi_logger &) = delete;
	trovi_logger &operator=(const trovi_logger &) = delete;

	void add_stdout_log();
	void add_stderr_log();
	/** Throws trovi_exception when path cannot be opened for writing. */
	void add_file_log(const std::string &path);
	void add_encoded_severity();
	void disable_timestamps();
	/** Installs fn (replacing a previous one); from then on lines go to it only. */
	void add_callback_log(callback fn);
	void remove_callback_log();
	bool is_callback() const;
	uint32_t get_log_output_type() const;

	/** Throws trovi_exception "Invalid log severity" outside 1..8. */
	void set_severity(severity sev);
	severity get_severity() const;

	void log(std::string text, severity sev = SEV_INFO);
	void format(severity sev, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
	void format(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
	/** As format; returns the calling thread's buffer, valid until that thread formats again.
	 */
	const char *format_and_return(severity sev, const char *fmt, ...)
	    __attribute__((format(printf, 3, 4)));

	static const char *encode_severity(severity sev);
	/** 8 and sev set when text starts with one of the codes of 1..8; else 0. */
	static size_t decode_severity(const std::string &text, severity &sev);

private:
	std::atomic<FILE *> m_file;
	std::atomic<callback> m_callback;
	std::atomic<uint32_t> m_flags;
	std::atomic<int32_t> m_sev;
};

// The process-wide logger (defined with the library's other start-up objects).
extern trovi_logger g_logger;
