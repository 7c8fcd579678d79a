// A fake kernel behind the platform table for the eBPF loader: bpf() keeps
// maps (created, updated, looked up, frozen) and records program loads and
// attachments; perf_event_open hands out tracepoint events and, for the
// output events, memfd-backed rings the loader really maps; ioctls, opens of
// sysfs/sysctl files and writes are recorded. Descriptors of fake objects
// start at 100000 so they never meet real ones.
#pragma once

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/bpf.h>
#include <linux/perf_event.h>
#include <map>
#include <set>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "capture/morv_platform.h"

namespace probe_test
{

// Acts as the kernel for the loader: a platform table is filled with captureless lambdas, which
// answer on the spot or reach the live fake_kernel through current(). Tests set refusals and fake
// files, run the loader, then read back the recorded maps, program loads, attachments, ioctls and
// writes. Fake descriptors come from one counter that only goes up, so a number names one object
// for the life of the instance. Building a second fake_kernel redirects the lambdas to it, and
// destroying either one clears the pointer, so keep one alive at a time.
struct fake_map
{
	uint32_t type, key_size, value_size, max_entries;
	// Keyed by the raw key bytes. An entry exists only after an update, for array types too, so
	// looking up a slot nobody wrote gives ENOENT here and not the zeroes a kernel array would
	// return.
	std::map<std::vector<uint8_t>, std::vector<uint8_t>> entries;
	bool frozen = false;
	int updates = 0;
};

struct fake_prog
{
	uint32_t type;
	std::vector<uint8_t> insns;
	std::string license;
	uint32_t log_level;
};

struct fake_kernel
{
	int m_next_fd = 100000;
	std::map<int, fake_map> m_maps;
	// Creation order, which gives each map the index that map_at(), value() and m_refuse work
	// with.
	std::vector<int> m_map_order;
	std::map<int, fake_prog> m_progs;
	// Failed loads are kept here as well, while m_progs holds only those that succeeded; a load
	// turned down by m_refuse appears in neither.
	std::vector<std::pair<uint32_t, std::vector<uint8_t>>> m_prog_attempts; // type, insns
	std::map<int, std::string> m_raw_tracepoints; // attachment fd -> name
	std::map<int, uint64_t> m_tracepoint_events;  // perf fd -> tracepoint id
	std::map<int, int> m_output_events;           // memfd -> cpu
	std::vector<std::pair<int, std::pair<unsigned long, unsigned long>>> m_ioctls;
	std::map<std::string, std::string> m_files; // readable fake files
	std::vector<std::pair<std::string, std::string>> m_writes;
	std::set<int> m_closed;
	int m_prog_failures = 0; // loads that fail before one succeeds (-1: all)
	std::string m_verifier_log = "R1 invalid mem access";
	std::string m_release = "6.1.0-sim";
	int m_udp_probes = 0;
	long m_cpus = 4;    // configured, as sysconf tells the open
	long m_online = -1; // online; -1: all configured
	// Refusals: refuse(cmd, map index or -1) gives the errno of a bpf()
	// command the kernel turns down (0: accepted).
	std::function<int(int, int)> m_refuse;
	int m_refuse_output_cpu = -1;      // perf output event refused on this CPU
	unsigned long m_refuse_ioctl = 0;  // this perf ioctl request fails
	bool m_refuse_tracepoints = false; // tracepoint perf events refused
	bool m_udp_fails = false;

	// The lambdas capture nothing and so carry no instance; this static is how they find it.
	static fake_kernel *&current()
	{
		static fake_kernel *s = nullptr;
		return s;
	}

	fake_kernel()
	{
		current() = this;
		morv_platform p{};
		p.bpf = [](int cmd, void *attr, unsigned int)
		{ return current()->bpf(cmd, static_cast<bpf_attr *>(attr)); };
		p.perf_event_open = [](void *attr, pid_t, int cpu, int, unsigned long)
		{ return current()->perf_open(static_cast<perf_event_attr *>(attr), cpu); };
		p.ioctl = [](int fd, unsigned long req, unsigned long arg)
		{
			current()->m_ioctls.push_back({fd, {req, arg}});
			if(req == current()->m_refuse_ioctl)
			{
				errno = EINVAL;
				return -1;
			}
			return 0;
		};
		p.sysconf = [](int name)
		{
			fake_kernel *k = current();
			if(name == _SC_NPROCESSORS_CONF)
			{
				return k->m_cpus;
			}
			if(name == _SC_NPROCESSORS_ONLN)
			{
				return k->m_online < 0 ? k->m_cpus : k->m_online;
			}
			return ::sysconf(name);
		};
		p.open = [](const char *path, int flags) { return current()->open(path, flags); };
		p.close = [](int fd) { return current()->close(fd); };
		p.read_file = [](const char *path, char *buf, size_t n) -> ssize_t
		{
			auto it = current()->m_files.find(path);
			if(it == current()->m_files.end())
			{
				errno = ENOENT;
				return -1;
			}
			size_t len = it->second.size() < n ? it->second.size() : n;
			memcpy(buf, it->second.data(), len);
			return static_cast<ssize_t>(len);
		};
		p.write_file = [](const char *path, const char *data, size_t n) -> ssize_t
		{
			current()->m_writes.push_back({path, std::string(data, n)});
			return static_cast<ssize_t>(n);
		};
		p.raise_memlock = [] { return true; };
		p.kernel_release = [](char *out, size_t n)
		{
			snprintf(out, n, "%s", current()->m_release.c_str());
			return true;
		};
		p.wall_clock_ns = [](uint64_t *ns)
		{
			*ns = 1700000000000000000ull;
			return true;
		};
		p.boot_clock_ns = [](uint64_t *ns)
		{
			*ns = 5000000000ull;
			return true;
		};
		p.udp_socket_probe = []
		{
			current()->m_udp_probes++;
			return !current()->m_udp_fails;
		};
		morv_set_platform(&p);
	}
	// Closes the memfds the loader left open; m_closed keeps a number from being closed twice,
	// when it could already belong to another file. The table is removed before current() is
	// cleared, because a lambda that needs the instance would crash on a null one.
	~fake_kernel()
	{
		for(auto &e : m_output_events)
		{
			if(!m_closed.count(e.first))
			{
				::close(e.first);
			}
		}
		morv_set_platform(nullptr);
		current() = nullptr;
	}

	void set_online(uint32_t cpu, bool online)
	{
		m_files["/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/online"] =
		    online ? "1\n" : "0\n";
	}
	void add_tracepoint(const std::string &event, uint64_t id)
	{
		m_files["/sys/kernel/debug/tracing/events/" + event + "/id"] =
		    std::to_string(id) + "\n";
	}
	fake_map &map_at(size_t index) { return m_maps.at(m_map_order.at(index)); }
	// Builds a 4-byte key in host byte order, so it finds entries only in maps whose key_size is
	// 4. An empty result means the key was never written.
	std::vector<uint8_t> value(size_t map_index, uint32_t key)
	{
		std::vector<uint8_t> k(4);
		memcpy(k.data(), &key, 4);
		auto &entries = map_at(map_index).entries;
		auto it = entries.find(k);
		return it == entries.end() ? std::vector<uint8_t>() : it->second;
	}

	int open(const char *path, int flags)
	{
		std::string p(path);
		// Registered fake files are matched first; other sysfs and sysctl paths then fail with
		// ENOENT, so a test does not pick up the host's settings, and the rest goes to the real
		// open().
		if(m_files.count(p))
		{
			return m_next_fd++;
		}
		if(p.rfind("/proc/sys/", 0) == 0 || p.rfind("/sys/", 0) == 0)
		{
			errno = ENOENT;
			return -1;
		}
		return ::open(path, flags);
	}
	int close(int fd)
	{
		// A memfd is a real descriptor, so it is both recorded and really closed; a fake one is
		// only recorded.
		if(fd >= 100000 || m_output_events.count(fd))
		{
			m_closed.insert(fd);
			return fd >= 100000 ? 0 : ::close(fd);
		}
		return ::close(fd);
	}

	int map_index_of(int fd) const
	{
		for(size_t i = 0; i < m_map_order.size(); i++)
		{
			if(m_map_order[i] == fd)
			{
				return static_cast<int>(i);
			}
		}
		return -1;
	}

	long bpf(int cmd, bpf_attr *a)
	{
		if(m_refuse)
		{
			// bpf_attr is a union, so map_fd may be read only for the commands that fill it; the
			// hook gets -1 as the index for the rest. It runs before the switch, which leaves a
			// refused command without effect or record.
			bool on_map = cmd == BPF_MAP_UPDATE_ELEM || cmd == BPF_MAP_LOOKUP_ELEM ||
			              cmd == BPF_MAP_FREEZE;
			int err =
			    m_refuse(cmd, on_map ? map_index_of(static_cast<int>(a->map_fd)) : -1);
			if(err != 0)
			{
				errno = err;
				return -1;
			}
		}
		switch(cmd)
		{
		case BPF_MAP_CREATE:
		{
			int fd = m_next_fd++;
			fake_map m;
			m.type = a->map_type;
			m.key_size = a->key_size;
			m.value_size = a->value_size;
			m.max_entries = a->max_entries;
			m_maps[fd] = m;
			m_map_order.push_back(fd);
			return fd;
		}
		case BPF_MAP_UPDATE_ELEM:
		case BPF_MAP_LOOKUP_ELEM:
		{
			auto it = m_maps.find(static_cast<int>(a->map_fd));
			if(it == m_maps.end())
			{
				errno = EBADF;
				return -1;
			}
			fake_map &m = it->second;
			auto *key =
			    reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(a->key));
			auto *value = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(a->value));
			std::vector<uint8_t> k(key, key + m.key_size);
			if(cmd == BPF_MAP_UPDATE_ELEM)
			{
				if(m.frozen)
				{
					errno = EPERM;
					return -1;
				}
				m.entries[k] = std::vector<uint8_t>(value, value + m.value_size);
				m.updates++;
				return 0;
			}
			auto e = m.entries.find(k);
			if(e == m.entries.end())
			{
				errno = ENOENT;
				return -1;
			}
			memcpy(value, e->second.data(), e->second.size());
			return 0;
		}
		case BPF_MAP_FREEZE:
			m_maps.at(static_cast<int>(a->map_fd)).frozen = true;
			return 0;
		case BPF_PROG_LOAD:
		{
			auto *insns =
			    reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(a->insns));
			// insn_cnt counts 8-byte slots: a three-slot program is recorded as 24 bytes.
			std::vector<uint8_t> code(insns, insns + 8 * a->insn_cnt);
			m_prog_attempts.push_back({a->prog_type, code});
			// With m_prog_failures at 2, two loads fail, counting down to 0, and the third
			// succeeds; a negative value is not counted down and fails them all. The log is
			// written only if the caller asked for one, cut to log_size with its nul.
			if(m_prog_failures != 0)
			{
				if(m_prog_failures > 0)
				{
					m_prog_failures--;
				}
				if(a->log_level > 0 && a->log_buf != 0)
				{
					snprintf(reinterpret_cast<char *>(
					             static_cast<uintptr_t>(a->log_buf)),
					         a->log_size, "%s", m_verifier_log.c_str());
				}
				errno = EINVAL;
				return -1;
			}
			int fd = m_next_fd++;
			m_progs[fd] = {
			    a->prog_type, code,
			    reinterpret_cast<const char *>(static_cast<uintptr_t>(a->license)),
			    a->log_level};
			return fd;
		}
		case BPF_RAW_TRACEPOINT_OPEN:
		{
			int fd = m_next_fd++;
			m_raw_tracepoints[fd] = reinterpret_cast<const char *>(
			    static_cast<uintptr_t>(a->raw_tracepoint.name));
			return fd;
		}
		default:
			errno = EINVAL;
			return -1;
		}
	}

	long perf_open(perf_event_attr *attr, int cpu)
	{
		if(attr->type == PERF_TYPE_TRACEPOINT && m_refuse_tracepoints)
		{
			errno = EACCES;
			return -1;
		}
		if(attr->type == PERF_TYPE_TRACEPOINT)
		{
			int fd = m_next_fd++;
			m_tracepoint_events[fd] = attr->config;
			return fd;
		}
		if(attr->type == PERF_TYPE_SOFTWARE && cpu == m_refuse_output_cpu)
		{
			errno = EMFILE;
			return -1;
		}
		if(attr->type == PERF_TYPE_SOFTWARE && attr->config == PERF_COUNT_SW_BPF_OUTPUT &&
		   attr->sample_type == PERF_SAMPLE_RAW)
		{
			long page = sysconf(_SC_PAGESIZE);
			int fd = memfd_create("fake_perf", MFD_CLOEXEC);
			// One header page and 2048 data pages, a power of two as a perf ring needs: 2049 *
			// 4096 = 8392704 bytes with 4 KiB pages.
			if(fd < 0 || ftruncate(fd, page * 2049) != 0)
			{
				return -1;
			}
			// As the kernel does: the header page says where the data area is.
			uint64_t layout[2] = {static_cast<uint64_t>(page),
			                      2048ull * static_cast<uint64_t>(page)};
			// In the mapped header data_offset sits at byte 1040 and data_size right after it, so
			// one write of two 64-bit values fills both. data_head and data_tail before them keep
			// the zeroes of a fresh memfd, so the ring starts empty.
			if(pwrite(fd, layout, sizeof(layout), 1040) !=
			   static_cast<ssize_t>(sizeof(layout)))
			{
				return -1;
			}
			m_output_events[fd] = cpu;
			return fd;
		}
		errno = EINVAL;
		return -1;
	}
};

} // namespace probe_test
