#include "mounted_fs/mounted_fs_reader.h"

#include "cpu_profiler/cpu_profiler.h"
#include "logger/trovi_logger.h"
#include "morv_host_root.h"
#include "platform/agent_platform.h"
#include "process/subprocess_heartbeat.h"
#include "trovi_exception.h"

#include "vxc_internal.pb.h"

#include <fcntl.h>
#include <mntent.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <unordered_set>

namespace
{
constexpr size_t PATH_BUFFER = 1024;
constexpr size_t WORD_BUFFER = 4096;
constexpr size_t ROOT_LINK_MAX = 4095;
constexpr size_t MOUNT_ENTRY_BUFFER = 4 * WORD_BUFFER;
constexpr uint64_t REQUEST_WAIT_S = 1;

std::atomic<bool> s_stop{false};

void request_stop(int)
{
	s_stop.store(true);
}

std::string format_path(const char *format, const char *root, long id)
{
	char path[PATH_BUFFER];
	snprintf(path, sizeof(path), format, root, id);
	return path;
}

std::string proc_path(unsigned long vpid, const char *file)
{
	char path[PATH_BUFFER];
	snprintf(path, sizeof(path), "/proc/%lu/%s", vpid, file);
	return path;
}

bool is_network_fs(const std::string &device, const std::string &type)
{
	return (device.find(':') != std::string::npos &&
	        device.find("docker") == std::string::npos) ||
	       type == "nfs" || type == "smbfs" || type == "cifs";
}

// The reader's own mount table when it is a file; usually it is a link to
// /proc's view, which inside a container's root is that container's.
std::string mount_table_for(unsigned long vpid)
{
	struct stat st = {};
	if(lstat("/etc/mtab", &st) == 0 && !S_ISLNK(st.st_mode))
	{
		return "/etc/mtab";
	}
	return proc_path(vpid, "mounts");
}

// Back in the reader's namespace, root and directory; false (logged) when not.
bool return_home(const char *root_dir, int home_ns_fd)
{
	if(setns(home_ns_fd, CLONE_NEWNS) != 0)
	{
		g_logger.format(trovi_logger::SEV_ERROR, "Error on setns home, exiting");
		return false;
	}
	if(chroot(root_dir) != 0)
	{
		g_logger.format(trovi_logger::SEV_ERROR, "Cannot set root directory.");
		return false;
	}
	if(chdir("/") != 0)
	{
		g_logger.format(trovi_logger::SEV_ERROR, "Cannot change to root directory.");
		return false;
	}
	return true;
}
} // namespace

mounted_fs_reader::mounted_fs_reader(bool remotefs,
                                     const std::vector<user_configured_filter> &filters,
                                     uint32_t mounts_limit, std::string log_dir,
                                     std::string request_queue, std::string answer_queue,
                                     long max_messages, long max_message_size)
    : m_limits(std::make_shared<mount_points_limits>(filters, mounts_limit)), m_remotefs(remotefs),
      m_log_dir(std::move(log_dir)), m_request_queue(std::move(request_queue)),
      m_answer_queue(std::move(answer_queue)), m_max_messages(max_messages),
      m_max_message_size(max_message_size)
{
}

uint64_t mounted_fs_reader::device_number(uint32_t major, uint32_t minor)
{
	const uint64_t maj = major;
	const uint64_t min = minor;
	return (min & 0xffULL) | ((maj & 0xfffULL) << 8) | ((min & ~0xffULL) << 12) |
	       ((maj & ~0xfffULL) << 32);
}

int mounted_fs_reader::open_ns_fd(int pid) const
{
	const std::string path = format_path("%s/proc/%ld/ns/mnt", morv_get_host_root(), pid);
	return tvagent::get_agent_platform()->open(path.c_str(), O_RDONLY, 0);
}

bool mounted_fs_reader::change_ns(int pid) const
{
	g_logger.format(trovi_logger::SEV_DEBUG, "Set to ns pid %d", pid);
	// Descriptor 0 is a valid one (standard input closed): only a negative one fails.
	const int fd = open_ns_fd(pid);
	if(fd < 0)
	{
		g_logger.format(trovi_logger::SEV_DEBUG, "Cannot open namespace fd for pid=%d",
		                pid);
		return false;
	}
	const bool entered = setns(fd, CLONE_NEWNS) == 0;
	if(!entered)
	{
		g_logger.format(trovi_logger::SEV_DEBUG, "Cannot setns to pid=%d", pid);
	}
	tvagent::get_agent_platform()->close(fd);
	return entered;
}

std::unordered_map<uint32_t, std::string> mounted_fs_reader::read_mountinfo(std::istream &in) const
{
	std::unordered_map<uint32_t, std::string> devices;
	std::string line;
	std::vector<char> mount_point(WORD_BUFFER);
	std::vector<char> type(WORD_BUFFER);
	std::vector<char> source(WORD_BUFFER);
	while(std::getline(in, line))
	{
		int major = 0;
		int minor = 0;
		int items = sscanf(line.c_str(), "%*d %*d %d:%d %*s %4095s", &major, &minor,
		                   mount_point.data());
		if(items < 3)
		{
			g_logger.format(trovi_logger::SEV_DEBUG,
			                "Failed to get device number (ret=%d) from \"%s\"", items,
			                line.c_str());
			continue;
		}
		const size_t separator = line.find(" - ");
		if(separator == std::string::npos)
		{
			g_logger.format(trovi_logger::SEV_DEBUG,
			                "Failed to find option separator in \"%s\"", line.c_str());
			continue;
		}
		items = sscanf(line.c_str() + separator, " - %4095s %4095s", type.data(),
		               source.data());
		if(items < 2)
		{
			g_logger.format(trovi_logger::SEV_DEBUG,
			                "Failed to get device name (ret=%d) from \"%s\"", items,
			                line.c_str());
			continue;
		}
		if(m_limits->allow(source.data(), type.data(), mount_point.data()))
		{
			const uint64_t number = device_number(static_cast<uint32_t>(major),
			                                      static_cast<uint32_t>(minor));
			devices.emplace(static_cast<uint32_t>(number), source.data());
		}
	}
	return devices;
}

std::vector<mounted_fs> mounted_fs_reader::get_mounted_fs_list(const std::string &mount_table)
{
	FILE *table = setmntent(mount_table.c_str(), "r");
	if(table == nullptr)
	{
		throw trovi_exception("error opening " + mount_table);
	}
	m_limits->reset();
	std::map<std::string, mounted_fs> by_mount_point;
	std::vector<char> buffer(MOUNT_ENTRY_BUFFER);
	mntent entry = {};
	while(!m_limits->limit_is_reached())
	{
		if(getmntent_r(table, &entry, buffer.data(), static_cast<int>(buffer.size())) ==
		   nullptr)
		{
			break;
		}
		const std::string dir = entry.mnt_dir;
		const std::string device = entry.mnt_fsname;
		const std::string type = entry.mnt_type;
		if(by_mount_point.count(dir) != 0)
		{
			continue;
		}
		if(!m_remotefs && is_network_fs(device, type))
		{
			continue;
		}
		if(!m_limits->allow(device, type, dir))
		{
			continue;
		}
		struct statvfs st = {};
		if(statvfs(dir.c_str(), &st) != 0)
		{
			g_logger.log("unable to get details for " + dir + ": " + strerror(errno),
			             trovi_logger::SEV_DEBUG);
			continue;
		}
		if(st.f_blocks == 0)
		{
			continue;
		}
		m_limits->increase();
		const uint64_t block = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
		mounted_fs fs;
		fs.m_device = device;
		fs.m_mount_dir = dir;
		fs.m_type = type;
		fs.m_size_bytes = block * st.f_blocks;
		fs.m_used_bytes = block * (st.f_blocks - st.f_bfree);
		fs.m_available_bytes = block * st.f_bavail;
		fs.m_total_inodes = st.f_files;
		fs.m_used_inodes = st.f_files - st.f_ffree;
		by_mount_point.emplace(dir, std::move(fs));
	}
	endmntent(table);
	m_limits->log_if_max_mount_limit_reached();
	std::vector<mounted_fs> result;
	result.reserve(by_mount_point.size());
	for(auto &kept : by_mount_point)
	{
		result.push_back(std::move(kept.second));
	}
	return result;
}

bool mounted_fs_reader::handle_mounted_fs_request(const char *root_dir, int home_ns_fd,
                                                  const vxc_internal::mounted_fs_request &request,
                                                  vxc_internal::mounted_fs_response &response)
{
	std::unordered_set<uint32_t> reported_devices;
	for(const vxc_internal::container_info &container : request.containers())
	{
		const int pid = static_cast<int>(container.pid());
		if(!change_ns(pid))
		{
			continue;
		}
		try
		{
			const std::string &root = container.root();
			if(root != "/")
			{
				g_logger.format(trovi_logger::SEV_DEBUG, "chroot to: %s",
				                root.c_str());
				if(chroot(root.c_str()) != 0)
				{
					throw trovi_exception("chroot on " + root +
					                      " failed: " + strerror(errno));
				}
			}
			const unsigned long vpid = static_cast<unsigned long>(container.vpid());
			const std::vector<mounted_fs> mounts =
			    get_mounted_fs_list(mount_table_for(vpid));
			vxc_internal::container_mounts *entry = response.add_containers();
			entry->set_container_id(container.id());
			for(const mounted_fs &fs : mounts)
			{
				fs.to_protobuf(entry->add_mounts());
			}
			const std::string mountinfo = proc_path(vpid, "mountinfo");
			std::ifstream in(mountinfo);
			if(!in)
			{
				throw trovi_exception("error opening " + mountinfo + ": " +
				                      strerror(errno));
			}
			for(const auto &device : read_mountinfo(in))
			{
				if(reported_devices.insert(device.first).second)
				{
					vxc_internal::mounted_device *out = response.add_devices();
					out->set_number(device.first);
					out->set_name(device.second);
				}
			}
		}
		catch(const trovi_exception &e)
		{
			g_logger.format(trovi_logger::SEV_DEBUG,
			                "Exception for container=%s pid=%d, vpid=%d: %s",
			                container.id().c_str(), pid,
			                static_cast<int>(container.vpid()), e.what());
		}
		if(!return_home(root_dir, home_ns_fd))
		{
			return true;
		}
	}
	return false;
}

int mounted_fs_reader::run()
{
	const tvagent::agent_platform *platform = tvagent::get_agent_platform();
	const pid_t pid = platform->getpid();
	posix_queue requests(m_request_queue, posix_queue::RECEIVE, m_max_messages,
	                     m_max_message_size);
	posix_queue answers(m_answer_queue, posix_queue::SEND, m_max_messages, m_max_message_size);
	g_logger.format(trovi_logger::SEV_INFO, "Starting mounted_fs_reader with pid %u",
	                static_cast<unsigned>(pid));

	struct sigaction action = {};
	action.sa_handler = request_stop;
	sigemptyset(&action.sa_mask);
	sigaction(SIGINT, &action, nullptr);
	sigaction(SIGTERM, &action, nullptr);

	cpu_profiler profiler(m_log_dir + "/mountedfscpu.prof.");

	// Re-parented to init, the agent (and with it the host root) is gone.
	const pid_t parent = platform->getppid();
	const std::string home_path =
	    parent == 1 ? proc_path(static_cast<unsigned long>(pid), "ns/mnt")
	                : format_path("%s/proc/%ld/ns/mnt", morv_get_host_root(), pid);
	const int home_ns_fd = platform->open(home_path.c_str(), O_RDONLY, 0);
	if(home_ns_fd < 0)
	{
		return EXIT_NO_HOME_NAMESPACE;
	}
	if(setns(home_ns_fd, CLONE_NEWNS) != 0)
	{
		g_logger.format(trovi_logger::SEV_ERROR, "Error on setns home, exiting");
		return EXIT_FATAL;
	}

	char root_dir[ROOT_LINK_MAX + 1] = {};
	const std::string root_link = "/proc/" + std::to_string(parent) + "/root";
	const ssize_t length = platform->readlink(root_link.c_str(), root_dir, ROOT_LINK_MAX);
	if(length <= 0)
	{
		g_logger.format(trovi_logger::SEV_ERROR, "Cannot read root directory.");
		return EXIT_FATAL;
	}
	root_dir[length] = '\0';
	if(chroot(root_dir) != 0)
	{
		g_logger.format(trovi_logger::SEV_ERROR, "Cannot set root directory.");
		return EXIT_FATAL;
	}
	if(chdir("/") != 0)
	{
		g_logger.format(trovi_logger::SEV_ERROR, "Cannot change to root directory.");
		return EXIT_FATAL;
	}

	while(!s_stop.load())
	{
		send_subprocess_heartbeat();
		profiler.tick();
		const std::vector<char> message = requests.receive(REQUEST_WAIT_S);
		vxc_internal::mounted_fs_request request;
		if(message.empty() ||
		   !request.ParseFromArray(message.data(), static_cast<int>(message.size())))
		{
			continue;
		}
		g_logger.format(trovi_logger::SEV_DEBUG, "Look mounted_fs for %d containers",
		                request.containers_size());
		vxc_internal::mounted_fs_response response;
		if(handle_mounted_fs_request(root_dir, home_ns_fd, request, response))
		{
			return EXIT_FATAL;
		}
		answers.send(response.SerializeAsString());
	}
	return EXIT_STOPPED;
}
