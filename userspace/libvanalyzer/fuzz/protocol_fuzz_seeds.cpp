// Writes the protocol fuzz targets' seed corpus: every seed traffic, in
// the targets' input layout, one file each.
//   protocol_fuzz_seeds <directory>
#include "protocol_fuzz_seeds.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char **argv)
{
	if(argc != 2)
	{
		fprintf(stderr, "usage: %s <directory>\n", argv[0]);
		return 2;
	}
	const std::vector<protocol_fuzz::traffic> all = protocol_fuzz::seeds();
	for(size_t i = 0; i < all.size(); i++)
	{
		const std::string path = std::string(argv[1]) + "/seed_" + std::to_string(i);
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out << protocol_fuzz::encode(all[i]);
		if(!out.flush())
		{
			fprintf(stderr, "cannot write %s\n", path.c_str());
			return 1;
		}
	}
	return 0;
}
