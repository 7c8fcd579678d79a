// Replays the filter fuzz target's seeds through the same path the target
// drives, so that the seeds keep parsing and compiling without a fault.
#include "../../fuzz/filter_fuzz_input.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(filter_fuzz_seeds, every_seed_runs_and_most_parse)
{
	const std::vector<std::string> seeds =
	    tvx_test::read_folder(tvx_test::source_path("userspace/inspection/fuzz/filter_seeds"));
	ASSERT_GE(seeds.size(), 40u) << "seeds not found; TVX_SOURCE_DIR unset?";
	size_t parsed = 0;
	for(const std::string &seed : seeds)
	{
		if(filter_fuzz::run_one(reinterpret_cast<const uint8_t *>(seed.data()),
		                        seed.size()))
		{
			++parsed;
		}
	}
	// The seeds hold the language's errors beside its valid texts.
	EXPECT_GT(parsed, seeds.size() / 2);
	EXPECT_LT(parsed, seeds.size());
}
