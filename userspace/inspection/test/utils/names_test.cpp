#include "utils/trovi_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>

namespace
{
TEST(names, errno_names_match_the_c_librarys)
{
	// glibc names every code of the kernel's public list; 41 and 58 are unused.
	for(int code = 1; code <= 125; ++code)
	{
		SCOPED_TRACE(code);
		const char *expected = strerrorname_np(code);
		EXPECT_STREQ(trovi_utils::errno_to_str(-code), expected != nullptr ? expected : "");
	}
	EXPECT_STREQ(trovi_utils::errno_to_str(-41), "");
	EXPECT_STREQ(trovi_utils::errno_to_str(-58), "");
}

TEST(names, errno_names_outside_the_public_list)
{
	const struct
	{
		int code;
		const char *name;
	} cases[] = {{-2, "ENOENT"},
	             {0, ""},
	             {2, ""},
	             {-126, ""},
	             {-511, ""},
	             {-512, "ERESTARTSYS"},
	             {-516, "ERESTART_RESTARTBLOCK"},
	             {-517, ""},
	             {-520, ""},
	             {-521, "EBADHANDLE"},
	             {-530, "EIOCBRETRY"},
	             {-531, ""},
	             {INT32_MIN, ""}};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.code);
		EXPECT_STREQ(trovi_utils::errno_to_str(c.code), c.name);
	}
}

TEST(names, signal_names_match_the_c_librarys)
{
	for(int sig = 1; sig <= 31; ++sig)
	{
		SCOPED_TRACE(sig);
		ASSERT_NE(trovi_utils::signal_to_str(sig), nullptr);
		// glibc prefers the alias SIGPOLL for the kernel's SIGIO.
		const std::string expected =
		    sig == SIGIO ? "SIGIO" : std::string("SIG") + sigabbrev_np(sig);
		EXPECT_EQ(trovi_utils::signal_to_str(sig), expected);
	}
	EXPECT_EQ(trovi_utils::signal_to_str(0), nullptr);
	EXPECT_EQ(trovi_utils::signal_to_str(32), nullptr);
	EXPECT_EQ(trovi_utils::signal_to_str(255), nullptr);
}

TEST(names, capabilities_in_bit_order)
{
	EXPECT_EQ(trovi_utils::caps_to_string(0), "");
	EXPECT_EQ(trovi_utils::caps_to_string(5), "CAP_CHOWN CAP_DAC_READ_SEARCH");
	EXPECT_EQ(trovi_utils::caps_to_string(1ULL << 40), "CAP_CHECKPOINT_RESTORE");
	// Bits without a name add nothing.
	EXPECT_EQ(trovi_utils::caps_to_string((1ULL << 41) | 1), "CAP_CHOWN");
	EXPECT_EQ(trovi_utils::get_max_caps(), (1ULL << 41) - 1);
	const std::string all = trovi_utils::caps_to_string(trovi_utils::get_max_caps());
	EXPECT_EQ(all.rfind("CAP_CHOWN ", 0), 0u);
	EXPECT_EQ(std::count(all.begin(), all.end(), ' '), 40);
	EXPECT_NE(all.back(), ' ');
}
} // namespace
