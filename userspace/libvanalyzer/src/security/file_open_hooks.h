// The file opens the security components hear of: the analyzer's
// descriptor listener holds these hooks and calls them, so that the
// activity audit registers without knowing the listener.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>

class thread_analyzer_info;

class file_open_hooks
{
public:
	/** (write intent, opening thread or null, event time in ns, full path, open flags) */
	using file_open_callback = std::function<void(bool, thread_analyzer_info *, uint64_t,
	                                              const std::string &, uint32_t)>;

	/** Called for files opened with write, create or append intent. */
	std::list<file_open_callback> m_on_file_open_write_callbacks;

protected:
	~file_open_hooks() = default;
};
