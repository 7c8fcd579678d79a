#include "proc/morv_proc_pack.h"

#include <cstdlib>
#include <cstring>

#include "capture/morv_codes.h"
#include "proc/morv_proc_table.h"
#include "proc/morv_scan_error.h"

namespace
{
// What the writer reads: short texts up to 1,024 bytes, the zero-separated
// ones up to their stored length within the reader's bound.
constexpr size_t c_short_text_max = 1024;
constexpr uint16_t c_long_text_max = 4096;

// Fixed part of a packed process; its texts follow in writer order, then
// its descriptors.
struct packed_proc
{
	uint64_t bytes; // the whole packed process, descriptors included
	uint32_t nfds;
	uint64_t tid;
	uint64_t pid;
	uint64_t ptid;
	uint64_t sid;
	uint64_t vpgid;
	int64_t fdlimit;
	uint32_t flags;
	uint32_t uid;
	uint32_t gid;
	uint32_t vmsize_kb;
	uint32_t vmrss_kb;
	uint32_t vmswap_kb;
	uint64_t pfmajor;
	uint64_t pfminor;
	int64_t vtid;
	int64_t vpid;
	uint32_t loginuid;
	uint8_t exe_writable;
	uint64_t cap_inheritable;
	uint64_t cap_permitted;
	uint64_t cap_effective;
	uint16_t text_len[8]; // comm, exe, exepath, args, cwd, env, cgroups, root
};

// Fixed part of a packed descriptor; its type's fields and name follow.
struct packed_fd
{
	int64_t fd;
	uint64_t ino;
	int32_t type;
	uint16_t name_len;
};

struct unix_fields
{
	uint64_t source;
	uint64_t destination;
};

struct file_fields
{
	uint32_t open_flags;
	uint32_t dev;
};

uint16_t short_len(const char *text)
{
	return static_cast<uint16_t>(strnlen(text, c_short_text_max));
}

uint16_t long_len(uint16_t stored)
{
	return stored < c_long_text_max ? stored : c_long_text_max;
}

struct proc_texts
{
	const char *text[8];
	uint16_t len[8];
};

proc_texts texts_of(const morv_threadinfo *t)
{
	return {{t->comm, t->exe, t->exepath, t->args, t->cwd, t->env, t->cgroups, t->root},
	        {short_len(t->comm), short_len(t->exe), short_len(t->exepath),
	         long_len(t->args_len), short_len(t->cwd), long_len(t->env_len),
	         long_len(t->cgroups_len), short_len(t->root)}};
}

bool counted(const morv_fdinfo *fdi)
{
	return fdi->type != MORV_FD_UNKNOWN && fdi->type != MORV_FD_UNSET;
}

// The type's fields the writer reads, and the name (null when it has none).
size_t fd_fields(const morv_fdinfo *fdi, const void **fields, const char **name)
{
	*name = nullptr;
	switch(fdi->type)
	{
	case MORV_FD_IPV4:
		*fields = &fdi->info.ipv4info;
		return sizeof(fdi->info.ipv4info);
	case MORV_FD_IPV6:
		*fields = &fdi->info.ipv6info;
		return sizeof(fdi->info.ipv6info);
	case MORV_FD_IPV4_SERVER:
		*fields = &fdi->info.ipv4serverinfo;
		return sizeof(fdi->info.ipv4serverinfo);
	case MORV_FD_IPV6_SERVER:
		*fields = &fdi->info.ipv6serverinfo;
		return sizeof(fdi->info.ipv6serverinfo);
	case MORV_FD_UNIX:
		*name = fdi->info.unix_socket_info.fname;
		return sizeof(unix_fields);
	case MORV_FD_FILE_V2:
		*name = fdi->info.regularinfo.fname;
		return sizeof(file_fields);
	default:
		// Above the largest type only the common part is written (and fails).
		*name = fdi->type > MORV_FD_TYPE_MAX ? nullptr : fdi->info.fname;
		return 0;
	}
}

size_t packed_fd_size(const morv_fdinfo *fdi)
{
	const void *fields = nullptr;
	const char *name = nullptr;
	const size_t n = fd_fields(fdi, &fields, &name);
	return sizeof(packed_fd) + n + (name != nullptr ? strnlen(name, MORV_FD_NAME_LEN) : 0);
}

size_t packed_proc_size(const morv_threadinfo *t)
{
	if(t->filtered_out != 0)
	{
		return 0;
	}
	proc_texts tx = texts_of(t);
	size_t n = sizeof(packed_proc);
	for(uint16_t len : tx.len)
	{
		n += len;
	}
	for(const morv_fdinfo *fdi = t->fdlist; fdi != nullptr;
	    fdi = static_cast<const morv_fdinfo *>(fdi->hh.next))
	{
		n += counted(fdi) ? packed_fd_size(fdi) : 0;
	}
	return n;
}

uint8_t *put(uint8_t *out, const void *data, size_t len)
{
	if(len != 0)
	{
		memcpy(out, data, len);
	}
	return out + len;
}

uint8_t *pack_fd(uint8_t *out, const morv_fdinfo *fdi)
{
	const void *fields = nullptr;
	const char *name = nullptr;
	const size_t n = fd_fields(fdi, &fields, &name);
	packed_fd head{
	    fdi->fd, fdi->ino, fdi->type,
	    static_cast<uint16_t>(name != nullptr ? strnlen(name, MORV_FD_NAME_LEN) : 0)};
	out = put(out, &head, sizeof(head));
	if(fdi->type == MORV_FD_UNIX)
	{
		unix_fields u{fdi->info.unix_socket_info.source,
		              fdi->info.unix_socket_info.destination};
		out = put(out, &u, sizeof(u));
	}
	else if(fdi->type == MORV_FD_FILE_V2)
	{
		file_fields f{fdi->info.regularinfo.open_flags, fdi->info.regularinfo.dev};
		out = put(out, &f, sizeof(f));
	}
	else if(n != 0)
	{
		out = put(out, fields, n);
	}
	return put(out, name, head.name_len);
}

uint8_t *pack_proc(uint8_t *out, const morv_threadinfo *t, size_t bytes)
{
	proc_texts tx = texts_of(t);
	packed_proc head{};
	head.bytes = bytes;
	head.tid = t->tid;
	head.pid = t->pid;
	head.ptid = t->ptid;
	head.sid = t->sid;
	head.vpgid = t->vpgid;
	head.fdlimit = t->fdlimit;
	head.flags = t->flags;
	head.uid = t->uid;
	head.gid = t->gid;
	head.vmsize_kb = t->vmsize_kb;
	head.vmrss_kb = t->vmrss_kb;
	head.vmswap_kb = t->vmswap_kb;
	head.pfmajor = t->pfmajor;
	head.pfminor = t->pfminor;
	head.vtid = t->vtid;
	head.vpid = t->vpid;
	head.loginuid = t->loginuid;
	head.exe_writable = t->exe_writable ? 1 : 0;
	head.cap_inheritable = t->cap_inheritable;
	head.cap_permitted = t->cap_permitted;
	head.cap_effective = t->cap_effective;
	memcpy(head.text_len, tx.len, sizeof(head.text_len));
	for(const morv_fdinfo *fdi = t->fdlist; fdi != nullptr;
	    fdi = static_cast<const morv_fdinfo *>(fdi->hh.next))
	{
		head.nfds += counted(fdi) ? 1 : 0;
	}
	out = put(out, &head, sizeof(head));
	for(int i = 0; i < 8; i++)
	{
		out = put(out, tx.text[i], tx.len[i]);
	}
	for(const morv_fdinfo *fdi = t->fdlist; fdi != nullptr;
	    fdi = static_cast<const morv_fdinfo *>(fdi->hh.next))
	{
		if(counted(fdi))
		{
			out = pack_fd(out, fdi);
		}
	}
	return out;
}

// Copies a packed text into a record's field of cap bytes, terminated when
// it is shorter than the field.
const uint8_t *get_text(const uint8_t *in, char *field, size_t cap, uint16_t len)
{
	if(len != 0)
	{
		memcpy(field, in, len);
	}
	if(len < cap)
	{
		field[len] = '\0';
	}
	return in + len;
}
} // namespace

int morv_proc_pack_table(morv_scan_state *handle)
{
	const morv_proc_pack *old = handle->m_proc_pack;
	size_t size = old != nullptr ? old->m_size : 0;
	uint32_t count = old != nullptr ? old->m_count : 0;
	for(const morv_threadinfo *t = handle->m_proctable; t != nullptr;
	    t = static_cast<const morv_threadinfo *>(t->hh.next))
	{
		const size_t n = packed_proc_size(t);
		size += n;
		count += n != 0 ? 1 : 0;
	}
	auto *pack = static_cast<morv_proc_pack *>(malloc(sizeof(morv_proc_pack)));
	auto *data = static_cast<uint8_t *>(malloc(size > 0 ? size : 1));
	if(pack == nullptr || data == nullptr)
	{
		free(pack);
		free(data);
		morv_lasterrf(handle, "process table allocation error (pack)");
		return MORV_FAILURE;
	}
	uint8_t *out = data;
	if(old != nullptr)
	{
		out = put(out, old->m_data, old->m_size);
	}
	for(const morv_threadinfo *t = handle->m_proctable; t != nullptr;
	    t = static_cast<const morv_threadinfo *>(t->hh.next))
	{
		const size_t n = packed_proc_size(t);
		if(n != 0)
		{
			out = pack_proc(out, t, n);
		}
	}
	pack->m_data = data;
	pack->m_size = size;
	pack->m_count = count;
	// Frees the records, the arena and the old pack, then keeps the new one.
	morv_proc_free_table(handle);
	handle->m_proc_pack = pack;
	return MORV_SUCCESS;
}

void morv_proc_pack_free(morv_scan_state *handle)
{
	if(handle->m_proc_pack != nullptr)
	{
		free(handle->m_proc_pack->m_data);
		free(handle->m_proc_pack);
		handle->m_proc_pack = nullptr;
	}
}

void morv_proc_pack_fds::rewind()
{
	m_pos = m_first;
	m_left = m_count;
}

bool morv_proc_pack_fds::next(morv_fdinfo *scratch)
{
	if(m_left == 0)
	{
		return false;
	}
	m_left--;
	packed_fd head;
	memcpy(&head, m_pos, sizeof(head));
	m_pos += sizeof(head);
	scratch->fd = head.fd;
	scratch->ino = head.ino;
	scratch->type = static_cast<morv_fd_type>(head.type);
	char *name = nullptr;
	switch(scratch->type)
	{
	case MORV_FD_UNIX:
	{
		unix_fields u;
		memcpy(&u, m_pos, sizeof(u));
		m_pos += sizeof(u);
		scratch->info.unix_socket_info.source = u.source;
		scratch->info.unix_socket_info.destination = u.destination;
		name = scratch->info.unix_socket_info.fname;
		break;
	}
	case MORV_FD_FILE_V2:
	{
		file_fields f;
		memcpy(&f, m_pos, sizeof(f));
		m_pos += sizeof(f);
		scratch->info.regularinfo.open_flags = f.open_flags;
		scratch->info.regularinfo.dev = f.dev;
		name = scratch->info.regularinfo.fname;
		break;
	}
	default:
	{
		const void *fields = nullptr;
		const char *has_name = nullptr;
		const size_t n = fd_fields(scratch, &fields, &has_name);
		if(n != 0)
		{
			memcpy(const_cast<void *>(fields), m_pos, n);
		}
		m_pos += n;
		name = has_name != nullptr ? scratch->info.fname : nullptr;
	}
	}
	if(name != nullptr)
	{
		m_pos = get_text(m_pos, name, MORV_FD_NAME_LEN, head.name_len);
	}
	return true;
}

morv_proc_pack_reader::morv_proc_pack_reader(const morv_proc_pack *pack)
    : m_pos(pack != nullptr ? pack->m_data : nullptr),
      m_end(pack != nullptr ? pack->m_data + pack->m_size : nullptr)
{
}

bool morv_proc_pack_reader::next(morv_threadinfo *scratch, morv_proc_pack_fds *fds)
{
	if(m_pos == m_end)
	{
		return false;
	}
	packed_proc head;
	memcpy(&head, m_pos, sizeof(head));
	const uint8_t *in = m_pos + sizeof(head);
	scratch->tid = head.tid;
	scratch->pid = head.pid;
	scratch->ptid = head.ptid;
	scratch->sid = head.sid;
	scratch->vpgid = head.vpgid;
	scratch->fdlimit = head.fdlimit;
	scratch->flags = head.flags;
	scratch->uid = head.uid;
	scratch->gid = head.gid;
	scratch->vmsize_kb = head.vmsize_kb;
	scratch->vmrss_kb = head.vmrss_kb;
	scratch->vmswap_kb = head.vmswap_kb;
	scratch->pfmajor = head.pfmajor;
	scratch->pfminor = head.pfminor;
	scratch->vtid = head.vtid;
	scratch->vpid = head.vpid;
	scratch->loginuid = head.loginuid;
	scratch->exe_writable = head.exe_writable != 0;
	scratch->cap_inheritable = head.cap_inheritable;
	scratch->cap_permitted = head.cap_permitted;
	scratch->cap_effective = head.cap_effective;
	scratch->filtered_out = 0;
	scratch->fdlist = nullptr;
	const uint16_t *len = head.text_len;
	in = get_text(in, scratch->comm, sizeof(scratch->comm), len[0]);
	in = get_text(in, scratch->exe, sizeof(scratch->exe), len[1]);
	in = get_text(in, scratch->exepath, sizeof(scratch->exepath), len[2]);
	in = get_text(in, scratch->args, sizeof(scratch->args), len[3]);
	scratch->args_len = len[3];
	in = get_text(in, scratch->cwd, sizeof(scratch->cwd), len[4]);
	in = get_text(in, scratch->env, sizeof(scratch->env), len[5]);
	scratch->env_len = len[5];
	in = get_text(in, scratch->cgroups, sizeof(scratch->cgroups), len[6]);
	scratch->cgroups_len = len[6];
	in = get_text(in, scratch->root, sizeof(scratch->root), len[7]);
	fds->m_first = in;
	fds->m_count = head.nfds;
	fds->rewind();
	m_pos += head.bytes;
	return true;
}
