// libFuzzer target of the grivet host's readers of script-supplied text:
// the argument splitter and the view reader (build and run with
// run_grivet_fuzz.sh; the checks are in grivet_fuzz_input.h).
#include "grivet_fuzz_input.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string fault =
	    grivet_fuzz::run(std::string(reinterpret_cast<const char *>(data), size));
	if(!fault.empty())
	{
		fprintf(stderr, "grivet input: %s\n", fault.c_str());
		abort();
	}
	return 0;
}
