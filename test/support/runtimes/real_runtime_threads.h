// What the engines see of a real runtime's container: a thread of its main
// process with the cgroups /proc gives it, and an inspector whose container
// manager reads the host under the sandbox's host root, where each runtime's
// socket is linked to the place its engine looks.
#pragma once

#include "containers/trovi_container_manager.h"
#include "event/trovi_evt.h"
#include "inspector/trovi.h"
#include "morv_platform_scope.h"
#include "runtime_sandbox.h"
#include "test_files.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_log_recorder.h"

#include <sys/types.h>

#include <json/json.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace tvx_test::runtimes
{

// The cgroups of a /proc/<pid>/cgroup text in the form the capture driver
// hands over: "<controller>=<path>" for each controller of each hierarchy.
inline void set_cgroups_of(trovi_threadinfo &tinfo, const std::string &proc_cgroup)
{
	std::istringstream in(proc_cgroup);
	std::string line, packed;
	while(std::getline(in, line))
	{
		const size_t first = line.find(':');
		const size_t second = line.find(':', first + 1);
		if(first == std::string::npos || second == std::string::npos)
		{
			continue;
		}
		std::istringstream controllers(line.substr(first + 1, second - first - 1));
		std::string controller;
		while(std::getline(controllers, controller, ','))
		{
			packed += controller + "=" + line.substr(second + 1) + '\0';
		}
	}
	tinfo.set_cgroups(packed.data(), packed.size());
}

// A thread of pid with its cgroups and environment, as the capture driver
// hands them over.
inline void set_thread_of(trovi_threadinfo &tinfo, pid_t pid)
{
	tinfo.m_tid = tinfo.m_pid = pid;
	const std::string proc = "/proc/" + std::to_string(pid);
	set_cgroups_of(tinfo, read_file(proc + "/cgroup"));
	const std::string environ = read_file(proc + "/environ");
	tinfo.set_env(environ.data(), environ.size());
}

// An inspector reading the host under the sandbox's host root, with the
// engines of mask and lookups done at once (before the inspector runs) or
// asynchronously (as once it runs).
class engines_on_real_host
{
public:
	explicit engines_on_real_host(uint64_t mask, bool async = false)
	{
		m_platform.set_host_root(runtime_sandbox::get().host_root());
		m_inspector = std::make_unique<trovi>();
		m_inspector->m_inited = async;
		manager().set_container_engine_mask(mask);
		manager().set_cri_socket_path("/run/containerd/containerd.sock");
	}
	trovi_container_manager &manager() { return m_inspector->m_container_manager; }
	// The container records queued for the inspector (asynchronous lookups),
	// taken off the queue.
	std::vector<Json::Value> queued_records()
	{
		std::vector<Json::Value> records;
		std::shared_ptr<trovi_evt> evt;
		while(m_inspector->m_pending_events.try_pop(evt))
		{
			const trovi_evt_param *param = evt->get_param(0);
			Json::Value root;
			if(param != nullptr &&
			   Json::Reader().parse(
			       std::string(param->m_val, strnlen(param->m_val, param->m_len)),
			       root))
			{
				records.push_back(root["container"]);
			}
		}
		return records;
	}
	trovi &inspector() { return *m_inspector; }

	// The record of the container a thread of pid belongs to, after its
	// lookup ended (or the time ran out); nullptr when no engine took it.
	// For lookups done at once, which store their records.
	std::shared_ptr<const trovi_container_info> resolve(pid_t pid, trovi_threadinfo &tinfo)
	{
		set_thread_of(tinfo, pid);
		manager().resolve_container(&tinfo, true);
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while(std::chrono::steady_clock::now() < end)
		{
			auto info = tinfo.m_container_id.empty()
			                ? nullptr
			                : manager().get_container(tinfo.m_container_id);
			if(info != nullptr &&
			   info->m_lookup_state != trovi_container_info::lookup_state::STARTED)
			{
				return info;
			}
			if(tinfo.m_container_id.empty())
			{
				return nullptr;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
			manager().resolve_container(&tinfo, true);
		}
		return manager().get_container(tinfo.m_container_id);
	}

private:
	morv_platform_scope m_platform;
	std::unique_ptr<trovi> m_inspector;
};

// The first logged line holding text, cut, for a failure message.
inline std::string first_line_with(const trovi_log_recorder &log, const std::string &text)
{
	for(const auto &line : log.lines())
	{
		if(line.first.find(text) != std::string::npos)
		{
			return line.first.substr(0, 400);
		}
	}
	return "";
}

// A 64-bit mask of the given engines.
template <typename... types> uint64_t engine_mask(types... type)
{
	return ((1ULL << type) | ...);
}

} // namespace tvx_test::runtimes
