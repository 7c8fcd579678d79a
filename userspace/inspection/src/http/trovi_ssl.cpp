#include "http/trovi_ssl.h"

#include "http/trovi_bearer_token.h"
#include "logger/trovi_logger.h"
#include "platform/trovi_platform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace
{
std::string shared_memory_name(const std::string &disk_file)
{
	const size_t slash = disk_file.rfind('/');
	std::string name = slash == std::string::npos ? "/" + disk_file : disk_file.substr(slash);
	return name + "~";
}

// Writes all of text to fd; false on the first failed write.
bool write_all(int fd, const std::string &text)
{
	size_t done = 0;
	while(done < text.size())
	{
		const ssize_t n =
		    libtrovi::get_platform()->write(fd, text.data() + done, text.size() - done);
		if(n < 0 && errno == EINTR)
		{
			continue;
		}
		if(n <= 0)
		{
			return false;
		}
		done += static_cast<size_t>(n);
	}
	return true;
}

std::string fall_back(const std::string &what, const std::string &disk_file, int error)
{
	g_logger.log(what + strerror(error) + " (disk file [" + disk_file + "] will be used).",
	             trovi_logger::SEV_WARNING);
	return disk_file;
}
} // namespace

trovi_ssl::trovi_ssl(const std::string &certificate, const std::string &private_key,
                     const std::string &key_password, const std::string &ca_certificate,
                     bool verify_server, const std::string &certificate_type)
    : m_certificate_type(certificate_type), m_certificate(certificate), m_private_key(private_key),
      m_key_password(key_password), m_ca_certificate(ca_certificate), m_verify_server(verify_server)
{
}

std::string trovi_ssl::memorize_file(const std::string &disk_file)
{
	if(disk_file.empty())
	{
		return std::string();
	}
	const std::string name = shared_memory_name(disk_file);
	// A leftover copy may belong to anyone: never reuse it.
	shm_unlink(name.c_str());
	const int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
	if(fd < 0)
	{
		return fall_back("Memory file creation error: ", disk_file, errno);
	}
	const auto *platform = libtrovi::get_platform();
	const auto discard = [&](const std::string &what, int error)
	{
		platform->close(fd);
		shm_unlink(name.c_str());
		return fall_back(what, disk_file, error);
	};

	struct stat st;
	if(fstat(fd, &st) != 0)
	{
		return discard("Memory file creation error: ", errno);
	}
	if(st.st_uid != geteuid() || (st.st_mode & 07777) != 0600)
	{
		return discard("Memory file creation error: ", EPERM);
	}

	const std::string fd_link = "/proc/self/fd/" + std::to_string(fd);
	char target[4096] = {};
	const ssize_t len = readlink(fd_link.c_str(), target, sizeof(target));
	if(len < 0 || len >= static_cast<ssize_t>(sizeof(target)))
	{
		return discard(
		    "Error occurred while trying to determine the real path of memory file [" +
		        fd_link + "]: ",
		    len < 0 ? errno : ENAMETOOLONG);
	}

	if(!write_all(fd, trovi_bearer_token::stringize_file(disk_file)))
	{
		return discard("Memory file creation error: ", errno);
	}
	platform->close(fd);
	return std::string(target, static_cast<size_t>(len));
}

void trovi_ssl::unmemorize_file(const std::string &mem_file)
{
	if(shm_unlink(mem_file.c_str()) != 0)
	{
		g_logger.log("Memory file [" + mem_file + "] unlink error: " + strerror(errno),
		             trovi_logger::SEV_WARNING);
	}
}
