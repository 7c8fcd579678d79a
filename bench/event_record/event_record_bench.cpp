// Cost per event of building records from typed arguments and of decoding
// and validating them: a small open enter, a read exit with 1 KiB of data
// and the 20-parameter clone exit.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "capture/morv_codes.h"
#include "events/morv_event.h"

namespace
{

std::vector<uint8_t> s_payload(1024, 'x');
const char s_args[] = "-c\0true";

size_t encode_open(uint8_t *buffer, size_t size, char *error)
{
	size_t encoded = 0;
	morv_event_encode_params(buffer, size, &encoded, error, 2, 3, "/etc/passwd", 0x1u, 0644u);
	return encoded;
}

size_t encode_read(uint8_t *buffer, size_t size, char *error)
{
	size_t encoded = 0;
	morv_event_encode_params(buffer, size, &encoded, error, 7, 2, uint64_t{1024},
	                         static_cast<const void *>(s_payload.data()), s_payload.size());
	return encoded;
}

size_t encode_clone(uint8_t *buffer, size_t size, char *error)
{
	size_t encoded = 0;
	morv_event_encode_params(buffer, size, &encoded, error, 223, 20, uint64_t{0}, "/bin/sh",
	                         static_cast<const void *>(s_args), sizeof(s_args), uint64_t{101},
	                         uint64_t{100}, uint64_t{42}, "/root", uint64_t{1024}, uint64_t{1},
	                         uint64_t{2}, 3u, 4u, 5u, "sh", static_cast<const void *>("cpu=/"),
	                         size_t{6}, 0x2001u, 0u, 0u, uint64_t{101}, uint64_t{100});
	return encoded;
}

template <size_t (*Encode)(uint8_t *, size_t, char *)> void bm_encode(benchmark::State &state)
{
	std::vector<uint8_t> buffer(4096);
	char error[MORV_ERROR_BUF_LEN];
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(Encode(buffer.data(), buffer.size(), error));
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations());
}

template <size_t (*Encode)(uint8_t *, size_t, char *)> void bm_decode(benchmark::State &state)
{
	std::vector<uint8_t> buffer(4096);
	char error[MORV_ERROR_BUF_LEN];
	size_t size = Encode(buffer.data(), buffer.size(), error);
	const zek_evt_hdr *event = reinterpret_cast<const zek_evt_hdr *>(buffer.data());
	morv_param params[ZEK_MAX_EVENT_PARAMS];
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(morv_event_validate(buffer.data(), size, error));
		benchmark::DoNotOptimize(morv_event_decode_params(event, params));
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK_TEMPLATE(bm_encode, encode_open)->Name("encode/open_enter");
BENCHMARK_TEMPLATE(bm_encode, encode_read)->Name("encode/read_exit_1k");
BENCHMARK_TEMPLATE(bm_encode, encode_clone)->Name("encode/clone_exit");
BENCHMARK_TEMPLATE(bm_decode, encode_open)->Name("validate_decode/open_enter");
BENCHMARK_TEMPLATE(bm_decode, encode_read)->Name("validate_decode/read_exit_1k");
BENCHMARK_TEMPLATE(bm_decode, encode_clone)->Name("validate_decode/clone_exit");
BENCHMARK_MAIN();
