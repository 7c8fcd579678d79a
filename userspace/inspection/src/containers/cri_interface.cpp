/*
 * Talks to a container runtime over gRPC and copies its answers into a trovi_container_info. The
 * constructor opens the channel and checks the version; when that fails the stubs are null, so
 * is_ok must hold before a query is made. The query methods fetch protobuf messages, and the parse
 * methods, which make no calls to the runtime, read those messages or the runtime's JSON. Image
 * fields are built up in steps: the parsers set the repository, and complete_cri_image compares
 * against it to fill remaining blanks, so it belongs after them.
 */
#include "containers/cri_interface.h"

#include "containers/cgroup_list_counter.h"
#include "containers/cri_settings.h"
#include "grpc/grpc_channel_registry.h"
#include "grpc/grpc_deadline.h"
#include "logger/trovi_logger.h"
#include "utils/trovi_container_image.h"

#include <arpa/inet.h>
#include <grpcpp/grpcpp.h>

namespace
{
using namespace runtime::v1alpha2;

// A fresh context per call: a context carries one call's deadline and state.

const char *propagation_text(MountPropagation p)
{
	switch(p)
	{
	case PROPAGATION_PRIVATE:
		return "private";
	case PROPAGATION_HOST_TO_CONTAINER:
		return "rslave";
	case PROPAGATION_BIDIRECTIONAL:
		return "rshared";
	// Proto3 keeps enum numbers it does not know, so a value added by a newer runtime ends up
	// here.
	default:
		return "unknown";
	}
}
} // namespace

libtrovi::cri::cri_interface::cri_interface(const std::string &socket_path)
{
	std::shared_ptr<grpc::Channel> channel =
	    grpc_channel_registry::get_channel("unix://" + socket_path, nullptr);
	m_cri = RuntimeService::NewStub(channel);

	VersionRequest req;
	req.set_version("v1alpha2");
	VersionResponse resp;
	grpc::ClientContext ctx;
	libtrovi::set_grpc_deadline(ctx, s_cri_timeout);
	grpc::Status status = m_cri->Version(&ctx, req, &resp);
	if(!status.ok())
	{
		g_logger.format(trovi_logger::SEV_NOTICE,
		                "cri: CRI runtime returned an error after version check at %s: %s",
		                socket_path.c_str(), status.error_message().c_str());
		// A null m_cri is how is_ok learns of the failure; m_cri_image has not been made yet and
		// stays null too.
		m_cri.reset();
		return;
	}
	g_logger.format(trovi_logger::SEV_INFO, "cri: CRI runtime: %s %s",
	                resp.runtime_name().c_str(), resp.runtime_version().c_str());
	m_cri_image = ImageService::NewStub(channel);
	const std::string &name = resp.runtime_name();
	m_cri_runtime_type = name == "containerd" ? CT_CONTAINERD
	                     : name == "cri-o"    ? CT_CRIO
	                                          : CT_CRI;
	// This one is shared beyond the object: the client that last passed its version check sets it,
	// while m_cri_runtime_type stays with its own client.
	s_cri_runtime_type = m_cri_runtime_type;
}

grpc::Status libtrovi::cri::cri_interface::get_container_status(const std::string &container_id,
                                                                ContainerStatusResponse &resp)
{
	ContainerStatusRequest req;
	req.set_container_id(container_id);
	// CRI runtimes add their info map, beyond the standard status fields, only when asked to be
	// verbose.
	req.set_verbose(true);
	grpc::ClientContext ctx;
	libtrovi::set_grpc_deadline(ctx, s_cri_timeout);
	return m_cri->ContainerStatus(&ctx, req, &resp);
}

grpc::Status libtrovi::cri::cri_interface::get_container_stats(const std::string &container_id,
                                                               ContainerStatsResponse &resp)
{
	ContainerStatsRequest req;
	req.set_container_id(container_id);
	grpc::ClientContext ctx;
	// Stats have a time limit of their own, apart from the one the other calls here share.
	libtrovi::set_grpc_deadline(ctx, s_cri_size_timeout);
	return m_cri->ContainerStats(&ctx, req, &resp);
}

grpc::Status libtrovi::cri::cri_interface::pod_sandbox_status(const std::string &id,
                                                              PodSandboxStatusResponse &resp)
{
	PodSandboxStatusRequest req;
	req.set_pod_sandbox_id(id);
	req.set_verbose(true);
	grpc::ClientContext ctx;
	libtrovi::set_grpc_deadline(ctx, s_cri_timeout);
	return m_cri->PodSandboxStatus(&ctx, req, &resp);
}

bool libtrovi::cri::cri_interface::is_pod_sandbox(const std::string &id,
                                                  trovi_container_info *container)
{
	PodSandboxStatusResponse resp;
	// Any failed call counts as no sandbox, a timeout included, and leaves the container record as
	// it was.
	if(!pod_sandbox_status(id, resp).ok())
	{
		return false;
	}
	if(container == nullptr)
	{
		return true;
	}
	const PodSandboxStatus &status = resp.status();
	container->m_is_pod_sandbox = true;
	container->m_full_id = status.id();
	container->m_name = status.metadata().name();
	// CRI gives nanoseconds and the record takes whole seconds, so 2500000000 becomes 2.
	container->m_created_time = status.created_at() / 1000000000;
	// The pod's own labels: the k8s.pod.label fields of its containers read them here.
	set_bounded_labels(status.labels(), *container);
	return true;
}

uint32_t libtrovi::cri::cri_interface::get_pod_sandbox_ip(const std::string &pod_sandbox_id)
{
	PodSandboxStatusResponse resp;
	if(!pod_sandbox_status(pod_sandbox_id, resp).ok())
	{
		return 0;
	}
	const PodSandboxStatus &status = resp.status();
	// A pod in the node's network namespace has no address of its own. Parts absent from the
	// answer read as protobuf defaults, which do not equal NAMESPACE_NODE, so such a pod goes on
	// to the address test.
	if(status.linux().namespaces().options().network() == NAMESPACE_NODE)
	{
		return 0;
	}
	const std::string &ip = status.network().ip();
	in_addr addr{};
	// With AF_INET only a valid IPv4 text returns 1, so an IPv6 address gives 0 like a missing
	// one.
	if(ip.empty() || inet_pton(AF_INET, ip.c_str(), &addr) != 1)
	{
		return 0;
	}
	return addr.s_addr;
}

uint32_t libtrovi::cri::cri_interface::get_container_ip(const std::string &container_id)
{
	ListContainersRequest req;
	req.mutable_filter()->set_id(container_id);
	ListContainersResponse resp;
	grpc::ClientContext ctx;
	libtrovi::set_grpc_deadline(ctx, s_cri_timeout);
	// A failed call leaves the list empty, which is reported as such.
	m_cri->ListContainers(&ctx, req, &resp);
	if(resp.containers_size() == 0)
	{
		g_logger.format(trovi_logger::SEV_WARNING, "Container id %s not in list from CRI",
		                container_id.c_str());
		return 0;
	}
	// With several matches there is no telling whose sandbox to ask for, so none is picked.
	if(resp.containers_size() > 1)
	{
		g_logger.format(trovi_logger::SEV_WARNING,
		                "Container id %s matches more than once in list from CRI",
		                container_id.c_str());
		return 0;
	}
	// The sandbox lookup returns network order. Address bytes 1, 2, 3, 4 become the number
	// 0x01020304 on any host, and the 0 for no address stays 0.
	return ntohl(get_pod_sandbox_ip(resp.containers(0).pod_sandbox_id()));
}

bool libtrovi::cri::cri_interface::get_image(const std::string &image_ref, Image &image)
{
	// The runtime's own image of the reference: listing the images with a
	// filter would do, but a runtime may list them all whatever the filter.
	ImageStatusRequest req;
	req.mutable_image()->set_image(image_ref);
	ImageStatusResponse resp;
	grpc::ClientContext ctx;
	libtrovi::set_grpc_deadline(ctx, s_cri_timeout);
	const grpc::Status status = m_cri_image->ImageStatus(&ctx, req, &resp);
	// ImageStatus succeeds with no image set when the runtime does not have it, so an ok status
	// alone is not enough.
	if(status.ok() && resp.has_image() && !resp.image().id().empty())
	{
		image = resp.image();
		return true;
	}
	// The code only: the runtime's message is its own text.
	g_logger.format(trovi_logger::SEV_WARNING,
	                "Image ref %s: no image status from CRI (gRPC status %d)",
	                image_ref.c_str(), static_cast<int>(status.error_code()));
	return false;
}

namespace
{
// An image id ("sha256:<hex>", or the bare hex), which names no repository.
bool is_image_id(const std::string &text)
{
	// Text shorter than seven characters simply compares unequal. The bare form needs exactly 64
	// lower-case hex digits, so a short name such as "cafe" is still taken as a repository.
	return text.compare(0, 7, "sha256:") == 0 ||
	       (text.size() == 64 &&
	        text.find_first_not_of("0123456789abcdef") == std::string::npos);
}

// Repository, tag and digest of the reference a container was created from,
// as the Docker engine takes them: no tag named and no digest is "latest".
void apply_reference(const std::string &reference, trovi_container_info &container)
{
	container.m_image = reference;
	std::string host, port;
	trovi_utils::split_container_image(reference, host, port, container.m_imagerepo,
	                                   container.m_imagetag, container.m_imagedigest, false);
	if(container.m_imagetag.empty() && container.m_imagedigest.empty())
	{
		container.m_imagetag = "latest";
	}
}

// The digest of a "<repository>@<digest>" reference when it is of the repository.
std::string digest_of_repository(const std::string &reference, const std::string &repository)
{
	// With repository "a/b", the reference "a/b@sha256:12" gives "sha256:12"; one without an @ or
	// of another repository gives an empty string, which callers store as no digest.
	const size_t at = reference.find('@');
	return at != std::string::npos &&
	               trovi_utils::same_repository(reference.substr(0, at), repository)
	           ? reference.substr(at + 1)
	           : std::string();
}
} // namespace

bool libtrovi::cri::cri_interface::parse_cri_image(const ContainerStatus &status,
                                                   trovi_container_info &container)
{
	const std::string &image_ref = status.image_ref();
	const std::string name = status.has_image() ? status.image().image() : "";
	if(is_image_id(name))
	{
		container.m_image = name;
		container.m_imageid = trovi_utils::after_algorithm(name);
	}
	else if(!name.empty())
	{
		apply_reference(name, container);
	}
	// An id in image_ref replaces one taken from the name. Otherwise image_ref can supply a
	// digest, but only where the name carried none.
	if(is_image_id(image_ref))
	{
		container.m_imageid = trovi_utils::after_algorithm(image_ref);
	}
	else if(container.m_imagedigest.empty())
	{
		// The image's first repository digest: another repository's says nothing.
		container.m_imagedigest = digest_of_repository(image_ref, container.m_imagerepo);
	}
	g_logger.format(trovi_logger::SEV_DEBUG,
	                "cri (%s): parse_cri_image: image_ref=%s repo=%s tag=%s image=%s digest=%s",
	                container.m_id.c_str(), image_ref.c_str(), container.m_imagerepo.c_str(),
	                container.m_imagetag.c_str(), container.m_image.c_str(),
	                container.m_imagedigest.c_str());
	return true;
}

void libtrovi::cri::cri_interface::complete_cri_image(const Image &image,
                                                      trovi_container_info &container)
{
	if(container.m_imageid.empty())
	{
		container.m_imageid = trovi_utils::after_algorithm(image.id());
	}
	for(const std::string &reference : image.repo_digests())
	{
		// Other repositories yield an empty string, so the loop goes on until one matches; a
		// digest known beforehand ends it at once.
		if(!container.m_imagedigest.empty())
		{
			break;
		}
		container.m_imagedigest = digest_of_repository(reference, container.m_imagerepo);
	}
}

bool libtrovi::cri::cri_interface::parse_cri_mounts(const ContainerStatus &status,
                                                    trovi_container_info &container)
{
	for(const Mount &m : status.mounts())
	{
		trovi_container_info::container_mount_info mount;
		mount.m_source = m.host_path();
		mount.m_dest = m.container_path();
		mount.m_rdwr = !m.readonly();
		mount.m_propagation = propagation_text(m.propagation());
		// Mounts are appended, so parsing the same status twice into one record lists them twice.
		container.m_mounts.push_back(std::move(mount));
	}
	return true;
}

bool libtrovi::cri::cri_interface::parse_cri_env(const Json::Value &info,
                                                 trovi_container_info &container)
{
	const Json::Value *envs = nullptr;
	// A missing list or one that is no array gives false, while an empty array gives true and adds
	// nothing.
	if(!walk_down_json(info, &envs, "config", "envs") || !envs->isArray())
	{
		return false;
	}
	for(const Json::Value &env : *envs)
	{
		// JsonCpp does not allow a lookup by name on a string or number, so such entries are
		// skipped before env["key"]. A key missing from an object reads as null and fails
		// isString.
		if(!env.isObject())
		{
			continue;
		}
		const Json::Value &key = env["key"];
		const Json::Value &value = env["value"];
		if(key.isString() && value.isString())
		{
			container.m_env.push_back(key.asString() + "=" + value.asString());
		}
	}
	return true;
}

bool libtrovi::cri::cri_interface::parse_cri_json_image(const Json::Value &info,
                                                        trovi_container_info &container)
{
	// The image the container was created with; for one created by id (as
	// the kubelet creates them) the name the runtime keeps of the image.
	const Json::Value *value = nullptr;
	std::string spec_image, annotated;
	if(walk_down_json(info, &value, "config", "image", "image") && value->isString())
	{
		spec_image = value->asString();
	}
	if(walk_down_json(info, &value, "runtimeSpec", "annotations",
	                  "io.kubernetes.cri.image-name") &&
	   value->isString())
	{
		annotated = value->asString();
	}
	if(spec_image.empty() && annotated.empty())
	{
		return false;
	}
	if(is_image_id(spec_image) && container.m_imageid.empty())
	{
		container.m_imageid = trovi_utils::after_algorithm(spec_image);
	}
	// The || binds tighter than the ?:, so a missing name and an id both select the annotation.
	const std::string reference =
	    spec_image.empty() || is_image_id(spec_image) ? annotated : spec_image;
	// Nothing names a repository here, yet the call succeeds because an id was found.
	if(reference.empty() || is_image_id(reference))
	{
		return true;
	}
	// Saved because apply_reference hands both fields to the splitter to be written. If the status
	// digest belongs to "a/b" and the reference is "a/b:2", the digest is put back; for another
	// repository it would describe a different image.
	const std::string status_repository = container.m_imagerepo;
	const std::string status_digest = container.m_imagedigest;
	apply_reference(reference, container);
	if(container.m_imagedigest.empty() &&
	   trovi_utils::same_repository(status_repository, container.m_imagerepo))
	{
		container.m_imagedigest = status_digest;
	}
	return true;
}

bool libtrovi::cri::cri_interface::parse_cri_user_info(const Json::Value &info,
                                                       trovi_container_info &container)
{
	const Json::Value *uid = nullptr;
	// A uid of 0 is a real answer and gives "0"; only a missing or non-integral uid gives false.
	if(!walk_down_json(info, &uid, "runtimeSpec", "process", "user", "uid") ||
	   !uid->isIntegral())
	{
		return false;
	}
	container.m_container_user = std::to_string(uid->asInt());
	return true;
}

bool libtrovi::cri::cri_interface::parse_cri_ext_container_info(const Json::Value &info,
                                                                trovi_container_info &container)
{
	const Json::Value *linux = nullptr;
	if(!walk_down_json(info, &linux, "runtimeSpec", "linux") || !linux->isObject())
	{
		return false;
	}
	const Json::Value *memory = nullptr;
	if(walk_down_json(*linux, &memory, "resources", "memory"))
	{
		set_numeric_64(*memory, "limit", container.m_memory_limit);
		// Swap takes whatever m_memory_limit now holds, which is the earlier value when the JSON
		// has no limit.
		container.m_swap_limit = container.m_memory_limit;
	}
	const Json::Value *cpu = nullptr;
	// Unlike memory, cpu is indexed directly below, and that requires an object.
	if(walk_down_json(*linux, &cpu, "resources", "cpu") && cpu->isObject())
	{
		set_numeric_64(*cpu, "shares", container.m_cpu_shares);
		set_numeric_64(*cpu, "quota", container.m_cpu_quota);
		set_numeric_64(*cpu, "period", container.m_cpu_period);
		const Json::Value &cpus = (*cpu)["cpus"];
		// The list is counted only when no number was stored: "0-1" gives 2, a malformed list -1.
		if(!set_numeric_32(*cpu, "cpuset_cpu_count", container.m_cpuset_cpu_count) &&
		   cpus.isString() && !cpus.asString().empty())
		{
			// containerd gives the list ("0-1"), never a count.
			container.m_cpuset_cpu_count =
			    libtrovi::cgroup_list_counter(-1)(cpus.asString());
		}
	}
	const Json::Value *privileged = nullptr;
	// The places are tried in order and the first bool ends the search, even a false one; a value
	// of another type is passed over. Without a bool in any of them m_privileged keeps what it
	// held.
	if((walk_down_json(*linux, &privileged, "security_context", "privileged") &&
	    privileged->isBool()) ||
	   (walk_down_json(info, &privileged, "config", "linux", "security_context",
	                   "privileged") &&
	    privileged->isBool()) ||
	   (walk_down_json(info, &privileged, "privileged") && privileged->isBool()))
	{
		container.m_privileged = privileged->asBool();
	}
	return true;
}

void libtrovi::cri::set_bounded_labels(
    const google::protobuf::Map<std::string, std::string> &labels, trovi_container_info &container)
{
	for(const auto &pair : labels)
	{
		// A value exactly at the bound is kept. A longer one is skipped rather than shortened, so
		// an earlier label under the same key stays as it was.
		if(pair.second.size() <= trovi_container_info::m_container_label_max_length)
		{
			container.m_labels[pair.first] = pair.second;
		}
	}
}

bool libtrovi::cri::set_numeric_64(const Json::Value &object, const std::string &name, int64_t &out)
{
	if(!object.isObject() || !object.isMember(name) || !object[name].isNumeric())
	{
		return false;
	}
	// A fraction is cut off, so 1.9 stores 1; a number beyond int64_t throws before out is
	// written.
	out = object[name].asInt64();
	return true;
}

bool libtrovi::cri::set_numeric_32(const Json::Value &object, const std::string &name, int32_t &out)
{
	if(!object.isObject() || !object.isMember(name) || !object[name].isNumeric())
	{
		return false;
	}
	// 3000000000 passes isNumeric but does not fit, so asInt throws and out keeps its value.
	out = object[name].asInt();
	return true;
}
