// Conversion between thread records and the capture library's process and
// descriptor records: the import of /proc or capture-file state and the
// export for capture files.
#include "capture/morv_codes.h"
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "fd/trovi_protodecoder.h"
#include "fd/trovi_socket_text.h"
#include "filter/gen_event_filter.h"
#include "inspector/trovi.h"
#include "net/trovi_network_interfaces.h"
#include "parser/trovi_parser.h"
#include "proc/morv_threadinfo.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"

#include <sys/uio.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace
{
constexpr uint16_t READ_EXIT_EVENT = 7;
constexpr std::string_view DEV_NULL = "/dev/null";

// Exactly one of the two tracer flags is added, so later code can tell a checked file from one not
// looked at yet. The match is on the whole name: "/dev/null" gets the tracer flag, "/dev/null2"
// the other.
void set_file_name(trovi_fdinfo_t *fdinfo, const char *name)
{
	// Measured once, told apart by its length first, and made right where
	// the record takes it.
	const std::string_view text(name);
	const bool tracer = text == DEV_NULL;
	fdinfo->add_filename(text.data(), text.size());
	fdinfo->m_flags |=
	    tracer ? trovi_fdinfo_t::FLAGS_IS_TRACER_FILE : trovi_fdinfo_t::FLAGS_IS_NOT_TRACER_FD;
}

bool is_tcp(uint8_t l4proto)
{
	return l4proto == MORV_L4_TCP;
}

// The kinds of descriptor the table keeps from an imported process table:
// every known kind.
bool kept_from_proc(int32_t type)
{
	// A range test, so it relies on the known kinds lying between these two constants. For a type
	// outside it add_fd_from_morv fills the scratch record and the table stays untouched.
	return type >= MORV_FD_FILE && type <= MORV_FD_TYPE_MAX;
}

// The IPv4 address kept in the last four bytes of a mapped IPv6 address.
uint32_t mapped_ipv4(const uint32_t address[4])
{
	return address[3];
}

// The interface list fills a tuple end the kernel left unknown.
void complete_with_interfaces(const trovi *inspector, trovi_fdinfo_t *fd)
{
	if(inspector != nullptr && inspector->m_interfaces != nullptr)
	{
		inspector->m_interfaces->update_fd(fd);
	}
}

// An IPv4 socket's name. Unresolved TCP and UDP names are made when first
// read, as a connection's are: most imported sockets are never shown by name.
void name_ipv4_socket(trovi_fdinfo_t *fdinfo, bool resolve)
{
	// Reads the protocol from the record itself, so the tuple must already be stored there, with
	// its unknown ends filled in, before this is called.
	const uint8_t l4proto = fdinfo->m_sockinfo.m_ipv4info.l4proto;
	if(!resolve && (l4proto == MORV_L4_TCP || l4proto == MORV_L4_UDP))
	{
		fdinfo->add_filename_from_tuple(false);
		return;
	}
	fdinfo->add_filename(ipv4tuple_to_string(&fdinfo->m_sockinfo.m_ipv4info, resolve));
}

void copy_name(char *target, const std::string &name)
{
	// Cuts the name to leave room for the terminator; the target must hold MORV_FD_NAME_LEN bytes.
	// An empty name gives an empty string.
	const size_t n = std::min(name.size(), static_cast<size_t>(MORV_FD_NAME_LEN - 1));
	memcpy(target, name.data(), n);
	target[n] = '\0';
}
} // namespace

// Fills the record in steps that depend on each other: ids first, then what is kept on main
// threads, then the descriptors. When a filter is set for saving, the pass also writes its verdict
// back into pi, on single descriptors and on the whole thread.
void trovi_threadinfo::init(morv_threadinfo *pi)
{
	// The user, login-user and group references are all set below.
	init_fields();
	m_tid = static_cast<int64_t>(pi->tid);
	m_pid = static_cast<int64_t>(pi->pid);
	m_ptid = static_cast<int64_t>(pi->ptid);
	m_sid = static_cast<int64_t>(pi->sid);
	m_vpgid = static_cast<int64_t>(pi->vpgid);
	m_comm = pi->comm;
	m_exe = pi->exe;
	m_exepath = pi->exepath;
	m_exe_writable = pi->exe_writable;
	set_args(pi->args, pi->args_len);
	// The main-thread flag has just been cleared: only tid == pid counts.
	if(is_main_thread())
	{
		// Environment and working directory belong to the process, so they are loaded for its main
		// thread alone. A record with tid 1201 and pid 1200 skips both and reaches them through
		// its main thread.
		set_env(pi->env, pi->env_len);
		// The length is bounded by the array, so a path that fills it without a terminator is
		// still read within its limits.
		set_cwd(pi->cwd, static_cast<uint32_t>(strnlen(pi->cwd, sizeof(pi->cwd))));
	}
	// Merged after the main-thread test above, which also looks at a flag: merged earlier, a
	// main-thread flag in pi->flags could let a record with tid != pid through.
	m_flags |= pi->flags | ZEK_CL_ACTIVE;
	// init_fields leaves the descriptor table alone, so records from an earlier use must be
	// dropped here before the import adds new ones.
	m_fdtable.clear();
	m_fdtable.m_tid = m_tid;
	m_fdlimit = pi->fdlimit;
	m_cap_permitted = pi->cap_permitted;
	m_cap_effective = pi->cap_effective;
	m_cap_inheritable = pi->cap_inheritable;
	m_vmsize_kb = pi->vmsize_kb;
	m_vmrss_kb = pi->vmrss_kb;
	m_vmswap_kb = pi->vmswap_kb;
	m_pfmajor = pi->pfmajor;
	m_pfminor = pi->pfminor;
	m_nchilds = 0;
	m_vtid = pi->vtid;
	m_vpid = pi->vpid;
	m_clone_ts = pi->clone_ts;
	m_tty = pi->tty;
	m_category = CAT_NONE;
	set_cgroups(pi->cgroups, pi->cgroups_len);
	m_root = pi->root;
	if(m_inspector != nullptr)
	{
		// Called once the ids, cgroups and root are in the record. The second argument is true on
		// a live host and false when reading a capture file.
		m_inspector->m_container_manager.resolve_container(this,
		                                                   !m_inspector->is_capture());
	}
	set_group(pi->gid);
	set_user(pi->uid);
	set_loginuser(pi->loginuid);

	const bool filter_descriptors = m_inspector != nullptr &&
	                                m_inspector->m_filter != nullptr &&
	                                m_inspector->m_filter_proc_table_when_saving;
	bool matched = false;
	// Made only for a thread with descriptors of its own: most threads'
	// are their process's.
	std::optional<trovi_fdinfo_t> scratch;
	if(pi->fdlist != nullptr)
	{
		scratch.emplace();
	}
	std::unique_ptr<trovi_evt> tevt;
	if(filter_descriptors)
	{
		// A read exit of this thread on the descriptor, for the filter's fields.
		const zek_evt_hdr header = {0, static_cast<uint64_t>(m_tid), sizeof(zek_evt_hdr),
		                            READ_EXIT_EVENT, 0};
		// The buffer holds the header and nothing more: the event carries no parameters. Ownership
		// then moves to tevt, which lives until the end of this method.
		std::unique_ptr<uint8_t[]> record(new uint8_t[sizeof(zek_evt_hdr)]);
		memcpy(record.get(), &header, sizeof(header));
		tevt.reset(new trovi_evt(m_inspector));
		tevt->bind_owned(std::move(record), 0, 0);
		tevt->m_tinfo = this;
	}
	morv_fdinfo *fdi;
	morv_fdinfo *tmp;
	HASH_ITER(hh, pi->fdlist, fdi, tmp)
	{
		// Dereferencing scratch is valid here because the loop body runs only for a non-empty
		// list, and for such a list scratch was made above.
		trovi_fdinfo_t *imported = add_fd_from_morv(fdi, &*scratch);
		if(!filter_descriptors)
		{
			continue;
		}
		tevt->m_fdinfo = imported;
		// The filter sees the thread as if its last event had been on this descriptor. The real
		// value is put back after the run, so the import leaves no trace in m_lastevent_fd.
		const int64_t saved_fd = m_lastevent_fd;
		m_lastevent_fd = fdi->fd;
		if(m_inspector->m_filter->run(tevt.get()))
		{
			matched = true;
		}
		else
		{
			// The capture-file writer skips descriptors of this type.
			fdi->type = MORV_FD_UNSET;
		}
		m_lastevent_fd = saved_fd;
	}
	m_lastevent_data.reset();
	// One matching descriptor keeps the thread. A thread without descriptors has nothing to match,
	// so with the filter active it is marked as filtered out too.
	if(filter_descriptors && !matched)
	{
		pi->filtered_out = 1;
	}
}

// Picks the storage, copies the fields of the descriptor's kind, names it and then tells the
// protocol decoders. A result that lies in scratch is valid until the next call with the same
// scratch, so callers must use it before going on.
trovi_fdinfo_t *trovi_threadinfo::add_fd_from_morv(morv_fdinfo *fdi, trovi_fdinfo_t *scratch)
{
	// What the table's add returns is a new record: nothing to reset.
	trovi_fdinfo_t *newfdi = kept_from_proc(fdi->type) ? m_fdtable.add(fdi->fd) : nullptr;
	if(newfdi == nullptr)
	{
		newfdi = scratch;
		// The scratch record is reused for every descriptor of the thread:
		// what only some kinds set must not carry over to the next one.
		newfdi->reset();
		newfdi->m_dev = 0;
		newfdi->m_mount_id = 0;
		memset(&newfdi->m_sockinfo, 0, sizeof(newfdi->m_sockinfo));
	}
	newfdi->m_type = fdi->type;
	newfdi->m_openflags = 0;
	newfdi->m_flags = trovi_fdinfo_t::FLAGS_FROM_PROC;
	newfdi->m_ino = fdi->ino;
	const bool resolve =
	    m_inspector != nullptr && m_inspector->m_hostname_and_port_resolution_mode;
	auto note_server_port = [this](uint16_t port)
	{
		if(m_inspector != nullptr)
		{
			// Collects the listening ports of all imported threads in one set, where duplicates
			// collapse. fix_sockets_coming_from_proc reads it to orient connections, so the import
			// of every thread has to come first.
			m_inspector->m_thread_manager->m_server_ports.insert(port);
		}
	};

	switch(fdi->type)
	{
	case MORV_FD_IPV4:
	{
		newfdi->m_sockinfo.m_ipv4info = fdi->info.ipv4info;
		if(is_tcp(fdi->info.ipv4info.l4proto))
		{
			newfdi->m_flags |= trovi_fdinfo_t::FLAGS_SOCKET_CONNECTED;
		}
		// Must precede the naming, which works from the tuple: a name made earlier would show the
		// end that was still unknown.
		complete_with_interfaces(m_inspector, newfdi);
		name_ipv4_socket(newfdi, resolve);
		break;
	}
	case MORV_FD_IPV6:
	{
		const morv_ipv6_tuple &v6 = fdi->info.ipv6info;
		if(trovi_utils::is_ipv4_mapped_ipv6(reinterpret_cast<const uint8_t *>(v6.sip)) &&
		   trovi_utils::is_ipv4_mapped_ipv6(reinterpret_cast<const uint8_t *>(v6.dip)))
		{
			// Overrides the type copied from fdi. From here on the socket counts as IPv4, both for
			// fix_sockets_coming_from_proc and for the export in fd_to_morv.
			newfdi->m_type = MORV_FD_IPV4;
			morv_ipv4_tuple &v4 = newfdi->m_sockinfo.m_ipv4info;
			v4.sip = mapped_ipv4(v6.sip);
			v4.dip = mapped_ipv4(v6.dip);
			v4.sport = v6.sport;
			v4.dport = v6.dport;
			v4.l4proto = v6.l4proto;
			complete_with_interfaces(m_inspector, newfdi);
			name_ipv4_socket(newfdi, resolve);
		}
		else
		{
			newfdi->m_sockinfo.m_ipv6info = v6;
			newfdi->add_filename(
			    ipv6tuple_to_string(&newfdi->m_sockinfo.m_ipv6info, resolve));
		}
		if(is_tcp(v6.l4proto))
		{
			newfdi->m_flags |= trovi_fdinfo_t::FLAGS_SOCKET_CONNECTED;
		}
		break;
	}
	case MORV_FD_IPV4_SERVER:
		newfdi->m_sockinfo.m_ipv4serverinfo = fdi->info.ipv4serverinfo;
		newfdi->add_filename(
		    ipv4serveraddr_to_string(&newfdi->m_sockinfo.m_ipv4serverinfo, resolve));
		note_server_port(fdi->info.ipv4serverinfo.port);
		break;
	case MORV_FD_IPV6_SERVER:
		newfdi->m_sockinfo.m_ipv6serverinfo = fdi->info.ipv6serverinfo;
		newfdi->add_filename(
		    ipv6serveraddr_to_string(&newfdi->m_sockinfo.m_ipv6serverinfo, resolve));
		note_server_port(fdi->info.ipv6serverinfo.port);
		break;
	case MORV_FD_UNIX:
		newfdi->m_sockinfo.m_unixinfo.source = fdi->info.unix_socket_info.source;
		newfdi->m_sockinfo.m_unixinfo.destination = fdi->info.unix_socket_info.destination;
		newfdi->add_filename(morv_fd_name(fdi));
		// The role is taken from the name just stored: a socket with a path counts as the server
		// end, an unnamed one as the client end.
		newfdi->m_flags |= newfdi->tostring().empty() ? trovi_fdinfo_t::FLAGS_ROLE_CLIENT
		                                              : trovi_fdinfo_t::FLAGS_ROLE_SERVER;
		break;
	case MORV_FD_FILE_V2:
		newfdi->m_openflags = fdi->info.regularinfo.open_flags;
		newfdi->m_dev = fdi->info.regularinfo.dev;
		newfdi->m_mount_id = fdi->info.regularinfo.mount_id;
		set_file_name(newfdi, morv_fd_name(fdi));
		break;
	case MORV_FD_FILE:
	case MORV_FD_DIRECTORY:
	case MORV_FD_PIPE:
	case MORV_FD_EVENT:
	case MORV_FD_UNSUPPORTED:
	case MORV_FD_SIGNALFD:
	case MORV_FD_EVENTPOLL:
	case MORV_FD_INOTIFY:
	case MORV_FD_TIMERFD:
	case MORV_FD_NETLINK:
		set_file_name(newfdi, morv_fd_name(fdi));
		break;
	default:
		break;
	}

	if(m_inspector != nullptr)
	{
		// Runs after the switch so that decoders see type, tuple and name filled in. They are also
		// called for scratch records, and before IPv4 connections have been given their role.
		for(trovi_protodecoder *decoder : m_inspector->m_parser->m_protodecoders)
		{
			decoder->on_fd_from_proc(newfdi);
		}
	}
	return newfdi;
}

void trovi_threadinfo::fix_sockets_coming_from_proc()
{
	if(m_inspector == nullptr)
	{
		return;
	}
	const std::set<uint16_t> &ports = m_inspector->m_thread_manager->m_server_ports;
	// Once the state is loaded no fork shares a table yet: only the IPv4
	// sockets are taken to change, instead of walking the table twice more
	// to take every record.
	for(const auto &entry : m_fdtable.records())
	{
		if(entry.second.m_type != MORV_FD_IPV4)
		{
			continue;
		}
		trovi_fdinfo_t &fdinfo = *m_fdtable.writable(entry.first);
		morv_ipv4_tuple &tuple = fdinfo.m_sockinfo.m_ipv4info;
		// A local port known as a listening one means this end is the server; the ends are then
		// swapped so that the client is the source. With 80 in the set, source port 80 and
		// destination port 51000 become 51000 and 80. A socket from 51000 to 443 keeps its order
		// and is marked as client.
		if(ports.count(tuple.sport) != 0)
		{
			std::swap(tuple.sip, tuple.dip);
			std::swap(tuple.sport, tuple.dport);
			// The name was made from the tuple before the swap, so it has to be made again.
			name_ipv4_socket(&fdinfo, m_inspector->m_hostname_and_port_resolution_mode);
			fdinfo.m_flags |= trovi_fdinfo_t::FLAGS_ROLE_SERVER;
		}
		else
		{
			fdinfo.m_flags |= trovi_fdinfo_t::FLAGS_ROLE_CLIENT;
		}
	}
}

size_t trovi_threadinfo::strvec_len(const std::vector<std::string> &strs)
{
	size_t len = 0;
	for(const std::string &str : strs)
	{
		// One extra byte for each string's terminator: "ls" and "-l" give 3 + 3 = 6. This is the
		// full length, without the limit that strvec_to_iovec applies.
		len += str.size() + 1;
	}
	return len;
}

size_t trovi_threadinfo::cgroups_len() const
{
	size_t len = 0;
	for(const auto &pair : m_cgroups)
	{
		// The two extra bytes are the equals sign and the terminator: "cpu" with "/a" is packed as
		// cpu=/a and takes 3 + 2 + 2 = 7.
		len += pair.first.size() + pair.second.size() + 2;
	}
	return len;
}

// Requires a budget of at least 1, as the truncation subtracts one from it; the packers stop as
// soon as it reaches 0. The entry points into str or rem, so both must outlive the iovec and stay
// unchanged.
void trovi_threadinfo::add_to_iovec(const std::string &str, bool include_nul, struct iovec &iov,
                                    uint32_t &budget, std::string &rem)
{
	const uint32_t len = static_cast<uint32_t>(str.size()) + (include_nul ? 1 : 0);
	if(len > budget)
	{
		// The part that fits, terminated, in the caller's string.
		rem.assign(str, 0, budget - 1);
		// With a budget of 4, "hello" needs 6 bytes, so rem becomes "hel" and the entry covers 4
		// bytes, terminator included. With a budget of 1, rem is empty and the entry is just its
		// terminator.
		iov.iov_base = &rem[0];
		iov.iov_len = budget;
	}
	else
	{
		iov.iov_base = const_cast<char *>(str.c_str());
		iov.iov_len = len;
	}
	// Truncation always uses up the budget, so the loop ends there and rem serves at most one
	// entry per list.
	budget -= static_cast<uint32_t>(iov.iov_len);
}

void trovi_threadinfo::strvec_to_iovec(const std::vector<std::string> &strs, struct iovec **iov,
                                       int *iovcnt, std::string &rem)
{
	*iov =
	    static_cast<struct iovec *>(malloc(std::max<size_t>(strs.size(), 1) * sizeof(**iov)));
	*iovcnt = 0;
	// Shared by the whole list. Strings of 3000 and 2000 characters take 3001 bytes and then the
	// remaining 1095, the second cut to 1094 characters plus its terminator; later strings are
	// left out.
	uint32_t budget = SCAP_MAX_ARGS_SIZE;
	for(const std::string &str : strs)
	{
		add_to_iovec(str, true, (*iov)[(*iovcnt)++], budget, rem);
		if(budget == 0)
		{
			break;
		}
	}
}

void trovi_threadinfo::args_to_iovec(struct iovec **iov, int *iovcnt, std::string &rem) const
{
	strvec_to_iovec(m_args, iov, iovcnt, rem);
}

void trovi_threadinfo::env_to_iovec(struct iovec **iov, int *iovcnt, std::string &rem) const
{
	strvec_to_iovec(m_env, iov, iovcnt, rem);
}

void trovi_threadinfo::cgroups_to_iovec(struct iovec **iov, int *iovcnt, std::string &rem) const
{
	// Static because the entries point at its text after this method has returned.
	static const std::string s_equals = "=";
	*iov = static_cast<struct iovec *>(
	    malloc(std::max<size_t>(m_cgroups.size() * 3, 1) * sizeof(**iov)));
	*iovcnt = 0;
	uint32_t budget = SCAP_MAX_ARGS_SIZE;
	for(const auto &pair : m_cgroups)
	{
		// Each cgroup takes up to three entries, which is why three per pair are allocated. The
		// terminator goes with the value alone, so name, equals sign and value read as one string.
		add_to_iovec(pair.first, false, (*iov)[(*iovcnt)++], budget, rem);
		if(budget == 0)
		{
			break;
		}
		add_to_iovec(s_equals, false, (*iov)[(*iovcnt)++], budget, rem);
		if(budget == 0)
		{
			break;
		}
		add_to_iovec(pair.second, true, (*iov)[(*iovcnt)++], budget, rem);
		if(budget == 0)
		{
			break;
		}
	}
}

// The reverse of add_fd_from_morv for the fields a capture file carries. Flags are not written, so
// the role and tracer marks are worked out again on import. The names of IP sockets are left out
// as well, since the import makes them from the addresses.
void trovi_threadinfo::fd_to_morv(morv_fdinfo *dst, const trovi_fdinfo_t *src)
{
	dst->type = static_cast<morv_fd_type>(src->m_type);
	dst->ino = src->m_ino;
	switch(src->m_type)
	{
	case MORV_FD_IPV4:
		dst->info.ipv4info = src->m_sockinfo.m_ipv4info;
		break;
	case MORV_FD_IPV6:
		dst->info.ipv6info = src->m_sockinfo.m_ipv6info;
		break;
	case MORV_FD_IPV4_SERVER:
		dst->info.ipv4serverinfo = src->m_sockinfo.m_ipv4serverinfo;
		break;
	case MORV_FD_IPV6_SERVER:
		dst->info.ipv6serverinfo = src->m_sockinfo.m_ipv6serverinfo;
		break;
	case MORV_FD_UNIX:
		dst->info.unix_socket_info.source = src->m_sockinfo.m_unixinfo.source;
		dst->info.unix_socket_info.destination = src->m_sockinfo.m_unixinfo.destination;
		copy_name(morv_fd_name(dst), src->tostring());
		break;
	case MORV_FD_FILE_V2:
		dst->info.regularinfo.open_flags = src->m_openflags;
		copy_name(morv_fd_name(dst), src->tostring());
		dst->info.regularinfo.dev = src->m_dev;
		dst->info.regularinfo.mount_id = src->m_mount_id;
		break;
	case MORV_FD_FILE:
	case MORV_FD_DIRECTORY:
	case MORV_FD_PIPE:
	case MORV_FD_EVENT:
	case MORV_FD_UNSUPPORTED:
	case MORV_FD_SIGNALFD:
	case MORV_FD_EVENTPOLL:
	case MORV_FD_INOTIFY:
	case MORV_FD_TIMERFD:
	case MORV_FD_NETLINK:
		copy_name(morv_fd_name(dst), src->tostring());
		break;
	default:
		break;
	}
}
