#include "mesos/marathon_app_runs.h"

#include "k8s/k8s_json.h"
#include "mesos/mesos_http.h"
#include "mesos/mesos_state.h"
#include "trovi_exception.h"

#include <json/writer.h>

#include <cstring>

namespace
{
const Json::Value *runs_of(const Json::Value &element)
{
	const char *name = marathon_app_runs::c_member;
	return element.isObject() ? element.find(name, name + strlen(name)) : nullptr;
}

// Each run is the packer's own text: one that does not parse is a fault here.
Json::Value parsed_run(const Json::Value &run)
{
	Json::Value apps;
	std::string errors;
	if(!run.isString() || !mesos_http::parse_json(run.asString(), apps, errors) ||
	   !apps.isArray())
	{
		throw trovi_exception("Marathon apps run unreadable: " + errors);
	}
	return apps;
}
} // namespace

const char *const marathon_app_runs::c_member = "\x01runs";

void marathon_app_runs::pack(Json::Value &element, const Json::Value &apps)
{
	// Bytes as they came (no \u escapes of UTF-8 text), numbers read back the same.
	static const Json::StreamWriterBuilder s_builder = []
	{
		Json::StreamWriterBuilder builder;
		builder["indentation"] = "";
		builder["emitUTF8"] = true;
		return builder;
	}();
	Json::Value &runs = element[Json::StaticString(c_member)];
	if(!runs.isArray())
	{
		runs = Json::Value(Json::arrayValue);
	}
	runs.append(Json::writeString(s_builder, apps));
}

Json::Value marathon_app_runs::unpacked(const Json::Value &element)
{
	if(!element.isObject())
	{
		return element;
	}
	Json::Value copy = element;
	if(const Json::Value *runs = runs_of(element))
	{
		copy.removeMember(c_member);
		Json::Value &apps = copy["apps"];
		for(const Json::Value &run : *runs)
		{
			for(const Json::Value &app : parsed_run(run))
			{
				apps.append(app);
			}
		}
	}
	if(copy.isMember("groups") && copy["groups"].isArray())
	{
		for(Json::Value &child : copy["groups"])
		{
			child = unpacked(child);
		}
	}
	return copy;
}

marathon_app_runs::cursor::cursor(const Json::Value &element, bool free_runs)
    : m_runs(runs_of(element)), m_free_runs(free_runs)
{
	const Json::Value &apps = k8s_json::member(element, "apps");
	if(mesos_state_t::holds_elements(apps))
	{
		m_at = apps.begin();
		m_end = apps.end();
	}
}

const Json::Value *marathon_app_runs::cursor::next()
{
	while(m_at == m_end)
	{
		if(m_runs == nullptr || m_run >= m_runs->size())
		{
			return nullptr;
		}
		Json::Value &run = const_cast<Json::Value &>((*m_runs)[m_run++]);
		m_parsed.reset(new Json::Value(parsed_run(run)));
		if(m_free_runs)
		{
			// The element is the reader's alone (see the constructor): no one else sees
			// it change.
			run = Json::Value();
		}
		m_at = m_parsed->begin();
		m_end = m_parsed->end();
	}
	const Json::Value &app = *m_at;
	++m_at;
	return &app;
}
