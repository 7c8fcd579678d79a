/*
 * Takes image references and ids apart at their separators, by position alone and without checking
 * that the parts are valid.
 */
#include "utils/trovi_container_image.h"

namespace
{
// Splits text at its first separator; without one, all of it goes to before.
void split_at(const std::string &text, char separator, std::string &before, std::string &after)
{
	const size_t at = text.find(separator);
	// Without a separator, at is npos and substr takes the whole text.
	before = text.substr(0, at);
	after = at == std::string::npos ? "" : text.substr(at + 1);
}
} // namespace

void trovi_utils::split_container_image(const std::string &image, std::string &hostname,
                                        std::string &port, std::string &name, std::string &tag,
                                        std::string &digest, bool split_repo)
{
	// The image must not be one of the output strings, as they are emptied before it is read.
	hostname.clear();
	port.clear();
	name.clear();
	tag.clear();
	digest.clear();
	std::string registry;
	std::string rest = image;
	const size_t slash = image.find('/');
	if(slash != std::string::npos)
	{
		registry = image.substr(0, slash);
		rest = image.substr(slash + 1);
		// "host:5000/app:1.2@sha256:ab" gives host, 5000, app, 1.2 and sha256:ab.
		split_at(registry, ':', hostname, port);
	}
	std::string name_and_tag = rest;
	// The digest comes off before the tag: in "app@sha256:ab" its own colon would otherwise be
	// taken for the tag's.
	const size_t at = rest.find('@');
	if(at != std::string::npos)
	{
		name_and_tag = rest.substr(0, at);
		digest = rest.substr(at + 1);
	}
	split_at(name_and_tag, ':', name, tag);
	if(!split_repo && slash != std::string::npos)
	{
		name = registry + "/" + name;
	}
}

std::string trovi_utils::after_algorithm(const std::string &id)
{
	const size_t colon = id.find(':');
	return colon == std::string::npos ? id : id.substr(colon + 1);
}

bool trovi_utils::same_repository(const std::string &listed, const std::string &repository)
{
	// Only the listed side may carry the prefix, and an empty repository matches nothing.
	return !repository.empty() &&
	       (listed == repository || listed == "docker.io/" + repository ||
	        listed == "docker.io/library/" + repository);
}
