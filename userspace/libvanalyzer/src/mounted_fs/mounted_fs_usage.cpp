// The mounted file systems: the external reader's requests and answers, and
// the host's mounts.
#include "mounted_fs/mounted_fs_usage.h"

#include "config/type_config.h"
#include "containers/trovi_container_info.h"
#include "containers/trovi_container_manager.h"
#include "events/zek_flag_names.h"
#include "inspector/trovi.h"
#include "logging/log_sink.h"
#include "mounted_fs/mounted_fs_proxy.h"
#include "mounted_fs/mounted_fs_reader.h"
#include "procfs/procfs_parser.h"
#include "records/analyzer_thread.h"
#include "settings/config.h"
#include "timing/periodic_runner.h"
#include "tracing/tracer_emitter.h"

#include <utility>

namespace
{
log_sink s_log(__FILE__, "");

type_config<uint32_t> c_mountedfs_interval_ms(1000,
                                              "default interval between disk space scans, in ms",
                                              "mountedfs_interval_ms", "", "");

constexpr uint64_t c_ns_per_s = 1000000000ull;
constexpr uint64_t c_ns_per_ms = 1000000ull;
// A process measures its container's file systems once it ran longer than this.
constexpr uint64_t c_mountedfs_min_age_ns = 10 * c_ns_per_s;
constexpr uint64_t c_mountedfs_slack_ns = c_ns_per_s;
} // namespace

mounted_fs_usage::mounted_fs_usage(trovi *inspector,
                                   const std::unique_ptr<trovi_procfs_parser> &procfs_parser)
    : m_inspector(inspector), m_procfs_parser(procfs_parser)
{
}

mounted_fs_usage::~mounted_fs_usage() = default;

void mounted_fs_usage::make_reader(trovi_configuration &configuration)
{
	m_mounted_fs_reader.reset(new mounted_fs_reader(
	    m_remotefs_enabled, configuration.get_mounts_filter(),
	    configuration.get_mounts_limit_size(), configuration.get_log_dir()));
}

void mounted_fs_usage::set_fs_usage_from_external_proc(bool on)
{
	if(!on)
	{
		m_mounted_fs_proxy.reset();
		m_mounted_fs_request_runner.reset();
		return;
	}
	m_mounted_fs_proxy.reset(new mounted_fs_proxy());
	m_mounted_fs_request_runner.reset(new periodic_runner(
	    uint64_t(c_mountedfs_interval_ms.get_value()) * c_ns_per_ms, c_mountedfs_slack_ns, 0));
}

void mounted_fs_usage::mounted_fs_request(const tracer_emitter &parent,
                                          const progtable_by_container_t &by_container,
                                          uint64_t next_flush_ns)
{
	tracer_emitter span("mountedfs", parent);
	if(m_inspector == nullptr || m_inspector->is_capture() || !m_mounted_fs_proxy)
	{
		return;
	}
	std::vector<thread_analyzer_info *> picked_list;
	for(const auto &entry : by_container)
	{
		const auto container = m_inspector->m_container_manager.get_container(entry.first);
		if(!container || container->m_is_pod_sandbox)
		{
			continue;
		}
		thread_analyzer_info *picked = nullptr;
		for(thread_analyzer_info *process : entry.second)
		{
			trovi_threadinfo *main = process->get_main_thread();
			if((process->m_flags & ZEK_CL_CLOSED) == 0 && main != nullptr &&
			   main->m_clone_ts + c_mountedfs_min_age_ns < next_flush_ns)
			{
				picked = process;
				break;
			}
		}
		if(picked == nullptr)
		{
			continue;
		}
		if(!picked->m_root_read && m_procfs_parser)
		{
			picked->m_root = m_procfs_parser->read_proc_root(picked->m_pid);
			picked->m_root_read = true;
		}
		if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
		{
			s_log.log(
			    Poco::Message::PRIO_DEBUG, __LINE__,
			    "[mountedfs_reader] picked process %s (tid=%ld/%ld) for container %s "
			    "(tinfo->container_id=%s)",
			    picked->m_comm.c_str(), static_cast<long>(picked->m_tid),
			    static_cast<long>(picked->m_vpid), entry.first.c_str(),
			    picked->m_container_id.c_str());
		}
		picked_list.push_back(picked);
	}
	m_mounted_fs_proxy->send_container_list(picked_list);
}

void mounted_fs_usage::receive()
{
	if(m_mounted_fs_proxy != nullptr)
	{
		auto mounts = m_mounted_fs_proxy->receive_mounted_fs_list();
		if(!mounts.first.empty())
		{
			m_mounted_fs = std::move(mounts.first);
			m_device_names = std::move(mounts.second);
		}
	}
}

void mounted_fs_usage::emit_host_mounts(tavrixproto::metrics &metrics, bool capture_file)
{
	if(m_mounted_fs_proxy != nullptr)
	{
		auto it = m_mounted_fs.find("host");
		if(it != m_mounted_fs.end())
		{
			add_host_mounts(it->second, &metrics);
		}
	}
	else if(!capture_file)
	{
		add_host_mounts(m_mounted_fs_reader->get_mounted_fs_list("/etc/mtab"), &metrics);
	}
}
