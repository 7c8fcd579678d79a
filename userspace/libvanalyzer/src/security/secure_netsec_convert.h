#pragma once

#include <cstdint>
#include <string>

class infrastructure_state_iface;
namespace secure
{
class K8SCronJob;
class K8SEndpoint;
class K8SLabelSelector;
class K8SNamespace;
class K8SNetworkPolicy;
class K8SObjectMeta;
class K8SPodOwner;
class K8SService;
} // namespace secure
namespace tavrixproto
{
class K8SLabelSelector;
class container_group;
} // namespace tavrixproto

/**
 * The conversions of container groups into the topology report's objects,
 * shared by both models. infra may be null: the namespace then comes only
 * from the group itself. Each converter of a named object does nothing when
 * the group lacks the object's name tag.
 */
namespace netsec_convert
{
/** An IPv4 dotted address in host order (first octet most significant); 0 when it is not one. */
uint32_t ip_from_text(const std::string &text);
/** A network-order address as dotted text. */
std::string ip_to_text(uint32_t addr);

void to_metadata(const tavrixproto::container_group &cg, const infrastructure_state_iface *infra,
                 secure::K8SObjectMeta *meta);
void to_networkpolicy(const tavrixproto::container_group &cg,
                      const infrastructure_state_iface *infra, secure::K8SNetworkPolicy *knp);
void to_endpoint(const tavrixproto::container_group &cg, const infrastructure_state_iface *infra,
                 secure::K8SEndpoint *ep);
void to_service(const tavrixproto::container_group &cg, const infrastructure_state_iface *infra,
                secure::K8SService *svc);
void to_namespace(const tavrixproto::container_group &cg, const infrastructure_state_iface *infra,
                  secure::K8SNamespace *ns);
void to_cronjob(const tavrixproto::container_group &cg, const infrastructure_state_iface *infra,
                secure::K8SCronJob *cj);
/** False, owner unchanged, when the group lacks name_tag. */
bool to_pod_owner(const tavrixproto::container_group &cg, const infrastructure_state_iface *infra,
                  const std::string &name_tag, secure::K8SPodOwner *owner);
/** The tag naming a workload of a kind that owns pods; null for other kinds. */
const std::string *owner_name_tag(const std::string &kind);
/** Copies the labels and expressions of a selector. */
void label_selector(secure::K8SLabelSelector *out, const tavrixproto::K8SLabelSelector &in);
} // namespace netsec_convert
