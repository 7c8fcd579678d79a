/*
 * Converts a container record into the JSON text of a container event and reads it back.
 * write_container_payload puts the members under one "container" object; read_container_payload
 * takes that inner object, not the root, and fills the record through small readers that keep the
 * default when a member is missing or of the wrong kind. A bad value costs only its own member,
 * and only a malformed address makes the result false. Both directions spell out the same member
 * names, so a change to one has to be made in the other. The writer filters the environment, so a
 * record read back can hold less.
 */
#include "containers/trovi_container_payload.h"

#include "containers/docker_async_source.h"
#include "containers/trovi_container_info.h"
#include "logger/trovi_logger.h"

#include <arpa/inet.h>
#include <json/json.h>

#include <cinttypes>

namespace
{
// The highest lookup state taken from a payload as it is; a new state needs this bound raised as
// well.
constexpr uint32_t MAX_LOOKUP_STATE = 2;
constexpr int32_t MAX_PORT = 65535;

// An object or array does not convert to text and gets the fixed phrase, since asString would
// throw on it.
void conversion_failed(const Json::Value &value, const char *field,
                       trovi_logger::severity sev = trovi_logger::SEV_DEBUG)
{
	const std::string text = value.isConvertibleTo(Json::stringValue)
	                             ? value.asString()
	                             : "value not convertible to string";
	g_logger.format(sev, "Unable to convert json value '%s' for the field: '%s'", text.c_str(),
	                field);
}

// The member when present and of the kind, else null (with the message when
// present but of another kind).
const Json::Value *member(const Json::Value &obj, const char *field, Json::ValueType kind)
{
	// The const lookup gives a null value for an absent member and adds nothing to obj, so absent
	// and explicit null look the same. obj itself must be an object or null.
	const Json::Value &v = obj[field];
	if(v.isNull())
	{
		return nullptr;
	}
	// The test is for a convertible kind, not the same kind: the number 5 passes as a string and
	// is read as "5", while an array does not pass.
	if(!v.isConvertibleTo(kind))
	{
		conversion_failed(v, field);
		return nullptr;
	}
	return &v;
}

void read_string(const Json::Value &obj, const char *field, std::string *out)
{
	if(const Json::Value *v = member(obj, field, Json::stringValue))
	{
		*out = v->asString();
	}
}

void read_bool(const Json::Value &obj, const char *field, bool *out)
{
	if(const Json::Value *v = member(obj, field, Json::booleanValue))
	{
		*out = v->asBool();
	}
}

// Stricter than the readers built on member: a numeric string, a boolean or 1.5 is refused, so no
// limit or time is rounded on its way in. *out changes only on success.
void read_int64(const Json::Value &obj, const char *field, int64_t *out)
{
	const Json::Value &v = obj[field];
	if(v.isNull())
	{
		return;
	}
	if(!v.isInt64())
	{
		conversion_failed(v, field);
		return;
	}
	*out = v.asInt64();
}

// A port-mapping member; a value of another kind or out of range gives 0
// with a warning instead of a narrowed number.
uint32_t mapping_member(const Json::Value &obj, const char *field, bool address)
{
	const Json::Value &v = obj[field];
	if(address)
	{
		// Null converts to any kind, so it takes the separate null test to make an absent member
		// warn and give 0.
		if(!v.isConvertibleTo(Json::uintValue) || v.isNull())
		{
			conversion_failed(v, field, trovi_logger::SEV_WARNING);
			return 0;
		}
		return v.asUInt();
	}
	// The kind is tested before asInt, which throws on a value it cannot convert. A port of 70000
	// gives 0; without the range test the cast to 16 bits in read_port_mappings would make it
	// 4464.
	if(!v.isConvertibleTo(Json::intValue) || v.isNull() || v.asInt() < 0 ||
	   v.asInt() > MAX_PORT)
	{
		conversion_failed(v, field, trovi_logger::SEV_WARNING);
		return 0;
	}
	return static_cast<uint32_t>(v.asInt());
}

void read_port_mappings(const Json::Value &container, trovi_container_info *info)
{
	const Json::Value *mappings = member(container, "port_mappings", Json::arrayValue);
	if(mappings == nullptr)
	{
		return;
	}
	for(const Json::Value &m : *mappings)
	{
		trovi_container_info::container_port_mapping map;
		// Member lookup needs an object. Any other entry still adds a mapping with default values,
		// so the record gets as many mappings as the array has entries.
		if(!m.isObject())
		{
			conversion_failed(m, "port_mappings", trovi_logger::SEV_WARNING);
			info->m_port_mappings.push_back(map);
			continue;
		}
		map.m_host_ip = mapping_member(m, "HostIp", true);
		map.m_host_port = static_cast<uint16_t>(mapping_member(m, "HostPort", false));
		map.m_container_port =
		    static_cast<uint16_t>(mapping_member(m, "ContainerPort", false));
		info->m_port_mappings.push_back(map);
	}
}

// One unusable label is skipped and the rest are kept. A label read here replaces one of the same
// name already in the record.
void read_labels(const Json::Value &container, trovi_container_info *info)
{
	const Json::Value &labels = container["labels"];
	if(labels.isNull())
	{
		return;
	}
	if(!labels.isObject())
	{
		conversion_failed(labels, "labels");
		return;
	}
	for(const std::string &name : labels.getMemberNames())
	{
		const Json::Value &v = labels[name];
		if(!v.isConvertibleTo(Json::stringValue))
		{
			conversion_failed(v, "labels");
			continue;
		}
		info->m_labels[name] = v.asString();
	}
}

// Takes strings only and passes over other entries without a message. Entries are appended to what
// the record already holds.
void read_env(const Json::Value &container, trovi_container_info *info)
{
	const Json::Value &env = container["env"];
	if(!env.isArray())
	{
		return;
	}
	for(const Json::Value &entry : env)
	{
		if(entry.isString())
		{
			info->m_env.push_back(entry.asString());
		}
	}
}
} // namespace

// Accepts 0 up to CT_PODMAN, so a runtime numbered above it is refused until the bound moves. The
// check precedes the cast, so no number past that enumerator gets into m_type from here.
bool set_container_type(uint32_t value, trovi_container_info *info)
{
	if(value > CT_PODMAN)
	{
		return false;
	}
	info->m_type = static_cast<trovi_container_type>(value);
	return true;
}

// container must be a JSON object. The members do not depend on each other; "ip" comes last
// because its failure ends the function, and by then the others are in the record.
bool read_container_payload(const Json::Value &container, trovi_container_info *info)
{
	read_string(container, "id", &info->m_id);
	read_string(container, "full_id", &info->m_full_id);
	if(const Json::Value *v = member(container, "type", Json::uintValue))
	{
		if(!set_container_type(v->asUInt(), info))
		{
			conversion_failed(*v, "type");
		}
	}
	read_string(container, "name", &info->m_name);
	read_bool(container, "is_pod_sandbox", &info->m_is_pod_sandbox);
	read_string(container, "pod_sandbox_id", &info->m_pod_sandbox_id);
	read_string(container, "image", &info->m_image);
	read_string(container, "imageid", &info->m_imageid);
	read_string(container, "imagerepo", &info->m_imagerepo);
	read_string(container, "imagetag", &info->m_imagetag);
	read_string(container, "imagedigest", &info->m_imagedigest);
	read_bool(container, "privileged", &info->m_privileged);
	if(const Json::Value *v = member(container, "lookup_state", Json::uintValue))
	{
		// A larger number, such as 3, counts as SUCCESSFUL instead of being cast to a value
		// outside the enumeration.
		const uint32_t state = v->asUInt();
		info->m_lookup_state = state > MAX_LOOKUP_STATE
		                           ? trovi_container_info::lookup_state::SUCCESSFUL
		                           : static_cast<trovi_container_info::lookup_state>(state);
	}
	read_int64(container, "created_time", &info->m_created_time);
	libtrovi::container_engine::docker_async_source::parse_json_mounts(container["Mounts"],
	                                                                   info->m_mounts);
	read_string(container, "User", &info->m_container_user);
	trovi_container_info::container_health_probe::parse_health_probes(container,
	                                                                  info->m_health_probes);
	read_port_mappings(container, info);
	read_labels(container, info);
	read_env(container, info);
	read_int64(container, "memory_limit", &info->m_memory_limit);
	read_int64(container, "swap_limit", &info->m_swap_limit);
	read_int64(container, "cpu_shares", &info->m_cpu_shares);
	read_int64(container, "cpu_quota", &info->m_cpu_quota);
	read_int64(container, "cpu_period", &info->m_cpu_period);
	if(const Json::Value *v = member(container, "cpuset_cpu_count", Json::intValue))
	{
		info->m_cpuset_cpu_count = v->asInt();
	}
	read_string(container, "mesos_task_id", &info->m_mesos_task_id);
	// Does not go through read_int64 because the deadline is unsigned: 18446744073709551615 is
	// accepted here and would be refused there.
	const Json::Value &deadline = container["metadata_deadline"];
	if(!deadline.isNull())
	{
		if(deadline.isUInt64())
		{
			info->m_metadata_deadline = deadline.asUInt64();
		}
		else
		{
			g_logger.format(trovi_logger::SEV_DEBUG,
			                "Unable to convert json value for field: %s",
			                "metadata_deadline");
		}
	}
	const Json::Value *ip = member(container, "ip", Json::stringValue);
	if(ip == nullptr)
	{
		return true;
	}
	in_addr addr{};
	// inet_pton returns 1 only for dotted IPv4 text. For a host name or an IPv6 address
	// m_container_ip stays as it was.
	if(inet_pton(AF_INET, ip->asString().c_str(), &addr) != 1)
	{
		return false;
	}
	info->m_container_ip = ntohl(addr.s_addr);
	return true;
}

namespace
{
// Only the orchestrator's entries of the environment travel with the record.
bool carried_env_entry(const std::string &entry)
{
	// The words are searched in the whole entry, name and value alike, and case counts: "marathon"
	// alone does not match.
	return entry.find("MESOS") != std::string::npos ||
	       entry.find("MARATHON") != std::string::npos ||
	       entry.find("mesos") != std::string::npos;
}

std::string ipv4_text(uint32_t host_order)
{
	in_addr addr{};
	addr.s_addr = htonl(host_order);
	char text[INET_ADDRSTRLEN] = "";
	inet_ntop(AF_INET, &addr, text, sizeof(text));
	return text;
}
} // namespace

std::string write_container_payload(const trovi_container_info &info)
{
	Json::Value container(Json::objectValue);
	container["id"] = info.m_id;
	container["full_id"] = info.m_full_id;
	container["type"] = static_cast<Json::Int>(info.m_type);
	container["name"] = info.m_name;
	container["image"] = info.m_image;
	container["imageid"] = info.m_imageid;
	container["imagerepo"] = info.m_imagerepo;
	container["imagetag"] = info.m_imagetag;
	container["imagedigest"] = info.m_imagedigest;
	container["privileged"] = info.m_privileged;
	container["is_pod_sandbox"] = info.m_is_pod_sandbox;
	// Left out when empty, and the reader then keeps the record's default; mesos_task_id is
	// treated alike.
	if(!info.m_pod_sandbox_id.empty())
	{
		container["pod_sandbox_id"] = info.m_pod_sandbox_id;
	}
	container["lookup_state"] = static_cast<Json::Int>(info.m_lookup_state);
	container["created_time"] = static_cast<Json::Int64>(info.m_created_time);
	Json::Value mounts(Json::arrayValue);
	for(const auto &mount : info.m_mounts)
	{
		Json::Value m(Json::objectValue);
		m["Source"] = mount.m_source;
		m["Destination"] = mount.m_dest;
		m["Mode"] = mount.m_mode;
		m["RW"] = mount.m_rdwr;
		m["Propagation"] = mount.m_propagation;
		mounts.append(m);
	}
	container["Mounts"] = mounts;
	container["User"] = info.m_container_user;
	for(const auto &probe : info.m_health_probes)
	{
		Json::Value p(Json::objectValue);
		p["exe"] = probe.m_exe;
		// The first append turns null into an array, so a probe without arguments is written with
		// null "args", not with an empty array.
		Json::Value args(Json::nullValue);
		for(const std::string &arg : probe.m_args)
		{
			args.append(arg);
		}
		p["args"] = args;
		// The name of the probe type is the key, so of two probes of one type the later replaces
		// the earlier.
		container[trovi_container_info::container_health_probe::probe_type_names.at(
		    probe.m_probe_type)] = p;
	}
	container["ip"] = ipv4_text(info.m_container_ip);
	Json::Value mappings(Json::arrayValue);
	for(const auto &mapping : info.m_port_mappings)
	{
		Json::Value m(Json::objectValue);
		// A number, unlike the dotted text of "ip", because mapping_member reads it as one.
		m["HostIp"] = mapping.m_host_ip;
		m["HostPort"] = mapping.m_host_port;
		m["ContainerPort"] = mapping.m_container_port;
		mappings.append(m);
	}
	container["port_mappings"] = mappings;
	// Becomes an object with the first label; read_labels takes the null left otherwise as no
	// labels.
	Json::Value labels(Json::nullValue);
	for(const auto &label : info.m_labels)
	{
		labels[label.first] = label.second;
	}
	container["labels"] = labels;
	Json::Value env(Json::arrayValue);
	for(const std::string &entry : info.m_env)
	{
		if(carried_env_entry(entry))
		{
			env.append(entry);
		}
	}
	container["env"] = env;
	container["memory_limit"] = static_cast<Json::Int64>(info.m_memory_limit);
	container["swap_limit"] = static_cast<Json::Int64>(info.m_swap_limit);
	container["cpu_shares"] = static_cast<Json::Int64>(info.m_cpu_shares);
	container["cpu_quota"] = static_cast<Json::Int64>(info.m_cpu_quota);
	container["cpu_period"] = static_cast<Json::Int64>(info.m_cpu_period);
	container["cpuset_cpu_count"] = static_cast<Json::Int>(info.m_cpuset_cpu_count);
	if(!info.m_mesos_task_id.empty())
	{
		container["mesos_task_id"] = info.m_mesos_task_id;
	}
	container["metadata_deadline"] = static_cast<Json::UInt64>(info.m_metadata_deadline);
	Json::Value root(Json::objectValue);
	root["container"] = container;
	return Json::FastWriter().write(root);
}
