// The least state a consumer of the capture library's events must keep to
// know each event's thread and descriptor: the measure the inspector's loop
// is held against. Threads are small records in an open-addressing table;
// the threads of one process share one vector of descriptor records indexed
// by number, which a fork copies. A descriptor record holds what lookups of
// a descriptor read: its kind, name (a file's path as the event gave it, a
// socket's tuple bytes, not rendered), role and open flags. Names are kept
// once each for the run, so a record is a few plain fields that a fork
// copies as they are. State changes
// come from the exit events of open, socket, accept, connect, close, dup,
// pipe, clone, execve and from process exit, reading only the parameters
// they need; the initial state is the capture file's process table. Nothing
// else (addresses as text, users, containers) is kept. Current event formats
// only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct morv_threadinfo;
struct zek_evt_hdr;

// A handling the agreement check must catch when it is left out.
enum class least_state_fault
{
	none,
	skip_open,
	skip_fork_copy,
	skip_close,
};

class least_state
{
public:
	// The kind of an empty descriptor slot.
	static constexpr int8_t c_no_fd = -1;

	// Role flags, as the inspector's records carry them.
	static constexpr uint32_t c_role_client = 4;
	static constexpr uint32_t c_role_server = 8;

	struct fd_record
	{
		// The capture library's type; c_no_fd in an empty slot.
		int8_t m_kind = c_no_fd;
		uint32_t m_role = 0;
		uint32_t m_open_flags = 0;
		// One of the run's names; null for none.
		const std::string *m_name = nullptr;
	};

	// Descriptor records of one process.
	struct process
	{
		uint32_t m_threads = 0;
		std::vector<fd_record> m_fds;
		// Numbers too large for the vector (a hostile file's); rarely any.
		std::unordered_map<int64_t, fd_record> m_far;

		// The record of fd, or null.
		const fd_record *find(int64_t fd) const;
		int8_t kind(int64_t fd) const;
		// A new record of kind for fd (none for a negative number), replacing
		// any there.
		fd_record *set(int64_t fd, int8_t kind);
		void erase(int64_t fd);
	};

	struct thread
	{
		int64_t m_tid;
		int64_t m_pid;
		process *m_process;
		// The last enter event's descriptor, or its domain for a socket.
		int64_t m_last_arg;
		uint16_t m_last_enter;
		bool m_from_child;
	};

	// What an event points at once applied.
	struct event_view
	{
		bool m_has_thread = false;
		int64_t m_tid = 0;
		int64_t m_pid = 0;
		int8_t m_fd_kind = c_no_fd;
	};

	explicit least_state(least_state_fault fault = least_state_fault::none);
	~least_state();
	least_state(const least_state &) = delete;
	least_state &operator=(const least_state &) = delete;

	// The capture library's process table: threads, processes, descriptors.
	void import(morv_threadinfo *table);
	event_view apply(const zek_evt_hdr *event);

	// Every live thread, in no particular order.
	template <typename fn_t> void for_each_thread(fn_t fn) const
	{
		for(const thread &t : m_slots)
		{
			if(t.m_tid != c_empty)
			{
				fn(t);
			}
		}
	}
	size_t thread_count() const { return m_count; }

private:
	static constexpr int64_t c_empty = INT64_MIN;

	thread *find(int64_t tid);
	// A new record for tid (which must be absent) in process proc.
	thread *insert(int64_t tid, int64_t pid, process *proc);
	void remove(int64_t tid);
	void grow();
	process *new_process();
	void release(process *proc);

	// The run's copy of m_scratch's text.
	const std::string *intern_scratch();

	void clone_exit(const zek_evt_hdr *event, thread *self, int64_t tid);
	void create_child(int64_t child_tid, int64_t parent_tid, int64_t pid, uint32_t flags,
	                  bool from_child);

	least_state_fault m_fault;
	std::vector<thread> m_slots;
	size_t m_mask = 0;
	size_t m_count = 0;
	std::unordered_set<std::string> m_names;
	std::string m_scratch;
};

// Opens path with the capture library, imports its table and applies every
// event; returns the number of events, or -1 with the reason in error.
int64_t least_state_run(const std::string &path, std::string *error);
