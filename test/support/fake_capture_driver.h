// A simulated capture kernel module behind the platform table: per-CPU
// device nodes, the version and control requests, the ring mappings and
// the sysfs consumer count. Records every request so tests can check what
// reached the driver. One instance at a time (the platform is process-wide).
// Shared by the capture and inspection libraries' tests; header-only so
// that each test program takes it without a library of its own.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "capture/morv_driver_requests.h"
#include "capture/morv_platform.h"
#include "capture/morv_types.h"
#include "proc/morv_proclist.h"

// Installs a table of replacement platform functions for as long as a fake_capture_driver lives.
// fake_open turns a device path into a made-up descriptor and notes its CPU in m_open_fds; the
// later ioctl, mmap and close calls find the device through that map. Files, descriptors and
// mappings that are not the fake's own go to the libc platform, except in fake_ioctl. The free
// functions reach the test's settings and records through s_driver, so they may run only between
// the constructor and the destructor.
struct fake_request
{
	uint32_t cpu;
	unsigned long code;
	unsigned long arg;
};

class fake_capture_driver
{
public:
	fake_capture_driver();
	~fake_capture_driver();
	fake_capture_driver(const fake_capture_driver &) = delete;
	fake_capture_driver &operator=(const fake_capture_driver &) = delete;

	// Requests with code 0x7300 + n, in order.
	std::vector<fake_request> requests_numbered(unsigned long n) const;
	morv_ring_info *ring_info(uint32_t cpu);

	// Configuration, set before the open.
	uint32_t m_configured_cpus = 4;
	// Not derived from m_offline_cpus: a test that takes a CPU's node away lowers this itself if
	// the two should agree.
	uint32_t m_online_cpus = 4;
	std::set<uint32_t> m_offline_cpus;              // no device node
	int m_open_errno = 0;                           // every device open fails with it
	std::map<uint32_t, uint64_t> m_api_versions;    // per CPU; default 1.0.0
	std::map<uint32_t, uint64_t> m_schema_versions; // per CPU; default 1.0.0
	std::map<unsigned long, int> m_request_errno;   // request code -> errno
	size_t m_failing_mmap_length = 0;               // a device mapping of this length fails
	std::string m_max_consumers = "5\n";
	// With the default 0 any capacity is enough and the list comes back empty.
	uint64_t m_threads_needed = 0; // process-list request answers ENOSPC below this
	// Null here, or in the field below, makes the variable look unset.
	const char *m_home = nullptr;
	const char *m_bpf_probe_env = nullptr;

	// Observed.
	std::vector<fake_request> m_requests;
	std::map<int, uint32_t> m_open_fds;  // fd -> CPU
	std::map<void *, size_t> m_mappings; // live mappings
	std::vector<std::string> m_opened_paths;
	std::vector<uint64_t> m_proclist_capacities; // capacity at each process-list request
};

namespace fake_capture_detail
{
inline fake_capture_driver *s_driver = nullptr;
// Never reset, so a descriptor number is not given out twice, even by successive instances.
// Starting at 1000 keeps it away from the low numbers a real open normally returns.
inline int s_next_fd = 1000;
// Kept in a map because its elements do not move: the addresses handed out as mappings stay valid
// while entries for other CPUs are added.
inline std::map<uint32_t, morv_ring_info> s_ring_infos;

inline int fake_open(const char *path, int flags)
{
	const std::string prefix = "/dev/velmorcloud";
	std::string p = path;
	if(p.compare(0, prefix.size(), prefix) != 0)
	{
		return morv_libc_platform()->open(path, flags);
	}
	// "/dev/velmorcloud3" gives CPU 3; a path that ends right after the prefix gives CPU 0.
	uint32_t cpu = static_cast<uint32_t>(strtoul(p.c_str() + prefix.size(), nullptr, 10));
	// Noted before the failure checks, so refused opens are listed too.
	s_driver->m_opened_paths.push_back(p);
	// Tested before m_open_errno, so an offline CPU reports ENODEV even when another error is set
	// for the opens.
	if(s_driver->m_offline_cpus.count(cpu) != 0)
	{
		errno = ENODEV;
		return -1;
	}
	if(s_driver->m_open_errno != 0)
	{
		errno = s_driver->m_open_errno;
		return -1;
	}
	int fd = s_next_fd++;
	s_driver->m_open_fds[fd] = cpu;
	return fd;
}

inline int fake_close(int fd)
{
	// Erasing doubles as the ownership test: 1 means the descriptor was the fake's. What remains
	// in m_open_fds is what the code under test has not closed.
	if(s_driver->m_open_fds.erase(fd) == 1)
	{
		return 0;
	}
	return morv_libc_platform()->close(fd);
}

inline int fake_set_cloexec(int fd)
{
	// A fake descriptor is unknown to the kernel, so success is reported without a system call.
	return s_driver->m_open_fds.count(fd) != 0 ? 0 : morv_libc_platform()->set_cloexec(fd);
}

inline int fake_ioctl(int fd, unsigned long code, unsigned long arg)
{
	// A descriptor that is not an open fake device fails here with EBADF and is neither recorded
	// nor passed to libc.
	auto device = s_driver->m_open_fds.find(fd);
	if(device == s_driver->m_open_fds.end())
	{
		errno = EBADF;
		return -1;
	}
	uint32_t cpu = device->second;
	// Recorded before any scripted error is applied, so failed requests count as well. For
	// requests that pass a buffer, arg is its address, which may be stale by the time a test looks
	// at it.
	s_driver->m_requests.push_back({cpu, code, arg});
	auto failing = s_driver->m_request_errno.find(code);
	if(failing != s_driver->m_request_errno.end())
	{
		errno = failing->second;
		return -1;
	}
	if(code == ZEK_IOCTL_GET_API_VERSION || code == ZEK_IOCTL_GET_SCHEMA_VERSION)
	{
		auto &versions = code == ZEK_IOCTL_GET_API_VERSION ? s_driver->m_api_versions
		                                                   : s_driver->m_schema_versions;
		auto v = versions.find(cpu);
		uint64_t version = v != versions.end() ? v->second : morv_version(1, 0, 0);
		memcpy(reinterpret_cast<void *>(arg), &version, sizeof(version));
		return 0;
	}
	if(code == ZEK_IOCTL_GET_PROCLIST)
	{
		auto *list = reinterpret_cast<morv_proclist_info *>(arg);
		s_driver->m_proclist_capacities.push_back(list->max_entries);
		// With m_threads_needed at 300, a list with room for 100 gets n_entries = 300 and ENOSPC,
		// which tells the caller the size to retry with. A list with room for 300 is then filled.
		if(list->max_entries < s_driver->m_threads_needed)
		{
			list->n_entries = s_driver->m_threads_needed;
			errno = ENOSPC;
			return -1;
		}
		list->n_entries = s_driver->m_threads_needed;
		for(uint64_t i = 0; i < list->n_entries; i++)
		{
			// Values computed from the index so that tests can predict them: the third entry is
			// {3, 20, 40}.
			list->entries[i] = {i + 1, 10 * i, 20 * i};
		}
		return 0;
	}
	if(code == morv_driver_request(10) || code == morv_driver_request(11))
	{
		return static_cast<int>(arg); // virtual id = host id
	}
	// Any other request succeeds with no effect beyond its record.
	return 0;
}

inline void *fake_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset)
{
	if(s_driver->m_open_fds.count(fd) == 0)
	{
		return morv_libc_platform()->mmap(addr, length, prot, flags, fd, offset);
	}
	// Compared before the kind of mapping is decided, so a test can fail either the info or the
	// ring mapping by its length.
	if(length == s_driver->m_failing_mmap_length)
	{
		errno = ENOMEM;
		return MAP_FAILED;
	}
	void *mapping = nullptr;
	if(length == MORV_RING_INFO_SIZE)
	{
		// The same object that ring_info(cpu) returns, so a test and the code under test see each
		// other's writes.
		mapping = &s_ring_infos[s_driver->m_open_fds[fd]];
	}
	else
	{
		// The block is 4096 zeroed bytes whatever length was asked for.
		mapping = calloc(1, 4096); // the ring is never read here
	}
	s_driver->m_mappings[mapping] = length;
	return mapping;
}

inline int fake_munmap(void *addr, size_t length)
{
	auto mapping = s_driver->m_mappings.find(addr);
	if(mapping == s_driver->m_mappings.end())
	{
		return morv_libc_platform()->munmap(addr, length);
	}
	// Info blocks belong to s_ring_infos and must not be freed; the others came from calloc. The
	// length recorded at mapping time decides, not the one passed in.
	if(mapping->second != MORV_RING_INFO_SIZE)
	{
		free(addr);
	}
	s_driver->m_mappings.erase(mapping);
	return 0;
}

inline long fake_sysconf(int name)
{
	if(name == _SC_NPROCESSORS_CONF)
	{
		return s_driver->m_configured_cpus;
	}
	if(name == _SC_NPROCESSORS_ONLN)
	{
		return s_driver->m_online_cpus;
	}
	return morv_libc_platform()->sysconf(name);
}

inline int fake_gethostname(char *name, size_t length)
{
	strncpy(name, "fakehost", length);
	return 0;
}

inline ssize_t fake_read_file(const char *path, char *buffer, size_t size)
{
	if(strcmp(path, MORV_PROBE_MAX_CONSUMERS_PATH) != 0)
	{
		return morv_libc_platform()->read_file(path, buffer, size);
	}
	// Copies at most size bytes and adds no terminating zero; the default "5\n" read into a larger
	// buffer returns 2.
	size_t n =
	    s_driver->m_max_consumers.size() < size ? s_driver->m_max_consumers.size() : size;
	memcpy(buffer, s_driver->m_max_consumers.data(), n);
	return static_cast<ssize_t>(n);
}

inline const char *fake_getenv(const char *name)
{
	if(strcmp(name, "HOME") == 0)
	{
		return s_driver->m_home;
	}
	if(strcmp(name, "VELMOR_BPF_PROBE") == 0)
	{
		return s_driver->m_bpf_probe_env;
	}
	return morv_libc_platform()->getenv(name);
}
} // namespace fake_capture_detail

inline fake_capture_driver::fake_capture_driver()
{
	fake_capture_detail::s_driver = this;
	// Drops the ring contents left by an earlier instance, since the map outlives each driver.
	fake_capture_detail::s_ring_infos.clear();
	morv_platform platform{};
	platform.open = fake_capture_detail::fake_open;
	platform.close = fake_capture_detail::fake_close;
	platform.ioctl = fake_capture_detail::fake_ioctl;
	platform.mmap = fake_capture_detail::fake_mmap;
	platform.munmap = fake_capture_detail::fake_munmap;
	platform.set_cloexec = fake_capture_detail::fake_set_cloexec;
	platform.sysconf = fake_capture_detail::fake_sysconf;
	platform.gethostname = fake_capture_detail::fake_gethostname;
	platform.read_file = fake_capture_detail::fake_read_file;
	platform.getenv = fake_capture_detail::fake_getenv;
	morv_set_platform(&platform);
}

// Code under test must have closed its fake descriptors and mappings by now, because the maps that
// recognize them go away with the instance.
inline fake_capture_driver::~fake_capture_driver()
{
	morv_set_platform(nullptr);
	fake_capture_detail::s_driver = nullptr;
}

inline std::vector<fake_request> fake_capture_driver::requests_numbered(unsigned long n) const
{
	std::vector<fake_request> found;
	for(const fake_request &r : m_requests)
	{
		if(r.code == morv_driver_request(n))
		{
			found.push_back(r);
		}
	}
	return found;
}

// Creates the entry on first use, so a test can prepare a CPU's ring before the device is opened.
inline morv_ring_info *fake_capture_driver::ring_info(uint32_t cpu)
{
	return &fake_capture_detail::s_ring_infos[cpu];
}
