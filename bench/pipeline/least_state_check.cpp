/*
 * Replays one capture through both the inspector and the least state and counts where they differ.
 * The least state gets its initial table from a reader of its own, then is handed each raw record
 * the inspector has just returned, so both follow the same sequence. Thread and descriptor kind
 * are compared after each event, and the whole remaining state once at the end. All comparisons go
 * through one tally, which writes straight into the result.
 */
#include "least_state_check.h"

#include "capture/morv_capture.h"
#include "capture/morv_codes.h"
#include "event/trovi_evt.h"
#include "fd/trovi_fdtable.h"
#include "inspector/trovi.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"

#include <set>
#include <stdexcept>

namespace
{
// Holds a pointer to the caller's result, which must outlive it. The description is built by the
// caller even for comparisons that hold.
class tally
{
public:
	explicit tally(least_state_agreement *result) : m_result(result) {}

	// Counts one comparison; describes the first one that fails.
	void expect(bool same, const std::string &what)
	{
		++m_result->comparisons;
		if(same)
		{
			return;
		}
		// The count is tested before it is raised, so only the first failure finds 0 and stores
		// its text.
		if(m_result->disagreements++ == 0)
		{
			m_result->first = what;
		}
	}

private:
	least_state_agreement *m_result;
};

// Files and directories: their names are the paths the events gave.
bool is_file(int8_t kind)
{
	return kind == MORV_FD_FILE || kind == MORV_FD_DIRECTORY || kind == MORV_FD_FILE_V2;
}

std::string at_event(uint64_t num, const std::string &what)
{
	return "event " + std::to_string(num) + ": " + what;
}

void compare_event(tally &t, uint64_t num, const trovi_evt &evt,
                   const least_state::event_view &view)
{
	const trovi_threadinfo *thread = evt.m_tinfo;
	t.expect(view.m_has_thread == (thread != nullptr),
	         at_event(num, std::string("thread ") + (thread != nullptr
	                                                     ? "only in the inspector"
	                                                     : "only in the least state")));
	// Ids are compared only when both sides have a thread; a one-sided thread has already counted
	// as one disagreement.
	if(thread != nullptr && view.m_has_thread)
	{
		t.expect(thread->m_tid == view.m_tid && thread->m_pid == view.m_pid,
		         at_event(num, "thread " + std::to_string(thread->m_tid) + "/" +
		                           std::to_string(thread->m_pid) + " against " +
		                           std::to_string(view.m_tid) + "/" +
		                           std::to_string(view.m_pid)));
	}
	// No descriptor on the inspector's side becomes c_no_fd, so two absent descriptors compare
	// equal.
	const int32_t kind = evt.m_fdinfo != nullptr ? evt.m_fdinfo->m_type : least_state::c_no_fd;
	t.expect(kind == view.m_fd_kind,
	         at_event(num, "descriptor kind " + std::to_string(kind) + " against " +
	                           std::to_string(view.m_fd_kind)));
}

// Every live thread's process id, and each process's descriptors once.
void compare_end(tally &t, trovi &inspector, const least_state &state)
{
	// Threads of one process share the same object, so its address tells whether its descriptors
	// were already compared.
	std::set<const least_state::process *> seen;
	state.for_each_thread(
	    [&](const least_state::thread &mine)
	    {
		    trovi_threadinfo *theirs = inspector.find_thread_test(mine.m_tid, true);
		    const std::string who = "at the end, thread " + std::to_string(mine.m_tid);
		    t.expect(theirs != nullptr, who + " only in the least state");
		    if(theirs == nullptr)
		    {
			    return;
		    }
		    t.expect(theirs->m_pid == mine.m_pid, who + ": process id differs");
		    if(!seen.insert(mine.m_process).second)
		    {
			    return;
		    }
		    const trovi_fdtable *table = theirs->get_fd_table();
		    size_t inspector_fds = 0;
		    if(table != nullptr)
		    {
			    table->for_each(
			        [&](int64_t fd, const trovi_fdinfo_t &record)
			        {
				        ++inspector_fds;
				        // kind() gives c_no_fd for a number the least state lacks, so a missing
				        // descriptor fails here too.
				        t.expect(mine.m_process->kind(fd) == record.m_type,
				                 who + ": descriptor " + std::to_string(fd) +
				                     " of kind " + std::to_string(record.m_type) +
				                     " against " +
				                     std::to_string(mine.m_process->kind(fd)));
				        const least_state::fd_record *r = mine.m_process->find(fd);
				        // Only file names can be compared as text: the least state keeps a
				        // socket's name as raw tuple bytes.
				        if(r != nullptr && is_file(r->m_kind))
				        {
					        const std::string mine_name = r->m_name != nullptr
					                                          ? *r->m_name
					                                          : std::string();
					        t.expect(mine_name == record.tostring(),
					                 who + ": descriptor " +
					                     std::to_string(fd) + " named " +
					                     record.tostring() + " against " +
					                     mine_name);
				        }
			        });
		    }
		    // Erasing from m_far drops the entry, so its size is its live count, while the vector
		    // keeps empty slots that must be left out.
		    size_t mine_fds = mine.m_process->m_far.size();
		    for(const least_state::fd_record &r : mine.m_process->m_fds)
		    {
			    mine_fds += r.m_kind != least_state::c_no_fd ? 1 : 0;
		    }
		    // The walk above covers only the inspector's descriptors; this count reveals those
		    // that only the least state has.
		    t.expect(mine_fds == inspector_fds, who + ": " + std::to_string(inspector_fds) +
		                                            " descriptors against " +
		                                            std::to_string(mine_fds));
	    });
}
} // namespace

least_state_agreement check_least_state(const std::string &path, least_state_fault fault)
{
	least_state_agreement result;
	tally t(&result);
	least_state state(fault);
	{
		char error[MORV_ERROR_BUF_LEN] = "";
		int32_t rc = 0;
		morv_t *reader = morv_open_offline(path.c_str(), error, &rc);
		if(reader == nullptr)
		{
			throw std::runtime_error(error);
		}
		// import() copies ids and descriptors and interns the names, so this reader can close
		// before the first event is applied.
		state.import(morv_get_proc_table(reader));
		morv_close(reader);
	}
	trovi inspector;
	inspector.open(path);
	trovi_evt *evt = nullptr;
	int32_t rc;
	while((rc = inspector.next(&evt)) != MORV_EOF)
	{
		++result.events;
		// A result that is neither success nor the end still counts as an event and as a
		// disagreement, and the loop goes on.
		t.expect(rc == MORV_SUCCESS,
		         at_event(result.events, "the inspector returned " + std::to_string(rc)));
		if(rc == MORV_SUCCESS)
		{
			// The inspector has already handled this event when the least state applies it, so
			// both are compared in their state after it.
			compare_event(t, result.events, *evt, state.apply(evt->m_pevt));
		}
	}
	compare_end(t, inspector, state);
	// compare_end() walks only the least state's threads, so a thread known only to the inspector
	// shows up in this count.
	const size_t theirs = inspector.m_thread_manager->m_threadtable.size();
	t.expect(theirs == state.thread_count(), "at the end, " + std::to_string(theirs) +
	                                             " threads against " +
	                                             std::to_string(state.thread_count()));
	return result;
}
