#pragma once
// For tests that a lock holds another thread up. The other thread announces
// itself right before its blocking call; the test then waits until the kernel
// reports that thread asleep, so "it has not got through" is asserted while
// the thread really waits, however late a loaded machine starts it. A thread
// that gets through instead ends, and the wait ends with it.

#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace tvx_test
{

class blocking_probe
{
public:
	// In the thread that is to block, right before the blocking call.
	void arrive() { m_tid.set_value(static_cast<long>(syscall(SYS_gettid))); }

	// In the test: returns once the announced thread sleeps or has ended.
	void wait_until_blocked()
	{
		const std::string stat =
		    "/proc/self/task/" + std::to_string(m_tid.get_future().get()) + "/stat";
		for(;;)
		{
			const char state = thread_state(stat);
			if(state != 'R')
			{
				return;
			}
			std::this_thread::yield();
		}
	}

private:
	// The state letter of a thread's stat file ('R' running, 'S' or 'D'
	// asleep, 'Z' or 'X' ended), or 'X' once the thread is gone.
	static char thread_state(const std::string &path)
	{
		std::ifstream in(path);
		std::stringstream text;
		text << in.rdbuf();
		const std::string line = text.str();
		// The command name in parentheses may hold blanks and parentheses.
		const size_t close = line.rfind(')');
		if(!in || close == std::string::npos || close + 2 >= line.size())
		{
			return 'X';
		}
		return line[close + 2];
	}

	std::promise<long> m_tid;
};

} // namespace tvx_test
