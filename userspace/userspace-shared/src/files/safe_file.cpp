#include "files/safe_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace
{
const mode_t DIRECTORY_MODE = 0700;

bool write_all(int fd, const std::string &content)
{
	const char *data = content.data();
	size_t left = content.size();
	while(left > 0)
	{
		const ssize_t n = ::write(fd, data, left);
		if(n < 0)
		{
			if(errno == EINTR)
			{
				continue;
			}
			return false;
		}
		data += n;
		left -= static_cast<size_t>(n);
	}
	return true;
}

std::string directory_of(const std::string &path)
{
	const size_t slash = path.rfind('/');
	if(slash == std::string::npos)
	{
		return ".";
	}
	return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename is only durable once the directory entry is on disk too.
void sync_directory(const std::string &dir)
{
	const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if(fd >= 0)
	{
		fsync(fd);
		close(fd);
	}
}
} // namespace

namespace safe_file
{
int make_directories(const std::string &dir)
{
	std::string path;
	size_t pos = 0;
	while(pos < dir.size())
	{
		size_t next = dir.find('/', pos);
		if(next == std::string::npos)
		{
			next = dir.size();
		}
		path = dir.substr(0, next);
		pos = next + 1;
		if(path.empty() || path.back() == '/')
		{
			continue;
		}
		if(mkdir(path.c_str(), DIRECTORY_MODE) == 0)
		{
			continue;
		}
		const int error = errno;
		struct stat st;
		if(error != EEXIST || stat(path.c_str(), &st) != 0)
		{
			return error;
		}
		if(!S_ISDIR(st.st_mode))
		{
			return ENOTDIR;
		}
	}
	return 0;
}

write_status write(const std::string &path, const std::string &content, int &error)
{
	error = 0;
	// mkostemp creates the file exclusively with mode 0600.
	std::string name = path + ".XXXXXX";
	std::vector<char> temp(name.begin(), name.end());
	temp.push_back('\0');
	const int fd = mkostemp(temp.data(), O_CLOEXEC);
	if(fd < 0)
	{
		error = errno;
		return write_status::not_opened;
	}
	name.assign(temp.data());
	bool ok = write_all(fd, content) && fsync(fd) == 0;
	if(!ok)
	{
		error = errno;
	}
	if(close(fd) != 0 && ok)
	{
		ok = false;
		error = errno;
	}
	// rename replaces a link at path itself and never follows it.
	if(ok && rename(name.c_str(), path.c_str()) != 0)
	{
		ok = false;
		error = errno;
	}
	if(!ok)
	{
		unlink(name.c_str());
		return write_status::not_written;
	}
	sync_directory(directory_of(path));
	return write_status::ok;
}
} // namespace safe_file
