#include "http/trovi_bearer_token.h"
#include "http/trovi_ssl.h"
#include "logger/trovi_logger.h"
#include "test_files.h"
#include "trovi_log_recorder.h"
#include "trovi_platform_scope.h"

#include <curl/curl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
size_t open_descriptors()
{
	size_t n = 0;
	for(const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
	{
		(void)entry;
		n++;
	}
	return n;
}

std::string unique_base(const std::string &stem)
{
	return stem + "." + std::to_string(getpid()) + ".crt";
}
} // namespace

TEST(trovi_ssl, constructor_keeps_each_argument_in_its_field)
{
	const trovi_ssl ssl("c.pem", "k.pem", "pw", "ca.pem", true, "PEM");
	EXPECT_EQ(ssl.cert(), "c.pem");
	EXPECT_EQ(ssl.key(), "k.pem");
	EXPECT_EQ(ssl.key_passphrase(), "pw");
	EXPECT_EQ(ssl.ca_cert(), "ca.pem");
	EXPECT_TRUE(ssl.verify_peer());
	EXPECT_EQ(ssl.cert_type(), "PEM");
}

TEST(trovi_ssl, memorized_copy_is_private_and_holds_the_lines)
{
	const tvx_test::temp_dir dir("trovi_ssl_test");
	const std::string base = unique_base("ca");
	const std::string disk = dir.path() + "/" + base;
	// The last line has no newline; CR bytes are copied unchanged.
	tvx_test::write_file(disk, "line one\r\nline two");

	const size_t open_before = open_descriptors();
	const std::string mem = trovi_ssl::memorize_file(disk);
	EXPECT_EQ(open_descriptors(), open_before);
	ASSERT_NE(mem, disk);
	EXPECT_EQ(mem, "/dev/shm/" + base + "~");
	EXPECT_EQ(tvx_test::read_file(mem), "line one\r\nline two\n");
	struct stat st;
	ASSERT_EQ(stat(mem.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0600u);
	EXPECT_EQ(st.st_uid, geteuid());

	trovi_ssl::unmemorize_file("/" + base + "~");
	EXPECT_NE(access(mem.c_str(), F_OK), 0);
}

TEST(trovi_ssl, stale_copy_is_replaced_not_reused)
{
	const tvx_test::temp_dir dir("trovi_ssl_test");
	const std::string base = unique_base("stale");
	const std::string name = "/" + base + "~";
	// A leftover object with wider rights and other content.
	const int fd = shm_open(name.c_str(), O_CREAT | O_RDWR, 0666);
	ASSERT_GE(fd, 0);
	fchmod(fd, 0666);
	ASSERT_EQ(write(fd, "old content that is longer\n", 27), 27);
	close(fd);

	tvx_test::write_file(dir.path() + "/" + base, "new\n");
	const std::string mem = trovi_ssl::memorize_file(dir.path() + "/" + base);
	EXPECT_EQ(tvx_test::read_file(mem), "new\n");
	struct stat st;
	ASSERT_EQ(stat(mem.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0600u);
	trovi_ssl::unmemorize_file(name);
}

TEST(trovi_ssl, names_and_fall_backs)
{
	EXPECT_EQ(trovi_ssl::memorize_file(""), "");

	// A bare name gains "/" in front and "~" behind.
	const std::string bare = unique_base("bare");
	const std::string mem = trovi_ssl::memorize_file(bare);
	EXPECT_EQ(mem, "/dev/shm/" + bare + "~");
	EXPECT_EQ(tvx_test::read_file(mem), ""); // unreadable disk file: empty copy
	trovi_ssl::unmemorize_file("/" + bare + "~");

	// A name shm_open refuses falls back to the disk path with one warning.
	const trovi_log_recorder log;
	const std::string too_long = "/x/" + std::string(300, 'a');
	EXPECT_EQ(trovi_ssl::memorize_file(too_long), too_long);
	EXPECT_TRUE(0 != log.count("Memory file creation error: "));
	EXPECT_TRUE(0 != log.count("(disk file [" + too_long + "] will be used)."));

	trovi_ssl::unmemorize_file("/never-made-" + bare);
	EXPECT_TRUE(0 != log.count("Memory file [/never-made-" + bare + "] unlink error: "));
}

TEST(trovi_ssl, failed_copy_falls_back_and_leaves_no_object)
{
	const tvx_test::temp_dir dir("trovi_ssl_test");
	const std::string base = unique_base("full");
	const std::string disk = dir.path() + "/" + base;
	tvx_test::write_file(disk, "secret key\n");
	const trovi_log_recorder log;
	trovi_platform_scope scope;
	scope.change(
	    [](libtrovi::trovi_platform &p)
	    { p.write = [](int, const void *, size_t) -> ssize_t { return errno = ENOSPC, -1; }; });
	EXPECT_EQ(trovi_ssl::memorize_file(disk), disk);
	EXPECT_NE(log.count("Memory file creation error: " + std::string(strerror(ENOSPC)) +
	                    " (disk file [" + disk + "] will be used)."),
	          0u);
	EXPECT_NE(access(("/dev/shm/" + base + "~").c_str(), F_OK), 0);
}

TEST(trovi_bearer_token, header_from_token_file)
{
	const tvx_test::temp_dir dir("trovi_token_test");
	struct row
	{
		const char *content;
		const char *token;
		bool header;
	};
	const std::vector<row> rows = {
	    {"abc.def\r\n\r\n", "abc.def", true},
	    {"tok", "tok", true},
	    {"tok\n", "tok", true},
	    {"\r\n\n\r", "", false},
	    {"", "", false},
	    {"first\nsecond\n", "first\nsecond", false}, // a line break inside
	    {"bad\rtoken", "bad\rtoken", false},
	};
	const trovi_log_recorder log;
	for(const auto &r : rows)
	{
		const std::string path = dir.path() + "/token";
		tvx_test::write_file(path, r.content);
		const trovi_bearer_token bt(path, true);
		EXPECT_EQ(bt.get_token(), r.token) << r.content;
		EXPECT_EQ(bt.is_header_safe(), r.header) << r.content;
		if(r.header)
		{
			ASSERT_NE(bt.get_token_header(), nullptr) << r.content;
			EXPECT_EQ(std::string(bt.get_token_header()->data),
			          std::string("Authorization: Bearer ") + r.token);
			EXPECT_EQ(bt.get_token_header()->next, nullptr);
		}
		else
		{
			EXPECT_EQ(bt.get_token_header(), nullptr) << r.content;
		}
	}
	EXPECT_TRUE(0 != log.count("holds a line break"));
	// The token itself is never shown.
	EXPECT_FALSE(0 != log.count("second"));

	const trovi_bearer_token missing(dir.path() + "/absent", true);
	EXPECT_EQ(missing.get_token(), "");
	EXPECT_EQ(missing.get_token_header(), nullptr);
}

TEST(trovi_bearer_token, stringize_file_ends_every_line)
{
	const tvx_test::temp_dir dir("trovi_token_test");
	const std::string path = dir.path() + "/f";
	tvx_test::write_file(path, "a\nb");
	EXPECT_EQ(trovi_bearer_token::stringize_file(path), "a\nb\n");
	EXPECT_EQ(trovi_bearer_token::stringize_file(dir.path() + "/none"), "");
}
