// Debian's containerd started by this program with its CRI plugin, on its own
// socket, root and state in the sandbox, with the busybox image imported into
// the kubelet's namespace (also as the pod sandbox image, so nothing is
// pulled). Pods run on the host's network, which needs no CNI plugin, under a
// kubelet-like cgroup parent. It logs at trace level, so its log names every
// CRI request it served.
#pragma once

#include "runtime_sandbox.h"

#include <grpcpp/grpcpp.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tvx_test::runtimes
{

// What a kubelet asks for a container: the fields the tests vary.
struct cri_container_spec
{
	std::string name;
	std::vector<std::pair<std::string, std::string>> env;
	std::map<std::string, std::string> labels;
	std::string cpuset_cpus;
	int64_t memory_limit = 0;
	std::string image; // the reference it is created from; the busybox image's when empty
};

class containerd_cri
{
public:
	// Started at the first call, once per program.
	static containerd_cri &shared();

	bool ready() const { return m_error.empty(); }
	const std::string &error() const { return m_error; }
	const std::string &log_path() const { return m_log; }

	// Runs a pod sandbox with the pod's own labels beside the kubelet's; its
	// id, or empty with the reason in *error.
	std::string run_pod(const std::string &name, std::string *error,
	                    const std::map<std::string, std::string> &labels = {});
	// Creates and starts a container of the busybox image in the pod; its id,
	// or empty with the reason in *error.
	std::string run_container(const std::string &pod, const cri_container_spec &spec,
	                          std::string *error);
	// Stops and removes a container, or a pod sandbox with what is left of
	// its containers, as the kubelet does (crictl rm -f, crictl rmp -f);
	// false with the reason in *error.
	bool remove_container(const std::string &id, std::string *error);
	bool remove_pod(const std::string &pod, std::string *error);
	// containerd's own client in the kubelet's namespace.
	command_result ctr(const std::vector<std::string> &args) const;
	// The manifest digest an image name of that namespace points to; empty
	// when there is no such name.
	std::string manifest_digest(const std::string &name) const;
	// The main process of a started container or pod sandbox.
	pid_t task_pid(const std::string &id) const;

private:
	containerd_cri();
	template <typename request_t, typename response_t>
	grpc::Status call(const std::string &method, const request_t &request,
	                  response_t *response);
	// A call whose answer holds nothing the caller reads; false with the
	// method's failure in error.
	template <typename response_t, typename request_t>
	bool call_or_say(const std::string &method, const request_t &request, std::string *error);

	std::string m_error;
	std::string m_dir;
	std::string m_socket;
	std::string m_log;
	std::string m_cgroup_parent;
	std::shared_ptr<grpc::Channel> m_channel;
	std::map<std::string, std::string> m_pod_names;
	std::map<std::string, std::map<std::string, std::string>> m_pod_labels;
};

} // namespace tvx_test::runtimes
