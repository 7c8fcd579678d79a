// Builders of thread records for the thread tests: a record with its ids
// and flags handed to an inspector's table, and a host tid that no process
// can have (above the kernel's largest pid_max).
#pragma once

#include "inspector/trovi.h"
#include "threads/trovi_threadinfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace thread_records
{
// Above 2^22, the kernel's limit of pid_max.
constexpr int64_t ABSENT_TID = 5000000;

inline trovi_threadinfo *add(trovi &inspector, int64_t tid, int64_t pid, int64_t ptid = -1,
                             uint32_t flags = 0, const std::string &comm = "test")
{
	auto *tinfo = new trovi_threadinfo(&inspector);
	tinfo->m_tid = tid;
	tinfo->m_pid = pid;
	tinfo->m_ptid = ptid;
	tinfo->m_flags |= flags;
	tinfo->m_comm = comm;
	EXPECT_TRUE(inspector.add_thread(tinfo)) << tid;
	return tinfo;
}

inline trovi_fdinfo_t file(const std::string &name)
{
	trovi_fdinfo_t fd;
	fd.m_type = MORV_FD_FILE;
	fd.add_filename(name);
	return fd;
}
} // namespace thread_records
