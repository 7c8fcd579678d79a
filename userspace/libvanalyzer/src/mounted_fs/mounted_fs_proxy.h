// The agent's end of the mount reader: sends the reader the containers to
// examine (one process of each, the host last) and takes its newest answer,
// never waiting. Used on the capture thread while the reader process runs.
#pragma once

#include "mounted_fs/mounted_fs.h"
#include "posix_queue/posix_queue.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class thread_analyzer_info;

class mounted_fs_proxy
{
public:
	/** Container id ("host" for the host) to its file systems, ordered by mount point. */
	using container_mounts_t = std::unordered_map<std::string, std::vector<mounted_fs>>;
	/** Device number to the mount source of its first mount. */
	using device_names_t = std::unordered_map<uint64_t, std::string>;

	static constexpr const char *REQUEST_QUEUE = "/vxc_mounted_fs_reader_in";
	static constexpr const char *ANSWER_QUEUE = "/vxc_mounted_fs_reader_out";
	static constexpr long QUEUE_MESSAGES = 3;

	explicit mounted_fs_proxy(const std::string &request_queue = REQUEST_QUEUE,
	                          const std::string &answer_queue = ANSWER_QUEUE,
	                          long max_messages = QUEUE_MESSAGES,
	                          long max_message_size = posix_queue::DEFAULT_MAX_MSG_SIZE);

	/** One request over threads (skipping those without a root) and the host; the send's
	 * result. */
	bool send_container_list(const std::vector<thread_analyzer_info *> &threads);

	/** The newest waiting answer; empty maps when none waits or it does not parse. */
	std::pair<container_mounts_t, device_names_t> receive_mounted_fs_list();

private:
	posix_queue m_input;
	posix_queue m_output;
};
