// A simulated capture kernel module behind the platform table: per-CPU
// device nodes, the version and control requests, the ring mappings and
// the sysfs consumer count. Records every request so tests can check what
// reached the driver. One instance at a time (the platform is process-wide).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "capture/morv_platform.h"
#include "capture/morv_types.h"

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
	uint32_t m_online_cpus = 4;
	std::set<uint32_t> m_offline_cpus;              // no device node
	int m_open_errno = 0;                           // every device open fails with it
	std::map<uint32_t, uint64_t> m_api_versions;    // per CPU; default 1.0.0
	std::map<uint32_t, uint64_t> m_schema_versions; // per CPU; default 1.0.0
	std::map<unsigned long, int> m_request_errno;   // request code -> errno
	size_t m_failing_mmap_length = 0;               // a device mapping of this length fails
	std::string m_max_consumers = "5\n";
	uint64_t m_threads_needed = 0; // process-list request answers ENOSPC below this
	const char *m_home = nullptr;
	const char *m_bpf_probe_env = nullptr;

	// Observed.
	std::vector<fake_request> m_requests;
	std::map<int, uint32_t> m_open_fds;  // fd -> CPU
	std::map<void *, size_t> m_mappings; // live mappings
	std::vector<std::string> m_opened_paths;
	std::vector<uint64_t> m_proclist_capacities; // capacity at each process-list request
};
