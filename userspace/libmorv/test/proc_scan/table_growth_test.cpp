#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "fds/morv_fds.h"
#include "fds/morv_socket_tables.h"
#include "morv_scan_fixture.h"
#include "morv_temp_tree.h"
#include "proc/morv_proc_table.h"
#include "proc/morv_suppress.h"

namespace
{
void *no_memory(size_t)
{
	return nullptr;
}

// Every table operation under test runs without memory for table growth.
class table_growth : public morv_scan_fixture
{
protected:
	void TearDown() override
	{
		g_morv_hash_malloc = malloc;
		morv_scan_fixture::TearDown();
	}
};

TEST_F(table_growth, a_process_or_descriptor_that_cannot_be_added_is_refused)
{
	morv_threadinfo *kept = morv_proc_alloc(&m_state);
	ASSERT_EQ(MORV_SUCCESS, morv_proc_add(&m_state, 1, kept));
	morv_threadinfo *t = morv_proc_alloc(&m_state);
	morv_fdinfo *fdi;
	ASSERT_EQ(MORV_SUCCESS, morv_fd_allocate_fdinfo(&m_state, &fdi, 3, MORV_FD_PIPE));

	g_morv_hash_malloc = no_memory;
	// A new (empty) table needs memory; a table with room does not.
	EXPECT_EQ(MORV_FAILURE, morv_fd_add(&m_state, t, fdi));
	EXPECT_STREQ("Could not add fd to hash table", m_lasterr);
	EXPECT_EQ(nullptr, t->fdlist);
	morv_fd_free_fdinfo(&fdi);
	morv_scan_state other;
	char other_err[MORV_LASTERR_LEN];
	morv_scan_state_init(&other, other_err);
	EXPECT_EQ(MORV_FAILURE, morv_proc_add(&other, 2, t));
	EXPECT_STREQ("Could not add tid to hash table", other_err);
	EXPECT_EQ(nullptr, other.m_proctable);
	EXPECT_EQ(MORV_SUCCESS, morv_proc_add(&m_state, 2, t));
	EXPECT_EQ(2u, HASH_COUNT(m_state.m_proctable));
}

TEST_F(table_growth, socket_tables_and_the_suppressed_set_report_exhaustion)
{
	morv_temp_tree tree;
	std::string tcp = tree.write(
	    "tcp", "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   "
	           "uid  timeout inode\n"
	           "   0: 00000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000    "
	           " 0        0 777 1 0000000000000000 100 0 0 10 0\n");
	std::string unix_table = tree.write(
	    "unix", "Num RefCount Protocol Flags Type St Inode Path\n"
	            "ffff888000001000: 00000002 00000000 00010000 0001 01 4711 /run/x\n");
	g_morv_hash_malloc = no_memory;
	morv_fdinfo *table = nullptr;
	EXPECT_EQ(MORV_FAILURE, morv_fd_read_ipv4_sockets_from_proc_fs(&m_state, tcp.c_str(),
	                                                               MORV_L4_TCP, &table));
	EXPECT_STREQ("ipv4 socket allocation error", m_lasterr);
	EXPECT_EQ(MORV_FAILURE,
	          morv_fd_read_unix_sockets_from_proc_fs(&m_state, unix_table.c_str(), &table));
	EXPECT_STREQ("unix socket allocation error", m_lasterr);
	EXPECT_EQ(nullptr, table);

	const char *names[] = {"sshd"};
	m_state.m_suppressed_comms = names;
	m_state.m_suppressed_comms_count = 1;
	bool suppressed = false;
	EXPECT_EQ(MORV_FAILURE, morv_update_suppressed(&m_state, "sshd", 9, 0, &suppressed));
	EXPECT_STREQ("can't add tid to suppressed hash table", m_lasterr);
	EXPECT_EQ(0u, morv_suppressed_count(&m_state));
}
} // namespace
