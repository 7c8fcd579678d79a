// What the library knows of one thread of the host. A process is the record
// of its main thread plus the records of its other threads; what belongs to
// the process as a whole (environment, working directory, descriptor table
// and limit) lives on the main thread's record and is reached from any of
// its threads through get_main_thread(). The thread table owns every record
// through a shared reference; the analyzer derives its own record from this
// class. Used by the capture thread only.
#pragma once

#include "events/zek_flag_names.h"
#include "fd/trovi_fdtable.h"
#include "threads/trovi_shared_list.h"
#include "users/trovi_user_ref.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class trovi;
class trovi_evt;
class trovi_tracerparser;
class blprogram;
struct morv_threadinfo;
struct morv_fdinfo;
struct iovec;
struct trovi_last_lists;

class trovi_threadinfo
{
public:
	enum command_category : uint32_t
	{
		CAT_NONE = 0,
		CAT_CONTAINER = 1,
		CAT_HEALTHCHECK = 2,
		CAT_LIVENESS_PROBE = 3,
		CAT_READINESS_PROBE = 4,
	};

	// Hash and equality of records by their main thread's program hash, for
	// sets of processes; the main thread must be reachable. Inline, below:
	// the flush hashes and compares every thread.
	struct hasher
	{
		size_t operator()(trovi_threadinfo *tinfo) const;
	};
	struct comparer
	{
		bool operator()(trovi_threadinfo *lhs, trovi_threadinfo *rhs) const;
	};

	using visitor_func_t = std::function<bool(trovi_threadinfo *)>;
	using cgroups_t = std::vector<std::pair<std::string, std::string>>;
	// Shared with the parent's or another record's until either changes.
	using strings_t = trovi_shared_list<std::string>;
	using cgroup_list_t = trovi_shared_list<std::pair<std::string, std::string>>;

	// Budget of the program hash's text; environments re-read above it.
	static constexpr int32_t PROGRAM_HASH_LENGTH_MAX = 1024;
	static constexpr uint32_t TRUNCATED_ENV_LEN = 4096;
	// What one packed list of a capture file may carry.
	static constexpr uint32_t SCAP_MAX_ARGS_SIZE = 4096;
	static constexpr uint16_t NO_SAVED_EVENT = 0xFFFF;
	// The last enter type of a thread that has none: one past the event table.
	static constexpr uint16_t NO_LAST_ENTER_TYPE = 368;

	explicit trovi_threadinfo(trovi *inspector = nullptr);
	virtual ~trovi_threadinfo();
	trovi_threadinfo(const trovi_threadinfo &) = delete;
	trovi_threadinfo &operator=(const trovi_threadinfo &) = delete;

	// Back to the state of a new thread; strings, vectors, the descriptor
	// table and the private state stay.
	void init();
	// From a capture-library process record and its descriptors.
	void init(morv_threadinfo *pi);

	// Buffers of NUL-separated strings of len bytes; a last string without
	// its NUL ends at len.
	void set_args(const char *args, size_t len);
	void set_env(const char *env, size_t len);
	void set_cgroups(const char *cgroups, size_t len);
	// Re-reads the environment from /proc; false when it cannot be opened.
	bool set_env_from_proc();
	void set_user(uint32_t uid);
	void set_group(uint32_t gid);
	void set_loginuser(uint32_t loginuid);
	// Changes the process's working directory (relative paths are joined).
	void set_cwd(const char *path, uint32_t pathlen);
	void compute_program_hash();
	void allocate_private_state();
	// Throws trovi_exception for an id that was not reserved.
	void *get_private_state(uint32_t id);

	const std::string &get_comm() const { return m_comm; }
	const std::string &get_exe() const { return m_exe; }
	const std::string &get_exepath() const { return m_exepath; }
	bool is_main_thread() const
	{
		return m_tid == m_pid || (m_flags & ZEK_CL_IS_MAIN_THREAD) != 0;
	}
	// Inline: every descriptor lookup of a thread sharing its process's
	// table comes this way, mostly to the cached record.
	trovi_threadinfo *get_main_thread()
	{
		if(!m_main_thread.expired())
		{
			// The table holds the record; the cache only points at it.
			return m_main_thread_cached;
		}
		return find_main_thread();
	}
	std::shared_ptr<trovi_threadinfo> lookup_thread();
	trovi_threadinfo *get_parent_thread();
	trovi_threadinfo *get_cwd_root();
	// Visits the parent, grandparent ... until visitor returns false, the
	// chain ends or it loops (logged once per record).
	void traverse_parent_state(const visitor_func_t &visitor);

	int64_t get_fd_limit();
	uint64_t get_fd_opencount();
	uint64_t get_fd_usage_pct();
	double get_fd_usage_pct_d();
	const std::string &get_cwd();
	const strings_t &get_env();
	std::string get_env(const std::string &name);
	std::string get_cgroup(const std::string &subsystem) const;

	// The table descriptor operations go to: the own one, or the main
	// thread's for a thread sharing its process's table; null when that
	// main thread cannot be found.
	trovi_fdtable *get_fd_table()
	{
		if((m_flags & ZEK_CL_CLONE_FILES) == 0)
		{
			return &m_fdtable;
		}
		trovi_threadinfo *main = get_main_thread();
		return main != nullptr ? &main->m_fdtable : nullptr;
	}
	// The record of fd through the table's cache or map, or null. Inline,
	// with the two above: the lookup of most events.
	trovi_fdinfo_t *get_fd(int64_t fd)
	{
		if(fd < 0)
		{
			return nullptr;
		}
		trovi_fdtable *table = get_fd_table();
		return table != nullptr ? table->find(fd) : nullptr;
	}
	trovi_fdinfo_t *add_fd(int64_t fd, const trovi_fdinfo_t &fdinfo)
	{
		trovi_fdtable *table = get_fd_table();
		if(table == nullptr)
		{
			return nullptr;
		}
		m_lastevent_fd = fd;
		return table->add(fd, fdinfo);
	}
	// A new record under fd, for the caller to fill in (trovi_fdtable::add).
	trovi_fdinfo_t *add_fd(int64_t fd)
	{
		trovi_fdtable *table = get_fd_table();
		if(table == nullptr)
		{
			return nullptr;
		}
		m_lastevent_fd = fd;
		return table->add(fd);
	}
	void remove_fd(int64_t fd)
	{
		trovi_fdtable *table = get_fd_table();
		if(table != nullptr)
		{
			table->erase(fd);
		}
	}
	std::string get_path_for_dir_fd(int64_t dirfd);
	bool is_bound_to_port(uint16_t port);
	bool uses_client_port(uint16_t port);
	bool is_health_probe() const
	{
		return m_category == CAT_HEALTHCHECK || m_category == CAT_LIVENESS_PROBE ||
		       m_category == CAT_READINESS_PROBE;
	}
	bool is_lastevent_data_valid() const { return m_lastevent_cpuid != NO_SAVED_EVENT; }
	static void populate_cmdline(std::string &out, const trovi_threadinfo *tinfo);

	// Import of /proc or capture-file descriptors and their orientation.
	// The record is filled where the table stores it; a kind the table does
	// not keep, or a table at its size limit, fills scratch instead. Returns
	// the record filled.
	trovi_fdinfo_t *add_fd_from_morv(morv_fdinfo *fdi, trovi_fdinfo_t *scratch);
	void fix_sockets_coming_from_proc();

	// Packers for the capture-file writer: iovecs point into the record's
	// strings, one truncated string is copied into rem. The caller frees iov.
	size_t args_len() const { return strvec_len(m_args); }
	size_t env_len() const { return strvec_len(m_env); }
	size_t cgroups_len() const;
	static size_t strvec_len(const std::vector<std::string> &strs);
	void args_to_iovec(struct iovec **iov, int *iovcnt, std::string &rem) const;
	void env_to_iovec(struct iovec **iov, int *iovcnt, std::string &rem) const;
	static void strvec_to_iovec(const std::vector<std::string> &strs, struct iovec **iov,
	                            int *iovcnt, std::string &rem);
	void cgroups_to_iovec(struct iovec **iov, int *iovcnt, std::string &rem) const;
	static void add_to_iovec(const std::string &str, bool include_nul, struct iovec &iov,
	                         uint32_t &budget, std::string &rem);
	static void fd_to_morv(morv_fdinfo *dst, const trovi_fdinfo_t *src);

	// What every event reads or writes, together in the first cache lines:
	// the ids, the last event's fields, the way to the main thread and the
	// descriptor table (whose lookup fields come first in it).
	int64_t m_tid;
	int64_t m_pid;
	uint32_t m_flags;
	uint16_t m_lastevent_type;
	uint16_t m_lastevent_cpuid;
	int64_t m_lastevent_fd;
	uint64_t m_lastevent_ts;
	uint64_t m_prevevent_ts;
	uint64_t m_lastaccess_ts;
	uint64_t m_last_latency_entertime;
	uint64_t m_latency;
	// The saved enter event, which every exit event looks at.
	std::unique_ptr<char[]> m_lastevent_data;
	// What m_main_thread refers to, read while it has not expired: a check
	// per descriptor lookup instead of a new reference.
	trovi_threadinfo *m_main_thread_cached;
	std::weak_ptr<trovi_threadinfo> m_main_thread;
	trovi_fdtable m_fdtable;
	trovi *m_inspector;
	int64_t m_ptid;
	int64_t m_sid;
	std::string m_comm;
	std::string m_exe;
	std::string m_exepath;
	bool m_exe_writable;
	strings_t m_args;
	strings_t m_env;
	cgroup_list_t m_cgroups;
	std::string m_container_id;
	int64_t m_fdlimit;
	uint64_t m_cap_permitted;
	uint64_t m_cap_effective;
	uint64_t m_cap_inheritable;
	uint64_t m_nchilds;
	uint32_t m_vmsize_kb;
	uint32_t m_vmrss_kb;
	uint32_t m_vmswap_kb;
	uint64_t m_pfmajor;
	uint64_t m_pfminor;
	int64_t m_vtid;
	int64_t m_vpid;
	int64_t m_vpgid;
	std::string m_root;
	uint64_t m_program_hash;
	uint64_t m_program_hash_scripts;
	int32_t m_tty;
	command_category m_category;
	uint64_t m_clone_ts;
	std::unique_ptr<trovi_tracerparser> m_tracer_parser;
	std::string m_cwd;
	std::vector<std::unique_ptr<uint8_t[]>> m_private_state;
	uint32_t m_lastevent_category;
	bool m_parent_loop_detected;
	blprogram *m_blprogram;
	std::string m_cmd_line;
	// Ids and shared table entries, set through set_user, set_loginuser and
	// set_group.
	trovi_user_ref m_user;
	trovi_user_ref m_loginuser;
	trovi_group_ref m_group;

private:
	friend class trovi_thread_manager;
	// Whether the thread table counts this record among its exited ones:
	// set and cleared by the table while the record is in it.
	bool m_closed_in_table = false;
	// What init() resets but the user, login-user and group references.
	void init_fields();
	// get_main_thread without a living cached record: looks the main thread
	// up and caches it.
	trovi_threadinfo *find_main_thread();
	trovi_user_ref user_ref(uint32_t uid) const;
	// compute_program_hash's hashes of the program, the container id and
	// the arguments, the interpreter rule left out.
	void hash_program();
	// The inspector's last lists, which set_args, set_env and set_cgroups
	// share from and remember; null without an inspector.
	trovi_last_lists *last_lists() const;
	// What set_args, set_env and set_cgroups parse a text into, in a list
	// of the record's own whose strings they reuse.
	static void parse_args(std::vector<std::string> &list, const char *args, size_t len);
	static void parse_env(std::vector<std::string> &list, const char *env, size_t len);
	static void parse_cgroups(cgroups_t &list, const char *cgroups, size_t len);
	// Parses a string list for set_args and set_env from offset on.
	static const char *next_string(const char *buf, size_t len, size_t &offset, size_t &slen);
};

inline size_t trovi_threadinfo::hasher::operator()(trovi_threadinfo *tinfo) const
{
	const trovi_threadinfo *main = tinfo->get_main_thread();
	return static_cast<size_t>((main != nullptr ? main : tinfo)->m_program_hash);
}

inline bool trovi_threadinfo::comparer::operator()(trovi_threadinfo *lhs,
                                                   trovi_threadinfo *rhs) const
{
	const trovi_threadinfo *lmain = lhs->get_main_thread();
	const trovi_threadinfo *rmain = rhs->get_main_thread();
	return (lmain != nullptr ? lmain : lhs)->m_program_hash ==
	       (rmain != nullptr ? rmain : rhs)->m_program_hash;
}
