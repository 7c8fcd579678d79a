// The grivet readers against the fuzz target's seeds and seeded mutations
// of them (bytes flipped, quotes and braces put in, cuts); the checks are
// the fuzz target's (fuzz/grivet_fuzz_input.h).
#include "../../fuzz/grivet_fuzz_input.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
TEST(grivet_corpus, seeds_and_mutations)
{
	const std::vector<std::string> seeds =
	    tvx_test::read_folder(tvx_test::source_path("userspace/inspection/fuzz/grivet_seeds"));
	ASSERT_GE(seeds.size(), 4u) << "seeds not found; TVX_SOURCE_DIR unset?";
	std::mt19937 rng(52);
	static const char specials[] = "'` {}=,\"\\\n";
	for(const std::string &seed : seeds)
	{
		EXPECT_EQ(grivet_fuzz::run(seed), "") << seed;
		for(int i = 0; i < 40; i++)
		{
			std::string m = seed;
			const size_t at = 1 + rng() % (m.size() - 1);
			switch(rng() % 3)
			{
			case 0:
				m[at] = specials[rng() % (sizeof(specials) - 1)];
				break;
			case 1:
				m.insert(at, 1, specials[rng() % (sizeof(specials) - 1)]);
				break;
			default:
				m.resize(at);
				break;
			}
			EXPECT_EQ(grivet_fuzz::run(m), "") << m;
		}
	}
}
} // namespace
