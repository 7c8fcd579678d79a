// The host's user and group details: its root's /etc/passwd and /etc/group
// when a host root is set, else the system's databases. A lookup reads the
// database for one id; a snapshot reads it whole once for a batch of ids (an
// import whose thousands of thread records name a few users), answering as
// the lookups would: the first entry of an id, "<NA>" for every text of an
// id without one. The system's sources other than its files and systemd's
// need not list every entry they know: with any of them the snapshot looks
// each id up alone.
#pragma once

#include "users/morv_userlist.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace trovi_host_users
{
// The texts of an entry, "<NA>" for each one missing, cut to their fields.
void set_user_texts(morv_userinfo *user, const char *name, const char *home, const char *shell);
void set_group_text(morv_groupinfo *group, const char *name);

void lookup_user(uint32_t uid, morv_userinfo *user);
void lookup_group(uint32_t gid, morv_groupinfo *group);

// Whether the sources that an nsswitch.conf text names for database (as
// "passwd" or "group") all list every entry they know.
bool sources_list_everything(std::string_view nsswitch, std::string_view database);

class snapshot
{
public:
	// Each database is read at its first use.
	void find_user(uint32_t uid, morv_userinfo *user);
	void find_group(uint32_t gid, morv_groupinfo *group);

private:
	struct user_texts
	{
		std::string m_name;
		std::string m_home;
		std::string m_shell;
	};
	bool m_users_read = false;
	bool m_groups_read = false;
	// Whether a listing shows every entry: only then is it read.
	bool m_users_listed = false;
	bool m_groups_listed = false;
	std::unordered_map<uint32_t, user_texts> m_users;
	std::unordered_map<uint32_t, std::string> m_groups;
};
} // namespace trovi_host_users
