/*
 * Builds process records from the text files and links under a /proc directory.
 * morv_proc_read_entry runs the fill steps in a fixed order, because later ones use ids, paths and
 * flags that earlier ones set, and the first failure skips the rest and frees the record. Several
 * helpers leave their message in the handle, and the entry function wraps it into the caller's
 * error text. A finished record goes to the caller, to the callback or into the table, and a
 * thread group's leader then has its descriptors scanned. morv_proc_read_thread uses the same path
 * to fetch a single thread without touching the table.
 */
#include "proc/morv_proc_reader.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "capture/morv_codes.h"
#include "capture/morv_platform.h"
#include "fds/morv_fds.h"
#include "proc/morv_proc_table.h"
#include "proc/morv_scan_error.h"
#include "proc/morv_suppress.h"

namespace
{
constexpr size_t k_path_len = 4096;
constexpr size_t k_status_line_len = 512;
constexpr size_t k_cmdline_read = 4095;
constexpr size_t k_environ_read = 4096;
constexpr size_t k_stat_read = 511;
constexpr size_t k_cgroup_line_len = 4096;
// Kernel-module requests: magic 's', no size.
constexpr unsigned long k_request_get_vtid = 0x7300 + 10;
constexpr unsigned long k_request_get_vpid = 0x7300 + 11;
// Subsystems of the unified (version 2) hierarchy line.
constexpr const char k_v2_subsystems[] = "cpu,memory,cpuset";

// Reads at most max bytes of a file; -1 when it cannot be opened.
ssize_t read_file(const char *path, char *buf, size_t max)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if(fd < 0)
	{
		return -1;
	}
	size_t total = 0;
	// One read may return less than was asked for, so reading goes on until max bytes are in, the
	// file ends or an error occurs.
	while(total < max)
	{
		ssize_t n = read(fd, buf + total, max - total);
		if(n < 0 && errno == EINTR)
		{
			continue;
		}
		// An error ends the loop just as the end of the file does: the bytes read so far are
		// returned, so -1 is left to mean a failed open.
		if(n <= 0)
		{
			break;
		}
		total += static_cast<size_t>(n);
	}
	close(fd);
	return static_cast<ssize_t>(total);
}

// False also for a file that opens but is empty, since fgets then returns null at once. The
// command line of a kernel thread is such a file.
bool first_line_readable(const char *path)
{
	FILE *f = fopen(path, "re");
	if(f == nullptr)
	{
		return false;
	}
	char line[64];
	bool ok = fgets(line, sizeof(line), f) != nullptr;
	fclose(f);
	return ok;
}

// The id of tid in its own pid namespace when /proc did not say.
int64_t virtual_id(morv_scan_state *handle, uint64_t id, unsigned long request, const char *what)
{
	// A failure here does not stop the caller: the host's id is returned in place of the virtual
	// one, and the message stays in the handle.
	if(!handle->m_live)
	{
		morv_lasterrf(handle, "Cannot get %s (not in live mode)", what);
		return static_cast<int64_t>(id);
	}
	if(handle->m_bpf || handle->m_uvex)
	{
		return 0;
	}
	long res = morv_get_platform()->ioctl(handle->m_driver_fd, request, id);
	if(res < 0)
	{
		morv_lasterrf(handle, "ioctl to get %s failed (%s)", what,
		              morv_strerror(handle, errno));
		return static_cast<int64_t>(id);
	}
	return res;
}

// Cuts src so that the terminator fits: with dst_len 16 and src_len 20, 15 bytes and a zero are
// written. dst_len must be at least 1, or the subtraction wraps around.
void copy_text(char *dst, size_t dst_len, const char *src, size_t src_len)
{
	size_t n = src_len < dst_len - 1 ? src_len : dst_len - 1;
	memcpy(dst, src, n);
	dst[n] = '\0';
}

// Second number of an "NSxxx:" line; false when the line has only one.
bool second_number(const char *line, const char *format, uint64_t *value)
{
	// format must skip the first number with %*u and store one %lu. "NSpid: 4242 7" gives 7; with
	// "NSpid: 4242" nothing is stored, sscanf does not return 1, and the caller picks its own
	// fallback.
	unsigned long v;
	if(sscanf(line, format, &v) != 1)
	{
		return false;
	}
	*value = v;
	return true;
}

int fill_comm(morv_scan_state *handle, const char *dir, morv_threadinfo *tinfo, char *error)
{
	char path[k_path_len + 512];
	snprintf(path, sizeof(path), "%sstatus", dir);
	FILE *f = fopen(path, "re");
	if(f == nullptr)
	{
		morv_errorf(error, "can't open %s (error %s)", path, morv_strerror(handle, errno));
		return MORV_FAILURE;
	}
	// Room for "Name:", blanks and the longest command name kept.
	char line[MORV_COMM_LEN + 16];
	if(fgets(line, sizeof(line), f) == nullptr)
	{
		morv_errorf(error, "can't read from %s (%s)", path, morv_strerror(handle, errno));
		fclose(f);
		return MORV_FAILURE;
	}
	fclose(f);
	const char *value = line;
	// "Name:", a tab, "bash" and a newline: 5 bytes are skipped, then the tab, and the 4 bytes
	// before the newline become the command name.
	if(strncmp(value, "Name:", 5) == 0)
	{
		value += 5;
	}
	value += strspn(value, " \t");
	copy_text(tinfo->comm, sizeof(tinfo->comm), value, strcspn(value, "\n"));
	return MORV_SUCCESS;
}

int fill_cmdline(morv_scan_state *handle, const char *dir, morv_threadinfo *tinfo, char *error)
{
	char path[k_path_len + 512];
	snprintf(path, sizeof(path), "%scmdline", dir);
	char buf[k_cmdline_read + 1];
	ssize_t len = read_file(path, buf, k_cmdline_read);
	if(len < 0)
	{
		morv_errorf(error, "can't open cmdline file %s (%s)", path,
		            morv_strerror(handle, errno));
		return MORV_FAILURE;
	}
	buf[len] = '\0';
	// Splits at the first zero byte. For ls, -l and /tmp, each followed by a zero, len is 11 and
	// first is 2, so exe is "ls" and args gets 11 - 2 - 1 = 8 bytes, the zeros between and after
	// the arguments included.
	size_t first = strnlen(buf, static_cast<size_t>(len));
	// At most 1023 characters, like the executable's path.
	copy_text(tinfo->exe, sizeof(tinfo->exe) - 1, buf, first);
	tinfo->args_len = 0;
	// Without a zero byte in the data, first equals len: the whole text is the executable and
	// there are no arguments.
	if(first < static_cast<size_t>(len))
	{
		size_t args_len = static_cast<size_t>(len) - first - 1;
		memcpy(tinfo->args, buf + first + 1, args_len);
		tinfo->args_len = static_cast<uint16_t>(args_len);
	}
	tinfo->args[tinfo->args_len] = '\0';
	return MORV_SUCCESS;
}

int fill_environ(morv_scan_state *handle, const char *dir, morv_threadinfo *tinfo, char *error)
{
	char path[k_path_len + 512];
	snprintf(path, sizeof(path), "%senviron", dir);
	ssize_t len = read_file(path, tinfo->env, k_environ_read);
	if(len < 0)
	{
		morv_errorf(error, "can't open environ file %s (%s)", path,
		            morv_strerror(handle, errno));
		return MORV_FAILURE;
	}
	// The length counts the zero bytes that separate the variables; strlen on this text would stop
	// after the first variable.
	tinfo->env_len = static_cast<uint16_t>(len);
	tinfo->env[len] = '\0';
	tinfo->env[sizeof(tinfo->env) - 1] = '\0';
	return MORV_SUCCESS;
}

int fill_link(morv_scan_state *handle, const char *dir, const char *name, char *dst, size_t len)
{
	char path[k_path_len + 512];
	snprintf(path, sizeof(path), "%s%s", dir, name);
	if(!morv_proc_read_link(path, dst, len))
	{
		morv_lasterrf(handle, "readlink %s failed (%s)", path,
		              morv_strerror(handle, errno));
		return MORV_FAILURE;
	}
	return MORV_SUCCESS;
}

int64_t read_fdlimit(uint64_t tid)
{
	struct rlimit64 limit;
	// With a null new limit the call only reads. A failure is stored as -1 and does not fail the
	// record, for example when the thread has just exited.
	if(prlimit64(static_cast<pid_t>(tid), RLIMIT_NOFILE, nullptr, &limit) != 0)
	{
		return -1;
	}
	return static_cast<int64_t>(limit.rlim_cur);
}

int parse_stat(morv_scan_state *handle, const char *dir, morv_threadinfo *tinfo)
{
	char path[k_path_len + 512];
	snprintf(path, sizeof(path), "%sstat", dir);
	char buf[k_stat_read + 1];
	ssize_t len = read_file(path, buf, k_stat_read);
	if(len < 0)
	{
		morv_lasterrf(handle, "read stat file %s failed (%s)", path,
		              morv_strerror(handle, errno));
		return MORV_FAILURE;
	}
	if(len == 0)
	{
		morv_lasterrf(handle, "Could not read from stat file %s (%s)", path,
		              morv_strerror(handle, errno));
		return MORV_FAILURE;
	}
	buf[len] = '\0';
	// The command name may hold ") ": the fields start after the last ')'.
	const char *close = strrchr(buf, ')');
	// Without the bracket there is no fixed point to count fields from, so the record is given up.
	if(close == nullptr)
	{
		morv_lasterrf(handle, "Could not find closing bracket in stat file %s", path);
		return MORV_FAILURE;
	}
	char state;
	long ppid, pgrp, session, tpgid, flags, minflt, cminflt, majflt;
	int tty;
	// Ten fields are parsed to reach the tenth, though only five are kept. After the bracket, " S
	// 1 42 42 0 -1 64 100 0 5" gives group 42, session 42, tty 0, 100 minor faults and 5 major
	// ones.
	if(sscanf(close + 1, " %c %ld %ld %ld %d %ld %ld %ld %ld %ld", &state, &ppid, &pgrp,
	          &session, &tty, &tpgid, &flags, &minflt, &cminflt, &majflt) != 10)
	{
		morv_lasterrf(handle, "Could not read expected fields from stat file %s", path);
		return MORV_FAILURE;
	}
	// Zero means the status file gave no second NSpgid number, so the host's group id is used.
	// This relies on the status file having been read first.
	if(tinfo->vpgid == 0)
	{
		tinfo->vpgid = static_cast<uint64_t>(pgrp);
	}
	tinfo->sid = static_cast<uint64_t>(session);
	tinfo->tty = tty;
	tinfo->pfminor = static_cast<uint64_t>(minflt);
	tinfo->pfmajor = static_cast<uint64_t>(majflt);
	return MORV_SUCCESS;
}

// Switches this thread's effective ids (raw calls: only the calling
// thread changes) to test access as the record's user.
bool set_effective(long call, uint32_t id)
{
	// The -1 arguments leave the real and saved ids as they are; only the effective id moves, so
	// the switch back can still draw on the other two.
	return syscall(call, -1, static_cast<long>(id), -1) == 0;
}
} // namespace

bool morv_proc_read_link(const char *path, char *buf, size_t len)
{
	// readlink writes no terminator, so one byte is held back for it. A target longer than len - 1
	// is cut without an error.
	ssize_t n = readlink(path, buf, len - 1);
	if(n < 0)
	{
		return false;
	}
	buf[n] = '\0';
	return true;
}

int morv_proc_read_cgroup_version(morv_scan_state *handle, const char *procdir)
{
	// The answer is cached in the handle after the first successful read. A failed open is not
	// cached, so the next call tries again.
	if(handle->m_cgroup_version_read)
	{
		return MORV_SUCCESS;
	}
	char path[k_path_len + 512];
	snprintf(path, sizeof(path), "%s/filesystems", procdir);
	FILE *f = fopen(path, "re");
	if(f == nullptr)
	{
		morv_lasterrf(handle, "failed to fetch cgroup version information");
		return MORV_FAILURE;
	}
	char line[256];
	while(fgets(line, sizeof(line), f) != nullptr)
	{
		// Tested before "cgroup", which is also contained in "cgroup2". Version 2 ends the search,
		// while version 1 lets it go on, since a cgroup2 line may still follow.
		if(strstr(line, "cgroup2") != nullptr)
		{
			handle->m_cgroup_version = 2;
			break;
		}
		if(strstr(line, "cgroup") != nullptr)
		{
			handle->m_cgroup_version = 1;
		}
	}
	fclose(f);
	// Set even when neither name was found; m_cgroup_version then keeps the value it had before
	// the call.
	handle->m_cgroup_version_read = true;
	return MORV_SUCCESS;
}

int morv_proc_fill_ids(morv_scan_state *handle, const char *dir, morv_threadinfo *tinfo,
                       bool *have_vtid, bool *have_vpid)
{
	// Defaults come first because the status file may lack some lines; a kernel thread, for
	// instance, has no Vm lines. tid is not reset: the caller must have set it, as the NSpid
	// fallback below copies it.
	tinfo->pid = 0;
	tinfo->ptid = static_cast<uint64_t>(-1);
	tinfo->uid = static_cast<uint32_t>(-1);
	tinfo->gid = 0;
	tinfo->cap_inheritable = tinfo->cap_permitted = tinfo->cap_effective = 0;
	tinfo->vmsize_kb = tinfo->vmrss_kb = tinfo->vmswap_kb = 0;
	tinfo->vtid = tinfo->vpid = 0;
	tinfo->vpgid = 0;
	tinfo->sid = 0;
	tinfo->pfmajor = tinfo->pfminor = 0;
	tinfo->tty = 0;
	*have_vtid = *have_vpid = false;

	char path[k_path_len + 512];
	snprintf(path, sizeof(path), "%sstatus", dir);
	FILE *f = fopen(path, "re");
	if(f == nullptr)
	{
		morv_lasterrf(handle, "open status file %s failed (%s)", path,
		              morv_strerror(handle, errno));
		return MORV_FAILURE;
	}
	enum : uint32_t
	{
		seen_tgid = 1u << 0,
		seen_uid = 1u << 1,
		seen_gid = 1u << 2,
		seen_ppid = 1u << 3,
		seen_nspid = 1u << 4,
		seen_nspgid = 1u << 5,
		seen_nstgid = 1u << 6,
		seen_capinh = 1u << 7,
		seen_capprm = 1u << 8,
		seen_capeff = 1u << 9,
		seen_vmsize = 1u << 10,
		seen_vmrss = 1u << 11,
		seen_vmswap = 1u << 12,
		// One bit per wanted line, so bits 0 to 12 make 8191. Reading stops once the whole set is
		// seen; a new flag needs this shift raised too, or the loop may end before its line is
		// reached.
		seen_all = (1u << 13) - 1,
	};
	uint32_t seen = 0;
	char line[k_status_line_len];
	while(seen != seen_all && fgets(line, sizeof(line), f) != nullptr)
	{
		unsigned long ul;
		unsigned int u;
		uint64_t second;
		if(strncmp(line, "Tgid", 4) == 0 && sscanf(line, "Tgid: %lu", &ul) == 1)
		{
			tinfo->pid = ul;
			seen |= seen_tgid;
		}
		else if(strncmp(line, "Uid", 3) == 0 && sscanf(line, "Uid: %lu %u", &ul, &u) == 2)
		{
			// The second number on the line is the effective user id: "Uid: 1000 0 0 0" stores 0.
			// The group id is taken the same way.
			tinfo->uid = u;
			seen |= seen_uid;
		}
		else if(strncmp(line, "Gid", 3) == 0 && sscanf(line, "Gid: %lu %u", &ul, &u) == 2)
		{
			tinfo->gid = u;
			seen |= seen_gid;
		}
		else if(strncmp(line, "CapInh", 6) == 0 && sscanf(line, "CapInh: %lx", &ul) == 1)
		{
			tinfo->cap_inheritable = ul;
			seen |= seen_capinh;
		}
		else if(strncmp(line, "CapPrm", 6) == 0 && sscanf(line, "CapPrm: %lx", &ul) == 1)
		{
			tinfo->cap_permitted = ul;
			seen |= seen_capprm;
		}
		else if(strncmp(line, "CapEff", 6) == 0 && sscanf(line, "CapEff: %lx", &ul) == 1)
		{
			tinfo->cap_effective = ul;
			seen |= seen_capeff;
		}
		else if(strncmp(line, "PPid", 4) == 0 && sscanf(line, "PPid: %lu", &ul) == 1)
		{
			tinfo->ptid = ul;
			seen |= seen_ppid;
		}
		else if(strncmp(line, "VmSize:", 7) == 0 && sscanf(line, "VmSize: %u", &u) == 1)
		{
			tinfo->vmsize_kb = u;
			seen |= seen_vmsize;
		}
		else if(strncmp(line, "VmRSS:", 6) == 0 && sscanf(line, "VmRSS: %u", &u) == 1)
		{
			tinfo->vmrss_kb = u;
			seen |= seen_vmrss;
		}
		else if(strncmp(line, "VmSwap:", 7) == 0 && sscanf(line, "VmSwap: %u", &u) == 1)
		{
			tinfo->vmswap_kb = u;
			seen |= seen_vmswap;
		}
		else if(strncmp(line, "NSpid:", 6) == 0)
		{
			*have_vtid = true;
			// A single number means the thread has no further pid namespace below the one this
			// /proc shows, so its virtual id equals tid.
			tinfo->vtid = second_number(line, "NSpid: %*u %lu", &second)
			                  ? static_cast<int64_t>(second)
			                  : static_cast<int64_t>(tinfo->tid);
			seen |= seen_nspid;
		}
		else if(strncmp(line, "NSpgid:", 7) == 0)
		{
			// With a single number vpgid stays 0, which tells parse_stat to fill in the host's
			// group id.
			if(second_number(line, "NSpgid: %*u %lu", &second))
			{
				tinfo->vpgid = second;
			}
			seen |= seen_nspgid;
		}
		else if(strncmp(line, "NStgid:", 7) == 0)
		{
			*have_vpid = true;
			// The fallback to pid works because the kernel prints the Tgid line before the NStgid
			// line.
			tinfo->vpid = second_number(line, "NStgid: %*u %lu", &second)
			                  ? static_cast<int64_t>(second)
			                  : static_cast<int64_t>(tinfo->pid);
			seen |= seen_nstgid;
		}
	}
	fclose(f);
	// Must follow the loop: parse_stat sets vpgid only if the status lines left it 0.
	return parse_stat(handle, dir, tinfo);
}

int morv_proc_fill_cgroups(morv_scan_state *handle, const char *dir, morv_threadinfo *tinfo)
{
	tinfo->cgroups_len = 0;
	char path[k_path_len + 512];
	snprintf(path, sizeof(path), "%scgroup", dir);
	// An unreadable or absent cgroup file is no error; the record simply keeps an empty list.
	if(access(path, R_OK) != 0)
	{
		return MORV_SUCCESS;
	}
	FILE *f = fopen(path, "re");
	if(f == nullptr)
	{
		morv_lasterrf(handle, "open cgroup file %s failed (%s)", path,
		              morv_strerror(handle, errno));
		return MORV_FAILURE;
	}
	char line[k_cgroup_line_len];
	int res = MORV_SUCCESS;
	bool full = false;
	while(!full && fgets(line, sizeof(line), f) != nullptr)
	{
		line[strcspn(line, "\n")] = '\0';
		char *first = strchr(line, ':');
		if(first == nullptr && line[0] != '\0')
		{
			morv_lasterrf(handle, "Did not find subsys in cgroup file %s", path);
			res = MORV_FAILURE;
			break;
		}
		// Reached without a colon only for an empty line; the other case is a line that starts
		// with its colon. Both lack the hierarchy id.
		if(first == nullptr || first == line)
		{
			morv_lasterrf(handle, "Did not find id in cgroup file %s", path);
			res = MORV_FAILURE;
			break;
		}
		char *second = strchr(first + 1, ':');
		if(second == nullptr)
		{
			morv_lasterrf(handle,
			              first[1] == '\0' ? "Did not find subsys in cgroup file %s"
			                               : "Did not find cgroup in cgroup file %s",
			              path);
			res = MORV_FAILURE;
			break;
		}
		*first = '\0';
		*second = '\0';
		// The two colons were overwritten with zeros, so the line now holds three strings in
		// place: id, subsystems and path.
		const char *id = line;
		const char *subsystems = first + 1;
		const char *cgroup = second + 1;
		if(*subsystems == '\0')
		{
			// The unified hierarchy's line: "0::/path".
			if(handle->m_cgroup_version != 2 || strcmp(id, "0") != 0)
			{
				// Unless the host uses version 2 and the id is 0, a line without subsystems adds
				// nothing and is passed over without failing.
				continue;
			}
			// This line names no subsystems, so a fixed list stands in: "0::/x" is stored as
			// cpu=/x, memory=/x and cpuset=/x.
			subsystems = k_v2_subsystems;
		}
		if(*cgroup == '\0')
		{
			morv_lasterrf(handle, "Did not find cgroup in cgroup file %s", path);
			res = MORV_FAILURE;
			break;
		}
		// Writes one entry per subsystem, repeating the path. "4:cpu,cpuacct:/a" becomes "cpu=/a"
		// and "cpuacct=/a", each with its zero byte, which takes 7 + 11 = 18 bytes of cgroups.
		const char *s = subsystems;
		while(*s != '\0')
		{
			size_t name_len = strcspn(s, ",");
			size_t path_len = strlen(cgroup);
			// "name=path" and its zero byte.
			size_t entry_len = name_len + 1 + path_len + 1;
			// An entry is stored whole or not at all. The first that does not fit ends both loops,
			// and the shortened list still counts as success.
			if(tinfo->cgroups_len + entry_len > sizeof(tinfo->cgroups))
			{
				full = true;
				break;
			}
			char *dst = tinfo->cgroups + tinfo->cgroups_len;
			memcpy(dst, s, name_len);
			dst[name_len] = '=';
			// The extra byte copies the path's terminator, which separates this entry from the
			// next.
			memcpy(dst + name_len + 1, cgroup, path_len + 1);
			tinfo->cgroups_len = static_cast<uint16_t>(tinfo->cgroups_len + entry_len);
			s += name_len;
			if(*s == ',')
			{
				s++;
			}
		}
	}
	fclose(f);
	return res;
}

int morv_proc_fill_loginuid(morv_scan_state *handle, const char *dir, morv_threadinfo *tinfo)
{
	char path[k_path_len + 512];
	snprintf(path, sizeof(path), "%sloginuid", dir);
	FILE *f = fopen(path, "re");
	// A loginuid file that cannot be opened is not a failure: the id is stored as the all-ones
	// value, the one the kernel uses for an unset login user.
	if(f == nullptr)
	{
		tinfo->loginuid = static_cast<uint32_t>(-1);
		return MORV_SUCCESS;
	}
	char line[64];
	if(fgets(line, sizeof(line), f) == nullptr)
	{
		morv_lasterrf(handle, "Could not read loginuid from %s (%s)", path,
		              morv_strerror(handle, errno));
		fclose(f);
		return MORV_FAILURE;
	}
	fclose(f);
	char *end = nullptr;
	// strtoul reports overflow through errno and leaves it alone on success, so an older value has
	// to be cleared first.
	errno = 0;
	unsigned long value = strtoul(line, &end, 10);
	// Rejects a line without digits, trailing text and values over 32 bits. 4294967295 is
	// accepted, while 4294967296 is refused, by the last test where unsigned long has 64 bits.
	if(end == line || errno != 0 || (*end != '\0' && *end != '\n') || value > UINT32_MAX)
	{
		morv_lasterrf(handle, "Could not read loginuid from %s", path);
		return MORV_FAILURE;
	}
	tinfo->loginuid = static_cast<uint32_t>(value);
	return MORV_SUCCESS;
}

int morv_proc_fill_exe_writable(morv_scan_state *handle, const char *dir, morv_threadinfo *tinfo)
{
	tinfo->exe_writable = false;
	char path[k_path_len + 512];
	// Goes through the process's own root link, so a path from another mount namespace or chroot
	// resolves as the process sees it: /proc/42/root followed by /usr/bin/app. uid, gid and
	// exepath must be filled in before.
	snprintf(path, sizeof(path), "%sroot%s", dir, tinfo->exepath);
	struct stat st;
	if(stat(path, &st) != 0)
	{
		return MORV_SUCCESS;
	}
	// The owner counts as able to write whatever the mode bits say, since an owner may change
	// them. This also avoids switching ids.
	if(st.st_uid == tinfo->uid)
	{
		tinfo->exe_writable = true;
		return MORV_SUCCESS;
	}
	uid_t saved_euid = geteuid();
	gid_t saved_egid = getegid();
	// The group first: once the user changed, the group may no longer be ours to set.
	bool gid_switched =
	    tinfo->gid != static_cast<uint32_t>(-1) && set_effective(SYS_setresgid, tinfo->gid);
	bool uid_switched =
	    tinfo->uid != static_cast<uint32_t>(-1) && set_effective(SYS_setresuid, tinfo->uid);
	// AT_EACCESS is needed because faccessat checks the real ids by default, and only the
	// effective ones were switched.
	tinfo->exe_writable = faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
	int res = MORV_SUCCESS;
	// Undone in reverse order: the user comes back first, as its privileges may be needed to set
	// the group. A failed restore fails the record, because the calling thread is still running
	// under the other id.
	if(uid_switched && !set_effective(SYS_setresuid, saved_euid))
	{
		morv_lasterrf(handle, "Could not restore original euid from %d to %d",
		              static_cast<int>(tinfo->uid), static_cast<int>(saved_euid));
		res = MORV_FAILURE;
	}
	if(gid_switched && !set_effective(SYS_setresgid, saved_egid))
	{
		morv_lasterrf(handle, "Could not restore original egid from %d to %d",
		              static_cast<int>(tinfo->gid), static_cast<int>(saved_egid));
		res = MORV_FAILURE;
	}
	return res;
}

int morv_proc_read_entry(morv_scan_state *handle, const char *procdir, const char *top_procdir,
                         uint64_t tid, morv_threadinfo **out, morv_ns_socket_list **sockets_by_ns,
                         uint64_t *num_fds, char *error)
{
	if(num_fds != nullptr)
	{
		*num_fds = 0;
	}
	if(morv_proc_read_cgroup_version(handle, top_procdir) != MORV_SUCCESS)
	{
		morv_errorf(error, "%s", handle->m_lasterr);
		return MORV_FAILURE;
	}
	char dir[k_path_len];
	snprintf(dir, sizeof(dir), "%s/%" PRIu64 "/", procdir, tid);
	char path[k_path_len + 512];

	char exepath[MORV_PATH_LEN];
	snprintf(path, sizeof(path), "%sexe", dir);
	// A missing link alone does not settle that this is a kernel thread, as reading it may also be
	// denied. The command line decides: if it has content, the record is built with an empty
	// exepath.
	if(!morv_proc_read_link(path, exepath, MORV_PATH_LEN - 1))
	{
		exepath[0] = '\0';
		snprintf(path, sizeof(path), "%scmdline", dir);
		if(!first_line_readable(path))
		{
			// A kernel thread: nothing to add.
			return MORV_SUCCESS;
		}
	}

	// From here on the function owns tinfo until it is handed over below; a fill step that fails
	// only sets res, and the record is freed at one place after the last step.
	morv_threadinfo *tinfo = morv_proc_alloc(handle);
	if(tinfo == nullptr)
	{
		morv_errorf(error, "can't allocate procinfo struct: %s", handle->m_lasterr);
		return MORV_FAILURE;
	}
	tinfo->tid = tid;
	snprintf(tinfo->exepath, sizeof(tinfo->exepath), "%s", exepath);

	int res = fill_comm(handle, dir, tinfo, error);
	bool suppressed = false;
	// Checked as soon as the command name is known, so a suppressed thread costs none of the reads
	// that follow.
	if(res == MORV_SUCCESS &&
	   morv_update_suppressed(handle, tinfo->comm, tid, 0, &suppressed) != MORV_SUCCESS)
	{
		morv_errorf(error, "can't update set of suppressed tids (%s)", handle->m_lasterr);
		res = MORV_FAILURE;
	}
	// Only a scan drops a suppressed thread. A caller that passed out asked for this very thread
	// and still gets its record.
	if(res == MORV_SUCCESS && suppressed && out == nullptr)
	{
		morv_proc_free(handle, tinfo);
		return MORV_SUCCESS;
	}
	if(res == MORV_SUCCESS)
	{
		res = fill_cmdline(handle, dir, tinfo, error);
	}
	if(res == MORV_SUCCESS)
	{
		res = fill_environ(handle, dir, tinfo, error);
	}
	if(res == MORV_SUCCESS &&
	   fill_link(handle, dir, "cwd", tinfo->cwd, sizeof(tinfo->cwd)) != MORV_SUCCESS)
	{
		morv_errorf(error, "can't fill cwd for %s (%s)", dir, handle->m_lasterr);
		res = MORV_FAILURE;
	}
	bool have_vtid = false;
	bool have_vpid = false;
	if(res == MORV_SUCCESS &&
	   morv_proc_fill_ids(handle, dir, tinfo, &have_vtid, &have_vpid) != MORV_SUCCESS)
	{
		morv_errorf(error, "can't fill uid and pid for %s (%s)", dir, handle->m_lasterr);
		res = MORV_FAILURE;
	}
	if(res == MORV_SUCCESS)
	{
		tinfo->fdlimit = read_fdlimit(tid);
		if(morv_proc_fill_cgroups(handle, dir, tinfo) != MORV_SUCCESS)
		{
			morv_errorf(error, "can't fill cgroups for %s (%s)", dir,
			            handle->m_lasterr);
			res = MORV_FAILURE;
		}
	}
	if(res == MORV_SUCCESS)
	{
		// The NS lines are missing from the status file of older kernels; the id is then looked up
		// through virtual_id, whose fallbacks do not fail the record.
		if(!have_vtid)
		{
			tinfo->vtid = virtual_id(handle, tid, k_request_get_vtid, "vtid");
		}
		if(!have_vpid)
		{
			tinfo->vpid = virtual_id(handle, tinfo->pid, k_request_get_vpid, "vpid");
		}
		if(fill_link(handle, dir, "root", tinfo->root, sizeof(tinfo->root)) != MORV_SUCCESS)
		{
			morv_errorf(error, "can't fill root for %s (%s)", dir, handle->m_lasterr);
			res = MORV_FAILURE;
		}
	}
	if(res == MORV_SUCCESS && morv_proc_fill_loginuid(handle, dir, tinfo) != MORV_SUCCESS)
	{
		morv_errorf(error, "can't fill loginuid for %s (%s)", dir, handle->m_lasterr);
		res = MORV_FAILURE;
	}
	if(res == MORV_SUCCESS)
	{
		struct stat st;
		if(stat(dir, &st) == 0)
		{
			// The change time of the /proc directory serves as the start time, in nanoseconds:
			// 1700000000 s and 5 ns give 1700000000000000005. If stat fails, clone_ts keeps the
			// value the record was allocated with.
			tinfo->clone_ts = static_cast<uint64_t>(st.st_ctim.tv_sec) * 1000000000ull +
			                  static_cast<uint64_t>(st.st_ctim.tv_nsec);
		}
		// The ids are equal for the thread group's leader, which gets no clone flags; other
		// threads are marked as clones.
		tinfo->flags = tinfo->tid == tinfo->pid ? 0 : MORV_THREAD_CLONE_FLAGS;
		if(morv_proc_fill_exe_writable(handle, dir, tinfo) != MORV_SUCCESS)
		{
			morv_errorf(error, "can't fill exe writable access for %s (%s)", dir,
			            handle->m_lasterr);
			res = MORV_FAILURE;
		}
	}
	if(res != MORV_SUCCESS)
	{
		morv_proc_free(handle, tinfo);
		return res;
	}

	// Decides who owns the record next: the caller through out, the table after a successful add,
	// or this function still when a callback is merely shown the record.
	bool callback = false;
	if(out != nullptr)
	{
		*out = tinfo;
	}
	else if(handle->m_proc_callback != nullptr)
	{
		callback = true;
		handle->m_proc_callback(handle->m_proc_callback_context, handle->m_handle,
		                        static_cast<int64_t>(tid), tinfo, nullptr);
	}
	else if(morv_proc_add(handle, tid, tinfo) != MORV_SUCCESS)
	{
		morv_errorf(error, "process table allocation error (2)");
		morv_proc_free(handle, tinfo);
		return MORV_FAILURE;
	}

	// Only the leader is scanned; its directory stands for the whole thread group. The scan comes
	// after the hand-over, so the callback hears of the process before its descriptors are read.
	if(tinfo->tid == tinfo->pid)
	{
		res = morv_fd_scan_fd_dir(handle, dir, tinfo, sockets_by_ns, num_fds, error);
	}
	// Freed only now because the descriptor scan above still works on the record.
	if(callback)
	{
		morv_proc_free(handle, tinfo);
	}
	// When the scan fails, the record is not taken back: it stays in the table, or with the caller
	// through *out, who has to free it.
	return res;
}

int morv_proc_read_thread(morv_scan_state *handle, const char *procdir, uint64_t tid,
                          morv_threadinfo **out, char *error, bool scan_sockets)
{
	*out = nullptr;
	morv_ns_socket_list *sockets_by_ns = nullptr;
	morv_threadinfo *tinfo = nullptr;
	// Passing &tinfo keeps the record out of the table and away from the callback. A null socket
	// list pointer is passed when the caller wants no socket scan.
	int res = morv_proc_read_entry(handle, procdir, procdir, tid, &tinfo,
	                               scan_sockets ? &sockets_by_ns : nullptr, nullptr, error);
	// Done before the result is looked at, so the list is released on failure as well.
	morv_fd_free_ns_sockets_list(handle, &sockets_by_ns);
	if(res != MORV_SUCCESS)
	{
		// A failed descriptor scan leaves a filled record in tinfo, which would leak without this;
		// *out stays null for the caller.
		morv_proc_free(handle, tinfo);
		return res;
	}
	// Success without a record is how morv_proc_read_entry reports a kernel thread; here it
	// becomes a failure, so success guarantees a record in *out.
	if(tinfo == nullptr)
	{
		// A kernel thread has no record to give.
		morv_errorf(error, "no user-space thread %" PRIu64 " in %s", tid, procdir);
		return MORV_FAILURE;
	}
	*out = tinfo;
	return MORV_SUCCESS;
}
