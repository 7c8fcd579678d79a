#include "containers/docker_document_text.h"

#include <json/json.h>

#include <memory>

namespace libtrovi
{
namespace container_engine
{
bool parse_document(const std::string &body, Json::Value &root, std::string &error)
{
	Json::CharReaderBuilder builder;
	const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	return reader->parse(body.data(), body.data() + body.size(), &root, &error);
}

bool is_plain_api_name(const std::string &name)
{
	if(name.empty() || name[0] == '.')
	{
		return false;
	}
	for(const char c : name)
	{
		const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
		                   (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
		if(!plain)
		{
			return false;
		}
	}
	return true;
}
} // namespace container_engine
} // namespace libtrovi
