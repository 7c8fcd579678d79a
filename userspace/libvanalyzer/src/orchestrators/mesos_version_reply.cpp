#include "orchestrators/mesos_version_reply.h"

#include "mesos/mesos_http.h"

#include <json/value.h>

mesos_version_reply mesos_version_reply::read(const std::string &body)
{
	mesos_version_reply reply;
	Json::Value root;
	std::string errors;
	if(body.size() > MAX_BODY_SIZE || !mesos_http::parse_json(body, root, errors))
	{
		return reply;
	}
	reply.is_json = true;
	if(root.isObject())
	{
		static const char c_member[] = "version";
		const Json::Value *version = root.find(c_member, c_member + sizeof(c_member) - 1);
		if(version != nullptr && version->isString())
		{
			reply.version = version->asString();
		}
	}
	return reply;
}
