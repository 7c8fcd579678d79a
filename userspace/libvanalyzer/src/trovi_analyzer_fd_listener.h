// The analyzer's file-descriptor listener, as far as its subscribers reach
// it: the lists of file-open callbacks they append to. The listener calls
// them on the capture thread and never removes one.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>

class thread_analyzer_info;

class trovi_analyzer_fd_listener
{
public:
	/** (write intent, opening thread or null, event time in ns, full path, open flags) */
	using file_open_callback = std::function<void(bool, thread_analyzer_info *, uint64_t,
	                                              const std::string &, uint32_t)>;

	/** Called for files opened with write, create or append intent. */
	std::list<file_open_callback> m_on_file_open_write_callbacks;
	/** Called for every successful file open. */
	std::list<file_open_callback> m_on_file_open_callbacks;
};
