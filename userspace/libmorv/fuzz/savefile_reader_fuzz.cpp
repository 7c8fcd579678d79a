// libFuzzer target of the capture-file reader (build and run with
// run_savefile_fuzz.sh).
#include "savefile_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	morv_fuzz_replay(data, size);
	return 0;
}
