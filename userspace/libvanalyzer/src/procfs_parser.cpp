/*
 * Finds the TCP ports a process listens on by matching its open sockets against the kernel's
 * socket tables. read_process_serverports collects socket inodes from the process's fd links,
 * picks the network namespace whose tables apply, and has add_ports_from_proc_fs filter the IPv4
 * and IPv6 tables by those inodes. The methods are static and keep no state between calls, apart
 * from the shared log.
 */
#include "procfs_parser.h"

#include "logging/log_sink.h"
#include "morv_host_root.h"
#include "platform/agent_platform.h"

#include <fcntl.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace
{
log_sink s_log(__FILE__, "");

constexpr size_t MAX_LINK = 1024;
// The header line counts towards this cap, so at most 999 sockets of a table are examined.
constexpr int MAX_TABLE_LINES = 1000;
// The inode is the tenth column, so a row with fewer tokens cannot be matched to a process.
constexpr size_t TABLE_TOKENS = 10;

bool read_link(const std::string &path, std::string *target)
{
	char buf[MAX_LINK];
	const ssize_t len = tvagent::get_agent_platform()->readlink(path.c_str(), buf, sizeof(buf));
	if(len < 0)
	{
		return false;
	}
	// readlink adds no terminating null, so the length it returns has to bound the copy.
	target->assign(buf, static_cast<size_t>(len));
	return true;
}

// Text is appended, not replaced, so the caller passes an empty string. A read error returns false
// even if some data has arrived.
bool read_file(const std::string &path, std::string *text)
{
	const tvagent::agent_platform *os = tvagent::get_agent_platform();
	const int fd = os->open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
	if(fd < 0)
	{
		return false;
	}
	char buf[4096];
	ssize_t n;
	while((n = os->read(fd, buf, sizeof(buf))) > 0)
	{
		text->append(buf, static_cast<size_t>(n));
	}
	os->close(fd);
	return n == 0;
}

void debug(const char *fmt, const std::string &a, const std::string &b = "")
{
	if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, fmt, a.c_str(), b.c_str());
	}
}
} // namespace

uint32_t trovi_procfs_parser::read_process_serverports(int64_t pid,
                                                       const std::set<uint16_t> &excluded,
                                                       std::set<uint16_t> &ports)
{
	const tvagent::agent_platform *os = tvagent::get_agent_platform();
	const std::string base = std::string(morv_get_host_root()) + "/proc/" + std::to_string(pid);
	const std::string fd_dir = base + "/fd";
	DIR *dir = os->opendir(fd_dir.c_str());
	if(dir == nullptr)
	{
		debug("procfs port scan: Failed to open %s for server port scan", fd_dir);
		return 0;
	}
	std::set<uint64_t> inodes;
	while(dirent *entry = os->readdir(dir))
	{
		std::string target;
		unsigned long inode = 0;
		// A socket's link reads like socket:[12345], which yields inode 12345. Links to ordinary
		// files or pipes do not match, and entries that are not links, such as the dot
		// directories, fail in read_link.
		if(read_link(fd_dir + "/" + entry->d_name, &target) &&
		   sscanf(target.c_str(), "socket:[%lu]", &inode) == 1)
		{
			inodes.insert(inode);
		}
	}
	os->closedir(dir);

	// The host's tables are the default and stay in use when the namespace link is unreadable,
	// malformed or has inode 0.
	std::string tables = std::string(morv_get_host_root()) + "/proc/net";
	std::string ns;
	unsigned long ns_inode = 0;
	if(read_link(base + "/ns/net", &ns))
	{
		if(sscanf(ns.c_str(), "net:[%lu]", &ns_inode) == 1)
		{
			if(ns_inode != 0)
			{
				tables = base + "/net";
			}
		}
		else if(s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "procfs port scan: Malformed net namespace %s for pid %" PRId64
			          ", assuming host namespace",
			          ns.c_str(), pid);
		}
	}
	// Both tables are needed, since a socket opened for IPv6 is listed only in tcp6 even when it
	// also accepts IPv4.
	return add_ports_from_proc_fs(tables + "/tcp", excluded, ports, inodes) +
	       add_ports_from_proc_fs(tables + "/tcp6", excluded, ports, inodes);
}

uint32_t trovi_procfs_parser::add_ports_from_proc_fs(const std::string &path,
                                                     const std::set<uint16_t> &excluded,
                                                     std::set<uint16_t> &ports,
                                                     const std::set<uint64_t> &inodes)
{
	std::string text;
	if(!read_file(path, &text))
	{
		debug("procfs port scan: Failed to open %s for server port scan", path);
		return 0;
	}
	std::istringstream lines(text);
	std::string line;
	uint32_t added = 0;
	int count = 0;
	while(std::getline(lines, line))
	{
		if(++count == 1)
		{
			continue; // header
		}
		if(count > MAX_TABLE_LINES)
		{
			if(s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
			{
				s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
				          "procfs port scan: Stopped reading sockets from %s after "
				          "%d lines",
				          path.c_str(), MAX_TABLE_LINES);
			}
			break;
		}
		std::istringstream fields(line);
		std::vector<std::string> tokens;
		std::string token;
		while(tokens.size() < TABLE_TOKENS && fields >> token)
		{
			tokens.push_back(token);
		}
		if(tokens.size() < TABLE_TOKENS)
		{
			continue;
		}
		char *end = nullptr;
		// The table covers every process in the namespace, so the inode is what ties a row to this
		// one. The end check rejects a token without digits, which would otherwise read as 0.
		const uint64_t inode = strtoull(tokens[9].c_str(), &end, 10);
		if(end == tokens[9].c_str() || inodes.count(inode) == 0)
		{
			continue;
		}
		// An IPv6 address has 32 hex digits and can exceed 64 bits; strtoull then saturates, which
		// is still nonzero, so the test holds for both tables.
		if(strtoull(tokens[2].substr(0, tokens[2].find(':')).c_str(), nullptr, 16) != 0)
		{
			continue; // a connection, not a listener
		}
		const size_t colon = tokens[1].find(':');
		if(colon == std::string::npos)
		{
			continue;
		}
		// The port is hexadecimal: a local address of 0100007F:1F90 gives 0x1F90, port 8080.
		const unsigned long port = strtoul(tokens[1].c_str() + colon + 1, nullptr, 16);
		// The range check comes before the cast, which would otherwise cut a larger value down to
		// a different port.
		if(port == 0 || port > UINT16_MAX ||
		   excluded.count(static_cast<uint16_t>(port)) != 0)
		{
			continue;
		}
		ports.insert(static_cast<uint16_t>(port));
		added++;
	}
	return added;
}
