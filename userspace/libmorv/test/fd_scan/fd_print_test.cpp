/*
 * Builds one process with three descriptors in a scan state, prints the process table and compares
 * the text. The banner goes to stdout while the process and descriptor lines go to stderr, so each
 * stream is captured on its own. The thread has to be in the table and the records in the thread
 * before printing.
 */
#include <arpa/inet.h>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "fds/morv_fd_text.h"
#include "fds/morv_fds.h"
#include "proc/morv_proc_info.h"
#include "proc/morv_proc_table.h"

namespace
{
TEST(fd_print, a_process_and_its_descriptors_print_one_line_each)
{
	char lasterr[MORV_LASTERR_LEN];
	morv_scan_state state;
	morv_scan_state_init(&state, lasterr);
	morv_threadinfo *t = morv_proc_alloc(&state);
	t->tid = 7;
	t->pid = 7;
	t->fdlimit = 1024;
	strcpy(t->comm, "srv");
	strcpy(t->exe, "/usr/bin/srv");
	// memcpy keeps the NUL between the two arguments, where strcpy would stop. The printed line
	// ends at that NUL, so only -a appears.
	memcpy(t->args, "-a\0-b\0", 6);
	t->args_len = 6;
	strcpy(t->cwd, "/");
	morv_proc_add(&state, 7, t);

	morv_fdinfo *server;
	ASSERT_EQ(MORV_SUCCESS, morv_fd_allocate_fdinfo(&state, &server, 3, MORV_FD_IPV4_SERVER));
	inet_pton(AF_INET, "127.0.0.1", &server->info.ipv4serverinfo.ip);
	server->info.ipv4serverinfo.port = 8080;
	morv_fdinfo *unknown;
	ASSERT_EQ(MORV_SUCCESS, morv_fd_allocate_fdinfo(&state, &unknown, 4, MORV_FD_UNKNOWN));
	morv_fdinfo *file;
	ASSERT_EQ(MORV_SUCCESS, morv_fd_allocate_fdinfo(&state, &file, 5, MORV_FD_FILE_V2));
	morv_fd_add(&state, t, server);
	morv_fd_add(&state, t, unknown);
	morv_fd_add(&state, t, file);

	::testing::internal::CaptureStdout();
	::testing::internal::CaptureStderr();
	morv_proc_print_table(&state);
	std::string out = ::testing::internal::GetCapturedStdout();
	std::string err = ::testing::internal::GetCapturedStderr();
	EXPECT_EQ("************** PROCESS TABLE **************\n"
	          "*******************************************\n",
	          out);
	// Descriptor 4 has an unknown type and so no text, and N.A. stands in for it. Descriptor 5 has
	// an empty name.
	EXPECT_EQ("TID:7 PID:7 FLAGS:0 COMM:srv EXE:/usr/bin/srv ARGS:-a CWD:/ FLIMIT:1024\n"
	          "  3) 127.0.0.1:8080\n"
	          "  4) N.A.\n"
	          "  5) \n",
	          err);

	::testing::internal::CaptureStderr();
	// No thread has tid 8, so nothing is printed.
	morv_proc_print_proc_by_tid(&state, 8);
	EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
	morv_scan_state_free(&state);
	EXPECT_EQ(nullptr, state.m_proctable);
}
} // namespace
