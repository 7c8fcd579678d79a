#include "users/trovi_host_users.h"

#include "morv_host_root.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

namespace
{
constexpr const char *NOT_AVAILABLE = "<NA>";

const char *text_or_none(const char *text)
{
	return text != nullptr ? text : NOT_AVAILABLE;
}

void copy_text(char *target, size_t size, const char *text)
{
	snprintf(target, size, "%s", text_or_none(text));
}

// Calls visit on every entry of a database, in its order, until it returns
// false: the host root's file when there is one, else the system's.
template <typename entry_t, typename visit_t>
void walk(const char *file_name, void (*open_system)(), entry_t *(*next_system)(),
          void (*close_system)(), entry_t *(*next_in_file)(FILE *), visit_t visit)
{
	const std::string root = morv_get_host_root();
	if(root.empty())
	{
		open_system();
		while(const entry_t *entry = next_system())
		{
			if(!visit(*entry))
			{
				break;
			}
		}
		close_system();
		return;
	}
	FILE *file = fopen((root + file_name).c_str(), "re");
	if(file == nullptr)
	{
		return;
	}
	while(const entry_t *entry = next_in_file(file))
	{
		if(!visit(*entry))
		{
			break;
		}
	}
	fclose(file);
}

// Whether a listing of database shows every entry a lookup by id finds.
bool listing_is_complete(const char *database)
{
	if(morv_get_host_root()[0] != '\0')
	{
		return true;
	}
	// A configuration of a few lines: one that fills the buffer is not read
	// whole, and keeps the lookups by id.
	constexpr size_t c_max_config = 64 * 1024;
	std::ifstream config("/etc/nsswitch.conf");
	std::string text(c_max_config, '\0');
	config.read(text.data(), static_cast<std::streamsize>(text.size()));
	const size_t read = static_cast<size_t>(config.gcount());
	if(read == 0 || read == c_max_config)
	{
		return false;
	}
	text.resize(read);
	return trovi_host_users::sources_list_everything(text, database);
}

// Whether a database's listing answers for it: checked, and read with fill
// when complete, at the first call.
template <typename fill_t>
bool read_listing(bool *read, bool *listed, const char *database, fill_t fill)
{
	if(!*read)
	{
		*read = true;
		*listed = listing_is_complete(database);
		if(*listed)
		{
			fill();
		}
	}
	return *listed;
}

template <typename visit_t> void walk_users(visit_t visit)
{
	walk<struct passwd>("/etc/passwd", setpwent, getpwent, endpwent, fgetpwent, visit);
}

template <typename visit_t> void walk_groups(visit_t visit)
{
	walk<struct group>("/etc/group", setgrent, getgrent, endgrent, fgetgrent, visit);
}
} // namespace

namespace trovi_host_users
{
void set_user_texts(morv_userinfo *user, const char *name, const char *home, const char *shell)
{
	copy_text(user->name, sizeof(user->name), name);
	copy_text(user->homedir, sizeof(user->homedir), home);
	copy_text(user->shell, sizeof(user->shell), shell);
}

void set_group_text(morv_groupinfo *group, const char *name)
{
	copy_text(group->name, sizeof(group->name), name);
}

void lookup_user(uint32_t uid, morv_userinfo *user)
{
	set_user_texts(user, nullptr, nullptr, nullptr);
	if(morv_get_host_root()[0] == '\0')
	{
		// By id: the system's sources need not list their users.
		if(const struct passwd *pw = getpwuid(uid))
		{
			set_user_texts(user, pw->pw_name, pw->pw_dir, pw->pw_shell);
		}
		return;
	}
	walk_users(
	    [uid, user](const struct passwd &pw)
	    {
		    if(pw.pw_uid != uid)
		    {
			    return true;
		    }
		    set_user_texts(user, pw.pw_name, pw.pw_dir, pw.pw_shell);
		    return false;
	    });
}

void lookup_group(uint32_t gid, morv_groupinfo *group)
{
	set_group_text(group, nullptr);
	if(morv_get_host_root()[0] == '\0')
	{
		if(const struct group *gr = getgrgid(gid))
		{
			set_group_text(group, gr->gr_name);
		}
		return;
	}
	walk_groups(
	    [gid, group](const struct group &gr)
	    {
		    if(gr.gr_gid != gid)
		    {
			    return true;
		    }
		    set_group_text(group, gr.gr_name);
		    return false;
	    });
}

bool sources_list_everything(std::string_view nsswitch, std::string_view database)
{
	constexpr std::string_view blanks = " \t\r";
	bool listing = false;
	bool seen = false;
	size_t line_start = 0;
	while(line_start < nsswitch.size())
	{
		size_t line_end = nsswitch.find('\n', line_start);
		if(line_end == std::string_view::npos)
		{
			line_end = nsswitch.size();
		}
		std::string_view line = nsswitch.substr(line_start, line_end - line_start);
		line_start = line_end + 1;
		line = line.substr(0, line.find('#'));
		const size_t key_start = line.find_first_not_of(blanks);
		if(key_start == std::string_view::npos)
		{
			continue;
		}
		const size_t colon = line.find(':', key_start);
		if(colon == std::string_view::npos ||
		   line.substr(key_start, colon - key_start) != database)
		{
			continue;
		}
		// A database named twice, or without sources, is configured by rules
		// of the system's version: unknown here.
		if(seen)
		{
			return false;
		}
		seen = true;
		const std::string_view sources = line.substr(colon + 1);
		bool complete = true;
		size_t named = 0;
		size_t at = 0;
		while(complete &&
		      (at = sources.find_first_not_of(blanks, at)) != std::string_view::npos)
		{
			const size_t end =
			    std::min(sources.find_first_of(blanks, at), sources.size());
			const std::string_view source = sources.substr(at, end - at);
			// An action ("[NOTFOUND=return]") can end a lookup by id before
			// a source that the listing still shows.
			complete = source == "files" || source == "systemd";
			++named;
			at = end;
		}
		listing = complete && named != 0;
	}
	return listing;
}

void snapshot::find_user(uint32_t uid, morv_userinfo *user)
{
	const bool listed = read_listing(
	    &m_users_read, &m_users_listed, "passwd",
	    [this]
	    {
		    // emplace keeps the first entry of an id, as a lookup finds it.
		    walk_users(
		        [this](const struct passwd &pw)
		        {
			        m_users.emplace(pw.pw_uid, user_texts{text_or_none(pw.pw_name),
			                                              text_or_none(pw.pw_dir),
			                                              text_or_none(pw.pw_shell)});
			        return true;
		        });
	    });
	if(!listed)
	{
		lookup_user(uid, user);
		return;
	}
	auto it = m_users.find(uid);
	if(it == m_users.end())
	{
		set_user_texts(user, nullptr, nullptr, nullptr);
		return;
	}
	set_user_texts(user, it->second.m_name.c_str(), it->second.m_home.c_str(),
	               it->second.m_shell.c_str());
}

void snapshot::find_group(uint32_t gid, morv_groupinfo *group)
{
	const bool listed =
	    read_listing(&m_groups_read, &m_groups_listed, "group",
	                 [this]
	                 {
		                 walk_groups(
		                     [this](const struct group &gr)
		                     {
			                     m_groups.emplace(gr.gr_gid, text_or_none(gr.gr_name));
			                     return true;
		                     });
	                 });
	if(!listed)
	{
		lookup_group(gid, group);
		return;
	}
	auto it = m_groups.find(gid);
	set_group_text(group, it == m_groups.end() ? nullptr : it->second.c_str());
}
} // namespace trovi_host_users
