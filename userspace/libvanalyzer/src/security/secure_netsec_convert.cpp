/*
 * Copies container groups into the report's Kubernetes messages. Conversions with a fixed kind
 * start at named_metadata, which requires the kind's name tag and otherwise leaves the message as
 * it was; to_pod_owner makes the same check but keeps the group's own kind. Both rely on
 * to_metadata for uid and namespace, then the caller adds addresses, ports, labels or tags.
 * Addresses go out as host-order numbers.
 */
#include "security/secure_netsec_convert.h"

#include "infrastructure_state/infrastructure_state_iface.h"
#include "infrastructure_store/congroup_key.h"
#include "string_utils/string_utils.h"

#include <arpa/inet.h>
#include <secure.pb.h>
#include <tavrix.pb.h>

#include <unordered_map>

// Group texts are proto2 strings, never checked as UTF-8; each copied into the
// report's proto3 strings goes through to_valid_utf8, or one bad byte would
// make the receiver refuse the whole report.
using string_utils::to_valid_utf8;

namespace
{
const std::string c_namespace_name_tag = "kubernetes.namespace.name";
const std::string c_namespace_label_prefix = "kubernetes.namespace.label";

// The pointer leads into the map and is good only while the map lives unchanged. Null means
// absent, which keeps it apart from a tag with an empty value.
const std::string *find(const google::protobuf::Map<std::string, std::string> &map,
                        const std::string &key)
{
	const auto it = map.find(key);
	return it == map.end() ? nullptr : &it->second;
}

void put_all(const google::protobuf::Map<std::string, std::string> &in,
             google::protobuf::Map<std::string, std::string> *out)
{
	// Adds to what *out already holds and overwrites equal keys. Keys that become equal through
	// the conversion end up as one entry.
	for(const auto &entry : in)
	{
		(*out)[to_valid_utf8(entry.first)] = to_valid_utf8(entry.second);
	}
}

/**
 * The required name tag: the message's metadata filled with it and the kind;
 * false, the message untouched, when the tag is absent.
 */
template <typename message>
bool named_metadata(const tavrixproto::container_group &cg, const infrastructure_state_iface *infra,
                    const std::string &name_tag, const char *kind, message *out)
{
	// Looked up before mutable_metadata, because that call alone would create the sub-message and
	// make a skipped object look filled.
	const std::string *name = find(cg.tags(), name_tag);
	if(name == nullptr)
	{
		return false;
	}
	secure::K8SObjectMeta *meta = out->mutable_metadata();
	netsec_convert::to_metadata(cg, infra, meta);
	// to_metadata sets neither name nor kind, so both are added here.
	meta->set_name(to_valid_utf8(*name));
	meta->set_kind(kind);
	return true;
}
} // namespace

uint32_t netsec_convert::ip_from_text(const std::string &text)
{
	in_addr addr{};
	if(inet_pton(AF_INET, text.c_str(), &addr) != 1)
	{
		return 0;
	}
	return ntohl(addr.s_addr);
}

std::string netsec_convert::ip_to_text(uint32_t addr)
{
	char text[INET_ADDRSTRLEN] = {};
	in_addr in{};
	in.s_addr = addr;
	inet_ntop(AF_INET, &in, text, sizeof(text));
	return text;
}

void netsec_convert::to_metadata(const tavrixproto::container_group &cg,
                                 const infrastructure_state_iface *infra,
                                 secure::K8SObjectMeta *meta)
{
	meta->set_uid(to_valid_utf8(cg.uid().id()));
	// The group's own namespace wins and saves the lookup. Otherwise the state is asked by kind
	// and id; with infra null or no tag found the namespace is set to empty.
	if(!cg.namespace_().empty())
	{
		meta->set_namespace_(to_valid_utf8(cg.namespace_()));
		return;
	}
	std::string value;
	if(infra != nullptr && infra->find_tag(congroup_key(cg.uid().kind(), cg.uid().id()),
	                                       c_namespace_name_tag, value))
	{
		meta->set_namespace_(to_valid_utf8(value));
	}
	else
	{
		meta->set_namespace_("");
	}
}

void netsec_convert::to_networkpolicy(const tavrixproto::container_group &cg,
                                      const infrastructure_state_iface *infra,
                                      secure::K8SNetworkPolicy *knp)
{
	if(!named_metadata(cg, infra, "kubernetes.networkpolicy.name", "k8s_networkpolicy", knp))
	{
		return;
	}
	// The spec is read from the internal tags and the version from the plain ones. Either may be
	// absent, which leaves its field unset.
	if(const std::string *policy = find(cg.internal_tags(), "kubernetes.networkpolicy.spec"))
	{
		knp->set_spec(to_valid_utf8(*policy));
	}
	if(const std::string *version = find(cg.tags(), "kubernetes.networkpolicy.version"))
	{
		knp->set_version(to_valid_utf8(*version));
	}
}

void netsec_convert::to_endpoint(const tavrixproto::container_group &cg,
                                 const infrastructure_state_iface *infra, secure::K8SEndpoint *ep)
{
	if(!named_metadata(cg, infra, "kubernetes.endpoints.name", "k8s_endpoints", ep))
	{
		return;
	}
	// All addresses and ports share one subset, added even when the group has none. An address
	// that can't be read is still added, as 0.
	secure::K8SSubset *subset = ep->add_subsets();
	for(const std::string &address : cg.ip_addresses())
	{
		subset->add_addresses(ip_from_text(address));
	}
	for(const auto &port : cg.ports())
	{
		subset->add_ports(port.port());
	}
}

void netsec_convert::to_service(const tavrixproto::container_group &cg,
                                const infrastructure_state_iface *infra, secure::K8SService *svc)
{
	if(!named_metadata(cg, infra, "kubernetes.service.name", "k8s_service", svc))
	{
		return;
	}
	// Only the first address is taken as the cluster address; without one the details stay unset.
	if(cg.ip_addresses_size() > 0)
	{
		svc->mutable_cluster_ip_details()->set_cluster_ip(ip_from_text(cg.ip_addresses(0)));
	}
	for(const auto &port : cg.ports())
	{
		secure::K8SServicePort *out = svc->add_ports();
		out->set_port(port.port());
		out->set_protocol(to_valid_utf8(port.protocol()));
		// Zero means no target port was given, so the field is left unset rather than sent as 0.
		if(port.target_port() != 0)
		{
			out->set_target_port(port.target_port());
		}
	}
	if(const std::string *type = find(cg.internal_tags(), "kubernetes.service.type"))
	{
		svc->set_type(to_valid_utf8(*type));
	}
}

void netsec_convert::to_namespace(const tavrixproto::container_group &cg,
                                  const infrastructure_state_iface *infra, secure::K8SNamespace *ns)
{
	if(!named_metadata(cg, infra, c_namespace_name_tag, "k8s_namespace", ns))
	{
		return;
	}
	// The label name follows the prefix and one separator; the bare prefix names nothing.
	const size_t name_start = c_namespace_label_prefix.size() + 1;
	for(const auto &tag : cg.tags())
	{
		// The size test also protects substr, which throws when it starts past the end. The prefix
		// has 26 characters, so names start at 27: "kubernetes.namespace.label.team" yields
		// "team".
		if(tag.first.compare(0, c_namespace_label_prefix.size(),
		                     c_namespace_label_prefix) != 0 ||
		   tag.first.size() < name_start)
		{
			continue;
		}
		(*ns->mutable_label_selector()
		      ->mutable_match_labels())[to_valid_utf8(tag.first.substr(name_start))] =
		    to_valid_utf8(tag.second);
	}
}

void netsec_convert::to_cronjob(const tavrixproto::container_group &cg,
                                const infrastructure_state_iface *infra, secure::K8SCronJob *cj)
{
	if(!named_metadata(cg, infra, "kubernetes.cronJob.name", "k8s_cronjob", cj))
	{
		return;
	}
	put_all(cg.pod_template_labels(), cj->mutable_template_labels());
}

// On false the owner is untouched, as the name is checked before anything is written. name_tag is
// expected to come from owner_name_tag for the group's kind.
bool netsec_convert::to_pod_owner(const tavrixproto::container_group &cg,
                                  const infrastructure_state_iface *infra,
                                  const std::string &name_tag, secure::K8SPodOwner *owner)
{
	const std::string *name = find(cg.tags(), name_tag);
	if(name == nullptr)
	{
		return false;
	}
	to_metadata(cg, infra, owner->mutable_metadata());
	owner->mutable_metadata()->set_name(to_valid_utf8(*name));
	owner->mutable_metadata()->set_kind(to_valid_utf8(cg.uid().kind()));
	label_selector(owner->mutable_label_selector(), cg.label_selector());
	put_all(cg.pod_template_labels(), owner->mutable_template_labels());
	return true;
}

// The result points into a static table and stays valid. Kinds are matched exactly; one outside
// the table, such as "k8s_replicaset", gives null, and get_k8s_owner then reports no owner.
const std::string *netsec_convert::owner_name_tag(const std::string &kind)
{
	static const std::unordered_map<std::string, std::string> c_tags = {
	    {"k8s_deployment", "kubernetes.deployment.name"},
	    {"k8s_daemonset", "kubernetes.daemonSet.name"},
	    {"k8s_statefulset", "kubernetes.statefulset.name"},
	    {"k8s_job", "kubernetes.job.name"},
	};
	const auto it = c_tags.find(kind);
	return it == c_tags.end() ? nullptr : &it->second;
}

// Expressions are appended, so calling this twice on one message would duplicate them; labels
// would merge by key.
void netsec_convert::label_selector(secure::K8SLabelSelector *out,
                                    const tavrixproto::K8SLabelSelector &in)
{
	put_all(in.match_labels(), out->mutable_match_labels());
	for(const auto &expression : in.match_expressions())
	{
		secure::K8SLabelSelectorRequirement *req = out->add_match_expressions();
		req->set_key(to_valid_utf8(expression.key()));
		req->set_match_operator(to_valid_utf8(expression.match_operator()));
		for(const std::string &value : expression.values())
		{
			req->add_values(to_valid_utf8(value));
		}
	}
}
