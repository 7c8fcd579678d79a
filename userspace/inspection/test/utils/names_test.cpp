#include "events/zek_event_info.h"
#include "utils/trovi_event_names.h"
#include "utils/trovi_library_objects.h"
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

TEST(names, type_and_format_names_cover_the_event_table)
{
	const struct
	{
		uint32_t value;
		const char *type;
		const char *format;
	} cases[] = {{0, "NONE", "NA"},         {1, "INT8", "DEC"},  {3, "INT32", "10_PADDED_DEC"},
	             {6, "UINT16", "OCT"},      {7, "UINT32", "NA"}, {37, "IPV4NET", "NA"},
	             {38, "<NA>", "NA"},        {39, "<NA>", "NA"},  {40, "IPADDR", "NA"},
	             {46, "ENUMFLAGS32", "NA"}, {47, "<NA>", "NA"}};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.value);
		EXPECT_STREQ(param_type_to_string(c.value), c.type);
		EXPECT_STREQ(print_format_to_string(c.value), c.format);
	}
	EXPECT_STREQ(param_type_to_string(ZEK_PT_L4PROTO), "L4PROTO");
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

TEST(names, longest_parameter_prefix_over_the_event_table)
{
	// The oracle walks the table the same way but by brute force over every pair.
	const std::string texts[] = {"fd", "fdx", "res", "path_name", "nosuchparam", "", "flags"};
	for(const std::string &text : texts)
	{
		SCOPED_TRACE(text);
		size_t best = 0;
		for(uint16_t type = 0; type < trovi_utils::EVENT_TYPE_COUNT; ++type)
		{
			for(uint32_t i = 0; i < g_event_info[type].nparams; ++i)
			{
				const char *name = g_event_info[type].params[i].name;
				if(text.rfind(name, 0) == 0)
				{
					best = std::max(best, strlen(name));
				}
			}
		}
		const zek_param_info *found = trovi_utils::find_longest_matching_evt_param(text);
		if(best == 0)
		{
			EXPECT_EQ(found, nullptr);
		}
		else
		{
			ASSERT_NE(found, nullptr);
			EXPECT_EQ(strlen(found->name), best);
			EXPECT_EQ(text.rfind(found->name, 0), 0u);
		}
	}
	ASSERT_NE(trovi_utils::find_longest_matching_evt_param("fd=3"), nullptr);
	EXPECT_STREQ(trovi_utils::find_longest_matching_evt_param("fd=3")->name, "fd");
}
} // namespace
