#include "bpf/morv_bpf.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <linux/bpf.h>
#include <linux/perf_event.h>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "bpf/morv_bpf_layout.h"
#include "bpf/morv_bpf_sys.h"
#include "capture/morv_log.h"
#include "capture/morv_platform.h"
#include "events/zek_event_info.h"
#include "events/zek_fillers.h"

namespace
{

bool s_tune_jit = false;

constexpr const char *JIT_ENABLE = "/proc/sys/net/core/bpf_jit_enable";
constexpr const char *JIT_HARDEN = "/proc/sys/net/core/bpf_jit_harden";
constexpr const char *JIT_KALLSYMS = "/proc/sys/net/core/bpf_jit_kallsyms";
constexpr const char *TRACING_EVENTS = "/sys/kernel/debug/tracing/events/";
constexpr uint8_t BPF_LD_IMM64 = 0x18;
constexpr uint8_t PSEUDO_MAP_FD = 1;

int32_t fail(morv_t *handle, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int32_t fail(morv_t *handle, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vsnprintf(handle->m_lasterr, MORV_ERROR_BUF_LEN, fmt, args);
	va_end(args);
	return MORV_FAILURE;
}

bool can_open(const char *path, int flags)
{
	const morv_platform *p = morv_get_platform();
	int fd = p->open(path, flags | O_CLOEXEC);
	if(fd < 0)
	{
		return false;
	}
	p->close(fd);
	return true;
}

int32_t write_sysctl(morv_t *handle, const char *path, const char *value, bool check_open)
{
	if(check_open && !can_open(path, O_WRONLY))
	{
		return fail(handle, "Can't open %s", path);
	}
	if(morv_get_platform()->write_file(path, value, 1) != 1)
	{
		return fail(handle, "Can't write to %s", path);
	}
	return MORV_SUCCESS;
}

int32_t tune_jit(morv_t *handle)
{
	if(!s_tune_jit || !can_open(JIT_ENABLE, O_WRONLY))
	{
		return MORV_SUCCESS;
	}
	if(write_sysctl(handle, JIT_ENABLE, "1", false) != MORV_SUCCESS ||
	   write_sysctl(handle, JIT_HARDEN, "0", true) != MORV_SUCCESS ||
	   write_sysctl(handle, JIT_KALLSYMS, "1", true) != MORV_SUCCESS)
	{
		return MORV_FAILURE;
	}
	return MORV_SUCCESS;
}

// A small file through the platform: the text read (at most max bytes),
// telling an absent file (*missing) from one that cannot be read.
bool read_small_file(const char *path, size_t max, std::string *out, bool *missing)
{
	*missing = !can_open(path, O_RDONLY);
	if(*missing)
	{
		return false;
	}
	std::vector<char> buf(max + 1, 0);
	ssize_t n = morv_get_platform()->read_file(path, buf.data(), max);
	if(n < 0)
	{
		return false;
	}
	out->assign(buf.data(), static_cast<size_t>(n));
	return true;
}

struct map_symbol
{
	uint64_t value;
	uint32_t index; // position in value order: the map number
};

// Everything the passes over the object share.
struct probe_object
{
	morv_t *m_handle;
	Elf *m_elf = nullptr;
	int m_fd = -1;
	GElf_Ehdr m_ehdr;
	int m_maps_shndx = -1;
	Elf_Data *m_maps_data = nullptr;
	Elf_Data *m_symbols = nullptr;
	GElf_Shdr m_symbols_shdr;
	bool m_have_api = false;
	bool m_have_schema = false;
	std::string m_license;
	std::vector<map_symbol> m_maps;
	uint32_t m_value_size[MORV_BPF_MAX_MAPS] = {};

	~probe_object()
	{
		if(m_elf != nullptr)
		{
			elf_end(m_elf);
		}
		if(m_fd >= 0)
		{
			morv_get_platform()->close(m_fd);
		}
	}
};

// The section's header, name and single data block; false for a section
// the loader ignores (no readable name, empty, or not exactly one block).
bool section_of(probe_object &obj, Elf_Scn *scn, GElf_Shdr *shdr, const char **name,
                Elf_Data **data)
{
	if(gelf_getshdr(scn, shdr) == nullptr)
	{
		return false;
	}
	*name = elf_strptr(obj.m_elf, obj.m_ehdr.e_shstrndx, shdr->sh_name);
	if(*name == nullptr || shdr->sh_size == 0)
	{
		return false;
	}
	*data = elf_getdata(scn, nullptr);
	return *data != nullptr && elf_getdata(scn, *data) == nullptr;
}

std::string text_of(const Elf_Data *data)
{
	const char *p = static_cast<const char *>(data->d_buf);
	return p == nullptr ? std::string() : std::string(p, strnlen(p, data->d_size));
}

bool u64_of(const Elf_Data *data, uint64_t *out)
{
	if(data->d_buf == nullptr || data->d_size < sizeof(uint64_t))
	{
		return false;
	}
	memcpy(out, data->d_buf, sizeof(*out));
	return true;
}

int32_t first_pass(probe_object &obj, const char *release)
{
	morv_t *handle = obj.m_handle;
	for(Elf_Scn *scn = elf_nextscn(obj.m_elf, nullptr); scn != nullptr;
	    scn = elf_nextscn(obj.m_elf, scn))
	{
		GElf_Shdr shdr;
		const char *name;
		Elf_Data *data;
		if(!section_of(obj, scn, &shdr, &name, &data))
		{
			continue;
		}
		if(strcmp(name, "maps") == 0)
		{
			obj.m_maps_shndx = static_cast<int>(elf_ndxscn(scn));
			obj.m_maps_data = data;
		}
		else if(shdr.sh_type == SHT_SYMTAB)
		{
			obj.m_symbols = data;
			obj.m_symbols_shdr = shdr;
		}
		else if(strcmp(name, "kernel_version") == 0)
		{
			std::string built_for = text_of(data);
			if(built_for != release)
			{
				return fail(
				    handle,
				    "BPF probe is compiled for %s, but running version is %s",
				    built_for.c_str(), release);
			}
		}
		else if(strcmp(name, "api_version") == 0)
		{
			obj.m_have_api = u64_of(data, &handle->m_driver_api_version);
		}
		else if(strcmp(name, "schema_version") == 0)
		{
			obj.m_have_schema = u64_of(data, &handle->m_driver_schema_version);
		}
		else if(strcmp(name, "license") == 0)
		{
			obj.m_license = text_of(data);
			fail(handle, "BPF probe license is %s", obj.m_license.c_str());
		}
	}
	if(!obj.m_have_api)
	{
		return fail(handle, "missing api_version section");
	}
	if(!obj.m_have_schema)
	{
		return fail(handle, "missing schema_version section");
	}
	if(obj.m_symbols == nullptr)
	{
		return fail(handle, "missing SHT_SYMTAB section");
	}
	return MORV_SUCCESS;
}

size_t symbol_count(const probe_object &obj)
{
	return obj.m_symbols_shdr.sh_entsize == 0
	           ? 0
	           : obj.m_symbols->d_size / obj.m_symbols_shdr.sh_entsize;
}

// The loader writes these maps from its own rows: a definition of another
// shape would make the kernel copy past them.
struct map_shape
{
	uint32_t index;
	const char *name;
	uint32_t key_size;
	uint32_t min_value;
	uint32_t max_value;
};

const map_shape s_shapes[] = {
    {MORV_BPF_PERF_MAP, "MORV_PERF_MAP", 4, 4, 4},
    {MORV_BPF_SYSCALL_CODE_ROUTING_TABLE, "MORV_SYSCALL_CODE_ROUTING_TABLE", 4, 4, 4},
    {MORV_BPF_SYSCALL_TABLE, "MORV_SYSCALL_TABLE", 4, sizeof(zek_syscall_evt_pair),
     sizeof(zek_syscall_evt_pair)},
    {MORV_BPF_EVENT_INFO_TABLE, "MORV_EVENT_INFO_TABLE", 4, sizeof(zek_event_info),
     sizeof(zek_event_info)},
    {MORV_BPF_FILLERS_TABLE, "MORV_FILLERS_TABLE", 4, sizeof(zek_event_filler),
     sizeof(zek_event_filler)},
    {MORV_BPF_SETTINGS_MAP, "MORV_SETTINGS_MAP", 4, MORV_BPF_SETTINGS_LEN, MORV_BPF_MAX_VALUE_LEN},
    {MORV_BPF_LOCAL_STATE_MAP, "local state", 4, MORV_BPF_LOCAL_MIN_LEN, MORV_BPF_MAX_VALUE_LEN},
};

int32_t check_shape(morv_t *handle, uint32_t index, const morv_bpf_map_def &def)
{
	for(const map_shape &shape : s_shapes)
	{
		if(shape.index == index &&
		   (def.key_size != shape.key_size || def.value_size < shape.min_value ||
		    def.value_size > shape.max_value))
		{
			return fail(handle,
			            "map %u (%s) has key size %u and value size %u, expected %u "
			            "and %u to %u",
			            index, shape.name, def.key_size, def.value_size, shape.key_size,
			            shape.min_value, shape.max_value);
		}
	}
	if(def.type == MORV_BPF_MAP_TYPE_PROG_ARRAY && (def.key_size != 4 || def.value_size != 4))
	{
		return fail(
		    handle,
		    "program array map %u has key size %u and value size %u, expected 4 and 4",
		    index, def.key_size, def.value_size);
	}
	return MORV_SUCCESS;
}

int32_t create_maps(probe_object &obj)
{
	morv_t *handle = obj.m_handle;
	if(obj.m_maps_shndx < 0)
	{
		return MORV_SUCCESS;
	}
	if(obj.m_maps_data == nullptr || obj.m_maps_data->d_buf == nullptr)
	{
		return fail(handle, "Failed to get Elf_Data from maps section %d",
		            obj.m_maps_shndx);
	}
	std::vector<uint64_t> values;
	for(size_t i = 0; i < symbol_count(obj); i++)
	{
		GElf_Sym sym;
		if(gelf_getsym(obj.m_symbols, static_cast<int>(i), &sym) != nullptr &&
		   sym.st_shndx == static_cast<uint32_t>(obj.m_maps_shndx))
		{
			values.push_back(sym.st_value);
		}
	}
	std::sort(values.begin(), values.end());
	if(values.size() > MORV_BPF_MAX_MAPS)
	{
		return fail(handle, "BPF probe defines %zu maps (limit is %u)", values.size(),
		            MORV_BPF_MAX_MAPS);
	}
	for(uint32_t n = 0; n < values.size(); n++)
	{
		if(values[n] > obj.m_maps_data->d_size ||
		   obj.m_maps_data->d_size - values[n] < sizeof(morv_bpf_map_def))
		{
			return fail(handle, "map definition %u lies outside the maps section", n);
		}
		morv_bpf_map_def def;
		memcpy(&def, static_cast<const char *>(obj.m_maps_data->d_buf) + values[n],
		       sizeof(def));
		if(check_shape(handle, n, def) != MORV_SUCCESS)
		{
			return MORV_FAILURE;
		}
		uint32_t entries = morv_bpf_map_is_per_cpu(n) ? handle->m_ncpus : def.max_entries;
		int fd = morv_bpf_map_create(def.type, def.key_size, def.value_size, entries,
		                             def.map_flags);
		if(fd < 0)
		{
			return fail(handle, "can't create map: %s", strerror(errno));
		}
		handle->m_bpf_map_fds[n] = fd;
		obj.m_value_size[n] = def.value_size;
		obj.m_maps.push_back({values[n], n});
		if(def.type == MORV_BPF_MAP_TYPE_PROG_ARRAY)
		{
			handle->m_bpf_prog_array_map_idx = static_cast<int32_t>(n);
		}
	}
	return MORV_SUCCESS;
}

int32_t relocate_section(probe_object &obj, const GElf_Shdr &shdr, Elf_Data *rels, Elf_Data *target)
{
	morv_t *handle = obj.m_handle;
	size_t count = shdr.sh_entsize == 0 ? 0 : rels->d_size / shdr.sh_entsize;
	auto *insns = static_cast<uint8_t *>(target->d_buf);
	for(size_t i = 0; i < count; i++)
	{
		GElf_Rel rel;
		GElf_Sym sym;
		if(gelf_getrel(rels, static_cast<int>(i), &rel) == nullptr ||
		   gelf_getsym(obj.m_symbols, static_cast<int>(GELF_R_SYM(rel.r_info)), &sym) ==
		       nullptr)
		{
			return fail(handle, "invalid relocation entry %zu", i);
		}
		uint64_t insn = rel.r_offset / 8;
		if(insns == nullptr || insn >= target->d_size / 8)
		{
			return fail(handle, "invalid relocation for insn[%llu] outside its program",
			            static_cast<unsigned long long>(insn));
		}
		uint8_t *code = insns + insn * 8;
		if(code[0] != BPF_LD_IMM64)
		{
			return fail(handle, "invalid relocation for insn[%d].code 0x%x",
			            static_cast<int>(insn), code[0]);
		}
		const map_symbol *match = nullptr;
		for(const map_symbol &m : obj.m_maps)
		{
			if(m.value == sym.st_value)
			{
				match = &m;
			}
		}
		if(match == nullptr)
		{
			return fail(handle, "invalid relocation for insn[%d] no map_data match\n",
			            static_cast<int>(insn));
		}
		code[1] = static_cast<uint8_t>((code[1] & 0x0f) | (PSEUDO_MAP_FD << 4));
		int32_t imm = handle->m_bpf_map_fds[match->index];
		memcpy(code + 4, &imm, sizeof(imm));
	}
	return MORV_SUCCESS;
}

// A relocation error fails the load: a program left pointing at no map
// would be loaded with a wrong reference.
int32_t relocate(probe_object &obj)
{
	for(Elf_Scn *scn = elf_nextscn(obj.m_elf, nullptr); scn != nullptr;
	    scn = elf_nextscn(obj.m_elf, scn))
	{
		GElf_Shdr shdr;
		const char *name;
		Elf_Data *data;
		if(!section_of(obj, scn, &shdr, &name, &data) || shdr.sh_type != SHT_REL)
		{
			continue;
		}
		Elf_Scn *target_scn = elf_getscn(obj.m_elf, shdr.sh_info);
		Elf_Data *target =
		    target_scn != nullptr ? elf_getdata(target_scn, nullptr) : nullptr;
		if(target == nullptr)
		{
			continue;
		}
		if(relocate_section(obj, shdr, data, target) != MORV_SUCCESS)
		{
			return MORV_FAILURE;
		}
	}
	return MORV_SUCCESS;
}

int load_program(probe_object &obj, uint32_t type, const Elf_Data *data, const char *event)
{
	morv_t *handle = obj.m_handle;
	uint32_t insn_cnt = static_cast<uint32_t>(data->d_size / 8);
	int fd =
	    morv_bpf_prog_load(type, data->d_buf, insn_cnt, obj.m_license.c_str(), nullptr, 0, 0);
	if(fd >= 0)
	{
		return fd;
	}
	char *log = static_cast<char *>(malloc(MORV_BPF_LOG_BUF_SIZE));
	if(log == nullptr)
	{
		fail(handle, "malloc(BPF_LOG_BUF_SIZE)");
		return -1;
	}
	fd = morv_bpf_prog_load(type, data->d_buf, insn_cnt, obj.m_license.c_str(), log,
	                        MORV_BPF_LOG_BUF_SIZE, 1);
	if(fd < 0)
	{
		int err = errno;
		log[MORV_BPF_LOG_BUF_SIZE - 1] = 0;
		morv_logf(handle->debug_log_fn,
		          "-- BEGIN PROG LOAD LOG --\n%s\n-- END PROG LOAD LOG --", log);
		fail(handle, "libmorv: bpf_load_program() err=%d event=%s", err, event);
	}
	free(log);
	return fd;
}

int32_t attach_tracepoint(probe_object &obj, const char *event, int prog_fd, int32_t *attached)
{
	morv_t *handle = obj.m_handle;
	std::string path = std::string(TRACING_EVENTS) + event + "/id";
	std::string text;
	bool missing;
	if(!read_small_file(path.c_str(), 255, &text, &missing))
	{
		if(missing)
		{
			// Hosts without the page-fault tracepoints still capture the rest.
			if(strcmp(event, "exceptions/page_fault_user") == 0 ||
			   strcmp(event, "exceptions/page_fault_kernel") == 0)
			{
				return MORV_SUCCESS;
			}
			return fail(handle, "failed to open event %s", event);
		}
		return fail(handle, "read from '%s' failed '%s'", path.c_str(), strerror(errno));
	}
	int id = atoi(text.c_str());
	int efd = morv_perf_open_tracepoint(static_cast<uint64_t>(id));
	if(efd < 0)
	{
		return fail(handle, "event %d fd %d err %s", id, efd, strerror(errno));
	}
	*attached = efd;
	if(morv_get_platform()->ioctl(efd, PERF_EVENT_IOC_SET_BPF,
	                              static_cast<unsigned long>(prog_fd)) != 0)
	{
		return fail(handle, "PERF_EVENT_IOC_SET_BPF: %s", strerror(errno));
	}
	return MORV_SUCCESS;
}

int32_t load_one(probe_object &obj, const char *name, const Elf_Data *data)
{
	morv_t *handle = obj.m_handle;
	bool raw = strncmp(name, "raw_tracepoint/", 15) == 0;
	const char *event = name + (raw ? 15 : 11);
	if(*event == 0)
	{
		return fail(handle, "event name cannot be empty");
	}
	int fd = load_program(obj, raw ? BPF_PROG_TYPE_RAW_TRACEPOINT : BPF_PROG_TYPE_TRACEPOINT,
	                      data, event);
	if(fd < 0)
	{
		return MORV_FAILURE;
	}
	if(handle->m_bpf_prog_cnt >= static_cast<int32_t>(MORV_BPF_MAX_RECORDED_PROGS))
	{
		morv_get_platform()->close(fd);
		return fail(handle, "libmorv: too many programs recorded: %d (limit is %d)",
		            handle->m_bpf_prog_cnt + 1, static_cast<int>(MORV_BPF_MAX_PROGS));
	}
	int32_t slot = handle->m_bpf_prog_cnt++;
	handle->m_bpf_prog_fds[slot] = fd;
	if(strncmp(event, "filler/", 7) == 0)
	{
		const char *filler = event + 7;
		if(*filler == 0)
		{
			return fail(handle, "filler name cannot be empty");
		}
		int32_t index = zek_filler_index(filler);
		if(index < 0)
		{
			return fail(handle, "invalid filler name: %s", filler);
		}
		int32_t array = handle->m_bpf_prog_array_map_idx;
		if(array < 0 || morv_bpf_map_update(handle->m_bpf_map_fds[array], &index, &fd) != 0)
		{
			return fail(handle, "failure populating program array");
		}
		return MORV_SUCCESS;
	}
	if(raw)
	{
		int efd = morv_bpf_raw_tracepoint_open(event, fd);
		if(efd < 0)
		{
			return fail(handle, "BPF_RAW_TRACEPOINT_OPEN: event %s: %s", event,
			            strerror(errno));
		}
		handle->m_bpf_event_fd[slot] = efd;
		return MORV_SUCCESS;
	}
	return attach_tracepoint(obj, event, fd, &handle->m_bpf_event_fd[slot]);
}

int32_t load_programs(probe_object &obj)
{
	for(Elf_Scn *scn = elf_nextscn(obj.m_elf, nullptr); scn != nullptr;
	    scn = elf_nextscn(obj.m_elf, scn))
	{
		GElf_Shdr shdr;
		const char *name;
		Elf_Data *data;
		if(!section_of(obj, scn, &shdr, &name, &data))
		{
			continue;
		}
		if(strncmp(name, "tracepoint/", 11) != 0 &&
		   strncmp(name, "raw_tracepoint/", 15) != 0)
		{
			continue;
		}
		if(load_one(obj, name, data) != MORV_SUCCESS)
		{
			return MORV_FAILURE;
		}
	}
	return MORV_SUCCESS;
}

int32_t fill_table(morv_t *handle, uint32_t map, uint32_t entries, const void *rows, size_t row_len,
                   const char *what, bool freeze)
{
	for(uint32_t key = 0; key < entries; key++)
	{
		const void *value = static_cast<const char *>(rows) + key * row_len;
		if(morv_bpf_map_update(handle->m_bpf_map_fds[map], &key, value) != 0)
		{
			return fail(handle, "%s bpf_map_update_elem < 0", what);
		}
	}
	if(freeze)
	{
		morv_bpf_map_freeze(
		    handle
		        ->m_bpf_map_fds[map]); // older kernels cannot; the probe never writes them
	}
	return MORV_SUCCESS;
}

int32_t fill_tables(morv_t *handle)
{
	if(fill_table(handle, MORV_BPF_SYSCALL_CODE_ROUTING_TABLE, ZEK_SYSCALL_TABLE_SIZE,
	              g_syscall_code_routing_table.data(), sizeof(int32_t),
	              "MORV_SYSCALL_CODE_ROUTING_TABLE", true) != MORV_SUCCESS ||
	   morv_bpf_write_syscall_table(handle) != MORV_SUCCESS ||
	   fill_table(handle, MORV_BPF_EVENT_INFO_TABLE, ZEK_EVENT_MAX, g_event_info,
	              sizeof(zek_event_info), "MORV_EVENT_INFO_TABLE", true) != MORV_SUCCESS ||
	   fill_table(handle, MORV_BPF_FILLERS_TABLE, ZEK_EVENT_MAX, g_zek_events.data(),
	              sizeof(zek_event_filler), "MORV_FILLERS_TABLE", true) != MORV_SUCCESS)
	{
		return MORV_FAILURE;
	}
	return MORV_SUCCESS;
}

// Header page plus 2,048 data pages, mapped so the data area is seen twice
// in a row: the later copy first, then the one that starts at the header.
int32_t map_perf_ring(morv_t *handle, morv_device *dev)
{
	const morv_platform *p = morv_get_platform();
	size_t page = static_cast<size_t>(p->sysconf(_SC_PAGESIZE));
	size_t data = MORV_BPF_PERF_DATA_PAGES * page;
	void *reserve =
	    p->mmap(nullptr, page + 2 * data, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if(reserve == MAP_FAILED)
	{
		return fail(handle, "mmap (1): %s", strerror(errno));
	}
	char *base = static_cast<char *>(reserve);
	if(p->mmap(base + data, page + data, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED,
	           dev->fd, 0) == MAP_FAILED)
	{
		int err = errno;
		p->munmap(reserve, page + 2 * data);
		return fail(handle, "mmap (2): %s", strerror(err));
	}
	if(p->mmap(base, page + data, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, dev->fd, 0) ==
	   MAP_FAILED)
	{
		int err = errno;
		p->munmap(reserve, page + 2 * data);
		return fail(handle, "mmap (3): %s", strerror(err));
	}
	dev->m_buffer = base;
	return MORV_SUCCESS;
}

// The device slots are the online CPUs counted at open; the device count
// then grows with every ring opened, so a failed load closes only those.
int32_t open_rings(morv_t *handle)
{
	uint32_t slots = handle->m_ndevs;
	if(slots == 0)
	{
		long online = morv_get_platform()->sysconf(_SC_NPROCESSORS_ONLN);
		slots = online > 0 ? static_cast<uint32_t>(online) : 0;
	}
	handle->m_ndevs = 0;
	uint32_t used = 0;
	for(uint32_t cpu = 0; cpu < handle->m_ncpus; cpu++)
	{
		if(cpu > 0)
		{
			char path[64];
			snprintf(path, sizeof(path), "/sys/devices/system/cpu/cpu%u/online", cpu);
			std::string text;
			bool missing;
			if(!read_small_file(path, 15, &text, &missing))
			{
				return missing ? fail(handle, "can't open %s: %s", path,
				                      strerror(errno))
				               : fail(handle, "can't read %s: %s", path,
				                      strerror(errno));
			}
			if(atoi(text.c_str()) == 0)
			{
				continue;
			}
		}
		if(used >= slots)
		{
			return fail(handle, "processors online: %u, expected: %u", used + 1, slots);
		}
		int pmu = morv_perf_open_bpf_output(static_cast<int>(cpu));
		if(pmu < 0)
		{
			return fail(handle, "pmu_fd < 0: %s", strerror(errno));
		}
		morv_device *dev = &handle->m_devices[used++];
		handle->m_ndevs = used;
		dev->fd = pmu;
		if(morv_bpf_map_update(handle->m_bpf_map_fds[MORV_BPF_PERF_MAP], &cpu, &pmu) != 0)
		{
			return fail(handle, "MORV_PERF_MAP bpf_map_update_elem < 0: %s",
			            strerror(errno));
		}
		if(morv_get_platform()->ioctl(pmu, PERF_EVENT_IOC_ENABLE, 0) != 0)
		{
			return fail(handle, "PERF_EVENT_IOC_ENABLE");
		}
		if(map_perf_ring(handle, dev) != MORV_SUCCESS)
		{
			return MORV_FAILURE;
		}
	}
	if(used != slots)
	{
		return fail(handle, "processors online: %u, expected: %u", used, slots);
	}
	return MORV_SUCCESS;
}

int32_t write_initial_settings(morv_t *handle, const probe_object &obj)
{
	uint32_t size = obj.m_value_size[MORV_BPF_SETTINGS_MAP];
	if(size < MORV_BPF_SETTINGS_LEN)
	{
		return fail(handle, "BPF probe has no MORV_SETTINGS_MAP");
	}
	uint64_t wall;
	uint64_t boot;
	if(!morv_get_platform()->wall_clock_ns(&wall))
	{
		return fail(handle, "gettimeofday");
	}
	if(!morv_get_platform()->boot_clock_ns(&boot))
	{
		return fail(handle, "clock_gettime");
	}
	morv_bpf_settings settings;
	memset(&settings, 0, sizeof(settings));
	settings.boot_time = wall - boot;
	settings.snaplen = 80;
	settings.sampling_ratio = 1;
	settings.statsd_port = 8125;
	std::vector<uint8_t> value(size, 0);
	memcpy(value.data(), &settings, MORV_BPF_SETTINGS_LEN);
	uint32_t key = 0;
	if(morv_bpf_map_update(handle->m_bpf_map_fds[MORV_BPF_SETTINGS_MAP], &key, value.data()) !=
	   0)
	{
		return fail(handle, "MORV_SETTINGS_MAP bpf_map_update_elem < 0");
	}
	return MORV_SUCCESS;
}

int32_t open_object(probe_object &obj, const char *path)
{
	morv_t *handle = obj.m_handle;
	if(elf_version(EV_CURRENT) == EV_NONE)
	{
		return fail(handle, "invalid ELF version");
	}
	obj.m_fd = morv_get_platform()->open(path, O_RDONLY | O_CLOEXEC);
	if(obj.m_fd < 0)
	{
		return fail(handle, "can't open BPF probe '%s': %s", path, strerror(errno));
	}
	obj.m_elf = elf_begin(obj.m_fd, ELF_C_READ, nullptr);
	if(obj.m_elf == nullptr)
	{
		return fail(handle, "can't read ELF format");
	}
	if(gelf_getehdr(obj.m_elf, &obj.m_ehdr) == nullptr)
	{
		return fail(handle, "can't read ELF header");
	}
	return MORV_SUCCESS;
}

} // namespace

void morv_bpf_set_tune_jit_sysctls(bool tune)
{
	s_tune_jit = tune;
}

int32_t morv_bpf_load(morv_t *handle, const char *path)
{
	for(uint32_t i = 0; i < MORV_BPF_MAX_MAPS; i++)
	{
		handle->m_bpf_map_fds[i] = -1;
	}
	for(uint32_t i = 0; i < MORV_BPF_MAX_PROGS; i++)
	{
		handle->m_bpf_prog_fds[i] = -1;
		handle->m_bpf_event_fd[i] = -1;
	}
	handle->m_bpf_prog_cnt = 0;
	if(!morv_get_platform()->raise_memlock())
	{
		return fail(handle, "setrlimit failed");
	}
	if(tune_jit(handle) != MORV_SUCCESS)
	{
		return MORV_FAILURE;
	}
	handle->m_bpf_prog_array_map_idx = -1;
	if(path == nullptr)
	{
		return fail(handle, "no BPF probe given");
	}
	char release[256];
	if(!morv_get_platform()->kernel_release(release, sizeof(release)))
	{
		return fail(handle, "can't call uname()");
	}
	int32_t rc;
	{
		probe_object obj;
		obj.m_handle = handle;
		rc = open_object(obj, path);
		if(rc == MORV_SUCCESS)
		{
			rc = first_pass(obj, release);
		}
		if(rc == MORV_SUCCESS)
		{
			rc = create_maps(obj);
		}
		if(rc == MORV_SUCCESS)
		{
			rc = relocate(obj);
		}
		if(rc == MORV_SUCCESS)
		{
			rc = load_programs(obj);
		}
		if(rc == MORV_SUCCESS)
		{
			rc = fill_tables(handle);
		}
		if(rc == MORV_SUCCESS)
		{
			rc = open_rings(handle);
		}
		if(rc == MORV_SUCCESS)
		{
			rc = write_initial_settings(handle, obj);
		}
	}
	return rc;
}

void morv_bpf_close(morv_t *handle)
{
	const morv_platform *p = morv_get_platform();
	size_t page = static_cast<size_t>(p->sysconf(_SC_PAGESIZE));
	for(uint32_t i = 0; i < handle->m_ndevs && handle->m_devices != nullptr; i++)
	{
		morv_device *dev = &handle->m_devices[i];
		if(dev->m_buffer != nullptr && dev->m_buffer != MAP_FAILED)
		{
			p->munmap(dev->m_buffer, (2 * MORV_BPF_PERF_DATA_PAGES + 1) * page);
			dev->m_buffer = static_cast<char *>(MAP_FAILED);
		}
		if(dev->fd > 0)
		{
			p->close(dev->fd);
			dev->fd = -1;
		}
	}
	for(int32_t i = 0;
	    i < handle->m_bpf_prog_cnt && i < static_cast<int32_t>(MORV_BPF_MAX_PROGS); i++)
	{
		if(handle->m_bpf_prog_fds[i] > 0)
		{
			p->close(handle->m_bpf_prog_fds[i]);
		}
		if(handle->m_bpf_event_fd[i] > 0)
		{
			p->close(handle->m_bpf_event_fd[i]);
		}
		handle->m_bpf_prog_fds[i] = -1;
		handle->m_bpf_event_fd[i] = -1;
	}
	for(uint32_t i = 0; i < MORV_BPF_MAX_MAPS; i++)
	{
		if(handle->m_bpf_map_fds[i] > 0)
		{
			p->close(handle->m_bpf_map_fds[i]);
		}
		handle->m_bpf_map_fds[i] = -1;
	}
	handle->m_bpf_prog_cnt = 0;
	handle->m_bpf_prog_array_map_idx = -1;
}
