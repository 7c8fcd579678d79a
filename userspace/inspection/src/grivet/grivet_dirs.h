// The process-wide, ordered list of directories in which grivet scripts (and
// the Lua modules they require) are looked for: the first directory in which
// a file opens wins. Filled from the built-in entries during static
// initialisation and by the analyzer's constructor, then only read; no lock.
#pragma once

#include <string>
#include <vector>

struct grivetdir_info
{
	// A pattern ("~/...") still to be made absolute.
	bool m_need_to_resolve;
	// Put in front of a script name; ends with "/" unless empty.
	std::string m_dir;
};

extern std::vector<grivetdir_info> *g_grivet_dirs;

// Creates g_grivet_dirs from the built-in entries and frees it at exit.
class grivet_initializer
{
public:
	grivet_initializer();
	~grivet_initializer();
	grivet_initializer(const grivet_initializer &) = delete;
	grivet_initializer &operator=(const grivet_initializer &) = delete;
};

extern grivet_initializer g_grivet_initializer;

// The built-in entries resolved now: the script name unchanged, "./grivets/"
// and, when it exists, the user's "~/.grivets/". The home is HOME, or with
// HOME unset or empty the effective user's home in the password database;
// never the current directory.
std::vector<grivetdir_info> grivet_builtin_dirs();

// Trims dir, ends it with "/" and puts it first (front) or last. An empty
// name is skipped: as "/" it would search the root directory.
void grivet_add_dir(std::string dir, bool front);
