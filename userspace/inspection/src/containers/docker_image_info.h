// A container's image fields from its inspect document ("Config"."Image",
// the reference it was created from, and "Image", the id the runtime
// resolved it to), completed, when image queries are on, from the runtime's
// image document or image list, which carry the digest and tag the
// container's own document lacks.
#pragma once

#include <string>

namespace Json
{
class Value;
}

namespace libtrovi
{
namespace container_engine
{
class docker_connection;

// The image fields of a container record.
struct docker_image_fields
{
	std::string m_image;       // the reference as the container was created
	std::string m_imageid;     // without its "sha256:"-style prefix
	std::string m_imagerepo;   // with its registry part, if any
	std::string m_imagetag;    // "latest" when none is known
	std::string m_imagedigest; // "sha256:..." when known
};

// What the reference a container was created from names itself. What it
// names is the container's own: an image's other tags and the digests of
// other repositories are not.
struct image_reference_names
{
	bool m_tag = false;
	bool m_digest = false;
};

// Where the image requests of one lookup go.
struct docker_image_query
{
	docker_connection &m_connection;
	const std::string &m_docker_socket; // below the host root
	const std::string &m_container_id;  // for the log lines
	bool m_query_image_info;            // false: no image request is made
};

// Fills the fields from a container's inspect document.
void get_image_info(const docker_image_query &query, docker_image_fields &image,
                    const Json::Value &document);

// Applies the image document of m_imageid (and, where the container's
// repository lists several digests, podman's own document of the image).
void fetch_image_info(const docker_image_query &query, docker_image_fields &image,
                      const image_reference_names &named = {});

// Applies the first image of the list named m_imagerepo:m_imagetag.
void fetch_image_info_from_list(const docker_image_query &query, docker_image_fields &image);

// Takes digest, repository and tag from one image object (an image document
// or an entry of the image list). A reference that names a tag or a digest
// keeps both as it gives them (none where it names none), and its digest,
// when it names none, comes only from the last "RepoDigests" entry of its own
// repository; fetch_image_info then chooses among several of them by the
// digest podman keeps as the image's own.
void parse_image_info(docker_image_fields &image, const Json::Value &object,
                      const image_reference_names &named = {});
} // namespace container_engine
} // namespace libtrovi
