// Replays the filter fuzz target's seeds through the same path the target
// drives, so that the seeds keep parsing and compiling without a fault.
#include "../../fuzz/filter_fuzz_input.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> seed_files()
{
	const char *root = getenv("TVX_SOURCE_DIR");
	const std::string dir =
	    std::string(root != nullptr ? root : ".") + "/userspace/inspection/fuzz/filter_seeds";
	std::vector<std::string> files;
	if(DIR *d = opendir(dir.c_str()))
	{
		while(dirent *entry = readdir(d))
		{
			if(entry->d_name[0] != '.')
			{
				files.push_back(dir + "/" + entry->d_name);
			}
		}
		closedir(d);
	}
	return files;
}
} // namespace

TEST(filter_fuzz_seeds, every_seed_runs_and_most_parse)
{
	const std::vector<std::string> files = seed_files();
	ASSERT_GE(files.size(), 40u) << "seeds not found; TVX_SOURCE_DIR unset?";
	size_t parsed = 0;
	for(const std::string &file : files)
	{
		std::ifstream in(file, std::ios::binary);
		std::stringstream text;
		text << in.rdbuf();
		const std::string seed = text.str();
		if(filter_fuzz::run_one(reinterpret_cast<const uint8_t *>(seed.data()),
		                        seed.size()))
		{
			++parsed;
		}
	}
	// The seeds hold the language's errors beside its valid texts.
	EXPECT_GT(parsed, files.size() / 2);
	EXPECT_LT(parsed, files.size());
}
