// The mount reader: a single-threaded helper process that enters each
// requested container's mount namespace in turn, lists its mounted file
// systems with their usage and the device table, and answers over a POSIX
// queue. The listing routine also serves the agent itself for the host's
// mounts when the reader process is not in use.
#pragma once

#include "limits/user_configured_filter.h"
#include "mounted_fs/mount_points_limits.h"
#include "mounted_fs/mounted_fs.h"
#include "posix_queue/posix_queue.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vxc_internal
{
class mounted_fs_request;
class mounted_fs_response;
} // namespace vxc_internal

class mounted_fs_reader
{
public:
	static constexpr const char *REQUEST_QUEUE = "/vxc_mounted_fs_reader_in";
	static constexpr const char *ANSWER_QUEUE = "/vxc_mounted_fs_reader_out";
	static constexpr long QUEUE_MESSAGES = 3;

	/** Exit statuses of run(). */
	static constexpr int EXIT_STOPPED = 0;
	static constexpr int EXIT_FATAL = 1;
	static constexpr int EXIT_NO_HOME_NAMESPACE = 17;

	mounted_fs_reader(bool remotefs, const std::vector<user_configured_filter> &filters,
	                  uint32_t mounts_limit, std::string log_dir,
	                  std::string request_queue = REQUEST_QUEUE,
	                  std::string answer_queue = ANSWER_QUEUE,
	                  long max_messages = QUEUE_MESSAGES,
	                  long max_message_size = posix_queue::DEFAULT_MAX_MSG_SIZE);

	/** The mount-namespace file of pid under the host root, read-only; negative on failure. */
	int open_ns_fd(int pid) const;
	/** Enters pid's mount namespace; false (logged) when it cannot be opened or entered. */
	bool change_ns(int pid) const;

	/** Device number (32 bits) to the source of its first allowed mount, from a mountinfo file.
	 */
	std::unordered_map<uint32_t, std::string> read_mountinfo(std::istream &in) const;

	/**
	 * The allowed file systems of a mount table, at most the mount limit,
	 * ordered by mount point. Throws trovi_exception when it cannot be opened.
	 */
	std::vector<mounted_fs> get_mounted_fs_list(const std::string &mount_table);

	/**
	 * Fills response over the request's containers; true after a failure to
	 * return home (namespace, root or directory), after which the reader must stop.
	 */
	bool handle_mounted_fs_request(const char *root_dir, int home_ns_fd,
	                               const vxc_internal::mounted_fs_request &request,
	                               vxc_internal::mounted_fs_response &response);

	/** The reader process's life until SIGINT or SIGTERM; returns its exit status. */
	int run();

	/** The C library's encoding of a device number (as makedev). */
	static uint64_t device_number(uint32_t major, uint32_t minor);

private:
	std::shared_ptr<mount_points_limits> m_limits;
	bool m_remotefs;
	std::string m_log_dir;
	std::string m_request_queue;
	std::string m_answer_queue;
	long m_max_messages;
	long m_max_message_size;
};
