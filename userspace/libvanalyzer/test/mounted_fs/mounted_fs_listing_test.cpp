#include "mounted_fs/mounted_fs_reader.h"

#include "trovi_exception.h"

#include "bounded_child.h"
#include "log_capture.h"
#include "test_files.h"
#include "trovi_log_recorder.h"

#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
/** A temporary directory with mount points d0, d1, ... and a mount table file. */
class mount_table_test : public ::testing::Test
{
protected:
	void SetUp() override
	{
		for(int i = 0; i < 6; ++i)
		{
			ASSERT_EQ(0, mkdir(point(i).c_str(), 0700));
		}
	}
	std::string point(int i) const { return m_dir + "/d" + std::to_string(i); }
	std::string table(const std::string &lines)
	{
		const std::string path = m_dir + "/mtab";
		std::ofstream(path) << lines;
		return path;
	}
	std::string line(const std::string &device, int i, const std::string &type) const
	{
		return device + " " + point(i) + " " + type + " rw 0 0\n";
	}
	static std::vector<std::string> dirs(const std::vector<mounted_fs> &list)
	{
		std::vector<std::string> out;
		for(const mounted_fs &fs : list)
		{
			out.push_back(fs.m_mount_dir);
		}
		return out;
	}

	tvx_test::temp_dir m_scratch{"tvx_mtab"};
	const std::string m_dir = m_scratch.path();
};
} // namespace

TEST_F(mount_table_test, own_mount_table_lists_the_root)
{
	// A chroot's root, or many a container's, is no mount point of its own.
	std::ifstream mounts("/proc/self/mounts");
	std::string device;
	std::string dir;
	std::string rest;
	bool root_listed = false;
	while(mounts >> device >> dir && std::getline(mounts, rest))
	{
		root_listed = root_listed || dir == "/";
	}
	if(!root_listed)
	{
		GTEST_SKIP() << "the root is no mount point here: /proc/self/mounts lists no \"/\"";
	}
	mounted_fs_reader reader(false, {}, 1000, m_dir);
	const std::vector<mounted_fs> list = reader.get_mounted_fs_list("/proc/self/mounts");
	ASSERT_FALSE(list.empty());
	bool root = false;
	for(const mounted_fs &fs : list)
	{
		EXPECT_GT(fs.m_size_bytes, 0u) << fs.m_mount_dir;
		EXPECT_LE(fs.m_used_bytes, fs.m_size_bytes) << fs.m_mount_dir;
		EXPECT_NE("/proc", fs.m_mount_dir) << "no blocks: never reported";
		root = root || fs.m_mount_dir == "/";
	}
	EXPECT_TRUE(root);
}

TEST_F(mount_table_test, inode_figures_are_the_file_system_s)
{
	// /dev changes its inode count only when a device comes or goes.
	struct statvfs before = {};
	if(statvfs("/dev", &before) != 0 || before.f_blocks == 0 || before.f_files == 0)
	{
		GTEST_SKIP() << "no /dev file system with blocks and inodes here";
	}
	mounted_fs_reader reader(false, {}, 1000, m_dir);
	const std::vector<mounted_fs> list =
	    reader.get_mounted_fs_list(table("devtmpfs /dev devtmpfs rw 0 0\n"));
	struct statvfs after = {};
	ASSERT_EQ(0, statvfs("/dev", &after));
	if(before.f_files != after.f_files || before.f_ffree != after.f_ffree)
	{
		GTEST_SKIP() << "/dev changed while it was read";
	}
	ASSERT_EQ(1u, list.size());
	EXPECT_EQ(after.f_files, list[0].m_total_inodes);
	EXPECT_EQ(after.f_files - after.f_ffree, list[0].m_used_inodes);
	EXPECT_NE(list[0].m_used_inodes, list[0].m_total_inodes);
}

TEST_F(mount_table_test, first_entry_of_a_mount_point_wins)
{
	mounted_fs_reader reader(false, {}, 15, m_dir);
	const auto list = reader.get_mounted_fs_list(
	    table(line("/dev/first", 1, "ext4") + line("/dev/second", 1, "xfs")));
	ASSERT_EQ(1u, list.size());
	EXPECT_EQ("/dev/first", list[0].m_device);
	EXPECT_EQ("ext4", list[0].m_type);
}

TEST_F(mount_table_test, network_file_systems_unless_remotefs)
{
	const std::string lines = line("srv:/x", 0, "nfs4") + line("docker:/y", 1, "ext4") +
	                          line("/dev/z", 2, "nfs") + line("//srv/share", 3, "cifs") +
	                          line("a:b", 4, "smbfs") + line("/dev/plain", 5, "ext4");
	mounted_fs_reader local(false, {}, 15, m_dir);
	EXPECT_EQ((std::vector<std::string>{point(1), point(5)}),
	          dirs(local.get_mounted_fs_list(table(lines))));
	mounted_fs_reader remote(true, {}, 15, m_dir);
	EXPECT_EQ(6u, remote.get_mounted_fs_list(table(lines)).size());
}

TEST_F(mount_table_test, limit_keeps_the_first_eligible_in_table_order)
{
	trovi_log_recorder recorder;
	tvx_test::log_capture log;
	const std::string lines = "proc /proc proc rw 0 0\n" + line("/dev/e", 4, "ext4") +
	                          line("/dev/d", 3, "ext4") + line("/dev/c", 2, "ext4") +
	                          line("/dev/b", 1, "ext4") + line("/dev/a", 0, "ext4");
	mounted_fs_reader reader(false, {{"/dev/d|*|*", false}}, 2, m_dir);
	const auto list = reader.get_mounted_fs_list(table(lines));
	// /proc has no blocks and /dev/d is refused: neither uses up the limit.
	EXPECT_EQ((std::vector<std::string>{point(2), point(4)}), dirs(list));
	EXPECT_EQ(1u, log.count("Max mount points limit reached."));

	const auto again = reader.get_mounted_fs_list(table(line("/dev/a", 0, "ext4")));
	EXPECT_EQ(1u, again.size()) << "each listing counts from 0";
}

TEST_F(mount_table_test, zero_limit_reports_nothing)
{
	tvx_test::log_capture log;
	mounted_fs_reader reader(false, {}, 0, m_dir);
	EXPECT_TRUE(reader.get_mounted_fs_list(table(line("/dev/a", 0, "ext4"))).empty());
	EXPECT_EQ(1u, log.count("Max mount points limit reached."));
}

TEST_F(mount_table_test, unreadable_mount_point_is_skipped_and_missing_table_throws)
{
	trovi_log_recorder recorder;
	mounted_fs_reader reader(false, {}, 15, m_dir);
	const auto list = reader.get_mounted_fs_list(
	    table("/dev/x " + m_dir + "/missing ext4 rw 0 0\n" + line("/dev/a", 0, "ext4")));
	EXPECT_EQ((std::vector<std::string>{point(0)}), dirs(list));
	EXPECT_EQ(1u, recorder.count("unable to get details for " + m_dir + "/missing"));
	EXPECT_THROW(reader.get_mounted_fs_list(m_dir + "/none"), trovi_exception);
}

TEST(mounted_fs_reader, mountinfo_device_table)
{
	trovi_log_recorder recorder;
	mounted_fs_reader reader(false, {{"*|tmpfs|*", false}}, 15, "/tmp");
	std::istringstream in("22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
	                      "23 22 8:1 /x /mnt/x rw - ext4 /dev/sda1-again rw\n"
	                      "24 22 0:21 / /run rw shared:5 - tmpfs tmpfs rw\n"
	                      "25 22 259:65536 / /big rw - xfs /dev/nvme rw\n"
	                      "garbage\n"
	                      "26 22 8:2 / /nosep rw shared:2 ext4 /dev/sda2 rw\n"
	                      "27 22 8:3 / /short rw - ext4\n");
	const auto devices = reader.read_mountinfo(in);
	ASSERT_EQ(2u, devices.size());
	EXPECT_EQ("/dev/sda1", devices.at(0x801));
	const uint32_t big = static_cast<uint32_t>(mounted_fs_reader::device_number(259, 65536));
	EXPECT_EQ("/dev/nvme", devices.at(big));
	EXPECT_EQ(1u, recorder.count("Failed to get device number (ret="));
	EXPECT_EQ(1u, recorder.count("Failed to find option separator in"));
	EXPECT_EQ(1u, recorder.count("Failed to get device name (ret=1)"));
}

TEST(mounted_fs_reader, namespace_on_descriptor_zero_is_used_and_closed)
{
	// Entering even the own mount namespace takes a process out of a chroot:
	// the reader enters it in a child, whose exit code has a bit per fault.
	constexpr int zero_taken_for_a_failure = 1;
	constexpr int not_logged_once = 2;
	constexpr int zero_left_open = 4;
	const int faults = tvx_test::run_bounded(
	    []
	    {
		    trovi_log_recorder recorder;
		    // With standard input closed the namespace file opens as descriptor 0.
		    close(STDIN_FILENO);
		    mounted_fs_reader reader(false, {}, 15, "/tmp");
		    // The own namespace: entering it, where permitted, changes no mounts.
		    reader.change_ns(getpid());
		    return (recorder.count("Cannot open namespace fd") != 0
		                ? zero_taken_for_a_failure
		                : 0) |
		           (recorder.count("Set to ns pid") != 1 ? not_logged_once : 0) |
		           (fcntl(STDIN_FILENO, F_GETFD) != -1 ? zero_left_open : 0);
	    },
	    std::chrono::seconds(60));
	ASSERT_GE(faults, 0) << "the child did not end by itself";
	EXPECT_EQ(0, faults & zero_taken_for_a_failure) << "descriptor 0 taken for a failure";
	EXPECT_EQ(0, faults & not_logged_once) << "one \"Set to ns pid\" line";
	EXPECT_EQ(0, faults & zero_left_open) << "descriptor 0 is closed after use";
}

TEST(mounted_fs_reader, device_numbers_as_the_c_library_encodes_them)
{
	EXPECT_EQ(makedev(8, 1), mounted_fs_reader::device_number(8, 1));
	EXPECT_EQ(makedev(259, 65536), mounted_fs_reader::device_number(259, 65536));
	EXPECT_EQ(makedev(0xfffff, 0xfffff), mounted_fs_reader::device_number(0xfffff, 0xfffff));
}

TEST(mounted_fs, round_trip_through_the_message)
{
	mounted_fs fs;
	fs.m_device = "/dev/sda1";
	fs.m_mount_dir = "/";
	fs.m_type = "ext4";
	fs.m_size_bytes = 1000;
	fs.m_used_bytes = 400;
	fs.m_available_bytes = 500;
	fs.m_total_inodes = 64;
	fs.m_used_inodes = 10;
	tavrixproto::mounted_fs proto;
	fs.to_protobuf(&proto);
	EXPECT_FALSE(proto.has_aggr_size_bytes());
	const mounted_fs back(proto);
	EXPECT_EQ(fs.m_device, back.m_device);
	EXPECT_EQ(fs.m_type, back.m_type);
	EXPECT_EQ(400u, back.m_used_bytes);
	EXPECT_EQ(500u, back.m_available_bytes);
	EXPECT_EQ(10u, back.m_used_inodes);
	EXPECT_EQ(64u, back.m_total_inodes);
}
