#include "containers/docker_image_info.h"

#include "containers/docker_connection.h"
#include "containers/docker_document_text.h"
#include "logger/trovi_logger.h"
#include "utils/trovi_container_image.h"
#include "utils/trovi_json.h"
#include "utils/trovi_strings.h"

#include <json/json.h>

#include <algorithm>
#include <set>
#include <vector>

namespace libtrovi
{
namespace container_engine
{
namespace
{
// Repository, tag and digest of a reference; the registry part stays in the
// repository.
void split_reference(const std::string &reference, docker_image_fields &image)
{
	std::string host, port;
	trovi_utils::split_container_image(reference, host, port, image.m_imagerepo,
	                                   image.m_imagetag, image.m_imagedigest, false);
}

const Json::Value &member(const Json::Value &object, const char *name)
{
	static const Json::Value s_null;
	return object.isObject() && object.isMember(name) ? object[name] : s_null;
}

// The distinct digests of the repository's "RepoDigests" entries, in their
// order.
std::vector<std::string> own_repository_digests(const std::string &repository,
                                                const Json::Value &object)
{
	std::vector<std::string> digests;
	const Json::Value &repo_digests = member(object, "RepoDigests");
	if(!repo_digests.isArray())
	{
		return digests;
	}
	for(const Json::Value &entry : repo_digests)
	{
		const std::string text = entry.isString() ? entry.asString() : std::string();
		const size_t at = text.find('@');
		if(at == std::string::npos ||
		   !trovi_utils::same_repository(text.substr(0, at), repository))
		{
			continue;
		}
		const std::string digest = text.substr(at + 1);
		if(std::find(digests.begin(), digests.end(), digest) == digests.end())
		{
			digests.push_back(digest);
		}
	}
	return digests;
}

// The digest podman keeps as the image's own (the one it stored first, its
// own for a loaded or built image); empty from a runtime without podman's
// image document.
std::string podman_own_digest(const docker_image_query &query, const std::string &image_id)
{
	const std::string url = "/libpod/images/" + image_id + "/json";
	g_logger.format(trovi_logger::SEV_DEBUG, "docker_async url: %s", url.c_str());
	std::string body;
	Json::Value root;
	std::string error;
	if(query.m_connection.get_docker(query.m_docker_socket, url, body) !=
	       docker_connection::RESP_OK ||
	   !parse_document(body, root, error))
	{
		return std::string();
	}
	return get_json_string(root, "Digest");
}

// podman lists every digest of an image under each of its names. A name of a
// registry takes one it did not make itself (the registry's, once the image
// came back from it); a local "localhost/" name the image's own.
void choose_among_digests(const docker_image_query &query, docker_image_fields &image,
                          const std::vector<std::string> &digests)
{
	const std::string own = podman_own_digest(query, image.m_imageid);
	if(own.empty() || std::find(digests.begin(), digests.end(), own) == digests.end())
	{
		return;
	}
	if(trovi_utils::startswith(image.m_imagerepo, "localhost/"))
	{
		image.m_imagedigest = own;
		return;
	}
	for(const std::string &digest : digests)
	{
		if(digest != own)
		{
			image.m_imagedigest = digest;
			return;
		}
	}
}
} // namespace

void get_image_info(const docker_image_query &query, docker_image_fields &image,
                    const Json::Value &document)
{
	image.m_image = get_json_string(member(document, "Config"), "Image");
	const std::string resolved = get_json_string(document, "Image");

	if(resolved.find('/') != std::string::npos)
	{
		// A reference, not an id.
		split_reference(resolved, image);
		if(image.m_imagetag.empty())
		{
			image.m_imagetag = "latest";
		}
		if(query.m_query_image_info)
		{
			fetch_image_info_from_list(query, image);
		}
		return;
	}

	if(resolved.find(':') != std::string::npos)
	{
		image.m_imageid = trovi_utils::after_algorithm(resolved);
	}
	image_reference_names named;
	const bool created_by_id = trovi_utils::startswith(image.m_imageid, image.m_image) ||
	                           trovi_utils::startswith(resolved, image.m_image);
	if(created_by_id && query.m_query_image_info)
	{
		// An id names no repository or tag: only the image can tell them.
		if(!image.m_imageid.empty())
		{
			fetch_image_info(query, image);
		}
	}
	else
	{
		split_reference(image.m_image, image);
		named.m_tag = !image.m_imagetag.empty();
		named.m_digest = !image.m_imagedigest.empty();
		// A reference by digest has no tag to learn.
		if(query.m_query_image_info && !image.m_imageid.empty() && !named.m_digest)
		{
			fetch_image_info(query, image, named);
		}
	}
	if(image.m_imagetag.empty() && !named.m_digest)
	{
		image.m_imagetag = "latest";
	}
}

void fetch_image_info(const docker_image_query &query, docker_image_fields &image,
                      const image_reference_names &named)
{
	const char *id = query.m_container_id.c_str();
	const char *image_id = image.m_imageid.c_str();
	g_logger.format(trovi_logger::SEV_DEBUG,
	                "docker_async (%s) image (%s): Fetching image info", id, image_id);
	if(!is_plain_api_name(image.m_imageid))
	{
		// The id comes from the runtime's own answer; it must not reshape the path.
		g_logger.format(trovi_logger::SEV_ERROR,
		                "docker_async (%s) image (%s): Could not fetch image info", id,
		                image_id);
		return;
	}
	const std::string url = "/images/" + image.m_imageid + "/json?digests=1";
	g_logger.format(trovi_logger::SEV_DEBUG, "docker_async url: %s", url.c_str());

	std::string body;
	if(query.m_connection.get_docker(query.m_docker_socket, url, body) !=
	   docker_connection::RESP_OK)
	{
		g_logger.format(trovi_logger::SEV_ERROR,
		                "docker_async (%s) image (%s): Could not fetch image info", id,
		                image_id);
		return;
	}

	// The image document carries the image's environment: only its masked
	// form, or on failure its size, is logged.
	Json::Value root;
	std::string error;
	if(!parse_document(body, root, error))
	{
		g_logger.format(
		    trovi_logger::SEV_ERROR,
		    "docker_async (%s) image (%s): Could not parse json image info (%zu "
		    "bytes): %s",
		    id, image_id, body.size(), error.c_str());
		return;
	}
	if(g_logger.get_severity() >= trovi_logger::SEV_DEBUG)
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "docker_async (%s) image (%s): Image info fetch returned \"%s\"",
		                id, image_id, masked_document_text(root).c_str());
	}
	parse_image_info(image, root, named);
	if(named.m_tag && !named.m_digest)
	{
		const std::vector<std::string> digests =
		    own_repository_digests(image.m_imagerepo, root);
		if(digests.size() > 1)
		{
			choose_among_digests(query, image, digests);
		}
	}
}

void fetch_image_info_from_list(const docker_image_query &query, docker_image_fields &image)
{
	const char *id = query.m_container_id.c_str();
	g_logger.format(trovi_logger::SEV_DEBUG, "docker_async (%s): Fetching image list", id);
	const std::string url = "/images/json?digests=1";
	g_logger.format(trovi_logger::SEV_DEBUG, "docker_async url: %s", url.c_str());

	std::string body;
	if(query.m_connection.get_docker(query.m_docker_socket, url, body) !=
	   docker_connection::RESP_OK)
	{
		g_logger.format(trovi_logger::SEV_ERROR,
		                "docker_async (%s): Could not fetch image list", id);
		return;
	}
	Json::Value root;
	std::string error;
	if(!parse_document(body, root, error))
	{
		g_logger.format(
		    trovi_logger::SEV_ERROR,
		    "docker_async (%s): Could not parse json image list (%zu bytes: %s)", id,
		    body.size(), error.c_str());
		return;
	}
	if(g_logger.get_severity() >= trovi_logger::SEV_DEBUG)
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "docker_async (%s): Image list fetch returned \"%s\"", id,
		                masked_document_text(root).c_str());
	}
	if(!root.isArray())
	{
		return;
	}

	const std::string wanted = image.m_imagerepo + ":" + image.m_imagetag;
	for(const Json::Value &entry : root)
	{
		const Json::Value &names = member(entry, "Names");
		if(!names.isArray())
		{
			return;
		}
		for(const Json::Value &name : names)
		{
			if(name.isString() && name.asString() == wanted)
			{
				image.m_imageid =
				    trovi_utils::after_algorithm(get_json_string(entry, "Id"));
				parse_image_info(image, entry);
				return;
			}
		}
	}
}

void parse_image_info(docker_image_fields &image, const Json::Value &object,
                      const image_reference_names &named)
{
	if(named.m_tag || named.m_digest)
	{
		if(!named.m_digest)
		{
			const std::vector<std::string> digests =
			    own_repository_digests(image.m_imagerepo, object);
			image.m_imagedigest = digests.empty() ? std::string() : digests.back();
		}
		return;
	}
	const Json::Value &digest = member(object, "Digest");
	if(digest.isString())
	{
		image.m_imagedigest = digest.asString();
	}
	else
	{
		std::set<std::string> digests;
		const Json::Value &repo_digests = member(object, "RepoDigests");
		if(repo_digests.isArray())
		{
			for(const Json::Value &entry : repo_digests)
			{
				if(!entry.isString())
				{
					continue;
				}
				const std::string text = entry.asString();
				const size_t at = text.find('@');
				const std::string part =
				    at == std::string::npos ? text : text.substr(at + 1);
				digests.insert(part);
				if(image.m_imagerepo.empty())
				{
					image.m_imagerepo = text.substr(0, at);
				}
				if(text.find(image.m_imagerepo) != std::string::npos)
				{
					image.m_imagedigest = part;
					break;
				}
			}
		}
		if(image.m_imagedigest.empty() && digests.size() == 1)
		{
			image.m_imagedigest = *digests.begin();
		}
	}

	const Json::Value &repo_tags = member(object, "RepoTags");
	if(!repo_tags.isArray())
	{
		return;
	}
	for(const Json::Value &entry : repo_tags)
	{
		if(!entry.isString())
		{
			continue;
		}
		const std::string text = entry.asString();
		const size_t colon = text.rfind(':');
		if(image.m_imagerepo.empty())
		{
			image.m_imagerepo = text.substr(0, colon);
		}
		if(text.find(image.m_imagerepo) != std::string::npos)
		{
			if(colon != std::string::npos)
			{
				image.m_imagetag = text.substr(colon + 1);
			}
			return;
		}
	}
}
} // namespace container_engine
} // namespace libtrovi
