// libFuzzer target of event-record validation and decoding (build and run
// with run_event_record_fuzz.sh): whatever the validator accepts must decode
// within the record.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture/morv_codes.h"
#include "events/morv_event.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// A copy of exactly the input, so reading past it is caught.
	std::vector<uint8_t> record(data, data + size);
	char error[MORV_ERROR_BUF_LEN];
	if(morv_event_validate(record.data(), record.size(), error) != MORV_SUCCESS)
	{
		return 0;
	}
	const zek_evt_hdr *event = reinterpret_cast<const zek_evt_hdr *>(record.data());
	morv_param params[ZEK_MAX_EVENT_PARAMS];
	uint32_t n = morv_event_decode_params(event, params);
	const uint8_t *end = record.data() + morv_event_getlen(event);
	for(uint32_t i = 0; i < n; i++)
	{
		if(params[i].buf < record.data() || params[i].buf + params[i].len > end)
		{
			abort();
		}
		volatile uint8_t sink = 0;
		for(uint64_t b = 0; b < params[i].len; b++)
		{
			sink ^= params[i].buf[b];
		}
	}
	return 0;
}
