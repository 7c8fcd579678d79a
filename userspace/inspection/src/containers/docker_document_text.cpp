#include "containers/docker_document_text.h"

#include <json/json.h>

#include <memory>

namespace libtrovi
{
namespace container_engine
{
namespace
{
void mask_env(Json::Value &document, const char *section)
{
	if(!document.isMember(section) || !document[section].isObject())
	{
		return;
	}
	Json::Value &config = document[section];
	if(!config.isMember("Env") || !config["Env"].isArray())
	{
		return;
	}
	for(Json::Value &entry : config["Env"])
	{
		if(entry.isString())
		{
			const std::string text = entry.asString();
			entry = text.substr(0, text.find('=')) + "=***";
		}
		else
		{
			entry = "***";
		}
	}
}

// A pod's applied manifest carries its containers' literal environment.
void mask_manifest(Json::Value &document)
{
	static const char *const c_annotation =
	    "annotation.kubectl.kubernetes.io/last-applied-configuration";
	if(document["Config"].isObject() && document["Config"]["Labels"].isObject() &&
	   document["Config"]["Labels"].isMember(c_annotation))
	{
		document["Config"]["Labels"][c_annotation] = "***";
	}
}
} // namespace

bool parse_document(const std::string &body, Json::Value &root, std::string &error)
{
	Json::CharReaderBuilder builder;
	const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	return reader->parse(body.data(), body.data() + body.size(), &root, &error);
}

std::string masked_document_text(const Json::Value &document)
{
	Json::Value copy = document;
	if(copy.isObject())
	{
		mask_env(copy, "Config");
		mask_env(copy, "ContainerConfig");
		mask_manifest(copy);
	}
	std::string text = Json::FastWriter().write(copy);
	if(!text.empty() && text.back() == '\n')
	{
		text.pop_back();
	}
	return text;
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
