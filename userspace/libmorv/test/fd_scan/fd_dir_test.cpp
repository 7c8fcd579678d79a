#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "fds/morv_fds.h"
#include "morv_scan_fixture.h"
#include "morv_temp_tree.h"
#include "proc/morv_proc_table.h"

namespace
{
// A process directory whose fd entries link to real files of the tree.
class fd_dir : public morv_scan_fixture
{
protected:
	void SetUp() override
	{
		morv_scan_fixture::SetUp();
		m_tinfo = morv_proc_alloc(&m_state);
		m_tinfo->tid = m_tinfo->pid = 42;
		m_procdir = m_tree.mkdir("proc/42") + "/";
		m_tree.mkdir("proc/42/fd");
	}
	void TearDown() override
	{
		morv_fd_free_ns_sockets_list(&m_state, &m_sockets);
		morv_proc_free(&m_state, m_tinfo);
		morv_scan_fixture::TearDown();
	}
	void link_fd(int fd, const std::string &target)
	{
		m_tree.symlink("proc/42/fd/" + std::to_string(fd), target);
	}
	int scan(uint64_t *num_fds)
	{
		return morv_fd_scan_fd_dir(&m_state, m_procdir.c_str(), m_tinfo, &m_sockets,
		                           num_fds, m_error);
	}
	morv_fdinfo *find(int64_t fd)
	{
		morv_fdinfo *fdi = nullptr;
		HASH_FIND(hh, m_tinfo->fdlist, &fd, sizeof(fd), fdi);
		return fdi;
	}

	char m_error[MORV_LASTERR_LEN] = "";
	morv_threadinfo *m_tinfo = nullptr;
	morv_ns_socket_list *m_sockets = nullptr;
	std::string m_procdir;
	morv_temp_tree m_tree;
};

TEST_F(fd_dir, files_directories_devices_and_fifos_are_classified)
{
	std::string file = m_tree.write("data/file.txt", "x");
	std::string dir = m_tree.mkdir("data/dir");
	std::string fifo = m_tree.path("data/fifo");
	ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
	link_fd(0, "/dev/null");
	link_fd(3, file);
	link_fd(4, dir);
	link_fd(5, fifo);
	link_fd(6, m_tree.path("data/vanished"));
	m_tree.symlink("proc/42/fd/notanumber", file);
	m_tree.write("proc/42/fdinfo/3", "pos:\t0\nflags:\t02102\nmnt_id:\t31\n");

	uint64_t num_fds = 99;
	ASSERT_EQ(MORV_SUCCESS, scan(&num_fds));
	EXPECT_EQ(4u, num_fds);
	EXPECT_EQ(4u, HASH_COUNT(m_tinfo->fdlist));

	struct stat st;
	morv_fdinfo *null_dev = find(0);
	ASSERT_NE(nullptr, null_dev);
	EXPECT_EQ(MORV_FD_FILE_V2, null_dev->type);
	EXPECT_STREQ("/dev/null", null_dev->info.regularinfo.fname);

	morv_fdinfo *f = find(3);
	ASSERT_NE(nullptr, f);
	EXPECT_EQ(MORV_FD_FILE_V2, f->type);
	EXPECT_EQ(file, f->info.regularinfo.fname);
	EXPECT_EQ(MORV_O_RDWR | MORV_O_APPEND | MORV_O_CREAT, f->info.regularinfo.open_flags);
	EXPECT_EQ(31u, f->info.regularinfo.mount_id);
	ASSERT_EQ(0, stat(file.c_str(), &st));
	EXPECT_EQ(st.st_ino, f->ino);

	morv_fdinfo *d = find(4);
	ASSERT_NE(nullptr, d);
	EXPECT_EQ(MORV_FD_DIRECTORY, d->type);
	EXPECT_EQ(dir, d->info.fname);

	morv_fdinfo *p = find(5);
	ASSERT_NE(nullptr, p);
	EXPECT_EQ(MORV_FD_PIPE, p->type);
	EXPECT_EQ(fifo, p->info.fname);
	ASSERT_EQ(0, stat(fifo.c_str(), &st));
	EXPECT_EQ(st.st_ino, p->ino);

	EXPECT_EQ(nullptr, find(6));
}

TEST_F(fd_dir, a_missing_fd_directory_is_not_found)
{
	::rmdir(m_tree.path("proc/42/fd").c_str());
	uint64_t num_fds = 7;
	EXPECT_EQ(MORV_NOTFOUND, scan(&num_fds));
	EXPECT_EQ("error opening the directory " + m_procdir + "fd", m_error);
	EXPECT_EQ(0u, num_fds);
}

TEST_F(fd_dir, the_lookup_limit_bounds_the_descriptors_handled)
{
	std::string file = m_tree.write("data/file.txt", "x");
	for(int fd = 0; fd < 15; fd++)
	{
		link_fd(fd, file);
	}
	m_state.m_fd_lookup_limit = 10;
	uint64_t num_fds = 0;
	ASSERT_EQ(MORV_SUCCESS, scan(&num_fds));
	EXPECT_EQ(10u, num_fds);
	EXPECT_EQ(10u, HASH_COUNT(m_tinfo->fdlist));
}

TEST_F(fd_dir, without_a_driver_only_sockets_are_handled)
{
	link_fd(3, m_tree.write("data/file.txt", "x"));
	m_state.m_nodriver = true;
	uint64_t num_fds = 9;
	ASSERT_EQ(MORV_SUCCESS, scan(&num_fds));
	EXPECT_EQ(0u, num_fds);
	EXPECT_EQ(nullptr, m_tinfo->fdlist);
}

// A socket descriptor as /proc shows it: the link text "socket:[ino]",
// here resolving to a real socket file of that name beside the link.
void socket_fd(const morv_temp_tree &tree, int fd, unsigned long ino)
{
	std::string name = "socket:[" + std::to_string(ino) + "]";
	std::string path = tree.path("proc/42/fd/" + name);
	int sock = socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un un{};
	un.sun_family = AF_UNIX;
	snprintf(un.sun_path, sizeof(un.sun_path), "%s", path.c_str());
	EXPECT_EQ(0, bind(sock, reinterpret_cast<sockaddr *>(&un), sizeof(un)));
	close(sock);
	tree.symlink("proc/42/fd/" + std::to_string(fd), name);
}

const char k_ip_header[] = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                           "retrnsmt   uid  timeout inode\n";

TEST_F(fd_dir, sockets_resolve_through_their_namespace_tables)
{
	m_tree.symlink("proc/42/ns/net", "net:[4026531999]");
	m_tree.write("proc/42/net/tcp",
	             std::string(k_ip_header) +
	                 "   0: 00000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 "
	                 "00000000     0        0 777 1 0000000000000000 100 0 0 10 0\n");
	m_tree.write("proc/42/net/udp", k_ip_header);
	m_tree.write("proc/42/net/raw", k_ip_header);
	m_tree.write("proc/42/net/unix", "Num RefCount Protocol Flags Type St Inode Path\n");
	m_tree.write("proc/42/net/netlink", "sk Eth Pid Groups Rmem Wmem Dump Locks Drops Inode\n");
	socket_fd(m_tree, 3, 777);
	socket_fd(m_tree, 4, 888); // in no table

	uint64_t num_fds = 0;
	ASSERT_EQ(MORV_SUCCESS, scan(&num_fds)) << m_error;
	EXPECT_EQ(2u, num_fds);
	ASSERT_EQ(1u, HASH_COUNT(m_tinfo->fdlist));
	morv_fdinfo *server = find(3);
	ASSERT_NE(nullptr, server);
	EXPECT_EQ(MORV_FD_IPV4_SERVER, server->type);
	EXPECT_EQ(777u, server->ino);
	EXPECT_EQ(80, server->info.ipv4serverinfo.port);
	EXPECT_EQ(MORV_L4_TCP, server->info.ipv4serverinfo.l4proto);
	ASSERT_NE(nullptr, m_sockets);
	EXPECT_EQ(4026531999, m_sockets->net_ns);
}

TEST_F(fd_dir, unreadable_socket_tables_fail_the_scan)
{
	m_tree.symlink("proc/42/ns/net", "net:[4026531999]");
	socket_fd(m_tree, 3, 777);
	uint64_t num_fds = 0;
	EXPECT_EQ(MORV_FAILURE, scan(&num_fds));
	EXPECT_EQ(
	    "Cannot read sockets (Could not read ipv4 tcp sockets (Could not open ipv4 sockets "
	    "dir " +
	        m_procdir + "net/tcp (No such file or directory)))",
	    m_error);
	// The namespace is not read again in this scan: its sockets are dropped.
	EXPECT_EQ(MORV_SUCCESS, scan(&num_fds));
	EXPECT_EQ(nullptr, m_tinfo->fdlist);
}

struct seen_fd
{
	int64_t tid;
	int64_t fd;
	morv_fd_type type;
};

void collect(void *context, morv_t *, int64_t tid, morv_threadinfo *, morv_fdinfo *fdi)
{
	static_cast<std::vector<seen_fd> *>(context)->push_back({tid, fdi->fd, fdi->type});
}

TEST_F(fd_dir, a_process_callback_receives_the_records_instead_of_the_table)
{
	link_fd(3, m_tree.write("data/file.txt", "x"));
	link_fd(4, m_tree.mkdir("data/dir"));
	std::vector<seen_fd> seen;
	m_state.m_proc_callback = collect;
	m_state.m_proc_callback_context = &seen;
	uint64_t num_fds = 0;
	ASSERT_EQ(MORV_SUCCESS, scan(&num_fds));
	EXPECT_EQ(2u, num_fds);
	EXPECT_EQ(nullptr, m_tinfo->fdlist);
	ASSERT_EQ(2u, seen.size());
	for(const seen_fd &s : seen)
	{
		EXPECT_EQ(42, s.tid);
		EXPECT_EQ(s.fd == 3 ? MORV_FD_FILE_V2 : MORV_FD_DIRECTORY, s.type);
	}
}

TEST_F(fd_dir, adding_a_descriptor_number_again_replaces_the_record)
{
	morv_fdinfo *first;
	morv_fdinfo *second;
	ASSERT_EQ(MORV_SUCCESS, morv_fd_allocate_fdinfo(&m_state, &first, 8, MORV_FD_PIPE));
	ASSERT_EQ(MORV_SUCCESS, morv_fd_allocate_fdinfo(&m_state, &second, 8, MORV_FD_EVENT));
	ASSERT_EQ(MORV_SUCCESS, morv_add_fd_to_proc_table(&m_state, m_tinfo, first, m_error));
	ASSERT_EQ(MORV_SUCCESS, morv_add_fd_to_proc_table(&m_state, m_tinfo, second, m_error));
	EXPECT_EQ(1u, HASH_COUNT(m_tinfo->fdlist));
	EXPECT_EQ(MORV_FD_EVENT, find(8)->type);
	morv_fd_remove(&m_state, m_tinfo, 8);
	morv_fd_remove(&m_state, m_tinfo, 8);
	EXPECT_EQ(nullptr, m_tinfo->fdlist);
}
} // namespace
