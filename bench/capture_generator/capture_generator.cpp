#include "capture_generator.h"

#include "capture/morv_codes.h"
#include "events/morv_event.h"
#include "events/zek_flag_names.h"
#include "proc/morv_proc_table.h"
#include "proc/morv_scan_state.h"
#include "savefile/morv_dumper.h"
#include "savefile/morv_savefile_state.h"
#include "savefile/morv_savefile_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace
{
// Event types of the current table.
constexpr uint16_t CLOSE_E = 4;
constexpr uint16_t CLOSE_X = 5;
constexpr uint16_t READ_E = 6;
constexpr uint16_t READ_X = 7;
constexpr uint16_t WRITE_E = 8;
constexpr uint16_t WRITE_X = 9;
constexpr uint16_t SOCKET_E = 18;
constexpr uint16_t SOCKET_X = 19;
constexpr uint16_t CONNECT_E = 22;
constexpr uint16_t CONNECT_X = 23;
constexpr uint16_t PROCEXIT = 186;
constexpr uint16_t CLONE_E = 222;
constexpr uint16_t CLONE_X = 223;
constexpr uint16_t ACCEPT_E = 248;
constexpr uint16_t ACCEPT_X = 249;
constexpr uint16_t EXECVE_E = 292;
constexpr uint16_t EXECVE_X = 293;
constexpr uint16_t OPENAT_E = 306;
constexpr uint16_t OPENAT_X = 307;

constexpr int64_t AT_FDCWD_VALUE = -100;
constexpr int64_t EBADF_RESULT = -9;
constexpr uint8_t FAMILY_INET = 2;
constexpr uint64_t FIRST_TID = 1000;

const char *const c_comms[] = {"bash",    "nginx",   "postgres",     "java",       "python3",
                               "sshd",    "node",    "redis-server", "containerd", "systemd",
                               "kubelet", "dockerd", "cron",         "rsyslogd",   "sh"};
const char *const c_files[] = {
    "/etc/ld.so.cache", "/etc/passwd",          "/etc/hosts",
    "/etc/resolv.conf", "/etc/nsswitch.conf",   "/usr/lib/x86_64-linux-gnu/libc.so.6",
    "/var/log/syslog",  "/var/lib/app/data.db", "/tmp/session.tmp",
    "/proc/self/stat",  "/srv/www/index.html",  "/home/user/.bash_history"};

// What every child the events start carries.
const char c_child_args[] = "--config\0/etc/app/app.conf";
const char c_child_cgroups[] = "cpuset=/system.slice/app.service";

struct process
{
	uint64_t pid;
	size_t comm;
	std::vector<uint64_t> tids;
	std::vector<int64_t> open_fds; // every descriptor, initial ones first
	// Numbers below next_fd closed since: the kernel hands out the lowest
	// free number, so these go first.
	std::set<int64_t> free_fds;
	int64_t next_fd;
};

class generator
{
public:
	explicit generator(const capture_shape &shape) : m_shape(shape), m_random(42)
	{
		m_record.resize(16384);
		m_payload.resize(4096);
		for(size_t i = 0; i < m_payload.size(); ++i)
		{
			m_payload[i] =
			    static_cast<char>("GET /index.html HTTP/1.1\r\nHost: a\r\n"[i % 36]);
		}
		morv_scan_state_init(&m_scan, m_lasterr);
		morv_savefile_state_init(&m_state, &m_scan);
		m_state.m_refresh_proc_table_when_saving = false;
		m_state.m_machine_info.num_cpus = 8;
	}
	~generator()
	{
		morv_savefile_state_free(&m_state);
		morv_scan_state_free(&m_scan);
	}
	generator(const generator &) = delete;
	generator &operator=(const generator &) = delete;

	uint64_t written() const { return m_written; }

	std::string write(const std::string &path)
	{
		if(!build_table())
		{
			return m_lasterr;
		}
		morv_dumper *dumper =
		    morv_dump_open(&m_state, path.c_str(), MORV_COMPRESSION_NONE, true);
		if(dumper == nullptr)
		{
			return m_lasterr;
		}
		m_dumper = dumper;
		if(m_shape.fork_storm != 0)
		{
			fork_storm();
		}
		while(m_written < m_shape.events && m_ok && m_shape.fork_storm == 0)
		{
			step();
		}
		morv_dump_close(dumper);
		return m_ok ? std::string() : std::string(m_lasterr);
	}

private:
	// The process table: threads spread over processes, descriptors on each
	// main thread.
	bool build_table()
	{
		const uint32_t nprocs = std::max<uint32_t>(
		    1, static_cast<uint32_t>(m_shape.threads / m_shape.threads_per_process));
		uint64_t tid = FIRST_TID;
		m_procs.resize(nprocs);
		for(uint32_t p = 0; p < nprocs; ++p)
		{
			m_procs[p].pid = tid;
			m_procs[p].comm = p % (sizeof(c_comms) / sizeof(c_comms[0]));
			m_procs[p].tids.push_back(tid++);
		}
		// The remaining threads go to a few busy processes first.
		std::geometric_distribution<uint32_t> owner(4.0 / nprocs);
		for(uint32_t t = nprocs; t < m_shape.threads; ++t)
		{
			m_procs[owner(m_random) % nprocs].tids.push_back(tid++);
		}
		m_next_tid = tid;
		for(process &p : m_procs)
		{
			for(uint64_t t : p.tids)
			{
				if(!add_thread(p, t))
				{
					return false;
				}
				m_threads.push_back({t, static_cast<size_t>(&p - m_procs.data())});
			}
		}
		return true;
	}

	bool add_thread(process &p, uint64_t tid)
	{
		morv_threadinfo *ti = morv_proc_alloc(&m_scan);
		if(ti == nullptr)
		{
			return false;
		}
		const char *comm = c_comms[p.comm];
		const bool main = tid == p.pid;
		ti->tid = tid;
		ti->pid = p.pid;
		ti->ptid = main ? 1 : p.pid;
		ti->sid = p.pid;
		ti->vpgid = p.pid;
		snprintf(ti->comm, sizeof(ti->comm), "%s", comm);
		snprintf(ti->exe, sizeof(ti->exe), "/usr/bin/%s", comm);
		snprintf(ti->exepath, sizeof(ti->exepath), "/usr/bin/%s", comm);
		static const char args[] = "--config\0/etc/app/app.conf\0--verbose";
		memcpy(ti->args, args, sizeof(args));
		ti->args_len = sizeof(args);
		static const char env[] =
		    "PATH=/usr/local/bin:/usr/bin:/bin\0HOME=/root\0LANG=C.UTF-8"
		    "\0TERM=xterm";
		memcpy(ti->env, env, sizeof(env));
		ti->env_len = sizeof(env);
		snprintf(ti->cwd, sizeof(ti->cwd), "/srv/%s/", comm);
		ti->fdlimit = 1024;
		ti->flags = main ? 0 : MORV_THREAD_CLONE_FLAGS;
		ti->uid = ti->gid = static_cast<uint32_t>(p.comm * 100);
		ti->vmsize_kb = 120000;
		ti->vmrss_kb = 30000;
		ti->vtid = static_cast<int64_t>(tid);
		ti->vpid = static_cast<int64_t>(p.pid);
		const int n = snprintf(ti->cgroups, sizeof(ti->cgroups),
		                       "cpuset=/system.slice/%s.service", comm);
		ti->cgroups_len = static_cast<uint16_t>(n + 1);
		snprintf(ti->root, sizeof(ti->root), "/");
		ti->clone_ts = 1700000000000000000ULL;
		ti->tty = 34816;
		ti->loginuid = 0;
		if(morv_proc_add(&m_scan, tid, ti) != MORV_SUCCESS)
		{
			free(ti);
			return false;
		}
		if(!main)
		{
			return true;
		}
		for(uint32_t fd = 0; fd < m_shape.fds_per_process; ++fd)
		{
			auto *fi = static_cast<morv_fdinfo *>(calloc(1, sizeof(morv_fdinfo)));
			if(fi == nullptr)
			{
				return false;
			}
			fill_fd(fi, fd, p);
			if(morv_fd_add(&m_scan, ti, fi) != MORV_SUCCESS)
			{
				free(fi);
				return false;
			}
			p.open_fds.push_back(fd);
		}
		p.next_fd = m_shape.fds_per_process;
		return true;
	}

	// Terminal, files, sockets to peers, a listening socket, a pipe.
	void fill_fd(morv_fdinfo *fi, uint32_t fd, const process &p)
	{
		fi->fd = fd;
		fi->ino = 100000 + p.pid * 64 + fd;
		const uint32_t kind = fd < 3 ? 0 : fd % 5;
		if(kind == 0 || kind == 1 || kind == 4)
		{
			fi->type = MORV_FD_FILE_V2;
			fi->info.regularinfo.open_flags = MORV_O_RDWR;
			snprintf(fi->info.regularinfo.fname, sizeof(fi->info.regularinfo.fname),
			         "%s", fd < 3 ? "/dev/pts/0" : c_files[(fd + p.pid) % 12]);
			fi->info.regularinfo.mount_id = 25;
			fi->info.regularinfo.dev = 0x803;
		}
		else if(kind == 2)
		{
			fi->type = MORV_FD_IPV4;
			fi->info.ipv4info.sip = 0x0100000a + (fd << 24);
			fi->info.ipv4info.dip = 0x0200000a;
			fi->info.ipv4info.sport = static_cast<uint16_t>(40000 + fd);
			fi->info.ipv4info.dport = 5432;
			fi->info.ipv4info.l4proto = MORV_L4_TCP;
		}
		else
		{
			fi->type = MORV_FD_IPV4_SERVER;
			fi->info.ipv4serverinfo.ip = 0;
			fi->info.ipv4serverinfo.port = static_cast<uint16_t>(8000 + p.comm);
			fi->info.ipv4serverinfo.l4proto = MORV_L4_TCP;
		}
	}

	void emit(uint16_t type, uint64_t tid, uint32_t n, ...)
	{
		char error[MORV_ERROR_BUF_LEN] = "";
		size_t size = 0;
		va_list args;
		va_start(args, n);
		const int rc = morv_event_encode_params_v(m_record.data(), m_record.size(), &size,
		                                          error, type, n, args);
		va_end(args);
		if(rc != MORV_SUCCESS)
		{
			snprintf(m_lasterr, sizeof(m_lasterr), "encoding type %u: %s", type, error);
			m_ok = false;
			return;
		}
		auto *hdr = reinterpret_cast<zek_evt_hdr *>(m_record.data());
		m_ts += m_step_ns != 0 ? m_step_ns : 1 + m_gap(m_random);
		morv_event_set_ts(hdr, m_ts);
		morv_event_set_tid(hdr, tid);
		if(morv_dump(&m_state, m_dumper, hdr, static_cast<uint16_t>(m_written % 8), 0) !=
		   MORV_SUCCESS)
		{
			m_ok = false;
			return;
		}
		++m_written;
	}

	// A thread of the table: a tenth of them make most of the calls.
	size_t pick_thread()
	{
		const size_t hot = std::max<size_t>(1, m_threads.size() / 10);
		return m_random() % 10 < 7 ? m_random() % hot : m_random() % m_threads.size();
	}

	void step()
	{
		// Weights are shares of events over the events each call writes.
		static std::discrete_distribution<int> choice(
		    {35.5 / 2, 17.0 / 2, 18.0 / 2, 11.0 / 2, 9.0 / 4, 2.5 / 2, 7.0 / 6});
		const auto &[tid, pi] = m_threads[pick_thread()];
		process &p = m_procs[pi];
		switch(choice(m_random))
		{
		case 0:
			io(READ_E, READ_X, tid, p);
			break;
		case 1:
			io(WRITE_E, WRITE_X, tid, p);
			break;
		case 2:
			close_one(tid, p);
			break;
		case 3:
			open_file(tid, p);
			break;
		case 4:
			socket_connect(tid, p);
			break;
		case 5:
			accept_one(tid, p);
			break;
		default:
			spawn(tid, p);
			break;
		}
	}

	int64_t some_fd(const process &p)
	{
		if(p.open_fds.empty())
		{
			return 0;
		}
		return p.open_fds[m_random() % p.open_fds.size()];
	}

	void io(uint16_t enter, uint16_t exit, uint64_t tid, process &p)
	{
		const int64_t fd = some_fd(p);
		const size_t len = 16 + m_random() % 240;
		emit(enter, tid, 2, fd, 4096u);
		emit(exit, tid, 2, static_cast<int64_t>(len),
		     static_cast<const void *>(m_payload.data()), len);
	}

	int64_t new_fd(process &p)
	{
		int64_t fd = p.next_fd;
		if(p.free_fds.empty())
		{
			++p.next_fd;
		}
		else
		{
			fd = *p.free_fds.begin();
			p.free_fds.erase(p.free_fds.begin());
		}
		p.open_fds.push_back(fd);
		return fd;
	}

	void close_one(uint64_t tid, process &p)
	{
		// Descriptors the events opened go first; the initial ones stay.
		int64_t fd = p.next_fd + 1000;
		int64_t res = EBADF_RESULT;
		if(p.open_fds.size() > m_shape.fds_per_process)
		{
			const size_t at =
			    m_shape.fds_per_process +
			    m_random() % (p.open_fds.size() - m_shape.fds_per_process);
			fd = p.open_fds[at];
			p.open_fds.erase(p.open_fds.begin() + static_cast<std::ptrdiff_t>(at));
			p.free_fds.insert(fd);
			res = 0;
		}
		emit(CLOSE_E, tid, 1, fd);
		emit(CLOSE_X, tid, 1, res);
	}

	void open_file(uint64_t tid, process &p)
	{
		const char *name = c_files[m_random() % 12];
		const int64_t fd = new_fd(p);
		emit(OPENAT_E, tid, 4, AT_FDCWD_VALUE, name, MORV_O_RDONLY, 0u);
		emit(OPENAT_X, tid, 6, fd, AT_FDCWD_VALUE, name, MORV_O_RDONLY, 0u, 0x803u);
	}

	void tuple(uint8_t *out, uint32_t sip, uint16_t sport, uint32_t dip, uint16_t dport)
	{
		out[0] = FAMILY_INET;
		memcpy(out + 1, &sip, 4);
		memcpy(out + 5, &sport, 2);
		memcpy(out + 7, &dip, 4);
		memcpy(out + 11, &dport, 2);
	}

	void socket_connect(uint64_t tid, process &p)
	{
		const int64_t fd = new_fd(p);
		emit(SOCKET_E, tid, 3, 2, 1u, 0u);
		emit(SOCKET_X, tid, 1, fd);
		uint8_t addr[7] = {FAMILY_INET, 10, 0, 0, 2, 0x15, 0x38};
		emit(CONNECT_E, tid, 2, fd, static_cast<const void *>(addr), sizeof(addr));
		uint8_t t[13];
		tuple(t, 0x0100000a, static_cast<uint16_t>(30000 + m_random() % 30000), 0x0200000a,
		      5432);
		emit(CONNECT_X, tid, 3, int64_t{0}, static_cast<const void *>(t), sizeof(t), fd);
	}

	void accept_one(uint64_t tid, process &p)
	{
		const int64_t fd = new_fd(p);
		uint8_t t[13];
		tuple(t, 0x0100000a, 8080, 0x0300000a,
		      static_cast<uint16_t>(30000 + m_random() % 30000));
		emit(ACCEPT_E, tid, 1, 0);
		emit(ACCEPT_X, tid, 5, fd, static_cast<const void *>(t), sizeof(t), 0, 3u, 128u);
	}

	// Children of the first process one after another, each gone before the
	// next starts, inside the second that begins at the first event.
	void fork_storm()
	{
		process &p = m_procs.front();
		const uint64_t start = m_ts;
		// Ten events a child, spread over 0.9 s.
		m_step_ns = std::max<uint64_t>(1, 900000000ULL / (10ULL * m_shape.fork_storm));
		for(uint32_t n = 0; n < m_shape.fork_storm && m_ok; ++n)
		{
			const uint64_t child = m_next_tid++;
			clone_exits(p.pid, p, child, false);
			// The child's descriptors are copies of its parent's.
			process mine = p;
			mine.pid = child;
			mine.tids = {child};
			open_file(child, mine);
			io(WRITE_E, WRITE_X, child, mine);
			close_one(child, mine);
			emit(PROCEXIT, child, 4, int64_t{0}, int64_t{0}, 0, 0);
		}
		m_ts = start + 1500000000ULL - m_step_ns;
		io(READ_E, READ_X, p.pid, p);
	}

	static std::string cwd_of(const process &p)
	{
		return std::string("/srv/") + c_comms[p.comm] + "/";
	}

	// Both sides of a clone of parent thread tid in process p.
	void clone_exits(uint64_t tid, const process &p, uint64_t child, bool thread)
	{
		const uint64_t child_pid = thread ? p.pid : child;
		const uint32_t flags = thread ? MORV_THREAD_CLONE_FLAGS : 0u;
		const char *comm = c_comms[p.comm];
		const std::string exe = std::string("/usr/bin/") + comm;
		const std::string cwd = cwd_of(p);
		emit(CLONE_E, tid, 0);
		for(const bool in_child : {false, true})
		{
			const uint64_t self = in_child ? child : tid;
			emit(CLONE_X, self, 20, static_cast<int64_t>(in_child ? 0 : child),
			     exe.c_str(), static_cast<const void *>(c_child_args),
			     sizeof(c_child_args), self, in_child ? child_pid : p.pid,
			     in_child ? tid : p.pid, cwd.c_str(), int64_t{1024}, uint64_t{0},
			     uint64_t{0}, 120000u, 30000u, 0u, comm,
			     static_cast<const void *>(c_child_cgroups), sizeof(c_child_cgroups),
			     flags, 0u, 0u, static_cast<int64_t>(self),
			     static_cast<int64_t>(in_child ? child_pid : p.pid));
		}
	}

	// A child process or thread, which execs (a process) and exits a few
	// spawns later, so the table keeps its size.
	void spawn(uint64_t tid, process &p)
	{
		if(m_children.size() >= 8)
		{
			const uint64_t child = m_children.front();
			m_children.erase(m_children.begin());
			emit(PROCEXIT, child, 4, int64_t{0}, int64_t{0}, 0, 0);
			return;
		}
		const bool thread = m_random() % 3 == 0;
		const uint64_t child = m_next_tid++;
		clone_exits(tid, p, child, thread);
		m_children.push_back(child);
		if(thread)
		{
			return;
		}
		const char *target = c_comms[(p.comm + 1) % (sizeof(c_comms) / sizeof(c_comms[0]))];
		const std::string target_exe = std::string("/usr/bin/") + target;
		static const char env[] = "PATH=/usr/bin:/bin\0HOME=/root";
		emit(EXECVE_E, child, 1, target_exe.c_str());
		emit(EXECVE_X, child, 24, int64_t{0}, target_exe.c_str(),
		     static_cast<const void *>(c_child_args), sizeof(c_child_args), child, child,
		     tid, cwd_of(p).c_str(), uint64_t{1024}, uint64_t{0}, uint64_t{0}, 120000u,
		     30000u, 0u, target, static_cast<const void *>(c_child_cgroups),
		     sizeof(c_child_cgroups), static_cast<const void *>(env), sizeof(env), 34816,
		     static_cast<int64_t>(child), 0, 0u, uint64_t{0}, uint64_t{0}, uint64_t{0}, 0);
	}

	capture_shape m_shape;
	std::mt19937_64 m_random;
	std::geometric_distribution<uint64_t> m_gap{1.0 / 2000};
	char m_lasterr[MORV_LASTERR_LEN] = {};
	morv_scan_state m_scan;
	morv_savefile_state m_state;
	morv_dumper *m_dumper = nullptr;
	std::vector<uint8_t> m_record;
	std::vector<char> m_payload;
	std::vector<process> m_procs;
	std::vector<std::pair<uint64_t, size_t>> m_threads; // tid, process index
	std::vector<uint64_t> m_children;
	// A fixed time between events; 0 for the random gaps.
	uint64_t m_step_ns = 0;
	uint64_t m_next_tid = 0;
	uint64_t m_ts = 1700000000000000000ULL;
	uint64_t m_written = 0;
	bool m_ok = true;
};
} // namespace

capture_shape capture_shape_scaled(uint32_t event_scale, uint32_t thread_scale)
{
	capture_shape shape;
	shape.events = 250000ULL * event_scale;
	shape.threads = 1250U * thread_scale;
	return shape;
}

namespace
{
std::map<std::string, uint64_t> &events_by_path()
{
	static std::map<std::string, uint64_t> s_events;
	return s_events;
}
} // namespace

std::string write_capture_file(const std::string &path, const capture_shape &shape)
{
	generator g(shape);
	std::string error = g.write(path);
	events_by_path()[path] = g.written();
	return error;
}

uint64_t capture_events_in(const std::string &path)
{
	auto it = events_by_path().find(path);
	return it == events_by_path().end() ? 0 : it->second;
}

const std::string &capture_file_for(const capture_shape &shape)
{
	static std::map<std::string, std::string> s_files;
	const std::string key = std::to_string(shape.events) + "_" + std::to_string(shape.threads) +
	                        "_" + std::to_string(shape.fds_per_process) + "_" +
	                        std::to_string(static_cast<int>(shape.threads_per_process * 1000)) +
	                        "_" + std::to_string(shape.fork_storm);
	auto it = s_files.find(key);
	if(it != s_files.end())
	{
		return it->second;
	}
	const std::string path =
	    "/tmp/pipeline_bench_" + std::to_string(getpid()) + "_" + key + ".cap";
	const std::string error = write_capture_file(path, shape);
	if(!error.empty())
	{
		fprintf(stderr, "capture file %s: %s\n", path.c_str(), error.c_str());
		unlink(path.c_str());
		abort();
	}
	if(s_files.empty())
	{
		atexit(
		    []
		    {
			    for(const auto &entry : s_files)
			    {
				    unlink(entry.second.c_str());
			    }
		    });
	}
	return s_files.emplace(key, path).first->second;
}
