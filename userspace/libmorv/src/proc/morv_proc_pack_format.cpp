/*
 * Converts process and descriptor records to packed bytes and back, as fixed structs copied whole
 * and followed by texts of variable length. Callers measure first, allocate, then pack with the
 * lengths they measured, so the size and pack functions must agree byte for byte. Unpacking takes
 * the lengths from the packed heads and consumes the parts in the order they were written; a
 * change to the layout or the text order therefore has to be made on both sides.
 */
#include "proc/morv_proc_pack_format.h"

#include <cstring>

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
	// Two bytes per length are enough, as the two caps above keep a length at 4,096 or less.
	uint16_t text_len[MORV_PACKED_TEXTS];
};

// Fixed part of a packed descriptor; its type's fields and name follow.
struct packed_fd
{
	int64_t fd;
	uint64_t ino;
	int32_t type;
	uint16_t name_len;
};

// Gathers the two numbers kept of a Unix socket, so that they are copied as one 16-byte block.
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

// Looks at no more than 1,024 bytes, so a text with no zero byte in that span measures 1,024 and
// is packed without a terminator.
uint16_t short_len(const char *text)
{
	return static_cast<uint16_t>(strnlen(text, c_short_text_max));
}

// Uses the stored length because strnlen would stop at the first separator inside these texts. A
// stored 5,000 becomes 4,096, while 300 stays 300.
uint16_t long_len(uint16_t stored)
{
	return stored < c_long_text_max ? stored : c_long_text_max;
}

// The texts in writer order.
struct proc_texts
{
	const char *text[MORV_PACKED_TEXTS];
};

// The order must match the length array in morv_packed_head_size and the indexes 0 to 7 in
// morv_unpack_head; a swap on one side alone would pair a text with another one's length.
proc_texts texts_of(const morv_threadinfo *t)
{
	return {{t->comm, t->exe, t->exepath, t->args, t->cwd, t->env, t->cgroups, t->root}};
}

// The type's fields the writer reads, and the name (null when it has none).
size_t fd_fields(const morv_fdinfo *fdi, const void **fields, const char **name)
{
	*name = nullptr;
	// The choice depends on the type alone, and addresses are handed back rather than values. That
	// lets morv_unpack_fd call this on a scratch record that has its type but not yet its other
	// fields.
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
		// *fields stays as the caller set it: morv_pack_fd builds this pair itself, and only the
		// size is needed from here. The file case below works the same way.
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

uint8_t *put(uint8_t *out, const void *data, size_t len)
{
	// A descriptor without a name comes here as a null pointer with length 0, and memcpy must not
	// be given a null pointer even for no bytes.
	if(len != 0)
	{
		memcpy(out, data, len);
	}
	return out + len;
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

size_t morv_packed_head_size(const morv_threadinfo *t, uint16_t text_len[MORV_PACKED_TEXTS])
{
	const uint16_t len[MORV_PACKED_TEXTS] = {short_len(t->comm),       short_len(t->exe),
	                                         short_len(t->exepath),    long_len(t->args_len),
	                                         short_len(t->cwd),        long_len(t->env_len),
	                                         long_len(t->cgroups_len), short_len(t->root)};
	size_t n = sizeof(packed_proc);
	for(int i = 0; i < MORV_PACKED_TEXTS; i++)
	{
		text_len[i] = len[i];
		n += len[i];
	}
	return n;
}

uint8_t *morv_pack_head(uint8_t *out, const morv_threadinfo *t,
                        const uint16_t text_len[MORV_PACKED_TEXTS], uint64_t bytes, uint32_t nfds)
{
	const proc_texts tx = texts_of(t);
	packed_proc head{};
	head.bytes = bytes;
	head.nfds = nfds;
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
	memcpy(head.text_len, text_len, sizeof(head.text_len));
	out = put(out, &head, sizeof(head));
	for(int i = 0; i < MORV_PACKED_TEXTS; i++)
	{
		out = put(out, tx.text[i], text_len[i]);
	}
	return out;
}

void morv_packed_head_set_totals(uint8_t *head, uint64_t bytes, uint32_t nfds)
{
	// Patches the two fields by their offsets, so head must point at the first byte of a packed
	// process. memcpy is used because that byte may sit at any alignment.
	memcpy(head + offsetof(packed_proc, bytes), &bytes, sizeof(bytes));
	memcpy(head + offsetof(packed_proc, nfds), &nfds, sizeof(nfds));
}

const uint8_t *morv_unpack_head(const uint8_t *in, morv_threadinfo *scratch, uint64_t *bytes,
                                uint32_t *nfds)
{
	packed_proc head;
	// Copied out instead of read in place: the texts of earlier records have arbitrary lengths, so
	// a head may start at an address not aligned for its 64-bit fields.
	memcpy(&head, in, sizeof(head));
	in += sizeof(head);
	*bytes = head.bytes;
	*nfds = head.nfds;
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
	// The packed head holds neither of these two, so they are reset here in case scratch is
	// reused. tty and clone_ts are not packed either, and keep whatever scratch held.
	scratch->filtered_out = 0;
	scratch->fdlist = nullptr;
	const uint16_t *len = head.text_len;
	in = get_text(in, scratch->comm, sizeof(scratch->comm), len[0]);
	in = get_text(in, scratch->exe, sizeof(scratch->exe), len[1]);
	in = get_text(in, scratch->exepath, sizeof(scratch->exepath), len[2]);
	in = get_text(in, scratch->args, sizeof(scratch->args), len[3]);
	// This is the length after the cut, so it matches the bytes just copied: arguments stored with
	// 5,000 bytes come back with args_len 4,096.
	scratch->args_len = len[3];
	in = get_text(in, scratch->cwd, sizeof(scratch->cwd), len[4]);
	in = get_text(in, scratch->env, sizeof(scratch->env), len[5]);
	scratch->env_len = len[5];
	in = get_text(in, scratch->cgroups, sizeof(scratch->cgroups), len[6]);
	scratch->cgroups_len = len[6];
	return get_text(in, scratch->root, sizeof(scratch->root), len[7]);
}

bool morv_packed_fd_written(const morv_fdinfo *fdi)
{
	return fdi->type != MORV_FD_UNKNOWN && fdi->type != MORV_FD_UNSET;
}

// Must add up to exactly what morv_pack_fd writes. A Unix socket named "/run/a.sock" takes
// sizeof(packed_fd), 16 bytes for its two numbers and 11 for the name, which is stored without a
// zero byte.
size_t morv_packed_fd_size(const morv_fdinfo *fdi, uint16_t *name_len)
{
	const void *fields = nullptr;
	const char *name = nullptr;
	const size_t n = fd_fields(fdi, &fields, &name);
	*name_len = static_cast<uint16_t>(name != nullptr ? strnlen(name, MORV_FD_NAME_LEN) : 0);
	return sizeof(packed_fd) + n + *name_len;
}

uint8_t *morv_pack_fd(uint8_t *out, const morv_fdinfo *fdi, uint16_t name_len)
{
	const void *fields = nullptr;
	const char *name = nullptr;
	const size_t n = fd_fields(fdi, &fields, &name);
	packed_fd head{fdi->fd, fdi->ino, fdi->type, name_len};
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
		// Reached by the four IP types, whose info member is packed whole. The remaining types
		// have n equal to 0 and go straight on to the name.
		out = put(out, fields, n);
	}
	return put(out, name, head.name_len);
}

const uint8_t *morv_unpack_fd(const uint8_t *in, morv_fdinfo *scratch)
{
	packed_fd head;
	memcpy(&head, in, sizeof(head));
	in += sizeof(head);
	scratch->fd = head.fd;
	scratch->ino = head.ino;
	scratch->type = static_cast<morv_fd_type>(head.type);
	char *name = nullptr;
	switch(scratch->type)
	{
	case MORV_FD_UNIX:
	{
		unix_fields u;
		memcpy(&u, in, sizeof(u));
		in += sizeof(u);
		scratch->info.unix_socket_info.source = u.source;
		scratch->info.unix_socket_info.destination = u.destination;
		name = scratch->info.unix_socket_info.fname;
		break;
	}
	case MORV_FD_FILE_V2:
	{
		file_fields f;
		memcpy(&f, in, sizeof(f));
		in += sizeof(f);
		scratch->info.regularinfo.open_flags = f.open_flags;
		scratch->info.regularinfo.dev = f.dev;
		// Not in the file format: what a file's reader leaves it.
		scratch->info.regularinfo.mount_id = 0;
		name = scratch->info.regularinfo.fname;
		break;
	}
	default:
	{
		// scratch already has its type, so fd_fields returns the address inside scratch where the
		// packed bytes belong. The const it adds can be cast away because scratch itself is not
		// const.
		const void *fields = nullptr;
		const char *has_name = nullptr;
		const size_t n = fd_fields(scratch, &fields, &has_name);
		if(n != 0)
		{
			memcpy(const_cast<void *>(fields), in, n);
		}
		in += n;
		name = has_name != nullptr ? scratch->info.fname : nullptr;
	}
	}
	if(name != nullptr)
	{
		in = get_text(in, name, MORV_FD_NAME_LEN, head.name_len);
	}
	return in;
}
