#pragma once

#include <mutex>
#include <string>

/**
 * The process-wide switch and lock around the C library's stack-walking
 * functions. Backtraces are on from start-up until disable() is called with
 * a reason (a CPU profiler cannot tolerate stack walks); the first reason
 * stays for the rest of the run. Every operation holds one mutex, so two
 * threads walk their stacks one after the other and never see a
 * half-written reason.
 */
class backtrace_manager
{
public:
	/** Handed out in place of symbol names while disabled. */
	static const std::string BACKTRACES_DISABLED_SYMBOL;

	/** Built on first use and never destroyed: throws may happen at any time. */
	static backtrace_manager &instance();

	backtrace_manager() = default;
	backtrace_manager(const backtrace_manager &) = delete;
	backtrace_manager &operator=(const backtrace_manager &) = delete;

	bool is_enabled();
	/** An empty reason leaves backtraces on. */
	void disable(const std::string &reason);

	/**
	 * Up to max return addresses of the calling thread; 0 while disabled,
	 * and 0 on a thread that already holds the lock (a throw from inside
	 * this class), which would otherwise wait on itself.
	 */
	int get_backtrace(void **frames, int max);
	/**
	 * count texts in one malloc'd array (the caller frees the array, never
	 * the texts), or null. While disabled every text is
	 * BACKTRACES_DISABLED_SYMBOL.
	 */
	char **get_backtrace_symbols(void *const *frames, int count);
	/** One line per address; while disabled, "Backtraces disabled" per frame. */
	void print_backtrace_symbols_fd(void *const *frames, int count, int fd);

private:
	std::mutex m_mutex;
	std::string m_reason;
};
