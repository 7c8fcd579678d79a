#include "savefile/morv_state_writer.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture/morv_codes.h"
#include "fds/morv_fd_text.h"
#include "net/morv_iflist.h"
#include "proc/morv_proc_pack.h"
#include "proc/morv_proc_scan.h"
#include "proc/morv_proc_table.h"
#include "proc/morv_scan_error.h"
#include "savefile/morv_fd_disk.h"
#include "savefile/morv_savefile_format.h"
#include "users/morv_userlist.h"

namespace
{
constexpr size_t k_short_text_max = 1024;
// The reader's bounds of the zero-separated texts.
constexpr uint16_t k_long_text_max = 4096;

struct proc_texts
{
	uint16_t comm;
	uint16_t exe;
	uint16_t exepath;
	uint16_t args;
	uint16_t cwd;
	uint16_t env;
	uint16_t cgroups;
	uint16_t root;
};

uint16_t short_len(const char *text)
{
	return static_cast<uint16_t>(strnlen(text, k_short_text_max));
}

uint16_t long_len(uint16_t stored)
{
	return stored < k_long_text_max ? stored : k_long_text_max;
}

proc_texts text_lengths(const morv_threadinfo *tinfo)
{
	proc_texts t;
	t.comm = short_len(tinfo->comm);
	t.exe = short_len(tinfo->exe);
	t.exepath = short_len(tinfo->exepath);
	t.args = long_len(tinfo->args_len);
	t.cwd = short_len(tinfo->cwd);
	t.env = long_len(tinfo->env_len);
	t.cgroups = long_len(tinfo->cgroups_len);
	t.root = short_len(tinfo->root);
	return t;
}

template <typename T> bool put(morv_dumper *dumper, const T &value)
{
	return morv_dump_put(dumper, &value, sizeof(value));
}

bool put_block_header(morv_dumper *dumper, uint32_t type, uint32_t total)
{
	uint32_t header[2] = {type, total};
	return morv_dump_put(dumper, header, sizeof(header));
}

// Ends a block of body_len bytes: the padding, then the total length again.
// A failed step is "error writing to file (<code>3)" or "(<code>4)".
int put_block_trailer(morv_savefile_state *handle, morv_dumper *dumper, uint64_t body_len,
                      const char *code)
{
	if(!morv_dump_put_padding(dumper, body_len))
	{
		morv_lasterrf(handle->m_scan, "error writing to file (%s3)", code);
		return MORV_FAILURE;
	}
	if(!put(dumper, morv_block_total_len(body_len)))
	{
		morv_lasterrf(handle->m_scan, "error writing to file (%s4)", code);
		return MORV_FAILURE;
	}
	return MORV_SUCCESS;
}

bool put_string(morv_dumper *dumper, const char *text, uint16_t len)
{
	return put(dumper, len) && morv_dump_put(dumper, text, len);
}

bool put_pieces(morv_dumper *dumper, const struct iovec *iov, int iovcnt)
{
	uint64_t total = 0;
	for(int i = 0; i < iovcnt; i++)
	{
		total += iov[i].iov_len;
	}
	if(total > UINT16_MAX)
	{
		return false;
	}
	return put(dumper, static_cast<uint16_t>(total)) &&
	       morv_dump_writev(dumper, iov, iovcnt) >= 0;
}

bool put_ids(morv_dumper *dumper, const morv_threadinfo *tinfo, uint32_t entry_len)
{
	return put(dumper, entry_len) && put(dumper, tinfo->tid) && put(dumper, tinfo->pid) &&
	       put(dumper, tinfo->ptid) && put(dumper, tinfo->sid) && put(dumper, tinfo->vpgid);
}

bool put_limits_and_counters(morv_dumper *dumper, const morv_threadinfo *tinfo)
{
	return put(dumper, tinfo->fdlimit) && put(dumper, tinfo->flags) &&
	       put(dumper, tinfo->uid) && put(dumper, tinfo->gid) &&
	       put(dumper, tinfo->vmsize_kb) && put(dumper, tinfo->vmrss_kb) &&
	       put(dumper, tinfo->vmswap_kb) && put(dumper, tinfo->pfmajor) &&
	       put(dumper, tinfo->pfminor);
}

bool put_credentials(morv_dumper *dumper, const morv_threadinfo *tinfo)
{
	uint8_t exe_writable = tinfo->exe_writable ? 1 : 0;
	return put(dumper, tinfo->loginuid) && put(dumper, exe_writable) &&
	       put(dumper, tinfo->cap_inheritable) && put(dumper, tinfo->cap_permitted) &&
	       put(dumper, tinfo->cap_effective);
}

bool written(const morv_threadinfo *tinfo)
{
	return tinfo->filtered_out == 0;
}

int refresh_proc_table(morv_savefile_state *handle)
{
	morv_scan_state *scan = handle->m_scan;
	if(scan->m_capture || !handle->m_refresh_proc_table_when_saving)
	{
		return MORV_SUCCESS;
	}
	morv_proc_callback callback = scan->m_proc_callback;
	scan->m_proc_callback = nullptr;
	morv_proc_free_table(scan);
	int res = morv_proc_scan_proc_table(scan);
	scan->m_proc_callback = callback;
	return res == MORV_SUCCESS ? MORV_SUCCESS : MORV_FAILURE;
}

int write_machine_info(morv_savefile_state *handle, morv_dumper *dumper)
{
	uint8_t block[MORV_BLOCK_FRAMING_LEN + sizeof(morv_machine_info)];
	const uint32_t total = sizeof(block);
	const uint32_t type = MORV_MI_BLOCK_TYPE;
	memcpy(block, &type, 4);
	memcpy(block + 4, &total, 4);
	memcpy(block + 8, &handle->m_machine_info, sizeof(morv_machine_info));
	memcpy(block + 8 + sizeof(morv_machine_info), &total, 4);
	if(!morv_dump_put(dumper, block, total))
	{
		morv_lasterrf(handle->m_scan, "error writing to file (MI1)");
		return MORV_FAILURE;
	}
	return MORV_SUCCESS;
}

// The stored name, never longer than the record holds.
uint16_t ifname_len(uint16_t stated, const char *name)
{
	auto held = static_cast<uint16_t>(strnlen(name, MORV_IFNAME_LEN - 1));
	return stated < held ? stated : held;
}

template <typename E>
bool put_if_entry(morv_dumper *dumper, const E &e, uint16_t code, uint32_t fixed_len)
{
	uint16_t name_len = ifname_len(e.ifnamelen, e.ifname);
	uint32_t entry_len = fixed_len + name_len;
	uint64_t linkspeed = e.linkspeed;
	return put(dumper, entry_len) && put(dumper, code) && put(dumper, name_len) &&
	       put(dumper, e.addr) && put(dumper, e.netmask) && put(dumper, e.bcast) &&
	       put(dumper, linkspeed) && morv_dump_put(dumper, e.ifname, name_len);
}

int write_iflist(morv_savefile_state *handle, morv_dumper *dumper)
{
	const morv_addrlist *list = handle->m_scan->m_addrlist;
	constexpr uint32_t v4_fixed = 24;
	constexpr uint32_t v6_fixed = 60;
	uint64_t body = 0;
	for(uint32_t i = 0; i < list->n_v4_addrs; i++)
	{
		body +=
		    4 + v4_fixed + ifname_len(list->v4list[i].ifnamelen, list->v4list[i].ifname);
	}
	for(uint32_t i = 0; i < list->n_v6_addrs; i++)
	{
		body +=
		    4 + v6_fixed + ifname_len(list->v6list[i].ifnamelen, list->v6list[i].ifname);
	}
	const uint32_t total = morv_block_total_len(body);
	if(!put_block_header(dumper, MORV_IL_BLOCK_TYPE_V2, total))
	{
		morv_lasterrf(handle->m_scan, "error writing to file (IF1)");
		return MORV_FAILURE;
	}
	for(uint32_t i = 0; i < list->n_v4_addrs; i++)
	{
		if(!put_if_entry(dumper, list->v4list[i], MORV_IFINFO_IPV4, v4_fixed))
		{
			morv_lasterrf(handle->m_scan, "error writing to file (IF2)");
			return MORV_FAILURE;
		}
	}
	for(uint32_t i = 0; i < list->n_v6_addrs; i++)
	{
		if(!put_if_entry(dumper, list->v6list[i], MORV_IFINFO_IPV6, v6_fixed))
		{
			morv_lasterrf(handle->m_scan, "error writing to file (IF2)");
			return MORV_FAILURE;
		}
	}
	return put_block_trailer(handle, dumper, body, "IF");
}

int write_userlist(morv_savefile_state *handle, morv_dumper *dumper)
{
	const morv_userlist *list = handle->m_scan->m_userlist;
	const uint64_t count = static_cast<uint64_t>(list->nusers) + list->ngroups;
	auto *lens = static_cast<uint32_t *>(malloc((count > 0 ? count : 1) * sizeof(uint32_t)));
	if(lens == nullptr)
	{
		morv_lasterrf(handle->m_scan, "morv_write_userlist memory allocation failure (1)");
		return MORV_FAILURE;
	}
	uint64_t body = 0;
	for(uint32_t i = 0; i < list->nusers; i++)
	{
		const morv_userinfo &u = list->users[i];
		lens[i] = 19 + strnlen(u.name, MORV_USERNAME_LEN - 1) +
		          strnlen(u.homedir, MORV_HOMEDIR_LEN - 1) +
		          strnlen(u.shell, MORV_SHELL_LEN - 1);
		body += lens[i];
	}
	for(uint32_t i = 0; i < list->ngroups; i++)
	{
		lens[list->nusers + i] = 11 + strnlen(list->groups[i].name, MORV_USERNAME_LEN - 1);
		body += lens[list->nusers + i];
	}
	int res = MORV_SUCCESS;
	const uint32_t total = morv_block_total_len(body);
	if(!put_block_header(dumper, MORV_UL_BLOCK_TYPE_V2, total))
	{
		morv_lasterrf(handle->m_scan, "error writing to file (IF1)");
		res = MORV_FAILURE;
	}
	for(uint32_t i = 0; res == MORV_SUCCESS && i < list->nusers; i++)
	{
		const morv_userinfo &u = list->users[i];
		const uint8_t kind = 0;
		if(!(put(dumper, lens[i]) && put(dumper, kind) && put(dumper, u.uid) &&
		     put(dumper, u.gid) &&
		     put_string(dumper, u.name, strnlen(u.name, MORV_USERNAME_LEN - 1)) &&
		     put_string(dumper, u.homedir, strnlen(u.homedir, MORV_HOMEDIR_LEN - 1)) &&
		     put_string(dumper, u.shell, strnlen(u.shell, MORV_SHELL_LEN - 1))))
		{
			morv_lasterrf(handle->m_scan, "error writing to file (U1)");
			res = MORV_FAILURE;
		}
	}
	for(uint32_t i = 0; res == MORV_SUCCESS && i < list->ngroups; i++)
	{
		const morv_groupinfo &g = list->groups[i];
		const uint8_t kind = 1;
		if(!(put(dumper, lens[list->nusers + i]) && put(dumper, kind) &&
		     put(dumper, g.gid) &&
		     put_string(dumper, g.name, strnlen(g.name, MORV_USERNAME_LEN - 1))))
		{
			morv_lasterrf(handle->m_scan, "error writing to file (U2)");
			res = MORV_FAILURE;
		}
	}
	free(lens);
	if(res != MORV_SUCCESS)
	{
		return res;
	}
	return put_block_trailer(handle, dumper, body, "IF");
}

// The records a dump writes, in table order: the pack of records released
// after an import first (each unpacked into the scratch record), then the
// records in the table.
struct table_walk
{
	const morv_scan_state *m_scan;
	morv_threadinfo *m_scratch; // null without a pack
	morv_proc_pack_reader m_pack;
	morv_proc_pack_fds m_fds; // of the last packed record
	const morv_threadinfo *m_next;
	bool m_packed; // the last record came from the pack

	explicit table_walk(const morv_scan_state *scan)
	    : m_scan(scan),
	      m_scratch(scan->m_proc_pack != nullptr
	                    ? static_cast<morv_threadinfo *>(calloc(1, sizeof(morv_threadinfo)))
	                    : nullptr),
	      m_pack(scan->m_proc_pack), m_fds{}, m_next(scan->m_proctable), m_packed(false)
	{
	}
	~table_walk() { free(m_scratch); }
	table_walk(const table_walk &) = delete;
	table_walk &operator=(const table_walk &) = delete;

	// False when the scratch record could not be allocated.
	bool ready() const { return m_scan->m_proc_pack == nullptr || m_scratch != nullptr; }
	uint32_t count() const
	{
		const morv_proc_pack *pack = m_scan->m_proc_pack;
		return HASH_COUNT(m_scan->m_proctable) + (pack != nullptr ? pack->m_count : 0);
	}
	void rewind()
	{
		m_pack = morv_proc_pack_reader(m_scan->m_proc_pack);
		m_next = m_scan->m_proctable;
	}
	const morv_threadinfo *next()
	{
		m_packed = m_scratch != nullptr && m_pack.next(m_scratch, &m_fds);
		if(m_packed)
		{
			return m_scratch;
		}
		const morv_threadinfo *tinfo = m_next;
		if(tinfo != nullptr)
		{
			m_next = static_cast<const morv_threadinfo *>(tinfo->hh.next);
		}
		return tinfo;
	}
};

// A record's descriptor table, for write_fd_block.
struct table_fds
{
	const morv_fdinfo *m_first;
	const morv_fdinfo *m_pos;

	uint32_t count() const { return HASH_COUNT(m_first); }
	void rewind() { m_pos = m_first; }
	const morv_fdinfo *next()
	{
		const morv_fdinfo *fdi = m_pos;
		if(fdi != nullptr)
		{
			m_pos = static_cast<const morv_fdinfo *>(fdi->hh.next);
		}
		return fdi;
	}
};

// A packed record's descriptors, each unpacked into one scratch record.
struct packed_fds
{
	morv_proc_pack_fds *m_fds;
	morv_fdinfo m_scratch;

	uint32_t count() const { return m_fds->m_count; }
	void rewind() { m_fds->rewind(); }
	const morv_fdinfo *next() { return m_fds->next(&m_scratch) ? &m_scratch : nullptr; }
};

// One version-2 descriptor-list block of tid's descriptors.
template <typename fds_t>
int write_fd_block(morv_savefile_state *handle, uint64_t tid, fds_t &fds, morv_dumper *dumper)
{
	const uint32_t count = fds.count();
	auto *lens = static_cast<uint32_t *>(malloc((count > 0 ? count : 1) * sizeof(uint32_t)));
	if(lens == nullptr)
	{
		morv_lasterrf(handle->m_scan, "morv_write_proc_fds memory allocation failure");
		return MORV_FAILURE;
	}
	uint64_t totlen = sizeof(tid);
	uint32_t i = 0;
	fds.rewind();
	for(const morv_fdinfo *fdi = fds.next(); fdi != nullptr; fdi = fds.next())
	{
		bool counted = fdi->type != MORV_FD_UNKNOWN && fdi->type != MORV_FD_UNSET;
		lens[i] = counted ? morv_fd_info_len(fdi) : 0;
		totlen += lens[i++];
	}
	const uint32_t total = morv_block_total_len(totlen);
	int res = MORV_SUCCESS;
	if(!put_block_header(dumper, MORV_FDL_BLOCK_TYPE_V2, total))
	{
		morv_lasterrf(handle->m_scan, "error writing to file (fd1)");
		res = MORV_FAILURE;
	}
	else if(!put(dumper, tid))
	{
		morv_lasterrf(handle->m_scan, "error writing to file (fd2)");
		res = MORV_FAILURE;
	}
	i = 0;
	fds.rewind();
	for(const morv_fdinfo *fdi = res == MORV_SUCCESS ? fds.next() : nullptr; fdi != nullptr;
	    fdi = res == MORV_SUCCESS ? fds.next() : nullptr)
	{
		if(lens[i] != 0)
		{
			res = morv_fd_write_to_disk(handle, fdi, dumper, lens[i]);
		}
		i++;
	}
	free(lens);
	if(res != MORV_SUCCESS)
	{
		return res;
	}
	return put_block_trailer(handle, dumper, totlen, "fd");
}

int write_proclist(morv_savefile_state *handle, morv_dumper *dumper)
{
	morv_scan_state *scan = handle->m_scan;
	table_walk walk(scan);
	const uint32_t count = walk.count();
	auto *lens = static_cast<uint32_t *>(malloc((count > 0 ? count : 1) * sizeof(uint32_t)));
	if(lens == nullptr || !walk.ready())
	{
		free(lens);
		morv_lasterrf(scan, "morv_write_proclist memory allocation failure");
		return MORV_FAILURE;
	}
	uint64_t totlen = 0;
	uint32_t i = 0;
	for(const morv_threadinfo *tinfo = walk.next(); tinfo != nullptr; tinfo = walk.next())
	{
		lens[i] = written(tinfo) ? morv_proclist_entry_len(tinfo) : 0;
		totlen += lens[i++];
	}
	if(totlen > UINT32_MAX - 16)
	{
		free(lens);
		morv_lasterrf(scan, "error writing to file (1)");
		return MORV_FAILURE;
	}
	int res = morv_write_proclist_header(handle, dumper, static_cast<uint32_t>(totlen));
	i = 0;
	walk.rewind();
	for(const morv_threadinfo *tinfo = res == MORV_SUCCESS ? walk.next() : nullptr;
	    tinfo != nullptr; tinfo = res == MORV_SUCCESS ? walk.next() : nullptr)
	{
		if(written(tinfo))
		{
			res = morv_write_proclist_entry(handle, dumper, tinfo, lens[i]);
		}
		i++;
	}
	free(lens);
	if(res != MORV_SUCCESS)
	{
		return res;
	}
	return morv_write_proclist_trailer(handle, dumper, static_cast<uint32_t>(totlen));
}

int write_fd_lists(morv_savefile_state *handle, morv_dumper *dumper)
{
	table_walk walk(handle->m_scan);
	if(!walk.ready())
	{
		morv_lasterrf(handle->m_scan, "morv_write_proc_fds memory allocation failure");
		return MORV_FAILURE;
	}
	for(const morv_threadinfo *tinfo = walk.next(); tinfo != nullptr; tinfo = walk.next())
	{
		if(!written(tinfo))
		{
			continue;
		}
		int res = MORV_SUCCESS;
		if(walk.m_packed)
		{
			packed_fds fds{&walk.m_fds, {}};
			res = write_fd_block(handle, tinfo->tid, fds, dumper);
		}
		else
		{
			res = morv_write_proc_fds(handle, tinfo, dumper);
		}
		if(res != MORV_SUCCESS)
		{
			return MORV_FAILURE;
		}
	}
	return MORV_SUCCESS;
}

int write_tables(morv_savefile_state *handle, morv_dumper *dumper)
{
	if(write_machine_info(handle, dumper) != MORV_SUCCESS)
	{
		return MORV_FAILURE;
	}
	if(handle->m_scan->m_addrlist != nullptr && write_iflist(handle, dumper) != MORV_SUCCESS)
	{
		return MORV_FAILURE;
	}
	if(handle->m_scan->m_userlist != nullptr && write_userlist(handle, dumper) != MORV_SUCCESS)
	{
		return MORV_FAILURE;
	}
	if(write_proclist(handle, dumper) != MORV_SUCCESS)
	{
		return MORV_FAILURE;
	}
	return write_fd_lists(handle, dumper);
}
} // namespace

int morv_write_state_blocks(morv_savefile_state *handle, morv_dumper *dumper)
{
	if(refresh_proc_table(handle) != MORV_SUCCESS)
	{
		return MORV_FAILURE;
	}
	int res = handle->m_plugin ? MORV_SUCCESS : write_tables(handle, dumper);
	if(handle->m_scan->m_proc_callback != nullptr)
	{
		// Built only to be written: the callback's owner keeps its own copy.
		morv_proc_free_table(handle->m_scan);
	}
	return res;
}

uint32_t morv_proclist_entry_len(const morv_threadinfo *tinfo)
{
	proc_texts t = text_lengths(tinfo);
	return MORV_PL_V9_FIXED_LEN + t.comm + t.exe + t.exepath + t.args + t.cwd + t.env +
	       t.cgroups + t.root;
}

int morv_write_proclist_header(morv_savefile_state *handle, morv_dumper *dumper, uint32_t totlen)
{
	if(!put_block_header(dumper, MORV_PL_BLOCK_TYPE_V9, morv_block_total_len(totlen)))
	{
		morv_lasterrf(handle->m_scan, "error writing to file (1)");
		return MORV_FAILURE;
	}
	return MORV_SUCCESS;
}

int morv_write_proclist_entry(morv_savefile_state *handle, morv_dumper *dumper,
                              const morv_threadinfo *tinfo, uint32_t entry_len)
{
	proc_texts t = text_lengths(tinfo);
	bool ok = put_ids(dumper, tinfo, entry_len) && put_string(dumper, tinfo->comm, t.comm) &&
	          put_string(dumper, tinfo->exe, t.exe) &&
	          put_string(dumper, tinfo->exepath, t.exepath) &&
	          put_string(dumper, tinfo->args, t.args) &&
	          put_string(dumper, tinfo->cwd, t.cwd) && put_limits_and_counters(dumper, tinfo) &&
	          put_string(dumper, tinfo->env, t.env) && put(dumper, tinfo->vtid) &&
	          put(dumper, tinfo->vpid) && put_string(dumper, tinfo->cgroups, t.cgroups) &&
	          put_string(dumper, tinfo->root, t.root) && put_credentials(dumper, tinfo);
	if(!ok)
	{
		morv_lasterrf(handle->m_scan, "error writing to file (2)");
		return MORV_FAILURE;
	}
	return MORV_SUCCESS;
}

int morv_write_proclist_entry_bufs(morv_savefile_state *handle, morv_dumper *dumper,
                                   const morv_threadinfo *tinfo, uint32_t entry_len,
                                   const char *comm, const char *exe, const char *exepath,
                                   const struct iovec *args, int argscnt, const struct iovec *envs,
                                   int envscnt, const char *cwd, const struct iovec *cgroups,
                                   int cgroupscnt, const char *root)
{
	bool ok = put_ids(dumper, tinfo, entry_len) && put_string(dumper, comm, short_len(comm)) &&
	          put_string(dumper, exe, short_len(exe)) &&
	          put_string(dumper, exepath, short_len(exepath)) &&
	          put_pieces(dumper, args, argscnt) && put_string(dumper, cwd, short_len(cwd)) &&
	          put_limits_and_counters(dumper, tinfo) && put_pieces(dumper, envs, envscnt) &&
	          put(dumper, tinfo->vtid) && put(dumper, tinfo->vpid) &&
	          put_pieces(dumper, cgroups, cgroupscnt) &&
	          put_string(dumper, root, short_len(root)) && put_credentials(dumper, tinfo);
	if(!ok)
	{
		morv_lasterrf(handle->m_scan, "error writing to file (2)");
		return MORV_FAILURE;
	}
	return MORV_SUCCESS;
}

int morv_write_proclist_trailer(morv_savefile_state *handle, morv_dumper *dumper, uint32_t totlen)
{
	return put_block_trailer(handle, dumper, totlen, "");
}

int morv_write_proc_fds(morv_savefile_state *handle, const morv_threadinfo *tinfo,
                        morv_dumper *dumper)
{
	table_fds fds{tinfo->fdlist, tinfo->fdlist};
	return write_fd_block(handle, tinfo->tid, fds, dumper);
}
