#pragma once

#include "containers/trovi_container_info.h"
#include "cri_api.grpc.pb.h"

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

namespace libtrovi
{
namespace cri
{
/**
 * Client of a container runtime interface (v1alpha2) runtime on its Unix
 * socket: checks the runtime's version and name, wraps the few calls the
 * engine needs, each with its own deadline, and copies parts of the answers
 * into a container record. Members are set by the constructor only, so the
 * stubs are used from several threads without a lock.
 */
class cri_interface
{
public:
	/** socket_path is the full path, host root included. */
	explicit cri_interface(const std::string &socket_path);

	/** Whether the version check passed; a client that failed it is of no use. */
	bool is_ok() const { return m_cri != nullptr; }
	trovi_container_type get_cri_runtime_type() const { return m_cri_runtime_type; }

	grpc::Status get_container_status(const std::string &container_id,
	                                  runtime::v1alpha2::ContainerStatusResponse &resp);
	grpc::Status get_container_stats(const std::string &container_id,
	                                 runtime::v1alpha2::ContainerStatsResponse &resp);
	/** Whether id is a pod sandbox; when it is and container is given, the
	 * sandbox's id, name, creation time and labels fill it. */
	bool is_pod_sandbox(const std::string &id, trovi_container_info *container = nullptr);
	/** IPv4 address of the sandbox in network byte order; 0 when there is none. */
	uint32_t get_pod_sandbox_ip(const std::string &pod_sandbox_id);
	/** IPv4 address of the container's sandbox in host byte order; 0 when there is none. */
	uint32_t get_container_ip(const std::string &container_id);
	/** The runtime's image of image_ref (ImageStatus); false when it has none. */
	bool get_image(const std::string &image_ref, runtime::v1alpha2::Image &image);

	/** The image fields as far as the status tells them: the image's first tag
	 * (or the reference the container was created from, where the image has
	 * none), its first repository digest or else its id. */
	bool parse_cri_image(const runtime::v1alpha2::ContainerStatus &status,
	                     trovi_container_info &container);
	/** Completes the image id and the digest of the container's repository from
	 * the image the runtime lists. */
	void complete_cri_image(const runtime::v1alpha2::Image &image,
	                        trovi_container_info &container);
	bool parse_cri_mounts(const runtime::v1alpha2::ContainerStatus &status,
	                      trovi_container_info &container);

	// Readers of the runtime's JSON description of a container. Numbers out
	// of the target's range throw Json::LogicError: the caller fails the lookup.
	bool parse_cri_env(const Json::Value &info, trovi_container_info &container);
	/** The reference the container was created from, which names its
	 * repository, tag and, by digest, digest; or the image id, when it was
	 * created by id (as the kubelet does). */
	bool parse_cri_json_image(const Json::Value &info, trovi_container_info &container);
	bool parse_cri_ext_container_info(const Json::Value &info, trovi_container_info &container);
	bool parse_cri_user_info(const Json::Value &info, trovi_container_info &container);

private:
	grpc::Status pod_sandbox_status(const std::string &id,
	                                runtime::v1alpha2::PodSandboxStatusResponse &resp);

	std::unique_ptr<runtime::v1alpha2::RuntimeService::Stub> m_cri;
	std::unique_ptr<runtime::v1alpha2::ImageService::Stub> m_cri_image;
	trovi_container_type m_cri_runtime_type = CT_CRI;
};

/** Follows root.name.more... and points out at the last member; false (out untouched) when one is
 * missing. */
inline bool walk_down_json(const Json::Value &root, const Json::Value **out, const char *name)
{
	if(root.isObject() && root.isMember(name))
	{
		*out = &root[name];
		return true;
	}
	return false;
}

template <typename... names_t>
bool walk_down_json(const Json::Value &root, const Json::Value **out, const char *name,
                    names_t... more)
{
	if(root.isObject() && root.isMember(name))
	{
		return walk_down_json(root[name], out, more...);
	}
	return false;
}

/** Copies the labels whose values are within the record's label bound; longer ones are left out. */
void set_bounded_labels(const google::protobuf::Map<std::string, std::string> &labels,
                        trovi_container_info &container);

/** Stores a numeric member in out; false (out untouched) when absent or not a number. */
bool set_numeric_32(const Json::Value &object, const std::string &name, int32_t &out);
bool set_numeric_64(const Json::Value &object, const std::string &name, int64_t &out);
} // namespace cri
} // namespace libtrovi
