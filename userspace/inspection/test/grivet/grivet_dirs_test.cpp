/*
 * Checks which directories are searched for scripts and in which order. The fixture replaces the
 * platform's environment and password lookups with fakes that answer from two file-level pointers,
 * moves into a temporary working directory and restores the global list afterwards. The last test
 * leaves the fakes aside: it starts a new process to see the list as it stands after static
 * initialisation.
 */
#include "grivet/grivet_dirs.h"
#include "test_files.h"
#include "trovi_platform_scope.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// Reduces the list to its paths and checks on the way that no entry is still waiting to be
// resolved.
std::vector<std::string> dirs_of(const std::vector<grivetdir_info> &list)
{
	std::vector<std::string> res;
	for(const grivetdir_info &d : list)
	{
		EXPECT_FALSE(d.m_need_to_resolve);
		res.push_back(d.m_dir);
	}
	return res;
}

// What the fake environment and password database answer.
const char *s_home = nullptr;
const char *s_pw_home = nullptr;

const char *fake_getenv(const char *name)
{
	return strcmp(name, "HOME") == 0 ? s_home : nullptr;
}

int fake_getpwuid_r(uid_t uid, passwd *pwd, char *buffer, size_t size, passwd **result)
{
	*result = nullptr;
	// Return value 0 with a null result is how getpwuid_r() reports that there is no entry for the
	// user, as opposed to an error.
	if(s_pw_home == nullptr)
	{
		return 0;
	}
	EXPECT_EQ(uid, geteuid());
	EXPECT_LT(strlen(s_pw_home), size);
	// The path goes into the caller's buffer, as with the real function, so pw_dir points to
	// memory that the caller holds.
	strcpy(buffer, s_pw_home);
	pwd->pw_dir = buffer;
	*result = pwd;
	return 0;
}

class grivet_dirs : public ::testing::Test
{
protected:
	grivet_dirs() : m_home("grivet_home"), m_cwd("grivet_cwd"), m_saved(*g_grivet_dirs)
	{
		// The directory must exist, because a home without .grivets adds no entry to the list.
		mkdir((m_home.path() + "/.grivets").c_str(), 0755);
		// A "~/.grivets" in the current directory must never be searched.
		mkdir((m_cwd.path() + "/~").c_str(), 0755);
		mkdir((m_cwd.path() + "/~/.grivets").c_str(), 0755);
		// Read before the change of directory below, so the destructor can go back.
		m_old_cwd = std::filesystem::current_path().string();
		std::filesystem::current_path(m_cwd.path());
		m_scope.change(
		    [](libtrovi::trovi_platform &p)
		    {
			    p.getenv = fake_getenv;
			    p.getpwuid_r = fake_getpwuid_r;
		    });
	}
	~grivet_dirs() override
	{
		// The destructor body runs before the members are destroyed, so the process has left m_cwd
		// by the time that object goes.
		std::filesystem::current_path(m_old_cwd);
		*g_grivet_dirs = m_saved;
		s_home = nullptr;
		s_pw_home = nullptr;
	}

	tvx_test::temp_dir m_home;
	tvx_test::temp_dir m_cwd;
	// A copy of the global list, taken before a test changes it; without it, added directories
	// would leak into later tests.
	std::vector<grivetdir_info> m_saved;
	std::string m_old_cwd;
	trovi_platform_scope m_scope;
};

TEST_F(grivet_dirs, the_user_directory_comes_from_home_or_the_password_database)
{
	const std::string user = m_home.path() + "/.grivets/";
	const std::string other = "/nonexistent-grivet-home";
	struct row
	{
		const char *home;
		const char *pw_home;
		std::vector<std::string> expected;
	};
	// HOME counts when it is set and not empty; otherwise the password database is asked. A HOME
	// that names a missing directory does not fall back to the database: the user entry is simply
	// absent. The empty entry and "./grivets/" come first in each row.
	for(const row &r : std::vector<row>{
	        {m_home.path().c_str(), other.c_str(), {"", "./grivets/", user}},
	        {nullptr, m_home.path().c_str(), {"", "./grivets/", user}},
	        {"", m_home.path().c_str(), {"", "./grivets/", user}},
	        {nullptr, nullptr, {"", "./grivets/"}},
	        {"", "", {"", "./grivets/"}},
	        {other.c_str(), m_home.path().c_str(), {"", "./grivets/"}},
	    })
	{
		s_home = r.home;
		s_pw_home = r.pw_home;
		EXPECT_EQ(dirs_of(grivet_builtin_dirs()), r.expected)
		    << (r.home ? r.home : "(unset)") << " " << (r.pw_home ? r.pw_home : "(none)");
	}
}

TEST_F(grivet_dirs, added_directories_go_to_the_front_or_the_end)
{
	*g_grivet_dirs = {{false, ""}};
	// Surrounding spaces are trimmed and a final slash is added if there is none. Each front
	// insertion goes before the earlier ones, so "/a/" and then "/b/" end up as "/b/", "/a/". A
	// name of spaces only adds nothing.
	grivet_add_dir(" /a ", true);
	grivet_add_dir("/b/", true);
	grivet_add_dir("/end", false);
	grivet_add_dir("  ", true);
	EXPECT_EQ(dirs_of(*g_grivet_dirs), (std::vector<std::string>{"/b/", "/a/", "", "/end/"}));
}

// The list a fresh process builds during its static initialisation, with
// HOME unset: the password database's home, never a "~/.grivets" planted in
// the working directory (where the death test's child starts).
TEST(grivet_dirs_process, a_fresh_process_builds_its_list_before_main)
{
	// In this style the child executes the test program again and so builds its list anew; a plain
	// fork would inherit the list that the parent already has.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const std::filesystem::path planted = std::filesystem::current_path() / "~";
	// The child runs this test again up to the statement: the parent planted it.
	const bool child = !GTEST_FLAG_GET(internal_run_death_test).empty();
	// The parent deletes this directory at the end, so it must not start with one that somebody
	// else made.
	if(!child && std::filesystem::exists(planted))
	{
		GTEST_SKIP() << planted << " exists already";
	}
	std::filesystem::create_directories(planted / ".grivets");
	const char *old_home = getenv("HOME");
	// Copied because the pointer from getenv() may no longer be valid after unsetenv().
	const std::string saved_home = old_home != nullptr ? old_home : "";
	// Has to precede the death test, since the child inherits the environment and reads it before
	// main().
	unsetenv("HOME");
	passwd entry{};
	passwd *found = nullptr;
	char buffer[16384];
	getpwuid_r(geteuid(), &entry, buffer, sizeof(buffer), &found);
	std::string expected = "./grivets/";
	if(found != nullptr && found->pw_dir != nullptr)
	{
		char resolved[PATH_MAX];
		// realpath() fails for a missing directory, and then no user entry is expected. It also
		// drops the final slash, which is put back below.
		if(realpath((std::string(found->pw_dir) + "/.grivets/").c_str(), resolved) !=
		   nullptr)
		{
			expected += std::string(" ") + resolved + "/";
		}
	}
	EXPECT_EXIT(
	    {
		    std::string seen;
		    for(const grivetdir_info &d : *g_grivet_dirs)
		    {
			    // The empty first entry leaves no trace in the joined text: seen is still empty,
			    // so "./grivets/" follows without a space. That is why the exit condition tests
			    // the first entry separately.
			    seen += seen.empty() ? d.m_dir : " " + d.m_dir;
		    }
		    fprintf(stderr, "list: [%s]\n", seen.c_str());
		    exit((*g_grivet_dirs)[0].m_dir.empty() && seen == expected ? 0 : 1);
	    },
	    ::testing::ExitedWithCode(0), "list: ");
	// A HOME that was unset before the test stays unset.
	if(old_home != nullptr)
	{
		setenv("HOME", saved_home.c_str(), 1);
	}
	if(!child)
	{
		std::filesystem::remove_all(planted);
	}
}
} // namespace
