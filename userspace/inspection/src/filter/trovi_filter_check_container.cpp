/*
 * Answers the container.* fields for the thread behind an event. parse_field_name() settles the
 * mount fields and their bracketed argument itself and leaves other names to the base's table
 * search; it must run first, since extract() gives null while no field is chosen. extract() goes
 * from the event's thread to its container id, from the id to the record in the inspector's
 * container manager, and from there to one property. Texts are built in m_tstr and the privileged
 * flag in m_u32val, so a returned pointer holds only until the next extract() of the same check.
 */
#include "filter/trovi_filter_check_container.h"

#include "containers/trovi_container_info.h"
#include "event/trovi_evt.h"
#include "inspector/trovi.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_exception.h"
#include "utils/trovi_numparser.h"

#include <cstring>

namespace
{
#define ROW(flags, name, display, desc)                                                            \
	{                                                                                          \
		ZEK_PT_CHARBUF, flags, ZEK_PF_NA, name, display, desc                              \
	}

// Row order is a contract: a TYPE_CONTAINER_* id is the index of its row, here and in the base's
// search, so a row moved without its id would make one name yield another field's value.
const filtercheck_field_info s_container_fields[] = {
    ROW(EPF_NONE, "container.id", "Container ID",
        "the container id. If the event is not happening inside a container, this is 'host'."),
    ROW(EPF_NONE, "container.name", "Container Name",
        "the container name. If the event is not happening inside a container, this is "
        "'host'."),
    ROW(EPF_NONE, "container.image", "Image Name",
        "the container image name (e.g. pelvosecurity/pelvo:latest for docker)."),
    ROW(EPF_NONE, "container.image.id", "Image ID", "the container image id (e.g. 6f7e2741b66b)."),
    ROW(EPF_NONE, "container.type", "Type", "the container type, eg: docker or rkt"),
    {ZEK_PT_BOOL, EPF_NONE, ZEK_PF_NA, "container.privileged", "Privileged",
     "true for containers running as privileged, false otherwise"},
    ROW(EPF_NONE, "container.mounts", "Mounts",
        "A space-separated list of mount information. Each item in the list has the format "
        "<source>:<dest>:<mode>:<rdrw>:<propagation>"),
    ROW(EPF_ARG_REQUIRED, "container.mount", "Mount",
        "Information about a single mount, specified by number (e.g. container.mount[0]) or "
        "mount source (container.mount[/usr/local]). The pathname can be a glob "
        "(container.mount[/usr/local/*]), in which case the first matching mount will be "
        "returned. The information has the format "
        "<source>:<dest>:<mode>:<rdrw>:<propagation>."),
    ROW(EPF_ARG_REQUIRED, "container.mount.source", "Mount Source",
        "the mount source, specified by number (e.g. container.mount.source[0]) or mount "
        "destination (container.mount.source[/host/lib/modules]). The pathname can be a glob."),
    ROW(EPF_ARG_REQUIRED, "container.mount.dest", "Mount Destination",
        "the mount destination, specified by number (e.g. container.mount.dest[0]) or mount "
        "source (container.mount.dest[/lib/modules]). The pathname can be a glob."),
    ROW(EPF_ARG_REQUIRED, "container.mount.mode", "Mount Mode",
        "the mount mode, specified by number (e.g. container.mount.mode[0]) or mount source "
        "(container.mount.mode[/usr/local]). The pathname can be a glob."),
    ROW(EPF_ARG_REQUIRED, "container.mount.rdwr", "Mount Read/Write",
        "the mount rdwr value, specified by number (e.g. container.mount.rdwr[0]) or mount "
        "source (container.mount.rdwr[/usr/local]). The pathname can be a glob."),
    ROW(EPF_ARG_REQUIRED, "container.mount.propagation", "Mount Propagation",
        "the mount propagation value, specified by number (e.g. "
        "container.mount.propagation[0]) or mount source "
        "(container.mount.propagation[/usr/local]). The pathname can be a glob."),
    ROW(EPF_NONE, "container.image.repository", "Repository",
        "the container image repository (e.g. pelvosecurity/pelvo)."),
    ROW(EPF_NONE, "container.image.tag", "Image Tag",
        "the container image tag (e.g. stable, latest)."),
    ROW(EPF_NONE, "container.image.digest", "Registry Digest",
        "the container image registry digest (e.g. "
        "sha256:d977378f890d445c15e51795296e4e5062f109ce6da83e0a355fc4ad8699d27)."),
    ROW(EPF_NONE, "container.healthcheck", "Health Check",
        "The container's health check. Will be the null value (\"N/A\") if no healthcheck "
        "configured, \"NONE\" if configured but explicitly not created, and the healthcheck "
        "command line otherwise"),
    ROW(EPF_NONE, "container.liveness_probe", "Liveness",
        "The container's liveness probe. Will be the null value (\"N/A\") if no liveness "
        "probe configured, the liveness probe command line otherwise"),
    ROW(EPF_NONE, "container.readiness_probe", "Readiness",
        "The container's readiness probe. Will be the null value (\"N/A\") if no readiness "
        "probe configured, the readiness probe command line otherwise"),
};
#undef ROW

// Adding or dropping a row fails to compile here; the ids and the upper bound tested in extract()
// have to change along with the count.
static_assert(sizeof(s_container_fields) / sizeof(s_container_fields[0]) == 19,
              "the container family has 19 fields");

constexpr const char MOUNT_PREFIX[] = "container.mount";
// 15 characters, without the terminating 0: in "container.mount[0]" index 15 is the bracket, in
// "container.mounts" it is the s.
constexpr size_t MOUNT_LEN = sizeof(MOUNT_PREFIX) - 1;

// A type without a case here reads "unknown", so container.type has a text for every container
// that is found.
const char *type_text(trovi_container_type type)
{
	switch(type)
	{
	case CT_DOCKER:
		return "docker";
	case CT_LXC:
		return "lxc";
	case CT_LIBVIRT_LXC:
		return "libvirt-lxc";
	case CT_MESOS:
		return "mesos";
	case CT_RKT:
		return "rkt";
	case CT_CRI:
		return "cri";
	case CT_CONTAINERD:
		return "containerd";
	case CT_CRIO:
		return "cri-o";
	case CT_BPM:
		return "bpm";
	case CT_CUSTOM:
		return "custom";
	case CT_STATIC:
		return "static";
	case CT_PODMAN:
		return "podman";
	default:
		return "unknown";
	}
}

// For the other types extract() returns null for container.privileged, so a test for true and a
// test for false both fail, rather than the container counting as unprivileged.
bool has_privileged_flag(trovi_container_type type)
{
	return type == CT_DOCKER || type == CT_CRI || type == CT_CONTAINERD || type == CT_CRIO ||
	       type == CT_PODMAN;
}
} // namespace

trovi_filter_check_container::trovi_filter_check_container()
{
	m_info.m_name = "container";
	m_info.m_desc = "Container information. If the event is not happening inside a container, "
	                "both id and name will be set to 'host'.";
	m_info.m_fields = s_container_fields;
	m_info.m_nfields = sizeof(s_container_fields) / sizeof(s_container_fields[0]);
	m_info.m_flags = filter_check_info::FL_WORKS_ON_THREAD_TABLE;
}

trovi_filter_check_container::~trovi_filter_check_container() = default;

trovi_filter_check *trovi_filter_check_container::allocate_new()
{
	return new trovi_filter_check_container();
}

// Reads the first bracketed argument at or after start and returns the length of the name up to
// and including the closing bracket. For "container.mount.source[/a]" with start 16 the brackets
// are at 22 and 25, the argument is "/a" and the result is 26.
int32_t trovi_filter_check_container::extract_arg(const std::string &name, size_t start)
{
	const size_t open = name.find('[', start);
	const size_t close =
	    open == std::string::npos ? std::string::npos : name.find(']', open + 1);
	// Also reached without an opening bracket, so a mount field named with no argument is refused
	// here.
	if(close == std::string::npos)
	{
		throw trovi_exception("filter syntax error: " + name);
	}
	const std::string arg = name.substr(open + 1, close - open - 1);
	// Reset first, so that a number given after an earlier pattern is not still looked up by
	// m_argstr.
	m_by_pattern = false;
	try
	{
		m_argid = trovi_numparser::parsed32(arg);
	}
	catch(const trovi_exception &e)
	{
		// The exception's wording tells the cases apart: text that is no number becomes a pattern,
		// while other parse errors go on to the caller. A change of that wording in the number
		// parser would turn patterns into errors.
		if(strstr(e.what(), "is not a valid number") == nullptr)
		{
			throw;
		}
		m_argid = -1;
		m_by_pattern = true;
		m_argstr = arg;
	}
	return static_cast<int32_t>(close + 1);
}

int32_t trovi_filter_check_container::parse_field_name(const char *str, bool alloc_state,
                                                       bool needed_for_filtering)
{
	const std::string name(str);
	// The dotted names are tried before plain container.mount, whose prefix they share; the test
	// further down would otherwise take "container.mount.source[0]" as container.mount with
	// argument 0.
	if(name.compare(0, MOUNT_LEN + 1, std::string(MOUNT_PREFIX) + ".") == 0)
	{
		const std::string rest = name.substr(MOUNT_LEN + 1);
		const struct
		{
			const char *word;
			int32_t id;
		} words[] = {{"source", TYPE_CONTAINER_MOUNT_SOURCE},
		             {"dest", TYPE_CONTAINER_MOUNT_DEST},
		             {"mode", TYPE_CONTAINER_MOUNT_MODE},
		             {"rdwr", TYPE_CONTAINER_MOUNT_RDWR},
		             {"propagation", TYPE_CONTAINER_MOUNT_PROPAGATION}};
		for(const auto &w : words)
		{
			const size_t wlen = strlen(w.word);
			// The word must end the name or be followed by a bracket, so
			// "container.mount.sources[0]" matches no word and is refused below.
			if(rest.compare(0, wlen, w.word) == 0 &&
			   (rest.size() == wlen || rest[wlen] == '['))
			{
				m_field_id = w.id;
				m_field = &m_info.m_fields[m_field_id];
				return extract_arg(name, MOUNT_LEN + 1);
			}
		}
		throw trovi_exception("filter syntax error: " + name);
	}
	// The character at index 15 keeps "container.mounts" out, which takes no argument and is left
	// to the base.
	if(name.compare(0, MOUNT_LEN, MOUNT_PREFIX) == 0 &&
	   (name.size() == MOUNT_LEN || name[MOUNT_LEN] != 's'))
	{
		m_field_id = TYPE_CONTAINER_MOUNT;
		m_field = &m_info.m_fields[m_field_id];
		return extract_arg(name, MOUNT_LEN);
	}
	return trovi_filter_check::parse_field_name(str, alloc_state, needed_for_filtering);
}

// Hands out m_tstr's own bytes, so the text must be complete before the call and stays valid until
// m_tstr next changes.
uint8_t *trovi_filter_check_container::text_result(uint32_t *len)
{
	*len = static_cast<uint32_t>(m_tstr.size());
	return reinterpret_cast<uint8_t *>(&m_tstr[0]);
}

uint8_t *trovi_filter_check_container::extract(trovi_evt *evt, uint32_t *len, bool)
{
	*len = 0;
	trovi_threadinfo *tinfo = evt->get_thread_info();
	if(tinfo == nullptr || m_field_id < 0 || m_field_id > TYPE_CONTAINER_READINESS_PROBE)
	{
		return nullptr;
	}
	const std::string &id = tinfo->m_container_id;
	if(id.empty())
	{
		// An empty container id stands for a thread on the host. Only these three fields have a
		// value there; the others are absent, so comparisons on them fail.
		if(m_field_id == TYPE_CONTAINER_ID || m_field_id == TYPE_CONTAINER_NAME ||
		   m_field_id == TYPE_CONTAINER_TYPE)
		{
			m_tstr = "host";
			return text_result(len);
		}
		return nullptr;
	}
	// Answered from the thread alone, so the id is available even without an inspector or when the
	// manager has no record of the container.
	if(m_field_id == TYPE_CONTAINER_ID)
	{
		m_tstr = id;
		return text_result(len);
	}
	if(m_inspector == nullptr)
	{
		return nullptr;
	}
	// The shared pointer holds the record only for the length of this call, which is why the texts
	// below are copied to m_tstr and not pointed to.
	const std::shared_ptr<const trovi_container_info> container =
	    m_inspector->m_container_manager.get_container(id);
	if(container == nullptr)
	{
		return nullptr;
	}
	// An empty property counts as absent: null, not a text of length 0.
	auto non_empty = [&](const std::string &text) -> uint8_t *
	{
		if(text.empty())
		{
			return nullptr;
		}
		m_tstr = text;
		return text_result(len);
	};
	switch(m_field_id)
	{
	case TYPE_CONTAINER_NAME:
		return non_empty(container->m_name);
	case TYPE_CONTAINER_IMAGE:
		return non_empty(container->m_image);
	case TYPE_CONTAINER_IMAGE_ID:
		return non_empty(container->m_imageid);
	case TYPE_CONTAINER_IMAGE_REPOSITORY:
		return non_empty(container->m_imagerepo);
	case TYPE_CONTAINER_IMAGE_TAG:
		return non_empty(container->m_imagetag);
	case TYPE_CONTAINER_IMAGE_DIGEST:
		return non_empty(container->m_imagedigest);
	case TYPE_CONTAINER_TYPE:
		m_tstr = type_text(container->m_type);
		return text_result(len);
	case TYPE_CONTAINER_PRIVILEGED:
		if(!has_privileged_flag(container->m_type))
		{
			return nullptr;
		}
		m_u32val = container->m_privileged ? 1 : 0;
		*len = sizeof(m_u32val);
		return reinterpret_cast<uint8_t *>(&m_u32val);
	case TYPE_CONTAINER_MOUNTS:
		// A container without mounts gives an empty text, not null, unlike the fields that go
		// through non_empty().
		m_tstr.clear();
		for(const trovi_container_info::container_mount_info &mount : container->m_mounts)
		{
			if(!m_tstr.empty())
			{
				m_tstr += ',';
			}
			m_tstr += mount.to_string();
		}
		return text_result(len);
	case TYPE_CONTAINER_HEALTHCHECK:
	case TYPE_CONTAINER_LIVENESS_PROBE:
	case TYPE_CONTAINER_READINESS_PROBE:
	{
		using probe = trovi_container_info::container_health_probe;
		const probe::probe_type wanted =
		    m_field_id == TYPE_CONTAINER_HEALTHCHECK      ? probe::PT_HEALTHCHECK
		    : m_field_id == TYPE_CONTAINER_LIVENESS_PROBE ? probe::PT_LIVENESS_PROBE
		                                                  : probe::PT_READINESS_PROBE;
		m_tstr = "NONE";
		// The first probe of the wanted type wins. An executable "curl" with the arguments "-f"
		// and "url" becomes "curl -f url".
		for(const probe &p : container->m_health_probes)
		{
			if(p.m_probe_type == wanted)
			{
				m_tstr = p.m_exe;
				for(const std::string &arg : p.m_args)
				{
					m_tstr += ' ';
					m_tstr += arg;
				}
				break;
			}
		}
		return text_result(len);
	}
	// What is left are the six mount fields, which first pick a mount and then one of its parts.
	default:
		break;
	}
	// One mount: a negative index names none.
	const trovi_container_info::container_mount_info *mount = nullptr;
	if(!m_by_pattern)
	{
		mount =
		    m_argid < 0 ? nullptr : container->mount_by_idx(static_cast<uint32_t>(m_argid));
	}
	else if(m_field_id == TYPE_CONTAINER_MOUNT_SOURCE)
	{
		// The source is what is asked for, so the pattern is matched against the destination; the
		// other mount fields search by source.
		mount = container->mount_by_dest(m_argstr);
	}
	else
	{
		mount = container->mount_by_source(m_argstr);
	}
	if(mount == nullptr)
	{
		return nullptr;
	}
	switch(m_field_id)
	{
	case TYPE_CONTAINER_MOUNT:
		m_tstr = mount->to_string();
		break;
	case TYPE_CONTAINER_MOUNT_SOURCE:
		m_tstr = mount->m_source;
		break;
	case TYPE_CONTAINER_MOUNT_DEST:
		m_tstr = mount->m_dest;
		break;
	case TYPE_CONTAINER_MOUNT_MODE:
		m_tstr = mount->m_mode;
		break;
	case TYPE_CONTAINER_MOUNT_RDWR:
		// Rendered as text because the row's type is CHARBUF, unlike container.privileged, which
		// is a BOOL.
		m_tstr = mount->m_rdwr ? "true" : "false";
		break;
	default:
		m_tstr = mount->m_propagation;
		break;
	}
	return text_result(len);
}
