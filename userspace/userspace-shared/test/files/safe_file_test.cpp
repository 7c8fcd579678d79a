/*
 * Exercises file writing and directory creation against a real temporary directory, checking
 * content, permission bits, error numbers and leftover entries after each operation. The cases
 * cover new files, replaced files, symbolic links, a write that fails midway and paths that cannot
 * be used.
 */
#include "files/safe_file.h"
#include "test_child.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace
{
// Uses lstat so that a symbolic link reports its own type, not its target's. A failed lookup gives
// 0, which matches no file type or expected mode.
mode_t mode_of(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Counts names that do not start with a dot, which leaves out the directory's own two entries and
// also hidden files.
size_t entries(const std::string &dir)
{
	size_t n = 0;
	DIR *d = opendir(dir.c_str());
	while(const dirent *e = readdir(d))
	{
		n += e->d_name[0] != '.' ? 1 : 0;
	}
	closedir(d);
	return n;
}

class safe_file_test : public ::testing::Test
{
protected:
	std::string path(const std::string &name) const { return m_dir.path() + "/" + name; }

	tvx_test::temp_dir m_dir{"safe_file_test"};
};
} // namespace

TEST_F(safe_file_test, a_new_file_is_owner_only_in_owner_only_directories)
{
	ASSERT_EQ(0, safe_file::make_directories(path("a/b")));
	EXPECT_EQ(0700u, mode_of(path("a")) & 0777);
	EXPECT_EQ(0700u, mode_of(path("a/b")) & 0777);
	// Starts at -1 so that the later 0 must have come from the write.
	int error = -1;
	ASSERT_EQ(safe_file::write_status::ok, safe_file::write(path("a/b/f"), "content", error));
	EXPECT_EQ(0, error);
	EXPECT_EQ("content", tvx_test::read_file(path("a/b/f")));
	EXPECT_EQ(0600u, mode_of(path("a/b/f")) & 0777);
	EXPECT_EQ(1u, entries(path("a/b"))) << "no temporary file is left";
}

TEST_F(safe_file_test, an_old_open_file_is_replaced_whole_and_made_owner_only)
{
	tvx_test::write_file(path("f"), "an older and much longer content");
	// Wider permissions than expected afterwards, so 0600 cannot be left over from the old file.
	ASSERT_EQ(0, chmod(path("f").c_str(), 0644));
	int error = 0;
	ASSERT_EQ(safe_file::write_status::ok, safe_file::write(path("f"), "new", error));
	EXPECT_EQ("new", tvx_test::read_file(path("f")));
	EXPECT_EQ(0600u, mode_of(path("f")) & 0777);
}

TEST_F(safe_file_test, a_link_planted_at_the_name_is_replaced_and_its_target_untouched)
{
	tvx_test::write_file(path("victim"), "must stay");
	// One link has an existing target and the other dangles, since following either would go wrong
	// differently: overwriting victim or creating nowhere.
	ASSERT_EQ(0, symlink(path("victim").c_str(), path("f").c_str()));
	ASSERT_EQ(0, symlink(path("nowhere").c_str(), path("g").c_str()));
	for(const char *name : {"f", "g"})
	{
		int error = -1;
		EXPECT_EQ(safe_file::write_status::ok, safe_file::write(path(name), "data", error))
		    << name;
		EXPECT_EQ(0, error);
		EXPECT_TRUE(S_ISREG(mode_of(path(name)))) << name << " is the link no more";
		EXPECT_EQ(0600u, mode_of(path(name)) & 0777);
		EXPECT_EQ("data", tvx_test::read_file(path(name)));
	}
	EXPECT_EQ("must stay", tvx_test::read_file(path("victim")));
	EXPECT_EQ(0, access(path("nowhere").c_str(), F_OK) == 0 ? 1 : 0) << "no file behind a link";
	// The three are victim, f and g.
	EXPECT_EQ(3u, entries(m_dir.path()));
}

TEST_F(safe_file_test, a_write_that_fails_keeps_the_old_content)
{
	tvx_test::write_file(path("f"), "old content");
	// Runs in a child because the size limit and the signal setting apply to the whole process and
	// would break later tests. The child reports its verdict as its exit code, 0 for the expected
	// failure.
	const int status =
	    tvx_test::test_child::fork_work(
	        [&]
	        {
		        // A full disk, as far as this process can tell: writes
		        // past 4 bytes fail.
		        signal(SIGXFSZ, SIG_IGN);
		        rlimit limit{4, 4};
		        setrlimit(RLIMIT_FSIZE, &limit);
		        int error = 0;
		        const auto written =
		            safe_file::write(path("f"), std::string(4096, 'x'), error);
		        return written == safe_file::write_status::not_written && error == EFBIG
		                   ? 0
		                   : 1;
	        })
	        .wait();
	ASSERT_GE(status, 0) << "no child";
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(0, WEXITSTATUS(status));
	EXPECT_EQ("old content", tvx_test::read_file(path("f")));
	EXPECT_EQ(1u, entries(m_dir.path())) << "the temporary file is removed";
}

TEST_F(safe_file_test, a_file_in_the_way_of_a_directory_is_reported)
{
	tvx_test::write_file(path("plain"), "x");
	// A regular file stands where a parent directory is needed.
	EXPECT_EQ(ENOTDIR, safe_file::make_directories(path("plain/sub")));
	int error = 0;
	// Writing does not create missing parent directories; that takes a call to make_directories
	// first.
	EXPECT_EQ(safe_file::write_status::not_opened,
	          safe_file::write(path("missing/f"), "x", error));
	EXPECT_EQ(ENOENT, error);
}
