#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

/**
 * User names by user id, from the system's user database, cached on first
 * lookup (misses too, as "uid" and the number). Capture thread only.
 */
class userdb
{
public:
	const std::string &lookup(int64_t uid);
	/** The user's name, or "uid" followed by the id when the database has none. */
	static std::string getpwuid(int64_t uid);

private:
	std::unordered_map<int64_t, std::string> m_uid_to_name;
};
