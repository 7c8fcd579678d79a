// Mutated statsite output and datagrams through the same paths and checks
// as the fuzz target (fuzz/statsd_fuzz_input.h), from a fixed seed.
#include "../../fuzz/statsd_fuzz_input.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace
{
std::string mutate(std::mt19937 &random, std::string text)
{
	static const char c_alphabet[] = "|:.$#,=+\n pn0123456789-ei";
	const int edits = 1 + static_cast<int>(random() % 8);
	for(int e = 0; e < edits; ++e)
	{
		const size_t at = text.empty() ? 0 : random() % text.size();
		switch(random() % 5)
		{
		case 0:
			if(!text.empty())
			{
				text.erase(at, 1 + random() % 4);
			}
			break;
		case 1:
			text.insert(at, 1, c_alphabet[random() % (sizeof(c_alphabet) - 1)]);
			break;
		case 2:
			if(!text.empty())
			{
				text[at] = static_cast<char>(random() % 256);
			}
			break;
		case 3:
			text.insert(at, text.substr(random() % (text.size() + 1), random() % 64));
			break;
		default:
			text.insert(at, std::string(random() % 700, c_alphabet[random() % 4]));
			break;
		}
	}
	return text;
}
} // namespace

TEST(statsd_mutation, mutated_inputs_keep_the_invariants)
{
	tvx_test::log_capture log;
	std::mt19937 random(62);
	size_t seed_records = 0;
	size_t mutated_records = 0;
	for(const char *seed : statsd_fuzz::c_seeds)
	{
		const std::string text = seed;
		seed_records +=
		    statsd_fuzz::run(reinterpret_cast<const uint8_t *>(text.data()), text.size());
		for(int round = 0; round < 300; ++round)
		{
			const std::string mutated = mutate(random, text);
			mutated_records += statsd_fuzz::run(
			    reinterpret_cast<const uint8_t *>(mutated.data()), mutated.size());
		}
	}
	// A broken invariant aborts inside run; the inputs must reach the proxy's
	// records: 1 + 2 + 2 + 2 from the flushes, none from the datagram, and the
	// half-parsed record the malformed seed leaves.
	EXPECT_EQ(seed_records, 8u);
	EXPECT_GT(mutated_records, 0u);
}

TEST(statsd_mutation, seeds_parse_as_captured)
{
	statsd_metric metric;
	EXPECT_TRUE(metric.parse_line(statsd_fuzz::c_seeds[0]));
	EXPECT_EQ(metric.container_id(), "abc:1");
	EXPECT_EQ(metric.tags().size(), 3u);
}
