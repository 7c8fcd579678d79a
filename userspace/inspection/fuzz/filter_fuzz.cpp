// libFuzzer target of the filter language (build and run with
// run_filter_fuzz.sh): quoted-string decoding, parsing and compiling of any
// text fail only with the library's own error.
#include "filter_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	filter_fuzz::run_one(data, size);
	return 0;
}
