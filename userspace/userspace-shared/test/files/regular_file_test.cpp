/*
 * Checks how reading a file treats a size limit, using one ten-byte file in a temporary directory
 * made anew for each test.
 */
#include "files/regular_file.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace
{
class regular_file_test : public ::testing::Test
{
protected:
	std::string path(const std::string &name) const { return m_dir.path() + "/" + name; }

	tvx_test::temp_dir m_dir{"regular_file_test"};
};
} // namespace

TEST_F(regular_file_test, a_file_above_the_limit_is_refused_and_one_at_it_is_read)
{
	tvx_test::write_file(path("f"), "0123456789");
	struct
	{
		// The limit is inclusive: ten bytes pass at 10 and fail at 9, and 0 refuses the file
		// instead of meaning unlimited.
		size_t limit;
		regular_file::read_status status;
		const char *content;
		const char *reason;
	} cases[] = {
	    {10, regular_file::read_status::ok, "0123456789", ""},
	    {9, regular_file::read_status::failed, "", "larger than 9 bytes"},
	    {0, regular_file::read_status::failed, "", "larger than 0 bytes"},
	};
	for(const auto &c : cases)
	{
		// Starts non-empty so that the refused cases prove the old content is cleared.
		std::string content = "stale";
		std::string reason;
		EXPECT_EQ(c.status, regular_file::read(path("f"), content, reason, c.limit))
		    << c.limit;
		EXPECT_EQ(c.content, content) << c.limit;
		EXPECT_EQ(c.reason, reason) << c.limit;
	}
	std::string content;
	std::string reason;
	EXPECT_EQ(regular_file::read_status::ok, regular_file::read(path("f"), content, reason));
	EXPECT_EQ("0123456789", content) << "without a limit the whole file";
}
