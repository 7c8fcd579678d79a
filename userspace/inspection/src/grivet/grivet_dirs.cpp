/*
 * Turns a short table of directory patterns into the prefixes put before a script name, keeping
 * the table's order because lookup stops at the first hit. A static object builds the list at
 * start-up and frees it at exit; in between, grivet_add_dir extends it at either end. Patterns
 * with "~" go through resolve, which drops those it cannot make absolute.
 */
#include "grivet/grivet_dirs.h"

#include "platform/trovi_platform.h"
#include "utils/trovi_strings.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

std::vector<grivetdir_info> *g_grivet_dirs = nullptr;
grivet_initializer g_grivet_initializer;

namespace
{
// Plain texts: constant-initialised, so ready for g_grivet_initializer,
// which is built before any dynamically initialised object defined below it.
struct builtin_dir
{
	bool m_need_to_resolve;
	const char *m_dir;
};

constexpr builtin_dir c_builtin_dirs[] = {
    {false, ""},
    {false, "./grivets/"},
    {true, "~/.grivets/"},
};

// The effective user's home from the password database; empty when unknown.
std::string password_db_home()
{
	const libtrovi::trovi_platform *platform = libtrovi::get_platform();
	std::vector<char> buffer(16384);
	passwd entry{};
	passwd *found = nullptr;
	if(platform->getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
	   found == nullptr || found->pw_dir == nullptr)
	{
		return "";
	}
	// Copied into the returned string here, because pw_dir points into buffer, which dies with
	// this call.
	return found->pw_dir;
}

// The absolute form of a "~" pattern; empty when it cannot be resolved.
std::string resolve(const std::string &pattern)
{
	std::string path = pattern;
	if(!pattern.empty() && pattern[0] == '~')
	{
		const char *home = libtrovi::get_platform()->getenv("HOME");
		std::string base = home != nullptr ? home : "";
		if(base.empty())
		{
			base = password_db_home();
		}
		if(base.empty())
		{
			return "";
		}
		// Only the "~" is cut: with home "/home/u", "~/.grivets/" becomes "/home/u/.grivets/".
		path = base + pattern.substr(1);
	}
	char resolved[PATH_MAX];
	// realpath fails for a path that does not exist, so a missing directory never enters the list.
	if(::realpath(path.c_str(), resolved) == nullptr)
	{
		return "";
	}
	std::string res = resolved;
	// realpath leaves no trailing slash except on the root itself.
	if(res.empty() || res.back() != '/')
	{
		res += '/';
	}
	return res;
}
} // namespace

std::vector<grivetdir_info> grivet_builtin_dirs()
{
	std::vector<grivetdir_info> dirs;
	for(const builtin_dir &row : c_builtin_dirs)
	{
		if(!row.m_need_to_resolve)
		{
			// Kept as text, so "./grivets/" follows the current directory at the time a file is
			// opened.
			dirs.push_back({false, row.m_dir});
			continue;
		}
		std::string path = resolve(row.m_dir);
		if(!path.empty())
		{
			dirs.push_back({false, path});
		}
	}
	return dirs;
}

grivet_initializer::grivet_initializer()
{
	g_grivet_dirs = new std::vector<grivetdir_info>(grivet_builtin_dirs());
}

grivet_initializer::~grivet_initializer()
{
	delete g_grivet_dirs;
	g_grivet_dirs = nullptr;
}

// Needs g_grivet_dirs to exist. Of several front calls, the last one is searched first.
void grivet_add_dir(std::string dir, bool front)
{
	trim(dir);
	if(dir.empty())
	{
		return;
	}
	if(dir.back() != '/')
	{
		dir += '/';
	}
	grivetdir_info entry{false, dir};
	if(front)
	{
		g_grivet_dirs->insert(g_grivet_dirs->begin(), entry);
	}
	else
	{
		g_grivet_dirs->push_back(entry);
	}
}
