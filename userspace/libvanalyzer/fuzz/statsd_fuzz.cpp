// libFuzzer target over the statsd paths (fuzz/statsd_fuzz_input.h).
#include "statsd_fuzz_input.h"

#include "logging/common_logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	statsd_fuzz::run(data, size);
	return 0;
}
