/*
 * Answers questions about one container record: which of its mounts fits an index or a glob
 * pattern, and which health probe a thread's command line is. Probes are read from JSON by
 * parse_health_probes, and the manager asks match_health_probe when it categorises a thread. The
 * mount lookups hand out pointers into the record, so a caller has to hold the record for as long
 * as it uses a mount.
 */
#include "containers/trovi_container_info.h"

#include "inspector/trovi.h"
#include "logger/trovi_logger.h"
#include "threads/trovi_threadinfo.h"
#include "utils/trovi_strings.h"

#include <json/json.h>

// The position of a name has to equal its probe_type value, because parsing and logging index the
// list with the enum.
const std::vector<std::string> trovi_container_info::container_health_probe::probe_type_names = {
    "None", "Healthcheck", "LivenessProbe", "ReadinessProbe", "End"};

uint32_t trovi_container_info::m_container_label_max_length = 100;

trovi_container_info::container_health_probe::container_health_probe(probe_type type,
                                                                     std::string exe,
                                                                     std::vector<std::string> args)
    : m_probe_type(type), m_exe(std::move(exe)), m_args(std::move(args))
{
}

void trovi_container_info::container_health_probe::parse_health_probes(
    const Json::Value &obj, std::list<container_health_probe> &probes)
{
	if(!obj.isObject())
	{
		return;
	}
	// Since the keys are visited by type and not in document order, a health check command
	// repeated as a liveness probe is later matched as the health check.
	for(int type = PT_NONE; type < PT_END; ++type)
	{
		const Json::Value &probe = obj[probe_type_names[type]];
		if(!probe.isObject())
		{
			continue;
		}
		const Json::Value &exe = probe["exe"];
		// JsonCpp counts null as convertible to a string, so a missing exe needs a test of its
		// own; numbers and booleans pass as their text.
		if(exe.isNull() || !exe.isConvertibleTo(Json::stringValue))
		{
			continue;
		}
		std::vector<std::string> args;
		const Json::Value &jargs = probe["args"];
		if(jargs.isArray())
		{
			for(const Json::Value &arg : jargs)
			{
				// Objects and arrays among the arguments are left out: ["-c", {}, 5] becomes the
				// two arguments -c and 5.
				if(arg.isConvertibleTo(Json::stringValue))
				{
					args.push_back(arg.asString());
				}
			}
		}
		g_logger.format(trovi_logger::SEV_DEBUG, "add_health_probes: adding %s %s %d",
		                probe_type_names[type].c_str(), exe.asString().c_str(),
		                static_cast<int>(args.size()));
		probes.emplace_back(static_cast<probe_type>(type), exe.asString(), std::move(args));
	}
}

std::string trovi_container_info::container_mount_info::to_string() const
{
	return m_source + ":" + m_dest + ":" + m_mode + ":" + (m_rdwr ? "true" : "false") + ":" +
	       m_propagation;
}

const trovi_container_info::container_mount_info *
trovi_container_info::mount_by_idx(uint32_t idx) const
{
	return idx < m_mounts.size() ? &m_mounts[idx] : nullptr;
}

const trovi_container_info::container_mount_info *
trovi_container_info::mount_by_source(const std::string &pattern) const
{
	for(const container_mount_info &mount : m_mounts)
	{
		if(trovi_utils::glob_match(pattern.c_str(), mount.m_source.c_str()))
		{
			return &mount;
		}
	}
	return nullptr;
}

const trovi_container_info::container_mount_info *
trovi_container_info::mount_by_dest(const std::string &pattern) const
{
	for(const container_mount_info &mount : m_mounts)
	{
		if(trovi_utils::glob_match(pattern.c_str(), mount.m_dest.c_str()))
		{
			return &mount;
		}
	}
	return nullptr;
}

trovi_container_info::container_health_probe::probe_type
trovi_container_info::match_health_probe(const trovi_threadinfo *tinfo) const
{
	g_logger.format(trovi_logger::SEV_DEBUG,
	                "match_health_probe (%s): %u health probes to consider", m_id.c_str(),
	                static_cast<unsigned>(m_health_probes.size()));
	for(const container_health_probe &probe : m_health_probes)
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "match_health_probe (%s): Matching tinfo %s %d against %s %d",
		                m_id.c_str(), tinfo->m_exe.c_str(),
		                static_cast<int>(tinfo->m_args.size()), probe.m_exe.c_str(),
		                static_cast<int>(probe.m_args.size()));
		// The argument lists have to agree in count, order and text; one extra argument is no
		// match.
		if(probe.m_exe == tinfo->m_exe && probe.m_args == tinfo->m_args)
		{
			return probe.m_probe_type;
		}
	}
	return container_health_probe::PT_NONE;
}

std::shared_ptr<trovi_threadinfo> trovi_container_info::get_tinfo(trovi *inspector) const
{
	std::shared_ptr<trovi_threadinfo> tinfo(inspector->build_threadinfo());
	// No real thread has these ids, and the vpid of -2 differs from the 1 by which the manager
	// knows a container's initial process.
	tinfo->m_tid = tinfo->m_pid = -1;
	tinfo->m_vtid = tinfo->m_vpid = -2;
	tinfo->m_comm = tinfo->m_exe = "container:" + m_id;
	tinfo->m_container_id = m_id;
	return tinfo;
}
