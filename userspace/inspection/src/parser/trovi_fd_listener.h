// How the analyzer hears of descriptor operations the parser performs.
#pragma once

#include "fd/trovi_fdinfo_fwd.h"

#include <cstdint>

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
	virtual void on_erase_fd(erase_fd_params *params) = 0;
};
