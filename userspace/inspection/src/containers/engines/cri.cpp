/*
 * Claims threads whose cgroup path has a containerd or cri-o shape and has the runtime describe
 * their containers. The constructor picks a socket and opens the client; resolve matches the
 * cgroups, sets the thread's id and starts a lookup when none is recorded. Its result reaches the
 * table through notify_new_container, from the calling thread or the source's worker.
 * update_with_size later swaps in a copy of the record. The setters write process-wide settings:
 * socket paths count only for engines constructed afterwards, and the time-out only until the
 * first lookup creates the source.
 */
#include "containers/engines/cri.h"

#include "containers/cri_interface.h"
#include "containers/cri_settings.h"
#include "containers/engines/container_cache_interface.h"
#include "containers/engines/cri_async_source.h"
#include "containers/engines/mesos.h"
#include "containers/runc.h"
#include "logger/trovi_logger.h"
#include "morv_host_root.h"
#include "platform/trovi_platform.h"
#include "threads/trovi_threadinfo.h"

#include <sys/stat.h>

namespace libtrovi
{
namespace container_engine
{
namespace
{
// Each pair is the text before and after the id: "/crio-ID.scope" fits "/crio-" with ".scope". The
// null pair ends the table.
const runc::cgroup_layout s_cri_layouts[] = {
    {"/", ""},
    {"/crio-", ""},
    {"/cri-containerd-", ".scope"},
    {"/crio-", ".scope"},
    {":cri-containerd:", ""},
    {nullptr, nullptr},
};

uint64_t s_cri_lookup_delay_ms = 500;
bool s_async = true;

bool is_socket(const std::string &path)
{
	struct stat st = {};
	return get_platform()->stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}
} // namespace

cri::cri(container_cache_interface &cache) : container_engine_base(cache)
{
	// The default joins the shared list only when nothing was configured, so an explicit path is
	// never mixed with it.
	if(libtrovi::cri::s_cri_unix_socket_paths.empty())
	{
		libtrovi::cri::s_cri_unix_socket_paths.push_back("/run/containerd/containerd.sock");
	}
	for(const std::string &candidate : libtrovi::cri::s_cri_unix_socket_paths)
	{
		if(candidate.empty())
		{
			continue;
		}
		// The candidate is a path on the host; the prefix reaches it from inside a container that
		// mounts the host's root elsewhere.
		const std::string path = std::string(morv_get_host_root()) + candidate;
		if(!is_socket(path))
		{
			continue;
		}
		m_cri = std::make_unique<libtrovi::cri::cri_interface>(path);
		if(!m_cri->is_ok())
		{
			// Dropping a client that failed keeps the rule behind connected() and resolve: a
			// non-null m_cri is one whose runtime answered.
			m_cri.reset();
			continue;
		}
		libtrovi::cri::s_cri_unix_socket_path = candidate;
		break;
	}
}

cri::~cri()
{
	if(m_async_source)
	{
		// The worker uses m_cri through a plain pointer, so it must stop before the client goes.
		// Left to themselves, the members would be destroyed in reverse order, client first.
		m_async_source->stop();
	}
	m_async_source.reset();
	m_cri.reset();
}

bool cri::ruled_out_by_cgroups(const trovi_threadinfo *tinfo) const
{
	std::string id;
	std::string matching_cgroup;
	return !runc::matches_runc_cgroups(tinfo, s_cri_layouts, id, matching_cgroup);
}

bool cri::resolve(trovi_threadinfo *tinfo, bool query_os_for_missing_info)
{
	std::string id;
	std::string matching_cgroup;
	if(!runc::matches_runc_cgroups(tinfo, s_cri_layouts, id, matching_cgroup))
	{
		return false;
	}
	// Set before the client is checked: without a runtime the thread still gets its id, and the
	// false below lets later engines try.
	tinfo->m_container_id = id;
	if(!m_cri)
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "cri (%s): Could not parse cri (no s_cri object)", id.c_str());
		return false;
	}
	const trovi_container_type type = m_cri->get_cri_runtime_type();
	// A lookup already recorded, in whatever state, is enough to claim the thread; only the first
	// thread of a container starts one.
	if(!cache().should_lookup(id, type))
	{
		return true;
	}
	trovi_container_info prepared;
	prepared.m_id = id;
	prepared.m_type = type;
	// The runtime does not know the Mesos task: the record keeps what the
	// thread's environment told.
	std::string task_id;
	if(mesos::set_mesos_task_id(prepared, tinfo))
	{
		task_id = prepared.m_mesos_task_id;
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "cri (%s) Mesos CRI container, Mesos task ID: [%s]", id.c_str(),
		                prepared.m_mesos_task_id.c_str());
	}
	if(!query_os_for_missing_info)
	{
		cache().notify_new_container(prepared, tinfo);
		return true;
	}

	g_logger.format(trovi_logger::SEV_DEBUG, "cri (%s): Performing lookup", id.c_str());
	// The cgroup paths are copied now because a delayed lookup runs later on the worker, which
	// works from the key and never sees tinfo.
	cgroup_limits::cgroup_limits_key key;
	key.m_container_id = id;
	key.m_cpu_cgroup = tinfo->get_cgroup("cpu");
	key.m_mem_cgroup = tinfo->get_cgroup("memory");
	key.m_cpuset_cgroup = tinfo->get_cgroup("cpuset");
	if(!m_async_source)
	{
		// A delay not below the time-out would prune every lookup before it runs.
		const int64_t timeout = libtrovi::cri::s_cri_timeout;
		const int64_t delay = static_cast<int64_t>(s_cri_lookup_delay_ms);
		// With a delay of 500 and a time-out of 1000 a request lives 1000 ms; with both at 1000 it
		// lives 2000, which leaves a full time-out after the delay. The source keeps this value
		// for its whole life.
		const int64_t ttl = delay < timeout ? timeout : delay + timeout;
		m_async_source = std::make_unique<cri_async_source>(&cache(), m_cri.get(),
		                                                    static_cast<uint64_t>(ttl));
	}
	// Must come before the lookup: a fast worker could otherwise deliver its final state first and
	// have it overwritten by STARTED.
	cache().set_lookup_status(id, type, trovi_container_info::lookup_state::STARTED);

	trovi_container_info result;
	const bool async = s_async && cache().async_allowed();
	bool done = false;
	if(async)
	{
		// The callback can run after resolve has returned, so it holds the table's address and its
		// own copy of the task id, nothing of the thread.
		container_cache_interface *owner = &cache();
		done = m_async_source->lookup_delayed(
		    key, result, std::chrono::milliseconds(s_cri_lookup_delay_ms),
		    [owner, task_id](const cgroup_limits::cgroup_limits_key &k,
		                     const trovi_container_info &v)
		    {
			    g_logger.format(trovi_logger::SEV_DEBUG,
			                    "cri_async (%s): Source callback result=%d",
			                    k.m_container_id.c_str(),
			                    static_cast<int>(v.m_lookup_state));
			    trovi_container_info found = v;
			    found.m_mesos_task_id = task_id;
			    owner->notify_new_container(found, nullptr);
		    });
	}
	else
	{
		done = m_async_source->lookup_sync(key, result);
	}
	// A synchronous lookup always lands here. A delayed one is expected to answer through its
	// callback; if it returns true, the result is still delivered and the surprise logged.
	if(done)
	{
		result.m_mesos_task_id = task_id;
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "cri_async (%s): Source callback result=%d", id.c_str(),
		                static_cast<int>(result.m_lookup_state));
		cache().notify_new_container(result, nullptr);
		if(async)
		{
			g_logger.format(
			    trovi_logger::SEV_ERROR,
			    "cri_async (%s): Unexpected immediate return from cri_async lookup",
			    id.c_str());
		}
	}
	return true;
}

void cri::update_with_size(const std::string &container_id)
{
	std::shared_ptr<const trovi_container_info> existing = cache().get_container(container_id);
	if(!existing)
	{
		g_logger.format(trovi_logger::SEV_ERROR,
		                "cri (%s): Failed to locate existing container data",
		                container_id.c_str());
		return;
	}
	if(!m_cri)
	{
		return;
	}
	runtime::v1alpha2::ContainerStatsResponse resp;
	grpc::Status status = m_cri->get_container_stats(existing->m_full_id, resp);
	g_logger.format(
	    trovi_logger::SEV_DEBUG, "cri (%s): full id (%s): Status from ContainerStats: (%s)",
	    container_id.c_str(), existing->m_full_id.c_str(),
	    status.error_message().empty() ? "SUCCESS" : status.error_message().c_str());
	if(!status.ok())
	{
		return;
	}
	// Names the first absent level. Reading through an absent message would give protobuf
	// defaults, and a size of 0 would pass for a real one.
	const char *missing = !resp.has_stats()                                 ? "stats()"
	                      : !resp.stats().has_writable_layer()              ? "writable_layer()"
	                      : !resp.stats().writable_layer().has_used_bytes() ? "used_bytes()"
	                                                                        : nullptr;
	if(missing != nullptr)
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "cri (%s): Failed to update size: %s not found",
		                container_id.c_str(), missing);
		return;
	}
	// Stored records are shared as const, so the new size goes into a copy that replaces the old
	// record.
	auto updated = std::make_shared<trovi_container_info>(*existing);
	updated->m_size_rw_bytes =
	    static_cast<int64_t>(resp.stats().writable_layer().used_bytes().value());
	if(updated->m_size_rw_bytes != existing->m_size_rw_bytes)
	{
		cache().replace_container(updated);
	}
}

void cri::cleanup()
{
	if(m_async_source)
	{
		// The worker ends but the source object stays, so m_async_source remains non-null.
		m_async_source->stop();
	}
	libtrovi::cri::s_cri_extra_queries = true;
}

void cri::set_cri_socket_path(const std::string &path)
{
	libtrovi::cri::s_cri_unix_socket_paths.clear();
	libtrovi::cri::s_cri_unix_socket_paths.push_back(path);
}

void cri::add_cri_socket_path(const std::string &path)
{
	libtrovi::cri::s_cri_unix_socket_paths.push_back(path);
}

void cri::set_cri_timeout(int64_t timeout_ms)
{
	// With the delay at 500, a time-out of 1000 is stored as 1500. Raising the delay to 2000
	// afterwards leaves 1500, and a source created then gets 3500.
	libtrovi::cri::s_cri_timeout = timeout_ms + static_cast<int64_t>(s_cri_lookup_delay_ms);
}

void cri::set_extra_queries(bool extra_queries)
{
	libtrovi::cri::s_cri_extra_queries = extra_queries;
}

void cri::set_async(bool async)
{
	s_async = async;
}

void cri::set_cri_delay(uint64_t delay_ms)
{
	s_cri_lookup_delay_ms = delay_ms;
}
} // namespace container_engine
} // namespace libtrovi
