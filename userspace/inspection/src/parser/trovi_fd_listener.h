// How one consumer (the analyzer, or a baseliner handed one) hears of every
// descriptor operation, process creation and program start the parser
// performs. The parser holds at most one listener and does not own it; every
// call site checks that one is installed. Calls come from the capture thread
// while the event being parsed is valid; records and threads passed are the
// live table entries, except the record of on_accept, which the listener may
// change before it is stored, and, when a process leaves, the on_erase_fd
// record of a descriptor it still shares with a fork: a copy that lasts for
// the call, since the process's table goes with it.
#pragma once

#include "fd/trovi_fdinfo_fwd.h"

#include <cstdint>
#include <string>

class trovi_container_manager;
class trovi_evt;
class trovi_threadinfo;

// A descriptor that goes away: its number, owner and record, and whether
// the record is also to leave its owner's table.
struct erase_fd_params
{
	bool m_remove_from_table;
	int64_t m_fd;
	trovi_threadinfo *m_tinfo;
	trovi_fdinfo_t *m_fdinfo;
	uint64_t m_ts;
};

class trovi_fd_listener
{
public:
	virtual ~trovi_fd_listener() = default;

	// Data moved on fd: len is the system call's result, captured_len the
	// bytes of data the event carries.
	virtual void on_read(trovi_evt *evt, int64_t tid, int64_t fd, trovi_fdinfo_t *fdinfo,
	                     char *data, uint32_t len, uint32_t captured_len) = 0;
	virtual void on_write(trovi_evt *evt, int64_t tid, int64_t fd, trovi_fdinfo_t *fdinfo,
	                      char *data, uint32_t len, uint32_t captured_len) = 0;
	virtual void on_sendfile(trovi_evt *evt, int64_t fdin, uint32_t len) = 0;
	// packed_data: the event's raw address or tuple parameter (family byte first).
	virtual void on_connect(trovi_evt *evt, uint8_t *packed_data) = 0;
	virtual void on_accept(trovi_evt *evt, int64_t newfd, uint8_t *packed_data,
	                       trovi_fdinfo_t *new_fdinfo) = 0;
	// Also for failed opens; never for directories.
	virtual void on_file_open(trovi_evt *evt, const std::string &fullpath, uint32_t flags) = 0;
	virtual void on_error(trovi_evt *evt) = 0;
	virtual void on_erase_fd(erase_fd_params *params) = 0;
	virtual void on_socket_shutdown(trovi_evt *evt) = 0;
	virtual void on_execve(trovi_evt *evt) = 0;
	// Also when the thread table refused the record, which is deleted after.
	virtual void on_clone(trovi_evt *evt, trovi_threadinfo *newtinfo) = 0;
	virtual void on_bind(trovi_evt *evt) = 0;
	// True when the listener set the thread's container itself and the
	// manager's engines are not to be asked.
	virtual bool on_resolve_container(trovi_container_manager *manager, trovi_threadinfo *tinfo,
	                                  bool query_os_if_not_found) = 0;
	virtual void on_socket_status_changed(trovi_evt *evt) = 0;
};
