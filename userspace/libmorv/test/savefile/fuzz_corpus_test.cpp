// The reader against a generated corpus: valid files from the writer and
// crafted legacy files, each mutated many times (bit flips, boundary
// values in length fields, cuts, repeated blocks). Nothing may crash or
// read out of bounds under the sanitizers. With TVX_SAVEFILE_CORPUS set,
// the seeds are also written there for the libFuzzer target.
#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "../../fuzz/savefile_fuzz_input.h"
#include "savefile/morv_savefile_format.h"
#include "savefile_test_util.h"

namespace
{
std::vector<bytes> seeds()
{
	std::vector<dumped_event> small;
	for(const dumped_event &e : sample_events())
	{
		if(e.record.size() < 1000)
		{
			small.push_back(e);
		}
	}
	const bytes buf = write_in_memory(small);

	const uint16_t open = event_type_named("open");
	const uint16_t notification = event_type_named("notification");
	bytes v1 = make_v1_event(open, {"12345678", "/p", "flag"});
	bytes v1n = make_v1_event(notification, {"id", "text"}, 3);
	v1n.resize(v1n.size() + 3);
	byte_builder users;
	users.u8(0).u32(1).u32(1).str("u").str("/h").str("/s").u8(1).u32(2).str("g");
	byte_builder ifs;
	ifs.u16(3)
	    .u16(2)
	    .u32(1)
	    .u32(2)
	    .u32(3)
	    .raw("lo")
	    .u16(4)
	    .u16(1)
	    .raw(std::string(48, '\x01'))
	    .raw("x");
	bytes legacy = concat({section_header(), make_block(MORV_IL_BLOCK_TYPE, ifs.data),
	                       make_block(MORV_UL_BLOCK_TYPE, users.data),
	                       make_block(MORV_EV_BLOCK_TYPE, concat({{0, 0}, v1})),
	                       make_block(MORV_EVF_BLOCK_TYPE, concat({{1, 0, 2, 0, 0, 0}, v1n}))});
	return {buf, legacy, concat({legacy, buf})};
}

// Shapes whose cost grows with their size: seeds of the fuzz target, read
// once here (each mutation would pay their size again).
std::vector<bytes> large_seeds()
{
	// Captures one after the other, compressed: every restart reads on.
	const bytes sections = gzip(concatenated_captures(512));
	// More descriptors of one thread than the reader keeps.
	const bytes fds = file_with({make_block(MORV_PL_BLOCK_TYPE_V9, v9_entry(10)),
	                             descriptor_block(10, 0, MORV_FILE_MAX_FDS + 64)});
	return {sections, fds};
}

// Offsets of every block header of a well-formed file, to aim at its
// length fields.
std::vector<size_t> block_offsets(const bytes &file)
{
	std::vector<size_t> out;
	size_t at = 0;
	while(at + 8 <= file.size())
	{
		out.push_back(at);
		uint32_t total;
		memcpy(&total, file.data() + at + 4, 4);
		if(total < 12)
		{
			break;
		}
		at += total;
	}
	return out;
}

bytes mutate(const bytes &seed, const std::vector<size_t> &blocks, std::mt19937 &rng)
{
	static const uint32_t k_values[] = {0,       1,       3,          4,          11,
	                                    12,      13,      36,         38,         0xFFFF,
	                                    0x10000, 0x10010, 0x7FFFFFFF, 0xFFFFFFF0, 0xFFFFFFFF};
	bytes out = seed;
	const int edits = 1 + static_cast<int>(rng() % 4);
	for(int i = 0; i < edits && !out.empty(); i++)
	{
		switch(rng() % 6)
		{
		case 0:
			out[rng() % out.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
			break;
		case 1:
		{
			// A block length or the word right after it (entry lengths,
			// CPU ids, record lengths).
			size_t at = blocks[rng() % blocks.size()] + 4 + 4 * (rng() % 8);
			uint32_t v = k_values[rng() % (sizeof(k_values) / sizeof(k_values[0]))];
			if(at + 4 <= out.size())
			{
				memcpy(out.data() + at, &v, 4);
			}
			break;
		}
		case 2:
			out.resize(rng() % out.size());
			break;
		case 3:
		{
			size_t at = rng() % out.size();
			uint16_t v = static_cast<uint16_t>(k_values[rng() % 10]);
			if(at + 2 <= out.size())
			{
				memcpy(out.data() + at, &v, 2);
			}
			break;
		}
		case 4:
		{
			// Repeat a stretch: duplicated blocks and sections.
			size_t from = rng() % out.size();
			size_t len = rng() % (out.size() - from + 1);
			out.insert(out.begin() + static_cast<long>(rng() % out.size()),
			           out.begin() + static_cast<long>(from),
			           out.begin() + static_cast<long>(from + len));
			break;
		}
		default:
			out[rng() % out.size()] = static_cast<uint8_t>(rng());
			break;
		}
	}
	return out;
}
} // namespace

TEST(savefile_fuzz_corpus, mutated_files_never_break_the_reader)
{
	const std::vector<bytes> files = seeds();
	std::vector<bytes> all = files;
	for(bytes &large : large_seeds())
	{
		all.push_back(std::move(large));
	}
	const char *corpus = getenv("TVX_SAVEFILE_CORPUS");
	for(size_t i = 0; i < all.size(); i++)
	{
		// The seeds themselves read to the end.
		EXPECT_GT(morv_fuzz_replay(all[i].data(), all[i].size()), 0u) << "seed " << i;
		if(corpus != nullptr)
		{
			write_file(std::string(corpus) + "/seed" + std::to_string(i), all[i]);
		}
	}
	std::mt19937 rng(20261215);
	uint64_t events = 0;
	for(int round = 0; round < 3000; round++)
	{
		const bytes &seed = files[round % files.size()];
		bytes input = mutate(seed, block_offsets(seed), rng);
		events += morv_fuzz_replay(input.data(), input.size());
	}
	// Most mutations leave some events readable.
	EXPECT_GT(events, 1000u);
}
