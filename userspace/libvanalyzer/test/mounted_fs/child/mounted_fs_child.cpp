// The processes the mount reader's tests start:
//   reader <request queue> <answer queue> <log dir> <limit> [+rule|-rule ...]
//     runs the mount reader on small queues and exits with its status;
//   container <dir>
//     enters a mount namespace of its own, mounts a private 1 MiB tmpfs
//     (source "tvx_tmpfs") on dir, writes "ready" and sleeps until killed.
#include "mounted_fs/mounted_fs_reader.h"

#include <sys/mount.h>
#include <unistd.h>

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr long TEST_QUEUE_MESSAGES = 3;
constexpr long TEST_MESSAGE_SIZE = 8192;

int run_reader(int argc, char **argv)
{
	if(argc < 6)
	{
		return 2;
	}
	std::vector<user_configured_filter> rules;
	for(int i = 6; i < argc; ++i)
	{
		rules.push_back({argv[i] + 1, argv[i][0] == '+'});
	}
	mounted_fs_reader reader(false, rules, static_cast<uint32_t>(strtoul(argv[5], nullptr, 10)),
	                         argv[4], argv[2], argv[3], TEST_QUEUE_MESSAGES, TEST_MESSAGE_SIZE);
	return reader.run();
}

int run_container(int argc, char **argv)
{
	if(argc < 3)
	{
		return 2;
	}
	if(unshare(CLONE_NEWNS) != 0 ||
	   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
	   mount("tvx_tmpfs", argv[2], "tmpfs", 0, "size=1m") != 0)
	{
		fprintf(stdout, "failed: %s\n", strerror(errno));
		fflush(stdout);
		return 3;
	}
	fprintf(stdout, "ready\n");
	fflush(stdout);
	for(;;)
	{
		pause();
	}
}
} // namespace

int main(int argc, char **argv)
{
	if(argc >= 2 && strcmp(argv[1], "reader") == 0)
	{
		return run_reader(argc, argv);
	}
	if(argc >= 2 && strcmp(argv[1], "container") == 0)
	{
		return run_container(argc, argv);
	}
	return 2;
}
