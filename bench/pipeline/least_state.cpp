/*
 * Turns capture records, one at a time, into changes of a thread table and of per-process
 * descriptor records, and reports the thread and descriptor kind each record points at. An enter
 * event leaves its argument in the thread, and the matching exit takes it from there to find the
 * descriptor it acted on. Threads of one process share a counted process object, which is deleted
 * with its last thread. Slots move when the table grows or an entry is removed, so a thread
 * pointer holds only until the next insert or remove. The process table is imported before the
 * first event, because events build on that state.
 */
#include "least_state.h"

#include "capture/morv_capture.h"
#include "capture/morv_codes.h"
#include "events/morv_event.h"
#include "events/zek_event_info.h"
#include "events/zek_flag_names.h"
#include "proc/morv_hash.h"
#include "proc/morv_threadinfo.h"
#include "rings/morv_next.h"

#include <algorithm>
#include <cstring>

namespace
{
// Numbers below this live in the process's vector.
constexpr int64_t c_direct_fds = 1 << 16;
// Matches no exit: the pairing test adds 1 as an int, giving 65536, which a 16-bit event type
// cannot reach.
constexpr uint16_t c_no_enter = 0xFFFF;
constexpr uint32_t c_child_exit_flag = 0x20000000;
// Linux's EINPROGRESS, negated: a non-blocking connect that is under way, whose peer address is
// recorded although the result is negative.
constexpr int64_t c_in_progress = -115;

constexpr int8_t c_directory = 2;
constexpr int8_t c_ipv4 = 3;
constexpr int8_t c_ipv6 = 4;
constexpr int8_t c_pipe = 7;
constexpr int8_t c_unix = 8;
constexpr int8_t c_netlink = 15;
constexpr int8_t c_file = 16;
constexpr int8_t c_other_socket = 0;

constexpr uint8_t c_family_unix = 1;
constexpr uint8_t c_family_inet = 2;
constexpr uint8_t c_family_inet6 = 10;
constexpr uint8_t c_family_netlink = 16;

// The parameters of one record, found on demand: only the lengths before
// the wanted one are summed.
class params
{
public:
	// Keeps a pointer into the event and copies nothing, so the event must outlive this object and
	// the buffers get() hands out.
	explicit params(const zek_evt_hdr *event)
	    : m_bytes(reinterpret_cast<const uint8_t *>(event)),
	      m_count(morv_event_get_nparams(event)), m_end(morv_event_getlen(event)),
	      m_wide(morv_event_has_large_payload(event))
	{
	}

	uint32_t count() const { return m_count; }

	// The bytes and length of parameter i; false when the record lacks it.
	bool get(uint32_t i, const uint8_t **buf, uint32_t *len) const
	{
		// This check also bounds the loop below, which has no other end than reaching i.
		if(i >= m_count)
		{
			return false;
		}
		const uint32_t width = m_wide ? 4 : 2;
		// The lengths stand together after the header and the values follow them. With three
		// parameters and 2-byte lengths the values start 6 bytes past the header; if the first two
		// lengths are 8 and 4, parameter 2 starts 12 bytes further on.
		uint64_t at = ZEK_EVT_HDR_LEN + uint64_t{m_count} * width;
		for(uint32_t k = 0;; ++k)
		{
			const uint32_t n = length(k, width);
			if(k == i)
			{
				// The sum is 64 bits wide, so large 32-bit lengths cannot wrap it past this test.
				if(at + n > m_end)
				{
					return false;
				}
				*buf = m_bytes + at;
				*len = n;
				return true;
			}
			at += n;
		}
	}

	// A fixed-width integer parameter, or fallback when absent or of another width.
	template <typename value_t> value_t value(uint32_t i, value_t fallback) const
	{
		const uint8_t *buf = nullptr;
		uint32_t len = 0;
		// The width must match exactly: asking for an int64_t where the record holds 4 bytes gives
		// the fallback, not a widened value.
		if(!get(i, &buf, &len) || len != sizeof(value_t))
		{
			return fallback;
		}
		value_t v;
		// Copied rather than read through a cast pointer, since a value may start at any
		// alignment.
		memcpy(&v, buf, sizeof(v));
		return v;
	}

private:
	uint32_t length(uint32_t k, uint32_t width) const
	{
		const uint8_t *p = m_bytes + ZEK_EVT_HDR_LEN + uint64_t{k} * width;
		if(width == 2)
		{
			uint16_t n;
			memcpy(&n, p, sizeof(n));
			return n;
		}
		uint32_t n;
		memcpy(&n, p, sizeof(n));
		return n;
	}

	const uint8_t *m_bytes;
	uint32_t m_count;
	uint32_t m_end;
	bool m_wide;
};

bool is_clone_exit(uint16_t type)
{
	switch(type)
	{
	case 15:
	case 157:
	case 183:
	case 185:
	case 217:
	case 219:
	case 221:
	case 223:
	case 225:
	case 227:
	case 335:
		return true;
	default:
		return false;
	}
}

// The kind a socket tuple or address gives, or c_no_fd for another family.
int8_t tuple_kind(const params &p, uint32_t i, bool unix_counts)
{
	const uint8_t *buf = nullptr;
	uint32_t len = 0;
	// An empty tuple is refused here because the switch reads its first byte, the address family.
	if(!p.get(i, &buf, &len) || len == 0)
	{
		return least_state::c_no_fd;
	}
	switch(buf[0])
	{
	case c_family_inet:
		return c_ipv4;
	case c_family_inet6:
	{
		// Both ends IPv4-mapped (::ffff:a.b.c.d) make an IPv4 socket.
		static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
		// The layout is family (1 byte), address (16), port (2), address (16), so the addresses
		// start at 1 and 19 and end at 35. The length test comes first so that neither comparison
		// reads past a short tuple.
		const bool both = len >= 35 && memcmp(buf + 1, mapped, 12) == 0 &&
		                  memcmp(buf + 19, mapped, 12) == 0;
		return both ? c_ipv4 : c_ipv6;
	}
	case c_family_unix:
		// The accept cases count a unix tuple; connect does not, and so leaves the existing record
		// as it was.
		return unix_counts ? c_unix : least_state::c_no_fd;
	default:
		return least_state::c_no_fd;
	}
}

int8_t socket_kind(int64_t domain)
{
	switch(domain)
	{
	case c_family_unix:
		return c_unix;
	case c_family_inet:
		return c_ipv4;
	case c_family_inet6:
		return c_ipv6;
	case c_family_netlink:
		return c_netlink;
	default:
		// This is 0, not c_no_fd, so a socket of another domain still occupies its descriptor.
		return c_other_socket;
	}
}

// Parameter i's bytes into name: a path without its terminating zero, a
// tuple as it is.
void take_name(const params &p, uint32_t i, bool text, std::string *name)
{
	const uint8_t *buf = nullptr;
	uint32_t len = 0;
	if(!p.get(i, &buf, &len))
	{
		name->clear();
		return;
	}
	const char *bytes = reinterpret_cast<const char *>(buf);
	// A path lacking its terminating zero is cut at the parameter's length.
	name->assign(bytes, text ? strnlen(bytes, len) : len);
}

// The name a process-table record gives: a file's path, a socket's address
// bytes.
void take_name(const morv_fdinfo &fdi, std::string *name)
{
	switch(fdi.type)
	{
	case MORV_FD_FILE_V2:
		name->assign(fdi.info.regularinfo.fname);
		break;
	case MORV_FD_IPV4:
		// Address bytes can contain zeros, so the length is given explicitly instead of stopping
		// at the first one.
		name->assign(reinterpret_cast<const char *>(&fdi.info), sizeof(fdi.info.ipv4info));
		break;
	case MORV_FD_IPV6:
		name->assign(reinterpret_cast<const char *>(&fdi.info), sizeof(fdi.info.ipv6info));
		break;
	case MORV_FD_IPV4_SERVER:
		name->assign(reinterpret_cast<const char *>(&fdi.info),
		             sizeof(fdi.info.ipv4serverinfo));
		break;
	case MORV_FD_IPV6_SERVER:
		name->assign(reinterpret_cast<const char *>(&fdi.info),
		             sizeof(fdi.info.ipv6serverinfo));
		break;
	case MORV_FD_UNIX:
		name->assign(fdi.info.unix_socket_info.fname);
		break;
	default:
		name->assign(fdi.info.fname);
		break;
	}
}

uint64_t hash_tid(int64_t tid)
{
	// The table uses only the low bits of the hash. The multiplication spreads neighbouring ids,
	// and the shift folds high bits back into the low ones.
	uint64_t h = static_cast<uint64_t>(tid) * 0x9E3779B97F4A7C15ULL;
	return h ^ (h >> 29);
}
} // namespace

const least_state::fd_record *least_state::process::find(int64_t fd) const
{
	if(fd >= 0 && fd < static_cast<int64_t>(m_fds.size()))
	{
		const fd_record &r = m_fds[static_cast<size_t>(fd)];
		// A slot within the vector may be empty, either erased or created only by growth.
		return r.m_kind != c_no_fd ? &r : nullptr;
	}
	// Negative numbers, and small ones past the vector's end, have no record; returning here also
	// saves a hash lookup.
	if(fd < c_direct_fds || m_far.empty())
	{
		return nullptr;
	}
	auto it = m_far.find(fd);
	return it == m_far.end() ? nullptr : &it->second;
}

int8_t least_state::process::kind(int64_t fd) const
{
	const fd_record *r = find(fd);
	return r != nullptr ? r->m_kind : c_no_fd;
}

least_state::fd_record *least_state::process::set(int64_t fd, int8_t kind)
{
	if(fd < 0)
	{
		return nullptr;
	}
	fd_record *r = nullptr;
	if(fd >= c_direct_fds)
	{
		r = &m_far[fd];
	}
	else
	{
		const auto at = static_cast<size_t>(fd);
		if(at >= m_fds.size())
		{
			// Grows by at least half so that rising numbers do not resize each time: from 10
			// slots, number 10 gives 15 and number 100 gives 101. Growth moves the records, so
			// pointers from find() or set() do not survive it.
			m_fds.resize(std::max(at + 1, m_fds.size() + m_fds.size() / 2));
		}
		r = &m_fds[at];
	}
	// Every field is reset, so a reused number inherits no role, flags or name from its previous
	// owner.
	r->m_kind = kind;
	r->m_role = 0;
	r->m_open_flags = 0;
	r->m_name = nullptr;
	return r;
}

void least_state::process::erase(int64_t fd)
{
	if(fd >= 0 && fd < static_cast<int64_t>(m_fds.size()))
	{
		// Only the kind marks a slot empty; the other fields stay stale until set() resets them.
		m_fds[static_cast<size_t>(fd)].m_kind = c_no_fd;
	}
	else if(fd >= c_direct_fds)
	{
		m_far.erase(fd);
	}
}

least_state::least_state(least_state_fault fault) : m_fault(fault)
{
	// The size must be a power of two for the mask to work as a modulus; grow() keeps it so by
	// doubling.
	m_slots.assign(1024, thread{c_empty, 0, nullptr, -1, c_no_enter, false});
	m_mask = m_slots.size() - 1;
}

least_state::~least_state()
{
	for(thread &t : m_slots)
	{
		if(t.m_tid != c_empty)
		{
			// Each live slot holds one share of its process, so the last of its threads visited
			// here deletes it.
			release(t.m_process);
		}
	}
}

least_state::thread *least_state::find(int64_t tid)
{
	// The probe ends because insert() keeps at least half of the slots empty.
	for(size_t i = hash_tid(tid) & m_mask;; i = (i + 1) & m_mask)
	{
		thread &t = m_slots[i];
		if(t.m_tid == tid)
		{
			return &t;
		}
		if(t.m_tid == c_empty)
		{
			return nullptr;
		}
	}
}

least_state::thread *least_state::insert(int64_t tid, int64_t pid, process *proc)
{
	// With 1024 slots the 512th thread still fits, and the 513th doubles the table first, as 2 *
	// 513 exceeds 1024.
	if(2 * (m_count + 1) > m_slots.size())
	{
		grow();
	}
	size_t i = hash_tid(tid) & m_mask;
	while(m_slots[i].m_tid != c_empty)
	{
		i = (i + 1) & m_mask;
	}
	++m_count;
	// The share that release() gives back when this thread is removed.
	++proc->m_threads;
	m_slots[i] = thread{tid, pid, proc, -1, c_no_enter, false};
	return &m_slots[i];
}

void least_state::grow()
{
	std::vector<thread> old(m_slots.size() * 2,
	                        thread{c_empty, 0, nullptr, -1, c_no_enter, false});
	old.swap(m_slots);
	m_mask = m_slots.size() - 1;
	// A home slot depends on the mask, so every thread is placed anew. Threads only move, so
	// neither count changes.
	for(const thread &t : old)
	{
		if(t.m_tid == c_empty)
		{
			continue;
		}
		size_t i = hash_tid(t.m_tid) & m_mask;
		while(m_slots[i].m_tid != c_empty)
		{
			i = (i + 1) & m_mask;
		}
		m_slots[i] = t;
	}
}

// Linear probing without tombstones: later entries of the run move back.
void least_state::remove(int64_t tid)
{
	thread *t = find(tid);
	if(t == nullptr)
	{
		return;
	}
	release(t->m_process);
	--m_count;
	size_t hole = static_cast<size_t>(t - m_slots.data());
	// An empty slot ends the run. Entries after the hole must be checked, because find() stops at
	// the first empty slot and would miss those that had probed past it.
	for(size_t i = (hole + 1) & m_mask; m_slots[i].m_tid != c_empty; i = (i + 1) & m_mask)
	{
		// With the hole at 3 and an entry at 5, home 4 stays, since a probe from 4 never passes 3,
		// while home 2 or 3 moves. Across the end, with the hole at 6 and the entry at 1, home 7
		// stays and home 5 moves.
		const size_t home = hash_tid(m_slots[i].m_tid) & m_mask;
		// The entry may fill the hole when its home is not in (hole, i].
		const bool stays =
		    hole < i ? (home > hole && home <= i) : (home > hole || home <= i);
		if(!stays)
		{
			m_slots[hole] = m_slots[i];
			hole = i;
		}
	}
	m_slots[hole].m_tid = c_empty;
}

const std::string *least_state::intern_scratch()
{
	// Elements of an unordered_set keep their address when it rehashes, and no name is erased, so
	// records can hold this pointer for as long as the state lives. A name seen before gives the
	// pointer it gave then.
	return &*m_names.insert(m_scratch).first;
}

least_state::process *least_state::new_process()
{
	// Starts with no threads; the insert() that follows gives it its first share.
	return new process();
}

void least_state::release(process *proc)
{
	if(--proc->m_threads == 0)
	{
		delete proc;
	}
}

void least_state::import(morv_threadinfo *table)
{
	std::unordered_map<uint64_t, process *> by_pid;
	morv_threadinfo *ti = nullptr;
	morv_threadinfo *next = nullptr;
	HASH_ITER(hh, table, ti, next)
	{
		// The first thread seen of a pid creates the process and the others join it, in whatever
		// order the table lists them.
		process *&proc = by_pid[ti->pid];
		if(proc == nullptr)
		{
			proc = new_process();
		}
		insert(static_cast<int64_t>(ti->tid), static_cast<int64_t>(ti->pid), proc);
		morv_fdinfo *fdi = nullptr;
		morv_fdinfo *fd_next = nullptr;
		HASH_ITER(hh, ti->fdlist, fdi, fd_next)
		{
			if(fdi->type >= 0 && fdi->type <= MORV_FD_TYPE_MAX)
			{
				// All threads of a process write into the same records, so a number listed twice
				// keeps the entry visited last.
				fd_record *r = proc->set(fdi->fd, static_cast<int8_t>(fdi->type));
				if(r != nullptr)
				{
					take_name(*fdi, &m_scratch);
					r->m_name = intern_scratch();
				}
			}
		}
	}
}

least_state::event_view least_state::apply(const zek_evt_hdr *event)
{
	event_view view;
	const uint16_t type = morv_event_get_type(event);
	const zek_event_info *info = morv_event_getinfo(event);
	// Such events give an empty view and leave the thread's remembered enter event untouched.
	if(info == nullptr || (info->flags & ZEK_EF_SKIPPARSERRESET) != 0)
	{
		return view;
	}
	const auto tid = static_cast<int64_t>(morv_event_get_tid(event));
	thread *self = find(tid);
	if(self == nullptr && !is_clone_exit(type) && type != 152)
	{
		// A thread the table lacks stands for itself, as its own process.
		self = insert(tid, tid, new_process());
	}
	const params p(event);
	const bool uses_fd = (info->flags & ZEK_EF_USES_FD) != 0;
	int64_t fd = -1;
	bool paired = false;
	// Even types are handled as enters, and the exit of each is the type one above it.
	if(self != nullptr && type % 2 == 0)
	{
		self->m_last_enter = type;
		// Cleared first, so that an exit cannot pick up the descriptor of an earlier call.
		self->m_last_arg = -1;
		if(uses_fd)
		{
			self->m_last_arg = p.value<int64_t>(0, -1);
			fd = self->m_last_arg;
		}
		else if(type == 18)
		{
			self->m_last_arg = p.value<uint32_t>(0, 0);
		}
	}
	else if(self != nullptr)
	{
		// Enter 18 pairs with exit 19, for example. An exit without its enter has no known
		// descriptor, so fd stays -1.
		paired = self->m_last_enter + 1 == type;
		if(!paired)
		{
			self->m_last_enter = c_no_enter;
		}
		else if(uses_fd)
		{
			fd = self->m_last_arg;
		}
	}
	const fd_record *found_record =
	    self != nullptr && fd >= 0 ? self->m_process->find(fd) : nullptr;
	const int8_t found = found_record != nullptr ? found_record->m_kind : c_no_fd;
	// Starts as the kind before the event, so a close still reports what it closed.
	int8_t kind = found;
	switch(type)
	{
	case 3:
	case 59:
	case 307:
	case 327:
	case 337:
	{
		const int64_t res = p.value<int64_t>(0, -1);
		if(self == nullptr || res < 0 || m_fault == least_state_fault::skip_open)
		{
			break;
		}
		// Positions differ by type: 3 has name 1 and flags 2, 337 has flags 2 and name 3, 307 and
		// 327 have name 2 and flags 3. Type 59 has no flags; UINT32_MAX is beyond any count, so
		// they read as 0 and the kind is a plain file.
		const uint32_t at = type == 3 || type == 337 ? 2 : type == 59 ? UINT32_MAX : 3;
		const uint32_t name_at = type == 3 || type == 59 ? 1 : type == 337 ? 3 : 2;
		const uint32_t flags = p.value<uint32_t>(at, 0);
		kind = (flags & ZEK_O_DIRECTORY) != 0 ? c_directory : c_file;
		fd_record *r = self->m_process->set(res, kind);
		if(r != nullptr)
		{
			r->m_open_flags = flags;
			take_name(p, name_at, true, &m_scratch);
			r->m_name = intern_scratch();
		}
		break;
	}
	case 5:
		// A record is found only through a thread, so self is set here. A failed close keeps the
		// record.
		if(found != c_no_fd && p.value<int64_t>(0, -1) >= 0 &&
		   m_fault != least_state_fault::skip_close)
		{
			self->m_process->erase(fd);
		}
		break;
	case 19:
	{
		const int64_t res = p.value<int64_t>(0, -1);
		// The domain is known only from the enter event, so an unpaired exit records nothing.
		if(self != nullptr && paired && res >= 0)
		{
			kind = socket_kind(self->m_last_arg);
			self->m_process->set(res, kind);
		}
		break;
	}
	case 23:
	{
		const int64_t res = p.value<int64_t>(0, -1);
		if(found == c_no_fd || (res < 0 && res != c_in_progress))
		{
			break;
		}
		const int8_t to = tuple_kind(p, 1, false);
		if(to != c_no_fd)
		{
			kind = to;
			fd_record *r = self->m_process->set(fd, kind);
			r->m_role = c_role_client;
			take_name(p, 1, false, &m_scratch);
			r->m_name = intern_scratch();
		}
		break;
	}
	case 27:
	case 57:
	case 247:
	case 249:
	{
		const int64_t res = p.value<int64_t>(0, -1);
		const int8_t to = self != nullptr && res >= 0 ? tuple_kind(p, 1, true) : c_no_fd;
		if(to != c_no_fd)
		{
			kind = to;
			self->m_last_arg = res;
			fd_record *r = self->m_process->set(res, kind);
			r->m_role = c_role_server;
			take_name(p, 1, false, &m_scratch);
			r->m_name = intern_scratch();
		}
		break;
	}
	case 363:
	case 365:
	case 367:
	{
		const int64_t res = p.value<int64_t>(0, -1);
		// The new number takes over role, flags and name as well as kind. If it equals the old
		// one, the copy restores what set() has just reset.
		if(found != c_no_fd && res >= 0)
		{
			// The copy first: the new number may move the vector.
			fd_record copy = *found_record;
			*self->m_process->set(res, found) = std::move(copy);
		}
		break;
	}
	case 61:
		if(self != nullptr && p.value<int64_t>(0, -1) >= 0)
		{
			kind = c_pipe;
			// A missing number reads as -1, which set() ignores.
			self->m_process->set(p.value<int64_t>(1, -1), c_pipe);
			self->m_process->set(p.value<int64_t>(2, -1), c_pipe);
		}
		break;
	case 223:
	case 225:
	case 227:
	case 335:
		// This may insert or remove threads and so move the slots; self must be looked up again
		// before the view reads it.
		clone_exit(event, self, tid);
		// The parent's side may have made the event's own thread.
		self = find(tid);
		break;
	case 13:
	case 155:
	case 173:
	case 215:
	case 231:
	case 283:
	case 289:
	case 293:
	case 331:
		if(self != nullptr && p.value<int64_t>(0, -1) >= 0)
		{
			self->m_pid = p.value<int64_t>(4, self->m_pid);
		}
		break;
	default:
		break;
	}
	if(self != nullptr)
	{
		view.m_has_thread = true;
		view.m_tid = self->m_tid;
		view.m_pid = self->m_pid;
	}
	view.m_fd_kind = kind;
	// Removal comes after the view is filled, so a thread's last event still names it.
	if(self != nullptr && (type == 16 || type == 186))
	{
		remove(tid);
	}
	return view;
}

// Parameters of the current clone format: res p0, pid p4, parent tid p5,
// flags p15, vtid p18.
void least_state::clone_exit(const zek_evt_hdr *event, thread *self, int64_t tid)
{
	const params p(event);
	const int64_t res = p.value<int64_t>(0, -1);
	if(res < 0)
	{
		return;
	}
	const uint32_t flags = p.value<uint32_t>(15, 0);
	const int64_t pid = p.value<int64_t>(4, -1);
	// A missing vtid reads as tid and counts as equal. When the two differ, the parent's side does
	// not take res for the child's id and leaves creation to the child's own event.
	bool vids_valid = p.value<int64_t>(18, tid) != tid;
	if((flags & c_child_exit_flag) != 0)
	{
		if(res != 0)
		{
			return;
		}
		vids_valid = true;
	}
	if(res == 0)
	{
		if(self == nullptr)
		{
			const bool is_thread = (flags & ZEK_CL_CLONE_THREAD) != 0;
			// A new thread joins the process of the thread whose id is pid; a new process copies
			// from its parent's thread.
			const int64_t parent = is_thread ? pid : p.value<int64_t>(5, -1);
			create_child(tid, parent, pid, flags, true);
		}
		return;
	}
	if(!vids_valid)
	{
		create_child(res, tid, pid, flags, false);
	}
}

void least_state::create_child(int64_t child_tid, int64_t parent_tid, int64_t pid, uint32_t flags,
                               bool from_child)
{
	thread *parent = find(parent_tid);
	if(parent == nullptr)
	{
		return;
	}
	if(const thread *old = find(child_tid); old != nullptr)
	{
		// A record made by the child's own event is kept. Any other under this id is replaced,
		// such as one left from an earlier use of the number.
		if(old->m_from_child)
		{
			return;
		}
		remove(child_tid);
		// The removal may have shifted the parent's slot, or removed the parent itself if both ids
		// are the same.
		parent = find(parent_tid);
		if(parent == nullptr)
		{
			return;
		}
	}
	if((flags & ZEK_CL_CLONE_THREAD) != 0)
	{
		insert(child_tid, pid, parent->m_process)->m_from_child = from_child;
		return;
	}
	process *proc = new_process();
	if(m_fault != least_state_fault::skip_fork_copy)
	{
		// Copied by value, so later changes on one side do not reach the other; the names are
		// shared pointers into the run's set.
		proc->m_fds = parent->m_process->m_fds;
		proc->m_far = parent->m_process->m_far;
	}
	insert(child_tid, child_tid, proc)->m_from_child = from_child;
}

int64_t least_state_run(const std::string &path, std::string *error)
{
	char text[MORV_ERROR_BUF_LEN] = "";
	int32_t rc = 0;
	morv_t *reader = morv_open_offline(path.c_str(), text, &rc);
	if(reader == nullptr)
	{
		*error = text;
		return -1;
	}
	int64_t events = 0;
	{
		// The inner scope destroys the state before the reader closes, so its teardown is part of
		// the run being timed.
		least_state state;
		state.import(morv_get_proc_table(reader));
		zek_evt_hdr *record = nullptr;
		uint16_t cpu = 0;
		while(morv_next(reader, &record, &cpu) == MORV_SUCCESS)
		{
			state.apply(record);
			++events;
		}
	}
	morv_close(reader);
	return events;
}
