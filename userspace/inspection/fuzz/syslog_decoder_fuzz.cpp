// libFuzzer target of the syslog decoder (build and run with
// run_syslog_decoder_fuzz.sh): each input is one write to the log socket.
// A valid message whose priority, facility, severity or text do not follow
// from the write aborts.
#include "tracer_fuzz_input.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static trovi *inspector = new trovi();
	static trovi_decoder_syslog *decoder = []
	{
		auto *made = new trovi_decoder_syslog();
		made->set_inspector(inspector);
		return made;
	}();
	const std::string input(reinterpret_cast<const char *>(data), size);
	const std::string fault = tracer_fuzz::run_syslog(*inspector, *decoder, input);
	if(!fault.empty())
	{
		fprintf(stderr, "syslog write: %s\n", fault.c_str());
		abort();
	}
	return 0;
}
