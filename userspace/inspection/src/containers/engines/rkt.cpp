#include "containers/engines/rkt.h"

#include "containers/engines/container_cache_interface.h"
#include "containers/trovi_container_info.h"
#include "morv_host_root.h"
#include "platform/trovi_platform.h"
#include "threads/trovi_threadinfo.h"
#include "utils/trovi_strings.h"

#include <arpa/inet.h>
#include <json/json.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace libtrovi
{
namespace container_engine
{
namespace
{
constexpr std::string_view s_service_suffix = ".service";
constexpr std::string_view s_uuid_variable = "container_uuid=";
constexpr std::string_view s_uuid_argument = "--uuid=";
constexpr std::string_view s_coreos_prefix = "/opt/stage2/";
constexpr std::string_view s_rootfs = "/rootfs";
constexpr std::string_view s_fly_prefix = "/var/lib/rkt/pods/run/";
constexpr std::string_view s_fly_stage2 = "/stage1/rootfs/opt/stage2/";

constexpr size_t PATH_BUFFER_LEN = 1024;
// rkt's metadata files are small; a larger one is not rkt's.
constexpr size_t METADATA_READ_LIMIT = 1024 * 1024;

bool starts_with(const std::string &text, std::string_view prefix)
{
	return text.size() >= prefix.size() &&
	       memcmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Whether the argument holds "--uuid=": it runs on every ancestor of every
// thread a clone or execve resolves, so only at each '=' (rare in
// arguments, and found by words) is the name before it compared.
bool holds_uuid_argument(const std::string &arg)
{
	const size_t name = s_uuid_argument.size() - 1;
	const char *text = arg.data();
	for(size_t from = name; from < arg.size();)
	{
		const void *found = memchr(text + from, '=', arg.size() - from);
		if(found == nullptr)
		{
			return false;
		}
		const size_t at = static_cast<size_t>(static_cast<const char *>(found) - text);
		if(memcmp(text + at - name, s_uuid_argument.data(), name) == 0)
		{
			return true;
		}
		from = at + 1;
	}
	return false;
}

// Whether the variable is container_uuid: its first letter rules out almost
// every other before a comparison.
bool is_uuid_variable(const std::string &entry)
{
	return entry.size() >= s_uuid_variable.size() && entry[0] == s_uuid_variable[0] &&
	       starts_with(entry, s_uuid_variable);
}

// Pod ids and app names come from processes' environment, arguments and
// paths: only a plain single path component may name a metadata file.
bool is_path_component(const std::string &name)
{
	return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The metadata path below the host root; false when it would not fit.
bool metadata_path(char (&path)[PATH_BUFFER_LEN], const std::string &podid, const char *rest,
                   const std::string *appname)
{
	if(!is_path_component(podid) || (appname != nullptr && !is_path_component(*appname)))
	{
		return false;
	}
	const int n =
	    appname != nullptr
	        ? snprintf(path, sizeof(path), "%s/var/lib/rkt/pods/run/%s/appsinfo/%s/manifest",
	                   morv_get_host_root(), podid.c_str(), appname->c_str())
	        : snprintf(path, sizeof(path), "%s/var/lib/rkt/pods/run/%s/%s",
	                   morv_get_host_root(), podid.c_str(), rest);
	return n >= 0 && static_cast<size_t>(n) < sizeof(path);
}

bool manifest_exists(const std::string &podid, const std::string &appname)
{
	char path[PATH_BUFFER_LEN];
	struct stat st;
	return metadata_path(path, podid, nullptr, &appname) &&
	       get_platform()->stat(path, &st) == 0;
}

bool read_json(const char *path, Json::Value &root)
{
	std::vector<char> buffer(METADATA_READ_LIMIT);
	const ssize_t n = get_platform()->read_file(path, buffer.data(), buffer.size());
	if(n < 0 || static_cast<size_t>(n) >= buffer.size())
	{
		return false;
	}
	Json::CharReaderBuilder builder;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	std::string error;
	return reader->parse(buffer.data(), buffer.data() + n, &root, &error);
}

// Members of another JSON kind count as missing.
std::string string_member(const Json::Value &obj, const char *name)
{
	if(!obj.isObject())
	{
		return "";
	}
	const Json::Value &v = obj[name];
	return v.isString() ? v.asString() : "";
}

uint32_t uint_member(const Json::Value &obj, const char *name)
{
	if(!obj.isObject())
	{
		return 0;
	}
	const Json::Value &v = obj[name];
	return v.isUInt() ? v.asUInt() : 0;
}

const Json::Value &array_member(const Json::Value &obj, const char *name)
{
	static const Json::Value s_empty(Json::arrayValue);
	if(!obj.isObject() || !obj[name].isArray())
	{
		return s_empty;
	}
	return obj[name];
}

// The pod id of one process: its container_uuid variable, or else with
// arguments, its --uuid= argument.
bool podid_of(trovi_threadinfo *tinfo, bool with_arguments, std::string &podid)
{
	for(const std::string &entry : tinfo->get_env())
	{
		if(is_uuid_variable(entry))
		{
			podid = entry.substr(s_uuid_variable.size());
			return true;
		}
	}
	if(!with_arguments)
	{
		return false;
	}
	for(const std::string &arg : tinfo->m_args)
	{
		if(holds_uuid_argument(arg))
		{
			podid = arg.substr(s_uuid_argument.size());
			return true;
		}
	}
	return false;
}

bool ancestors_podid(trovi_threadinfo *tinfo, bool with_arguments, std::string &podid)
{
	// One captured pointer keeps the visitor inside std::function's own
	// storage: no allocation per resolution.
	struct search
	{
		bool with_arguments;
		std::string &podid;
		bool found;
	} state{with_arguments, podid, false};
	tinfo->traverse_parent_state(
	    [s = &state](trovi_threadinfo *ancestor)
	    {
		    s->found = podid_of(ancestor, s->with_arguments, s->podid);
		    return !s->found;
	    });
	return state.found;
}

void set_identity(trovi_container_info &info, const std::string &podid, const std::string &appname)
{
	info.m_type = CT_RKT;
	info.m_id = podid + ":" + appname;
	info.m_name = appname;
}

// The pod id and app name of the thread's app, by the first of the three ways
// that finds them; both are left unchanged when none does.
bool find_app(container_cache_interface &cache, trovi_threadinfo *tinfo, std::string &rkt_podid,
              std::string &rkt_appname, bool query_os_for_missing_info)
{
	// The ancestors' pod id is the same for every service cgroup: looked up
	// at the first.
	enum
	{
		unknown,
		found,
		absent
	} ancestors = unknown;
	std::string ancestors_pod;
	for(const auto &entry : tinfo->m_cgroups)
	{
		const std::string &cgroup = entry.second;
		if(!trovi_utils::endswith(cgroup.data(), s_service_suffix.data(),
		                          static_cast<uint32_t>(cgroup.size()),
		                          static_cast<uint32_t>(s_service_suffix.size())))
		{
			continue;
		}
		if(ancestors == unknown)
		{
			// Without the OS to ask, only an id the table holds names the
			// app: with none held, the walk could not match.
			const bool may_match =
			    query_os_for_missing_info || !cache.holds_no_container();
			ancestors = may_match && ancestors_podid(tinfo, true, ancestors_pod)
			                ? found
			                : absent;
		}
		if(ancestors == absent)
		{
			continue;
		}
		const size_t slash = cgroup.rfind('/');
		const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
		const std::string appname =
		    cgroup.substr(name_start, cgroup.size() - s_service_suffix.size() - name_start);
		if(cache.container_exists(ancestors_pod + ":" + appname) ||
		   (query_os_for_missing_info && manifest_exists(ancestors_pod, appname)))
		{
			rkt_podid = ancestors_pod;
			rkt_appname = appname;
			return true;
		}
	}

	const std::string &root = tinfo->m_root;
	if(starts_with(root, s_coreos_prefix))
	{
		const size_t rootfs = root.find(s_rootfs);
		if(rootfs == std::string::npos || rootfs < s_coreos_prefix.size())
		{
			return false;
		}
		const std::string appname =
		    root.substr(s_coreos_prefix.size(), rootfs - s_coreos_prefix.size());
		std::string podid;
		if(!podid_of(tinfo, false, podid) && !ancestors_podid(tinfo, false, podid))
		{
			return false;
		}
		rkt_podid = podid;
		rkt_appname = appname;
		return true;
	}

	if(!starts_with(root, s_fly_prefix))
	{
		return false;
	}
	const size_t stage2 = root.find(s_fly_stage2, s_fly_prefix.size());
	if(stage2 == std::string::npos)
	{
		return false;
	}
	const size_t app_start = stage2 + s_fly_stage2.size();
	const size_t rootfs = root.find(s_rootfs, app_start);
	if(rootfs == std::string::npos)
	{
		return false;
	}
	rkt_podid = root.substr(s_fly_prefix.size(), stage2 - s_fly_prefix.size());
	rkt_appname = root.substr(app_start, rootfs - app_start);
	return true;
}
} // namespace

bool rkt::match(container_cache_interface &cache, trovi_threadinfo *tinfo,
                trovi_container_info &container_info, std::string &rkt_podid,
                std::string &rkt_appname, bool query_os_for_missing_info)
{
	if(!find_app(cache, tinfo, rkt_podid, rkt_appname, query_os_for_missing_info))
	{
		return false;
	}
	set_identity(container_info, rkt_podid, rkt_appname);
	return true;
}

bool rkt::parse_rkt(trovi_container_info &container_info, const std::string &podid,
                    const std::string &appname)
{
	bool ret = false;
	char path[PATH_BUFFER_LEN];
	Json::Value manifest;
	if(metadata_path(path, podid, nullptr, &appname) && read_json(path, manifest))
	{
		container_info.m_image = string_member(manifest, "name");
		for(const Json::Value &label : array_member(manifest, "labels"))
		{
			const std::string value = string_member(label, "value");
			if(value.size() <= trovi_container_info::m_container_label_max_length)
			{
				container_info.m_labels.emplace(string_member(label, "name"),
				                                value);
			}
		}
		auto version = container_info.m_labels.find("version");
		if(version != container_info.m_labels.end())
		{
			container_info.m_image += ":" + version->second;
		}
		ret = true;
	}

	Json::Value net;
	if(metadata_path(path, podid, "net-info.json", nullptr) && read_json(path, net) &&
	   net.isArray() && !net.empty())
	{
		in_addr addr{};
		if(inet_pton(AF_INET, string_member(net[0], "ip").c_str(), &addr) == 1)
		{
			container_info.m_container_ip = ntohl(addr.s_addr);
		}
	}

	Json::Value pod;
	if(metadata_path(path, podid, "pod", nullptr) && read_json(path, pod) && !pod.empty())
	{
		std::map<std::string, uint32_t> app_ports;
		for(const Json::Value &app : array_member(pod, "apps"))
		{
			if(string_member(app, "name") != appname)
			{
				continue;
			}
			const Json::Value &image_app =
			    app.isObject() ? app["app"] : Json::Value::nullSingleton();
			for(const Json::Value &port : array_member(image_app, "ports"))
			{
				app_ports[string_member(port, "name")] = uint_member(port, "port");
			}
			break;
		}
		for(const Json::Value &port : array_member(pod, "ports"))
		{
			const uint32_t host_port = uint_member(port, "hostPort");
			auto mapped = app_ports.find(string_member(port, "name"));
			if(host_port == 0 || mapped == app_ports.end())
			{
				continue;
			}
			trovi_container_info::container_port_mapping mapping;
			mapping.m_host_ip = 0;
			mapping.m_host_port = static_cast<uint16_t>(host_port);
			mapping.m_container_port = static_cast<uint16_t>(mapped->second);
			container_info.m_port_mappings.push_back(mapping);
		}
	}
	return ret;
}

bool rkt::resolve(trovi_threadinfo *tinfo, bool query_os_for_missing_info)
{
	// The record is built only for a thread that is an app: most are not.
	std::string podid;
	std::string appname;
	if(!find_app(cache(), tinfo, podid, appname, query_os_for_missing_info))
	{
		return false;
	}
	trovi_container_info info;
	set_identity(info, podid, appname);
	tinfo->m_container_id = info.m_id;
	if(!query_os_for_missing_info || !cache().should_lookup(info.m_id, CT_RKT))
	{
		return true;
	}
	if(!parse_rkt(info, podid, appname))
	{
		return false;
	}
	cache().add_container(std::make_shared<trovi_container_info>(info), tinfo);
	cache().notify_new_container(info, tinfo);
	return true;
}
} // namespace container_engine
} // namespace libtrovi
