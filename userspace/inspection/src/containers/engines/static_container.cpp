/*
 * Builds one record from the configured id, name and image, then gives its id to each thread
 * passed to resolve(), without looking at cgroups or at the query flag.
 */
#include "containers/engines/static_container.h"

#include "containers/engines/container_cache_interface.h"
#include "containers/trovi_container_info.h"
#include "threads/trovi_threadinfo.h"
#include "utils/trovi_container_image.h"

namespace libtrovi
{
namespace container_engine
{
static_container::static_container(container_cache_interface &cache, const std::string &id,
                                   const std::string &name, const std::string &image)
    : container_engine_base(cache)
{
	auto info = std::make_shared<trovi_container_info>();
	info->m_id = id;
	info->m_name = name;
	info->m_image = image;
	info->m_type = CT_STATIC;
	// Needed only as outputs of the split: the record keeps repository, tag and digest, while host
	// and port are dropped.
	std::string hostname;
	std::string port;
	trovi_utils::split_container_image(image, hostname, port, info->m_imagerepo,
	                                   info->m_imagetag, info->m_imagedigest, false);
	m_static_container_info = info;
	// No thread exists to attach here, hence the null.
	cache.add_container(m_static_container_info, nullptr);
}

bool static_container::resolve(trovi_threadinfo *tinfo, bool query_os_for_missing_info)
{
	tinfo->m_container_id = m_static_container_info->m_id;
	return true;
}
} // namespace container_engine
} // namespace libtrovi
