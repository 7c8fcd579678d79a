/*
 * Scans /proc texts line by line and stops at the first match.
 */
#include "utils/procfs_utils.h"

#include <istream>
#include <sstream>

namespace libtrovi
{
namespace procfs_utils
{
int64_t get_userns_root_uid(std::istream &uid_map)
{
	std::string line;
	while(std::getline(uid_map, line))
	{
		std::istringstream fields(line);
		int64_t inside = -1;
		int64_t outside = -1;
		// "0 100000 65536" gives 100000; a line whose second field does not parse is passed over.
		if(fields >> inside && inside == 0 && fields >> outside)
		{
			return outside;
		}
	}
	return -1;
}

std::string get_systemd_cgroup(std::istream &cgroup)
{
	static const std::string SYSTEMD = ":name=systemd:";
	std::string line;
	while(std::getline(cgroup, line))
	{
		const size_t at = line.find(SYSTEMD);
		if(at != std::string::npos)
		{
			// "1:name=systemd:/a/b" gives "/a/b".
			return line.substr(at + SYSTEMD.size());
		}
	}
	return "";
}
} // namespace procfs_utils
} // namespace libtrovi
