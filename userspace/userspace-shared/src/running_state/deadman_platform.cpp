#include "running_state/deadman_platform.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

namespace tvagent
{
namespace
{
class system_deadman_platform : public deadman_platform
{
public:
	void sleep_for(std::chrono::seconds duration) override
	{
		std::this_thread::sleep_for(duration);
	}
	void signal_thread(pthread_t thread, int sig) override { pthread_kill(thread, sig); }
	void signal_process(int sig) override { kill(getpid(), sig); }
};
} // namespace

deadman_platform &deadman_platform::system()
{
	static system_deadman_platform s_platform;
	return s_platform;
}
} // namespace tvagent
