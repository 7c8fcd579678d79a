#include "mounted_fs/mounted_fs_proxy.h"

#include "logging/log_sink.h"
#include "records/analyzer_thread.h"

#include "tavrix.pb.h"
#include "vxc_internal.pb.h"

namespace
{
const log_sink s_log_sink(__FILE__, "");
} // namespace

mounted_fs_proxy::mounted_fs_proxy(const std::string &request_queue,
                                   const std::string &answer_queue, long max_messages,
                                   long max_message_size)
    : m_input(answer_queue, posix_queue::RECEIVE, max_messages, max_message_size),
      m_output(request_queue, posix_queue::SEND, max_messages, max_message_size)
{
}

bool mounted_fs_proxy::send_container_list(const std::vector<thread_analyzer_info *> &threads)
{
	vxc_internal::mounted_fs_request request;
	for(const thread_analyzer_info *thread : threads)
	{
		if(thread->m_root.empty())
		{
			if(s_log_sink.is_enabled(Poco::Message::PRIO_DEBUG))
			{
				s_log_sink.log(Poco::Message::PRIO_DEBUG, __LINE__,
				               "Process root of pid %ld is empty, skipping ",
				               static_cast<long>(thread->m_pid));
			}
			continue;
		}
		vxc_internal::container_info *container = request.add_containers();
		container->set_id(thread->m_container_id);
		container->set_pid(static_cast<uint64_t>(thread->m_pid));
		container->set_vpid(static_cast<uint64_t>(thread->m_vpid));
		container->set_root(thread->m_root);
	}
	vxc_internal::container_info *host = request.add_containers();
	host->set_id("host");
	host->set_pid(1);
	host->set_vpid(1);
	host->set_root("/");
	if(s_log_sink.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log_sink.log(Poco::Message::PRIO_DEBUG, __LINE__,
		               "Sending mountedfs_reader request: %d containers",
		               request.containers_size());
	}
	return m_output.send(request.SerializeAsString());
}

std::pair<mounted_fs_proxy::container_mounts_t, mounted_fs_proxy::device_names_t>
mounted_fs_proxy::receive_mounted_fs_list()
{
	std::pair<container_mounts_t, device_names_t> result;
	std::vector<char> message = m_input.receive(0);
	if(message.empty())
	{
		return result;
	}
	// Answers that piled up while the agent was busy are stale: keep the newest.
	for(std::vector<char> next = m_input.receive(0); !next.empty(); next = m_input.receive(0))
	{
		message.swap(next);
	}
	if(s_log_sink.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log_sink.log(Poco::Message::PRIO_DEBUG, __LINE__,
		               "Received from mounted_fs_reader: %lu bytes",
		               static_cast<unsigned long>(message.size()));
	}
	vxc_internal::mounted_fs_response response;
	if(!response.ParseFromArray(message.data(), static_cast<int>(message.size())))
	{
		return result;
	}
	if(s_log_sink.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log_sink.log(Poco::Message::PRIO_DEBUG, __LINE__,
		               "Got mountedfs_reader response: %d mounts, %d devices",
		               response.containers_size(), response.devices_size());
	}
	for(const vxc_internal::container_mounts &container : response.containers())
	{
		if(result.first.count(container.container_id()) != 0)
		{
			continue;
		}
		std::vector<mounted_fs> &mounts = result.first[container.container_id()];
		mounts.reserve(static_cast<size_t>(container.mounts_size()));
		for(const tavrixproto::mounted_fs &mount : container.mounts())
		{
			mounts.emplace_back(mount);
		}
	}
	for(const vxc_internal::mounted_device &device : response.devices())
	{
		result.second.emplace(device.number(), device.name());
	}
	return result;
}
