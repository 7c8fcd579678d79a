#include "security/userdb.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

const std::string &userdb::lookup(int64_t uid)
{
	auto it = m_uid_to_name.find(uid);
	if(it == m_uid_to_name.end())
	{
		it = m_uid_to_name.emplace(uid, getpwuid(uid)).first;
	}
	return it->second;
}

std::string userdb::getpwuid(int64_t uid)
{
	// The reentrant form: the C library's static record is not ours to share.
	long size = sysconf(_SC_GETPW_R_SIZE_MAX);
	std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
	struct passwd record;
	struct passwd *found = nullptr;
	if(uid >= 0 &&
	   getpwuid_r(static_cast<uid_t>(uid), &record, buffer.data(), buffer.size(), &found) ==
	       0 &&
	   found != nullptr && found->pw_name != nullptr)
	{
		return found->pw_name;
	}
	return "uid" + std::to_string(uid);
}
