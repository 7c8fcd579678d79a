#include "mounted_fs/mounted_fs_proxy.h"

#include "records/analyzer_thread.h"

#include "log_capture.h"
#include "test_child.h"
#include "test_files.h"

#include "tavrix.pb.h"
#include "vxc_internal.pb.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr long MESSAGES = 3;
constexpr long MESSAGE_SIZE = 8192;

std::string queue_name(const char *end)
{
	return "/tvx_mfs_" + std::to_string(getpid()) + "_" + end;
}

/** A child of the test program, stopped by pid, with one output (stdout or stderr) on a pipe. */
class child
{
public:
	child(std::vector<std::string> args, int captured)
	{
		tvx_test::program_setup setup;
		int out[2] = {-1, -1};
		if(pipe2(out, O_CLOEXEC) == 0)
		{
			setup.descriptors = {{out[1], captured}};
			m_stdout = out[0];
		}
		args.insert(args.begin(), MOUNTED_FS_CHILD);
		m_child = tvx_test::test_child::start_program(args, setup);
		if(out[1] >= 0)
		{
			close(out[1]);
		}
	}
	~child()
	{
		m_child.stop();
		if(m_stdout >= 0)
		{
			close(m_stdout);
		}
	}

	pid_t pid() const { return m_child.pid(); }
	/** The next line the child writes on its captured output. */
	std::string first_line()
	{
		std::string line;
		char c = 0;
		while(m_stdout >= 0 && read(m_stdout, &c, 1) == 1 && c != '\n')
		{
			line += c;
		}
		return line;
	}
	/** Signals the child and returns its wait status; -1 when it did not start. */
	int stop(int signal) { return m_child.stop(signal); }

private:
	tvx_test::test_child m_child;
	int m_stdout = -1;
};

// The host entry names pid 1, whose namespace a sandbox may keep out of reach:
// unreadable, or readable but not to be entered (pid 1 of another user
// namespace). A child tries what the reader does, since a process of several
// threads cannot change its mount namespace.
bool host_namespace_enterable()
{
	const pid_t pid = fork();
	if(pid == 0)
	{
		const int fd = open("/proc/1/ns/mnt", O_RDONLY);
		_exit(fd >= 0 && setns(fd, CLONE_NEWNS) == 0 ? 0 : 1);
	}
	int status = 0;
	return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
	       WEXITSTATUS(status) == 0;
}

std::unique_ptr<thread_analyzer_info> process_of(std::string container, int64_t pid,
                                                 std::string root)
{
	auto thread = std::make_unique<thread_analyzer_info>(nullptr, nullptr, 1);
	thread->m_tid = pid;
	thread->m_pid = pid;
	thread->m_vpid = pid;
	thread->m_root = std::move(root);
	thread->m_container_id = std::move(container);
	return thread;
}

/** The reader process on pid-named small queues, with its proxy and a scratch directory. */
class mounted_fs_reader_process : public ::testing::Test
{
protected:
	void SetUp() override
	{
		posix_queue::remove(queue_name("in"));
		posix_queue::remove(queue_name("out"));
		m_proxy = std::make_unique<mounted_fs_proxy>(queue_name("in"), queue_name("out"),
		                                             MESSAGES, MESSAGE_SIZE);
	}
	void TearDown() override
	{
		m_reader.reset();
		m_proxy.reset();
		posix_queue::remove(queue_name("in"));
		posix_queue::remove(queue_name("out"));
	}

	/**
	 * Reports the root and the test's tmpfs only, so an answer fits the
	 * small queue. Returns once the first heartbeat shows the reader in its
	 * loop, its signal handler set; false when it ended before (it needs the
	 * privilege to enter mount namespaces and change root, and a /proc of
	 * its own PID namespace to find its own).
	 */
	bool start_reader()
	{
		m_reader = std::make_unique<child>(
		    std::vector<std::string>{"reader", queue_name("in"), queue_name("out"), m_dir,
		                             "15", "+tvx_tmpfs|*|*", "+*|*|/", "-*|*|*"},
		    STDERR_FILENO);
		EXPECT_GT(m_reader->pid(), 0);
		const std::string heartbeat = m_reader->first_line();
		if(heartbeat.empty())
		{
			m_reader_status = m_reader->stop(SIGKILL);
			return false;
		}
		EXPECT_EQ("HB," + std::to_string(m_reader->pid()) + ",",
		          heartbeat.substr(0, heartbeat.find(',', 3) + 1));
		return true;
	}

	/** The answer to the last request, waiting for the reader (bounded). */
	std::pair<mounted_fs_proxy::container_mounts_t, mounted_fs_proxy::device_names_t> answer()
	{
		for(int i = 0; i < 200; ++i)
		{
			auto result = m_proxy->receive_mounted_fs_list();
			if(!result.first.empty())
			{
				return result;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
		ADD_FAILURE() << "no answer from the reader";
		return {};
	}

	tvx_test::temp_dir m_scratch{"tvx_mfs"};
	const std::string m_dir = m_scratch.path();
	std::unique_ptr<mounted_fs_proxy> m_proxy;
	std::unique_ptr<child> m_reader;
	int m_reader_status = 0;
};
} // namespace

TEST_F(mounted_fs_reader_process, empty_request_gets_the_host_and_sigterm_ends_the_reader)
{
	if(!start_reader())
	{
		GTEST_SKIP() << "the reader cannot enter its namespace here, status "
		             << m_reader_status;
	}
	ASSERT_TRUE(m_proxy->send_container_list({}));
	if(!host_namespace_enterable())
	{
		// The host entry fails here, and an answer without entries is empty.
		const int status = m_reader->stop(SIGTERM);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		GTEST_SKIP() << "pid 1's mount namespace is out of reach: no host entry to check";
	}
	const auto result = answer();
	ASSERT_EQ(1u, result.first.size());
	const std::vector<mounted_fs> &host = result.first.at("host");
	ASSERT_EQ(1u, host.size());
	EXPECT_EQ("/", host[0].m_mount_dir);
	EXPECT_FALSE(result.second.empty()) << "the root's device";

	const int status = m_reader->stop(SIGTERM);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(mounted_fs_reader_process, container_mounts_are_read_in_its_namespace)
{
	const std::string point = m_dir + "/c1";
	ASSERT_EQ(0, mkdir(point.c_str(), 0700));
	child container({"container", point}, STDOUT_FILENO);
	const std::string ready = container.first_line();
	if(ready != "ready")
	{
		GTEST_SKIP() << "no private mount namespace here: " << ready;
	}
	if(!start_reader())
	{
		GTEST_SKIP() << "the reader cannot enter its namespace here, status "
		             << m_reader_status;
	}
	auto in_container = process_of("abc", container.pid(), "/");
	auto gone = process_of("gone", 0x3ffffff, "/");
	auto bad_root = process_of("badroot", container.pid(), m_dir + "/missing");
	auto no_root = process_of("noroot", container.pid(), "");
	ASSERT_TRUE(m_proxy->send_container_list(
	    {in_container.get(), gone.get(), bad_root.get(), no_root.get()}));
	const auto result = answer();

	const size_t host = host_namespace_enterable() ? 1 : 0;
	EXPECT_EQ(1 + host, result.first.size()) << "abc and the host; the others are left out";
	ASSERT_EQ(1u, result.first.count("abc"));
	const std::vector<mounted_fs> &mounts = result.first.at("abc");
	ASSERT_EQ(2u, mounts.size());
	EXPECT_EQ("/", mounts[0].m_mount_dir);
	EXPECT_EQ(point, mounts[1].m_mount_dir);
	EXPECT_EQ("tvx_tmpfs", mounts[1].m_device);
	EXPECT_EQ("tmpfs", mounts[1].m_type);
	EXPECT_EQ(1024u * 1024u, mounts[1].m_size_bytes);
	ASSERT_EQ(host, result.first.count("host"));
	if(host != 0)
	{
		EXPECT_EQ(1u, result.first.at("host").size())
		    << "the tmpfs is the container's only";
	}
	size_t tmpfs_devices = 0;
	for(const auto &device : result.second)
	{
		tmpfs_devices += device.second == "tvx_tmpfs" ? 1 : 0;
	}
	EXPECT_EQ(1u, tmpfs_devices);

	// Still answering: it went home after every container.
	ASSERT_TRUE(m_proxy->send_container_list({in_container.get()}));
	EXPECT_EQ(1 + host, answer().first.size());
	const int status = m_reader->stop(SIGTERM);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(mounted_fs_proxy, request_skips_processes_without_root_and_ends_with_the_host)
{
	tvx_test::log_capture log;
	posix_queue::remove(queue_name("in"));
	posix_queue::remove(queue_name("out"));
	{
		mounted_fs_proxy proxy(queue_name("in"), queue_name("out"), MESSAGES, MESSAGE_SIZE);
		posix_queue reader_end(queue_name("in"), posix_queue::RECEIVE, MESSAGES,
		                       MESSAGE_SIZE);
		auto with_root = process_of("c1", 40, "/var/lib/c1");
		with_root->m_vpid = 1;
		auto without = process_of("c2", 41, "");
		ASSERT_TRUE(proxy.send_container_list({with_root.get(), without.get()}));
		EXPECT_EQ(1u, log.count("Process root of pid 41 is empty, skipping"));
		EXPECT_EQ(1u, log.count("Sending mountedfs_reader request: 2 containers"));
		const std::vector<char> bytes = reader_end.receive(0);
		vxc_internal::mounted_fs_request request;
		ASSERT_TRUE(request.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
		ASSERT_EQ(2, request.containers_size());
		EXPECT_EQ("c1", request.containers(0).id());
		EXPECT_EQ(40u, request.containers(0).pid());
		EXPECT_EQ(1u, request.containers(0).vpid());
		EXPECT_EQ("/var/lib/c1", request.containers(0).root());
		EXPECT_EQ("host", request.containers(1).id());
		EXPECT_EQ(1u, request.containers(1).pid());
		EXPECT_EQ("/", request.containers(1).root());
	}
	posix_queue::remove(queue_name("in"));
	posix_queue::remove(queue_name("out"));
}

TEST(mounted_fs_proxy, newest_of_the_waiting_answers_is_used)
{
	posix_queue::remove(queue_name("in"));
	posix_queue::remove(queue_name("out"));
	{
		mounted_fs_proxy proxy(queue_name("in"), queue_name("out"), MESSAGES, MESSAGE_SIZE);
		posix_queue reader_end(queue_name("out"), posix_queue::SEND, MESSAGES,
		                       MESSAGE_SIZE);
		EXPECT_TRUE(proxy.receive_mounted_fs_list().first.empty());
		for(int i = 1; i <= 3; ++i)
		{
			vxc_internal::mounted_fs_response response;
			vxc_internal::container_mounts *entry = response.add_containers();
			entry->set_container_id("answer" + std::to_string(i));
			tavrixproto::mounted_fs *fs = entry->add_mounts();
			fs->set_device("/dev/a");
			fs->set_mount_dir("/");
			fs->set_type("ext4");
			// A repeated id: the first entry wins.
			vxc_internal::container_mounts *again = response.add_containers();
			again->set_container_id("answer" + std::to_string(i));
			vxc_internal::mounted_device *device = response.add_devices();
			device->set_number(0x801);
			device->set_name("/dev/a");
			ASSERT_TRUE(reader_end.send(response.SerializeAsString()));
		}
		const auto result = proxy.receive_mounted_fs_list();
		ASSERT_EQ(1u, result.first.size());
		ASSERT_EQ(1u, result.first.count("answer3"));
		EXPECT_EQ(1u, result.first.at("answer3").size());
		EXPECT_EQ("/dev/a", result.second.at(0x801));
		EXPECT_TRUE(proxy.receive_mounted_fs_list().first.empty());

		ASSERT_TRUE(reader_end.send("\xff\xff\xff not a message"));
		const auto bad = proxy.receive_mounted_fs_list();
		EXPECT_TRUE(bad.first.empty());
		EXPECT_TRUE(bad.second.empty());
	}
	posix_queue::remove(queue_name("in"));
	posix_queue::remove(queue_name("out"));
}
