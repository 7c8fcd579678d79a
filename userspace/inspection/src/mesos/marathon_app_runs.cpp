#include "mesos/marathon_app_runs.h"

#include "k8s/k8s_json.h"
#include "mesos/mesos_http.h"
#include "mesos/mesos_state.h"
#include "trovi_exception.h"

#include <json/writer.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>

namespace
{
const Json::Value *runs_of(const Json::Value &element)
{
	const char *name = marathon_app_runs::c_member;
	return element.isObject() ? element.find(name, name + strlen(name)) : nullptr;
}

// A run is its text's size (4 bytes, little end first) and the text deflated:
// runs of like apps shrink several times, and a document read beside the
// answer's own text then costs little more than that text.
constexpr size_t c_size_bytes = 4;

std::string deflated(const std::string &text)
{
	uLongf size = compressBound(static_cast<uLong>(text.size()));
	std::string run(c_size_bytes + size, '\0');
	for(size_t b = 0; b < c_size_bytes; b++)
	{
		run[b] = static_cast<char>((text.size() >> (8 * b)) & 0xff);
	}
	if(compress2(reinterpret_cast<Bytef *>(&run[c_size_bytes]), &size,
	             reinterpret_cast<const Bytef *>(text.data()), static_cast<uLong>(text.size()),
	             Z_BEST_SPEED) != Z_OK)
	{
		throw trovi_exception("Marathon apps run not packed");
	}
	run.resize(c_size_bytes + size);
	return run;
}

// Each run is the packer's own: one that does not unpack or parse is a fault here.
Json::Value parsed_run(const Json::Value &run)
{
	const char *begin = nullptr;
	const char *end = nullptr;
	if(!run.isString() || !run.getString(&begin, &end) ||
	   static_cast<size_t>(end - begin) < c_size_bytes)
	{
		throw trovi_exception("Marathon apps run unreadable");
	}
	uLongf size = 0;
	for(size_t b = 0; b < c_size_bytes; b++)
	{
		size |= static_cast<uLongf>(static_cast<uint8_t>(begin[b])) << (8 * b);
	}
	std::string text(size, '\0');
	if(uncompress(reinterpret_cast<Bytef *>(&text[0]), &size,
	              reinterpret_cast<const Bytef *>(begin + c_size_bytes),
	              static_cast<uLong>(end - begin - c_size_bytes)) != Z_OK ||
	   size != text.size())
	{
		throw trovi_exception("Marathon apps run unreadable");
	}
	Json::Value apps;
	std::string errors;
	if(!mesos_http::parse_json(text, apps, errors) || !apps.isArray())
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
	const std::string run = deflated(Json::writeString(s_builder, apps));
	runs.append(Json::Value(run.data(), run.data() + run.size()));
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
