// The static description of every event type and of the system calls that
// produce them. The same bytes are handed to the eBPF probe as map values and
// read by the trovi library to decode and render parameters, so the
// records are packed and their layouts are fixed.
#pragma once

#include <array>
#include <cstdint>

constexpr uint32_t ZEK_EVENT_MAX = 368;          // entries of g_event_info
constexpr uint32_t ZEK_SYSCALL_MAX = 333;        // internal system-call codes
constexpr uint32_t ZEK_SYSCALL_TABLE_SIZE = 512; // x86-64 system-call numbers
constexpr uint32_t ZEK_MAX_EVENT_PARAMS = 32;
constexpr uint32_t ZEK_MAX_NAME_LEN = 32;
constexpr uint32_t ZEK_EVT_HDR_LEN = 26;

enum zek_param_type : uint32_t
{
	ZEK_PT_NONE = 0,
	ZEK_PT_INT8 = 1,
	ZEK_PT_INT16 = 2,
	ZEK_PT_INT32 = 3,
	ZEK_PT_INT64 = 4,
	ZEK_PT_UINT8 = 5,
	ZEK_PT_UINT16 = 6,
	ZEK_PT_UINT32 = 7,
	ZEK_PT_UINT64 = 8,
	ZEK_PT_CHARBUF = 9,
	ZEK_PT_BYTEBUF = 10,
	ZEK_PT_ERRNO = 11,
	ZEK_PT_SOCKADDR = 12,
	ZEK_PT_SOCKTUPLE = 13,
	ZEK_PT_FD = 14,
	ZEK_PT_PID = 15,
	ZEK_PT_FDLIST = 16,
	ZEK_PT_FSPATH = 17,
	ZEK_PT_SYSCALLID = 18,
	ZEK_PT_SIGTYPE = 19,
	ZEK_PT_RELTIME = 20,
	ZEK_PT_ABSTIME = 21,
	ZEK_PT_PORT = 22,
	ZEK_PT_L4PROTO = 23,
	ZEK_PT_SOCKFAMILY = 24,
	ZEK_PT_BOOL = 25,
	ZEK_PT_IPV4ADDR = 26,
	ZEK_PT_DYNAMIC = 27,
	ZEK_PT_FLAGS8 = 28,
	ZEK_PT_FLAGS16 = 29,
	ZEK_PT_FLAGS32 = 30,
	ZEK_PT_UID = 31,
	ZEK_PT_GID = 32,
	ZEK_PT_DOUBLE = 33,
	ZEK_PT_SIGSET = 34,
	ZEK_PT_CHARBUFARRAY = 35,
	ZEK_PT_CHARBUF_PAIR_ARRAY = 36,
	ZEK_PT_IPV4NET = 37,
	ZEK_PT_IPV6ADDR = 38,
	ZEK_PT_IPV6NET = 39,
	ZEK_PT_IPADDR = 40,
	ZEK_PT_IPNET = 41,
	ZEK_PT_MODE = 42,
	ZEK_PT_FSRELPATH = 43,
	ZEK_PT_ENUMFLAGS8 = 44,
	ZEK_PT_ENUMFLAGS16 = 45,
	ZEK_PT_ENUMFLAGS32 = 46,
	ZEK_PT_MAX = 47, // end marker, never in the table
};

enum zek_print_format : uint32_t
{
	ZEK_PF_NA = 0,
	ZEK_PF_DEC = 1,
	ZEK_PF_HEX = 2,
	ZEK_PF_10_PADDED_DEC = 3,
	ZEK_PF_ID = 4,
	ZEK_PF_DIR = 5,
	ZEK_PF_OCT = 6,
};

enum zek_event_category : uint32_t
{
	ZEK_EC_UNKNOWN = 0,
	ZEK_EC_OTHER = 1,
	ZEK_EC_FILE = 2,
	ZEK_EC_NET = 3,
	ZEK_EC_IPC = 4,
	ZEK_EC_MEMORY = 5,
	ZEK_EC_PROCESS = 6,
	ZEK_EC_SLEEP = 7,
	ZEK_EC_SYSTEM = 8,
	ZEK_EC_SIGNAL = 9,
	ZEK_EC_USER = 10,
	ZEK_EC_TIME = 11,
	ZEK_EC_PROCESSING = 12,
	ZEK_EC_IO_BASE = 32,
	ZEK_EC_IO_READ = 32,
	ZEK_EC_IO_WRITE = 33,
	ZEK_EC_IO_OTHER = 34,
	ZEK_EC_WAIT = 64,
	ZEK_EC_SCHEDULER = 128,
	ZEK_EC_INTERNAL = 256,
};

enum zek_event_flags : uint32_t
{
	ZEK_EF_NONE = 0,
	ZEK_EF_CREATES_FD = 0x1,
	ZEK_EF_DESTROYS_FD = 0x2,
	ZEK_EF_USES_FD = 0x4, // the first enter parameter is the descriptor
	ZEK_EF_READS_FROM_FD = 0x8,
	ZEK_EF_WRITES_TO_FD = 0x10,
	ZEK_EF_MODIFIES_STATE = 0x20,
	ZEK_EF_UNUSED = 0x40, // never produced
	ZEK_EF_WAITS = 0x80,
	ZEK_EF_SKIPPARSERRESET = 0x100,
	ZEK_EF_OLD_VERSION = 0x200,
	ZEK_EF_SIMPLE_CONSUMER_SKIP = 0x400,
	ZEK_EF_LARGE_PAYLOAD = 0x800, // 32-bit parameter lengths
};

// Flags of g_syscall_table entries.
enum zek_syscall_flags : uint32_t
{
	ZEK_UF_NONE = 0,
	ZEK_UF_USED = 0x1,        // the system call has events of its own
	ZEK_UF_NEVER_DROP = 0x2,  // always of interest
	ZEK_UF_DRIVER_HINT = 0x4, // frequent call; handed to the driver unchanged
	ZEK_UF_SIMPLEDRIVER_KEEP = 0x8,
};

// One entry of a flag or enumeration value table; a table ends with a null name.
struct zek_name_value
{
	const char *name;
	uint32_t value;
};

// The info word of a parameter description: FLAGS*, ENUMFLAGS* and MODE ->
// a zek_name_value table; DYNAMIC -> an array of ninfo variant descriptions;
// FSRELPATH -> the index of the parameter holding the directory descriptor;
// otherwise null. Constructors keep the event table constant-initialised.
union __attribute__((packed)) zek_param_ref
{
	const void *ptr;
	uint64_t index;

	constexpr zek_param_ref() : ptr(nullptr) {}
	constexpr zek_param_ref(const void *table) : ptr(table) {}
	struct index_tag
	{
	};
	constexpr zek_param_ref(index_tag, uint64_t i) : index(i) {}
};

struct __attribute__((packed)) zek_param_info
{
	char name[ZEK_MAX_NAME_LEN];
	uint32_t type; // zek_param_type
	uint32_t fmt;  // zek_print_format
	zek_param_ref info;
	uint8_t ninfo;
};
static_assert(sizeof(zek_param_info) == 49, "fixed map layout");

struct __attribute__((packed)) zek_event_info
{
	char name[ZEK_MAX_NAME_LEN];
	uint32_t category; // zek_event_category
	uint32_t flags;    // zek_event_flags
	uint32_t nparams;
	zek_param_info params[ZEK_MAX_EVENT_PARAMS];
};
static_assert(sizeof(zek_event_info) == 1612, "fixed map layout");

// Entry of g_syscall_table, indexed by x86-64 system-call number.
struct __attribute__((packed)) zek_syscall_evt_pair
{
	uint32_t flags; // zek_syscall_flags
	uint32_t enter_event_type;
	uint32_t exit_event_type;
};
static_assert(sizeof(zek_syscall_evt_pair) == 12, "fixed map layout");

// Entry of g_syscall_info_table, indexed by internal system-call code.
struct zek_syscall_info
{
	uint32_t category; // zek_event_category
	uint32_t flags;    // ZEK_EF_SIMPLE_CONSUMER_SKIP or 0
	const char *name;
};
static_assert(sizeof(zek_syscall_info) == 16, "fixed layout");

extern const zek_event_info g_event_info[ZEK_EVENT_MAX];
// Both indexed by x86-64 system-call number, derived from one row per call.
extern const std::array<zek_syscall_evt_pair, ZEK_SYSCALL_TABLE_SIZE> g_syscall_table;
// Internal system-call code of each number; 0 when it has none.
extern const std::array<int32_t, ZEK_SYSCALL_TABLE_SIZE> g_syscall_code_routing_table;
extern const zek_syscall_info g_syscall_info_table[ZEK_SYSCALL_MAX];

const zek_event_info *morv_get_event_info_table();
const zek_syscall_info *morv_get_syscall_info_table();
// Consistency check of the table sizes (they are fixed at compile time).
bool validate_info_table_size();
