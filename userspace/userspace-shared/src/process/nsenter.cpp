#include "process/nsenter.h"

#include "logger/trovi_logger.h"
#include "logging/log_sink.h"
#include "morv_host_root.h"
#include "trovi_exception.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

std::unordered_map<std::string, int> nsenter::s_home_ns;

namespace
{
const log_sink s_log_sink(__FILE__, "");

[[noreturn]] void log_and_throw(const std::string &message)
{
	if(s_log_sink.is_enabled(Poco::Message::PRIO_ERROR))
	{
		s_log_sink.log(Poco::Message::PRIO_ERROR, __LINE__, "Throwing: %s",
		               message.c_str());
	}
	throw trovi_exception(message);
}
} // namespace

int nsenter::open_ns_fd(int pid, const std::string &type)
{
	char path[1024];
	snprintf(path, sizeof(path), "%s/proc/%d/ns/%s", morv_get_host_root(), pid, type.c_str());
	return open(path, O_RDONLY);
}

nsenter::nsenter(int pid, const std::string &type) : m_type(type)
{
	if(s_home_ns.find(type) == s_home_ns.end())
	{
		const int home_fd = open_ns_fd(getpid(), type);
		if(home_fd < 0)
		{
			log_and_throw(
			    s_log_sink.build("Cannot open home namespace fd: errno=%d", errno));
		}
		s_home_ns[type] = home_fd;
	}
	const int fd = open_ns_fd(pid, type);
	if(fd < 0)
	{
		log_and_throw(
		    s_log_sink.build("Cannot open namespace fd for pid=%d: errno=%d", pid, errno));
	}
	const int result = setns(fd, 0);
	const int setns_errno = errno;
	close(fd);
	if(result != 0)
	{
		log_and_throw(
		    s_log_sink.build("Cannot setns to pid=%d: errno=%d", pid, setns_errno));
	}
}

nsenter::~nsenter()
{
	if(setns(s_home_ns[m_type], 0) != 0)
	{
		// A thread stuck in a foreign namespace would act on the wrong system.
		g_logger.format(trovi_logger::SEV_ERROR, "Cannot setns home");
		abort();
	}
}
