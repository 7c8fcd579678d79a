// What the loader and the controls know of the eBPF probe: the indices of
// its maps, the settings record under key 0 of the settings map, the
// counters of the per-CPU local state and the perf ring geometry. Kernel formats, read and written
// through memcpy.
#pragma once

#include <cstddef>
#include <cstdint>

// Map indices (maps are numbered by their symbols' order in "maps").
constexpr uint32_t MORV_BPF_PERF_MAP = 0;
constexpr uint32_t MORV_BPF_SYSCALL_CODE_ROUTING_TABLE = 2;
constexpr uint32_t MORV_BPF_SYSCALL_TABLE = 3;
constexpr uint32_t MORV_BPF_EVENT_INFO_TABLE = 4;
constexpr uint32_t MORV_BPF_FILLERS_TABLE = 5;
constexpr uint32_t MORV_BPF_SETTINGS_MAP = 8;
constexpr uint32_t MORV_BPF_LOCAL_STATE_MAP = 9;
constexpr uint32_t MORV_BPF_MAP_TYPE_PROG_ARRAY = 3;
// Maps sized by the configured CPU count whatever the probe says.
constexpr bool morv_bpf_map_is_per_cpu(uint32_t index)
{
	return index == 0 || index == 6 || index == 7 || index == 9;
}

// The 28-byte map definition at a map symbol's value inside "maps".
struct morv_bpf_map_def
{
	uint32_t type;
	uint32_t key_size;
	uint32_t value_size;
	uint32_t max_entries;
	uint32_t map_flags;
	uint32_t inner_map_idx;
	uint32_t numa_node;
};
static_assert(sizeof(morv_bpf_map_def) == 28, "probe layout");

// Settings record; bytes beyond these, up to the map's value size, are the probe's.
struct morv_bpf_settings
{
	uint64_t boot_time; // wall-clock ns at boot
	uint64_t reserved;  // set to 0, never changed
	uint32_t snaplen;
	uint32_t sampling_ratio;
	uint8_t capture_enabled;
	uint8_t do_dynamic_snaplen;
	uint8_t page_faults;
	uint8_t dropping_mode;
	uint8_t is_dropping;
	uint8_t tracers_enabled;
	uint16_t fullcapture_port_range_start;
	uint16_t fullcapture_port_range_end;
	uint16_t statsd_port;
};
static_assert(sizeof(morv_bpf_settings) == 40, "padded to 8; 36 bytes are the record");
static_assert(offsetof(morv_bpf_settings, statsd_port) == 34, "probe layout");
constexpr uint32_t MORV_BPF_SETTINGS_LEN = 36;

// Counters of the per-CPU local state (byte offsets).
constexpr uint32_t MORV_BPF_LOCAL_N_EVTS = 40;
constexpr uint32_t MORV_BPF_LOCAL_N_DROPS_BUFFER = 48;
constexpr uint32_t MORV_BPF_LOCAL_N_DROPS_SCRATCH = 56;
constexpr uint32_t MORV_BPF_LOCAL_N_DROPS_PF = 64;
constexpr uint32_t MORV_BPF_LOCAL_N_DROPS_OTHER = 72;
constexpr uint32_t MORV_BPF_LOCAL_MIN_LEN = 80;

// Largest map value the controls read back (settings, local state).
constexpr uint32_t MORV_BPF_MAX_VALUE_LEN = 4096;

constexpr uint32_t MORV_BPF_MAX_RECORDED_PROGS = 155;
constexpr uint32_t MORV_BPF_PERF_DATA_PAGES = 2048;
constexpr size_t MORV_BPF_LOG_BUF_SIZE = 16777215;
constexpr uint32_t MORV_BPF_MAX_SNAPLEN = 65000;
