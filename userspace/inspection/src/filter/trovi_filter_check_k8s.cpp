/*
 * Answers Kubernetes fields from the labels that container records carry, without asking an API
 * server. parse_field_name() treats label fields apart, since their names end in a key, and keeps
 * that key for extract(). extract() goes from the event's thread to its container; pod name, pod
 * id and namespace name come from that container's own labels, while pod labels come from a second
 * record, that of the pod's sandbox. Values are copied into one member string that the next
 * extraction reuses.
 */
#include "filter/trovi_filter_check_k8s.h"

#include "containers/trovi_container_info.h"
#include "event/trovi_evt.h"
#include "filter/trovi_label_field_name.h"
#include "inspector/trovi.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_exception.h"

namespace
{
#define ROW(flags, name, display, desc)                                                            \
	{                                                                                          \
		ZEK_PT_CHARBUF, flags, ZEK_PF_NA, name, display, desc                              \
	}

// The position of a row is its field id: parse_field_name() indexes this table with the id of a
// label field. A row inserted in the middle shifts those after it, so the enumerators must move
// with it.
const filtercheck_field_info s_k8s_fields[] = {
    ROW(EPF_NONE, "k8s.pod.name", "Pod Name", "Kubernetes pod name."),
    ROW(EPF_NONE, "k8s.pod.id", "Pod ID", "Kubernetes pod id."),
    ROW(EPF_ARG_REQUIRED, "k8s.pod.label", "Pod Label",
        "Kubernetes pod label. E.g. 'k8s.pod.label.foo'."),
    ROW(EPF_NONE, "k8s.pod.labels", "Pod Labels",
        "Kubernetes pod comma-separated key/value labels. E.g. 'foo1:bar1,foo2:bar2'."),
    ROW(EPF_NONE, "k8s.rc.name", "Replication Controller Name",
        "Kubernetes replication controller name."),
    ROW(EPF_NONE, "k8s.rc.id", "Replication Controller ID",
        "Kubernetes replication controller id."),
    ROW(EPF_ARG_REQUIRED, "k8s.rc.label", "Replication Controller Label",
        "Kubernetes replication controller label. E.g. 'k8s.rc.label.foo'."),
    ROW(EPF_NONE, "k8s.rc.labels", "Replication Controller Labels",
        "Kubernetes replication controller comma-separated key/value labels. E.g. "
        "'foo1:bar1,foo2:bar2'."),
    ROW(EPF_NONE, "k8s.svc.name", "Service Name",
        "Kubernetes service name (can return more than one value, concatenated)."),
    ROW(EPF_NONE, "k8s.svc.id", "Service ID",
        "Kubernetes service id (can return more than one value, concatenated)."),
    ROW(EPF_ARG_REQUIRED, "k8s.svc.label", "Service Label",
        "Kubernetes service label. E.g. 'k8s.svc.label.foo' (can return more than one value, "
        "concatenated)."),
    ROW(EPF_NONE, "k8s.svc.labels", "Service Labels",
        "Kubernetes service comma-separated key/value labels. E.g. 'foo1:bar1,foo2:bar2'."),
    ROW(EPF_NONE, "k8s.ns.name", "Namespace Name", "Kubernetes namespace name."),
    ROW(EPF_NONE, "k8s.ns.id", "Namespace ID", "Kubernetes namespace id."),
    ROW(EPF_ARG_REQUIRED, "k8s.ns.label", "Namespace Label",
        "Kubernetes namespace label. E.g. 'k8s.ns.label.foo'."),
    ROW(EPF_NONE, "k8s.ns.labels", "Namespace Labels",
        "Kubernetes namespace comma-separated key/value labels. E.g. 'foo1:bar1,foo2:bar2'."),
    ROW(EPF_NONE, "k8s.rs.name", "Replica Set Name", "Kubernetes replica set name."),
    ROW(EPF_NONE, "k8s.rs.id", "Replica Set ID", "Kubernetes replica set id."),
    ROW(EPF_ARG_REQUIRED, "k8s.rs.label", "Replica Set Label",
        "Kubernetes replica set label. E.g. 'k8s.rs.label.foo'."),
    ROW(EPF_NONE, "k8s.rs.labels", "Replica Set Labels",
        "Kubernetes replica set comma-separated key/value labels. E.g. "
        "'foo1:bar1,foo2:bar2'."),
    ROW(EPF_NONE, "k8s.deployment.name", "Deployment Name", "Kubernetes deployment name."),
    ROW(EPF_NONE, "k8s.deployment.id", "Deployment ID", "Kubernetes deployment id."),
    ROW(EPF_ARG_REQUIRED, "k8s.deployment.label", "Deployment Label",
        "Kubernetes deployment label. E.g. 'k8s.deployment.label.foo'."),
    ROW(EPF_NONE, "k8s.deployment.labels", "Deployment Labels",
        "Kubernetes deployment comma-separated key/value labels. E.g. "
        "'foo1:bar1,foo2:bar2'."),
};
#undef ROW

// Catches a row added or dropped without thought for the ids; six kinds of object with name, id,
// label and labels make 24. It does not notice rows that swap places.
static_assert(sizeof(s_k8s_fields) / sizeof(s_k8s_fields[0]) == 24, "the k8s family has 24 fields");

constexpr const char *POD_NAME_LABEL = "io.kubernetes.pod.name";
constexpr const char *POD_UID_LABEL = "io.kubernetes.pod.uid";
constexpr const char *POD_NAMESPACE_LABEL = "io.kubernetes.pod.namespace";
// Container tables key records by the short form of an id.
constexpr size_t SHORT_ID_LEN = 12;

// The fields whose names are followed by a label key, each with its id. They are matched here
// first because a name such as "k8s.pod.label.foo" is longer than the name in its table row.
const trovi_label_field s_label_fields[] = {
    {"k8s.pod.label", trovi_filter_check_k8s::TYPE_K8S_POD_LABEL},
    {"k8s.rc.label", trovi_filter_check_k8s::TYPE_K8S_RC_LABEL},
    {"k8s.rs.label", trovi_filter_check_k8s::TYPE_K8S_RS_LABEL},
    {"k8s.svc.label", trovi_filter_check_k8s::TYPE_K8S_SVC_LABEL},
    {"k8s.ns.label", trovi_filter_check_k8s::TYPE_K8S_NS_LABEL},
    {"k8s.deployment.label", trovi_filter_check_k8s::TYPE_K8S_DEPLOYMENT_LABEL},
};

// compare() stops at the end of a shorter text, so "io" against "io.kubernetes." is simply unequal
// and needs no length check.
bool starts_with(const std::string &text, const std::string &prefix)
{
	return text.compare(0, prefix.size(), prefix) == 0;
}
} // namespace

trovi_filter_check_k8s::trovi_filter_check_k8s()
{
	m_info.m_name = "k8s";
	m_info.m_desc = "Kubernetes related context. Available when configured to fetch k8s "
	                "meta-data from API Server.";
	m_info.m_fields = s_k8s_fields;
	m_info.m_nfields = sizeof(s_k8s_fields) / sizeof(s_k8s_fields[0]);
	m_info.m_flags = filter_check_info::FL_WORKS_ON_THREAD_TABLE;
}

trovi_filter_check_k8s::~trovi_filter_check_k8s() = default;

trovi_filter_check *trovi_filter_check_k8s::allocate_new()
{
	return new trovi_filter_check_k8s();
}

// Stores the label key in m_argname, where extract() later finds it for TYPE_K8S_POD_LABEL.
int32_t trovi_filter_check_k8s::extract_arg(const std::string &field_name, const std::string &name)
{
	return read_label_key(field_name, name, &m_argname);
}

// Needs a non-null str, as it is turned into a std::string at once. Names that are not label
// fields go to the base parser unchanged.
int32_t trovi_filter_check_k8s::parse_field_name(const char *str, bool alloc_state,
                                                 bool needed_for_filtering)
{
	const std::string name(str);
	const trovi_label_field *label = find_label_field(
	    name, s_label_fields, sizeof(s_label_fields) / sizeof(s_label_fields[0]));
	if(label != nullptr)
	{
		m_field_id = label->id;
		// The base parser is not called on this path, so the id and the field pointer have to be
		// set here, before the key is read.
		m_field = &m_info.m_fields[m_field_id];
		return extract_arg(label->name, name);
	}
	return trovi_filter_check::parse_field_name(str, alloc_state, needed_for_filtering);
}

// Appends the labels to out in key order, as the map is sorted. With annotation.x=1, app=web,
// io.kubernetes.pod.name=p and an empty tier, an empty out becomes "app:web, tier": the first and
// third are skipped, and a label without a value shows just its key.
void trovi_filter_check_k8s::concatenate_container_labels(
    const std::map<std::string, std::string> &labels, std::string *out)
{
	for(const auto &label : labels)
	{
		if(starts_with(label.first, "annotation.") ||
		   starts_with(label.first, "io.kubernetes."))
		{
			continue;
		}
		// The separator depends on out, not on a count of labels, so skipped labels leave no stray
		// comma. Text already in out would be kept and followed by a separator, hence the caller
		// passes a cleared string.
		if(!out->empty())
		{
			out->append(", ");
		}
		out->append(label.first);
		if(!label.second.empty())
		{
			out->append(":");
			out->append(label.second);
		}
	}
}

uint8_t *trovi_filter_check_k8s::extract(trovi_evt *evt, uint32_t *len, bool)
{
	*len = 0;
	trovi_threadinfo *tinfo = evt != nullptr ? evt->get_thread_info() : nullptr;
	if(tinfo == nullptr || m_inspector == nullptr)
	{
		return nullptr;
	}
	m_tstr.clear();
	// An empty container id means the thread is not tied to a container, so there are no labels to
	// look at.
	if(tinfo->m_container_id.empty())
	{
		return nullptr;
	}
	const trovi_container_manager &manager = m_inspector->m_container_manager;
	// Holding the shared pointer keeps the record and its labels alive until the value has been
	// copied out.
	const std::shared_ptr<const trovi_container_info> container =
	    manager.get_container(tinfo->m_container_id);
	if(container == nullptr || container->m_labels.empty())
	{
		return nullptr;
	}
	// Copies one label's value into m_tstr and sets the length. A missing key gives null, whereas
	// a label that exists with an empty value gives a non-null pointer and length 0.
	auto label_of = [&](const std::map<std::string, std::string> &labels,
	                    const std::string &key) -> uint8_t *
	{
		const auto it = labels.find(key);
		if(it == labels.end())
		{
			return nullptr;
		}
		m_tstr = it->second;
		*len = static_cast<uint32_t>(m_tstr.size());
		return reinterpret_cast<uint8_t *>(&m_tstr[0]);
	};
	switch(m_field_id)
	{
	case TYPE_K8S_POD_NAME:
		return label_of(container->m_labels, POD_NAME_LABEL);
	case TYPE_K8S_POD_ID:
		return label_of(container->m_labels, POD_UID_LABEL);
	case TYPE_K8S_NS_NAME:
		return label_of(container->m_labels, POD_NAMESPACE_LABEL);
	case TYPE_K8S_POD_LABEL:
	case TYPE_K8S_POD_LABELS:
	{
		// CRI tells the pod's sandbox apart; the kubelet's Docker containers
		// carry it among their labels.
		std::string sandbox_id = container->m_pod_sandbox_id;
		const auto sandbox_label = container->m_labels.find(c_sandbox_id_label);
		// The id in the container record wins; the label is used only when that id is empty. With
		// neither, the pod's labels cannot be reached and the field has no value.
		if(sandbox_id.empty() && sandbox_label != container->m_labels.end())
		{
			sandbox_id = sandbox_label->second;
		}
		if(sandbox_id.empty())
		{
			return nullptr;
		}
		// Cuts a 64-character id to its first 12 so that it matches the table's key. The min()
		// matters for shorter ids, which resize() would otherwise pad with null characters up to
		// 12.
		sandbox_id.resize(std::min<size_t>(sandbox_id.size(), SHORT_ID_LEN));
		const std::shared_ptr<const trovi_container_info> sandbox =
		    manager.get_container(sandbox_id);
		if(sandbox == nullptr || sandbox->m_labels.empty())
		{
			return nullptr;
		}
		if(m_field_id == TYPE_K8S_POD_LABEL)
		{
			// The key is looked up among all of the sandbox's labels, so "io.kubernetes." and
			// "annotation." labels can be asked for by name although the combined list leaves them
			// out.
			return label_of(sandbox->m_labels, m_argname);
		}
		// If the filter drops all the labels, the result is an empty text with length 0, not null.
		concatenate_container_labels(sandbox->m_labels, &m_tstr);
		*len = static_cast<uint32_t>(m_tstr.size());
		return reinterpret_cast<uint8_t *>(&m_tstr[0]);
	}
	// Fields without a case above parse normally but give no value.
	default:
		return nullptr;
	}
}
