#include "files/regular_file.h"

#include "platform/agent_platform.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace
{
std::string too_large(size_t max_size)
{
	return "larger than " + std::to_string(max_size) + " bytes";
}
} // namespace

regular_file::read_status regular_file::read(const std::string &path, std::string &content,
                                             std::string &reason, size_t max_size)
{
	const tvagent::agent_platform *os = tvagent::get_agent_platform();
	content.clear();
	const int fd = os->open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
	if(fd < 0)
	{
		const int err = errno;
		reason = strerror(err);
		return err == ENOENT ? read_status::missing : read_status::failed;
	}
	struct stat info
	{
	};
	if(os->fstat(fd, &info) != 0)
	{
		reason = strerror(errno);
		os->close(fd);
		return read_status::failed;
	}
	if(!S_ISREG(info.st_mode))
	{
		reason = S_ISDIR(info.st_mode) ? "is a directory" : "not a regular file";
		os->close(fd);
		return read_status::failed;
	}
	if(static_cast<uint64_t>(info.st_size) > max_size)
	{
		reason = too_large(max_size);
		os->close(fd);
		return read_status::failed;
	}
	char buf[16384];
	while(true)
	{
		const ssize_t got = os->read(fd, buf, sizeof(buf));
		if(got > 0 && static_cast<size_t>(got) > max_size - content.size())
		{
			reason = too_large(max_size);
			content.clear();
			os->close(fd);
			return read_status::failed;
		}
		if(got > 0)
		{
			content.append(buf, static_cast<size_t>(got));
			continue;
		}
		if(got < 0 && errno == EINTR)
		{
			continue;
		}
		if(got < 0)
		{
			reason = strerror(errno);
			content.clear();
			os->close(fd);
			return read_status::failed;
		}
		break;
	}
	os->close(fd);
	return read_status::ok;
}
