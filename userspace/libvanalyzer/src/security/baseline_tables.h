// What the baseliner knows of one program (blprogram) and the small bounded
// tables it is made of. Every set is ordered, so both output forms (the JSON
// dump and the fingerprint's sub-categories) come out sorted, and bounded:
// once a set reaches its limit it is marked full and takes nothing more.
// Plain values owned by their program; capture thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace Json
{
class Value;
}
namespace secure
{
namespace profiling
{
class sub_category_container;
}
} // namespace secure

/** Bits of one observation of a file or directory. */
enum file_category : uint32_t
{
	FILE_CAT_NONE = 0,
	FILE_CAT_SUCCEEDED = 1,
	FILE_CAT_UNCATEGORIZED = 2,
	FILE_CAT_FAILED = 4,
	FILE_CAT_READ = 8,
	FILE_CAT_WRITE = 16,
};

inline file_category operator|(file_category a, file_category b)
{
	return static_cast<file_category>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

/** Values older than this (ns since the program started) are in the regular phase. */
constexpr uint64_t BL_STARTUP_PHASE_NS = 30000000000ull;
/** Limit of every set but the directory sets and the binaries. */
constexpr uint32_t BL_SET_LIMIT = 256;
constexpr uint32_t BL_DIRS_LIMIT = 1024;

/** One ordered set with its full mark, which is never cleared. */
template <typename T> struct bl_bounded_set
{
	std::set<T> m_values;
	bool m_full = false;

	/** False, changing nothing, once full. */
	bool insert(const T &value, size_t limit)
	{
		if(m_full)
		{
			return false;
		}
		m_values.insert(value);
		m_full = m_values.size() >= limit;
		return true;
	}
	bool empty() const { return m_values.empty(); }
};

/** Files or directories by how they were used. */
class blfiletable
{
public:
	explicit blfiletable(uint32_t limit) : m_limit(limit) {}

	void add(const std::string &name, file_category cat);
	bool empty() const;
	void serialize_json(Json::Value &out) const;
	void serialize_protobuf(secure::profiling::sub_category_container *out) const;

	bl_bounded_set<std::string> m_r;
	bl_bounded_set<std::string> m_rw;
	bl_bounded_set<std::string> m_other;
	bl_bounded_set<std::string> m_uncategorized;
	bl_bounded_set<std::string> m_failed;
	uint32_t m_limit;
};

/** Command names of the programs a program started. */
class blprogtable
{
public:
	void add(const std::string &comm) { m_p.insert(comm, BL_SET_LIMIT); }
	bool empty() const { return m_p.empty(); }
	void serialize_json(Json::Value &out) const;
	void serialize_protobuf(secure::profiling::sub_category_container *out) const;

	bl_bounded_set<std::string> m_p;
};

/**
 * System-call keys: an event type (low 16 bits), or a generic system-call
 * identifier shifted left by 16 bits.
 */
class syscallstable
{
public:
	void add(uint32_t key) { m_p.insert(key, BL_SET_LIMIT); }
	bool empty() const { return m_p.empty(); }
	void serialize_json(Json::Value &out) const;
	void serialize_protobuf(secure::profiling::sub_category_container *out) const;

	/** The key's text: the event type's name, else the generic call's ("NA" when unknown). */
	static std::string key_name(uint32_t key);

	bl_bounded_set<uint32_t> m_p;
};

/** Paths of mapped executable files; unbounded, always reported full. */
class binaries_table
{
public:
	void add(const std::string &path) { m_binaries.insert(path); }
	bool empty() const { return m_binaries.empty(); }
	void serialize_json(Json::Value &out) const;
	void serialize_protobuf(secure::profiling::sub_category_container *out) const;

	std::set<std::string> m_binaries;
};

/** Ports in host order. */
class blporttable
{
public:
	bool empty() const;
	void serialize_json(Json::Value &out) const;
	void serialize_protobuf(secure::profiling::sub_category_container *out) const;

	bl_bounded_set<uint16_t> m_l_tcp;
	bl_bounded_set<uint16_t> m_r_tcp;
	bl_bounded_set<uint16_t> m_l_udp;
	bl_bounded_set<uint16_t> m_r_udp;
};

/** IPv4 addresses (or class-C subnets, last octet 0) in network byte order. */
class bl_ip_endpoint_table
{
public:
	bool empty() const;
	void serialize_json(Json::Value &out) const;
	void serialize_protobuf(secure::profiling::sub_category_container *out) const;

	bl_bounded_set<uint32_t> m_c_tcp;
	bl_bounded_set<uint32_t> m_s_tcp;
	bl_bounded_set<uint32_t> m_udp;
};

/** A start-up and a regular table, picked by the observation's age. */
template <typename table_t> class bl_split_table
{
public:
	/** Adds value to the set of the table the age picks, e.g. &blporttable::m_l_tcp. */
	template <typename value_t>
	void add(bl_bounded_set<value_t> table_t::*set, const std::common_type_t<value_t> &value,
	         uint64_t age_ns)
	{
		(at(age_ns).*set).insert(value, BL_SET_LIMIT);
	}
	table_t &at(uint64_t age_ns)
	{
		return age_ns < BL_STARTUP_PHASE_NS ? m_startup : m_regular;
	}

	table_t m_startup;
	table_t m_regular;
};

using blporttable_split = bl_split_table<blporttable>;
using bl_ip_endpoint_table_split = bl_split_table<bl_ip_endpoint_table>;

/** The class-C subnet of a network-order IPv4 address: its fourth octet zeroed. */
uint32_t bl_c_subnet(uint32_t addr);
/** The directory of a path: up to and including its last "/", or "/". */
std::string bl_directory_of(const std::string &path);

/** One program's record, keyed by the thread records' program hash. */
class blprogram
{
public:
	blprogram(const std::string &comm, const std::string &exe, const std::string &container_id,
	          uint32_t user_id);

	blfiletable &files(uint64_t age_ns)
	{
		return age_ns < BL_STARTUP_PHASE_NS ? m_files : m_files_regular;
	}
	blfiletable &dirs(uint64_t age_ns)
	{
		return age_ns < BL_STARTUP_PHASE_NS ? m_dirs : m_dirs_regular;
	}
	blprogtable &executed_programs(uint64_t age_ns)
	{
		return age_ns < BL_STARTUP_PHASE_NS ? m_executed_programs
		                                    : m_executed_programs_regular;
	}
	binaries_table &binaries(uint64_t age_ns)
	{
		return age_ns < BL_STARTUP_PHASE_NS ? m_binaries : m_binaries_regular;
	}

	/**
	 * Calls fn(name, startup, regular) for the nine categories in report
	 * order; startup and regular point to the two halves, as const objects
	 * with serialize_json, serialize_protobuf and empty.
	 */
	template <typename fn_t> void for_each_category(fn_t fn) const
	{
		fn("files", m_files, m_files_regular);
		fn("dirs", m_dirs, m_dirs_regular);
		fn("executed_programs", m_executed_programs, m_executed_programs_regular);
		fn("server_ports", m_server_ports.m_startup, m_server_ports.m_regular);
		fn("bound_ports", m_bound_ports.m_startup, m_bound_ports.m_regular);
		fn("ip_endpoints", m_ip_endpoints.m_startup, m_ip_endpoints.m_regular);
		fn("c_subnet_endpoints", m_c_subnet_endpoints.m_startup,
		   m_c_subnet_endpoints.m_regular);
		fn("syscalls", m_syscalls, m_syscalls_regular);
		fn("binaries", m_binaries, m_binaries_regular);
	}

	std::string m_comm;
	std::string m_exe;
	/** Main threads of a "java" program; only the first is used. */
	std::vector<uint64_t> m_pids;
	std::string m_container_id;
	uint32_t m_user_id;
	blfiletable m_files{BL_SET_LIMIT};
	blfiletable m_files_regular{BL_SET_LIMIT};
	blfiletable m_dirs{BL_DIRS_LIMIT};
	blfiletable m_dirs_regular{BL_DIRS_LIMIT};
	blprogtable m_executed_programs;
	blprogtable m_executed_programs_regular;
	blporttable_split m_server_ports;
	blporttable_split m_bound_ports;
	bl_ip_endpoint_table_split m_ip_endpoints;
	bl_ip_endpoint_table_split m_c_subnet_endpoints;
	syscallstable m_syscalls;
	syscallstable m_syscalls_regular;
	binaries_table m_binaries;
	binaries_table m_binaries_regular;
};
