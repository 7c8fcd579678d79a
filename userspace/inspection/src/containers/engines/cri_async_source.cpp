/*
 * Builds a container's record from the runtime's status answer, the JSON document inside it and,
 * where that lacks limits, the cgroups. lookup_sync runs lookup_one on the caller, while run_impl
 * runs it on the worker for each dequeued key. lookup_one calls parse_cri, which calls
 * parse_containerd, and turns a false or a standard exception into a FAILED record. The worker
 * hands results over with store_value and tells the table itself when that is refused.
 */
#include "containers/engines/cri_async_source.h"

#include "containers/cri_interface.h"
#include "containers/cri_settings.h"
#include "containers/engines/container_cache_interface.h"
#include "logger/trovi_logger.h"
#include "utils/runtime_document_text.h"

#include <arpa/inet.h>
#include <json/reader.h>

#include <exception>

namespace libtrovi
{
namespace container_engine
{
cri_async_source::cri_async_source(container_cache_interface *cache,
                                   libtrovi::cri::cri_interface *cri, uint64_t ttl_ms)
    : async_key_value_source(0, ttl_ms), m_cache(cache), m_cri(cri)
{
}

cri_async_source::~cri_async_source()
{
	// The worker runs this class's run_impl, so it has to end before this part of the object is
	// destroyed; the base destructor would be too late.
	stop();
}

bool cri_async_source::lookup_sync(const cgroup_limits::cgroup_limits_key &key,
                                   trovi_container_info &value)
{
	lookup_one(key, value);
	return true;
}

void cri_async_source::lookup_one(const cgroup_limits::cgroup_limits_key &key,
                                  trovi_container_info &value)
{
	// Success is assumed and taken back below. Type and id are filled in before parsing because
	// parse_cri queries by the record's id and a failed record needs both to be matched to its
	// container.
	value.m_lookup_state = trovi_container_info::lookup_state::SUCCESSFUL;
	value.m_type = m_cri->get_cri_runtime_type();
	value.m_id = key.m_container_id;
	bool ok = false;
	try
	{
		ok = parse_cri(value, key);
	}
	catch(const std::exception &e)
	{
		g_logger.format(trovi_logger::SEV_DEBUG, "cri (%s): metadata unreadable: %s",
		                key.m_container_id.c_str(), e.what());
		// Only what was known before the lookup survives a half-read description.
		trovi_container_info failed;
		failed.m_type = value.m_type;
		failed.m_id = value.m_id;
		// ok is still false here, so the block below marks this bare record FAILED.
		value = failed;
	}
	if(!ok)
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "cri (%s): Failed to get CRI metadata, returning successful=false",
		                key.m_container_id.c_str());
		value.m_lookup_state = trovi_container_info::lookup_state::FAILED;
	}
}

void cri_async_source::run_impl()
{
	cgroup_limits::cgroup_limits_key key;
	while(dequeue_next_key(key))
	{
		g_logger.format(trovi_logger::SEV_DEBUG, "cri_async (%s): Source dequeued key",
		                key.m_container_id.c_str());
		// A fresh record for each key, so that no field of the previous container carries over
		// into the next.
		trovi_container_info value;
		lookup_one(key, value);
		if(value.m_lookup_state == trovi_container_info::lookup_state::SUCCESSFUL)
		{
			g_logger.format(trovi_logger::SEV_DEBUG,
			                "cri_async (%s): Parse successful, storing value",
			                key.m_container_id.c_str());
		}
		if(!store_value(key, value))
		{
			// The request outlived its time-to-live; without an answer the
			// table would wait for this container for good.
			trovi_container_info failed;
			failed.m_type = value.m_type;
			failed.m_id = value.m_id;
			failed.m_lookup_state = trovi_container_info::lookup_state::FAILED;
			m_cache->notify_new_container(failed, nullptr);
		}
	}
}

bool cri_async_source::parse_cri(trovi_container_info &container,
                                 const cgroup_limits::cgroup_limits_key &key)
{
	const char *id = container.m_id.c_str();
	runtime::v1alpha2::ContainerStatusResponse resp;
	grpc::Status status = m_cri->get_container_status(container.m_id, resp);
	g_logger.format(trovi_logger::SEV_DEBUG, "cri (%s): Status from ContainerStatus: (%s)", id,
	                status.error_message().c_str());
	if(!status.ok())
	{
		// The id in a cgroup path may belong to a pod's sandbox, which the status call does not
		// find as a container. A sandbox counts as a success, and the steps below are skipped for
		// it.
		if(m_cri->is_pod_sandbox(container.m_id, &container))
		{
			return true;
		}
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "cri (%s): id is neither a container nor a pod sandbox", id);
		return false;
	}
	if(!resp.has_status())
	{
		g_logger.format(trovi_logger::SEV_DEBUG, "cri (%s) no status, returning", id);
		return false;
	}
	const runtime::v1alpha2::ContainerStatus &resp_container = resp.status();
	container.m_full_id = resp_container.id();
	container.m_name = resp_container.metadata().name();
	// The runtime reports nanoseconds and the record keeps whole seconds: 1500000000900000000
	// becomes 1500000000.
	container.m_created_time = resp_container.created_at() / 1000000000;
	libtrovi::cri::set_bounded_labels(resp_container.labels(), container);
	m_cri->parse_cri_image(resp_container, container);
	m_cri->parse_cri_mounts(resp_container, container);
	// False means the description was absent, unreadable or without usable container details; all
	// five limits then come from the cgroups named in the key. What parse_containerd did fill in
	// stays.
	if(!parse_containerd(resp, container))
	{
		cgroup_limits::cgroup_limits_value limits;
		cgroup_limits::get_cgroup_resource_limits(key, limits, true);
		container.m_memory_limit = limits.m_memory_limit;
		container.m_cpu_shares = limits.m_cpu_shares;
		container.m_cpu_quota = limits.m_cpu_quota;
		container.m_cpu_period = limits.m_cpu_period;
		container.m_cpuset_cpu_count = limits.m_cpuset_cpu_count;
	}
	else if(container.m_cpuset_cpu_count == 0)
	{
		// A description without a cpuset: the cgroup knows the CPUs.
		cgroup_limits::cgroup_limits_value limits;
		cgroup_limits::get_cgroup_resource_limits(key, limits, true);
		// Only the CPU count is taken over; the memory and CPU limits remain those of the
		// description.
		container.m_cpuset_cpu_count = limits.m_cpuset_cpu_count;
	}
	g_logger.format(trovi_logger::SEV_DEBUG,
	                "cri (%s): after parse_containerd: repo=%s tag=%s image=%s digest=%s", id,
	                container.m_imagerepo.c_str(), container.m_imagetag.c_str(),
	                container.m_image.c_str(), container.m_imagedigest.c_str());
	if(libtrovi::cri::s_cri_extra_queries)
	{
		// Zero stands for no address yet; one found through the sandbox in parse_containerd is
		// kept and saves the query.
		if(container.m_container_ip == 0)
		{
			container.m_container_ip = m_cri->get_container_ip(container.m_id);
		}
		// The image's id and the digests of its repositories, where the
		// status and the description did not tell them.
		runtime::v1alpha2::Image image;
		// The emptiness test comes first, so the runtime is asked for the image only when its id
		// or digest is still missing.
		if((container.m_imageid.empty() || container.m_imagedigest.empty()) &&
		   m_cri->get_image(resp_container.image_ref(), image))
		{
			m_cri->complete_cri_image(image, container);
			g_logger.format(trovi_logger::SEV_DEBUG,
			                "cri (%s): after the image's list entry: repo=%s tag=%s "
			                "image=%s digest=%s",
			                id, container.m_imagerepo.c_str(),
			                container.m_imagetag.c_str(), container.m_image.c_str(),
			                container.m_imagedigest.c_str());
		}
	}
	return true;
}

bool cri_async_source::parse_containerd(const runtime::v1alpha2::ContainerStatusResponse &status,
                                        trovi_container_info &container)
{
	const char *id = container.m_id.c_str();
	g_logger.format(trovi_logger::SEV_DEBUG, "cri (%s) in parse_containerd", id);
	// The runtime's extra details sit under this map key as JSON text. Without it the caller falls
	// back to the cgroups.
	auto info_it = status.info().find("info");
	if(info_it == status.info().end())
	{
		g_logger.format(trovi_logger::SEV_DEBUG, "cri (%s) no info property, returning",
		                id);
		return false;
	}
	Json::Value root;
	Json::CharReaderBuilder builder;
	builder["allowComments"] = true;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	const std::string &text = info_it->second;
	std::string errors;
	if(!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "cri (%s) could not json parse info, returning", id);
		return false;
	}
	// The argument of format is built even when the message would be dropped, so this test spares
	// the masking of a whole document when debug logging is off.
	if(g_logger.get_severity() >= trovi_logger::SEV_DEBUG)
	{
		g_logger.format(trovi_logger::SEV_DEBUG, "cri (%s): will parse info json: %s", id,
		                masked_document_text(root).c_str());
	}
	m_cri->parse_cri_env(root, container);
	m_cri->parse_cri_json_image(root, container);
	// Only this reader decides the return value, and so whether the cgroup limits are used. The
	// result is held back so that the user and sandbox are read either way.
	bool ret = m_cri->parse_cri_ext_container_info(root, container);
	m_cri->parse_cri_user_info(root, container);
	// The type is tested first because isMember on a value such as an array or a string is an
	// error in the JSON library.
	if(root.isObject() && root.isMember("sandboxID") && root["sandboxID"].isString())
	{
		const std::string sandbox_id = root["sandboxID"].asString();
		container.m_container_ip = ntohl(m_cri->get_pod_sandbox_ip(sandbox_id));
		// The pod's labels are its sandbox's; the labels stay the runtime's.
		container.m_pod_sandbox_id = sandbox_id;
	}
	return ret;
}
} // namespace container_engine
} // namespace libtrovi
