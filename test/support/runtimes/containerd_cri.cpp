/*
 * Starts a containerd daemon inside the sandbox and drives its CRI service over gRPC as a kubelet
 * would. The constructor stops at the first failure and leaves the reason in m_error, so ready()
 * has to hold before the pod and container methods are used; the gRPC channel is made last. Pod
 * and container requests go through call() on that channel, while the image import and lookups run
 * the ctr client through a small script. run_pod keeps a pod's name and labels under its id,
 * run_container sends them again with its own request, and remove_pod drops them.
 */
#include "containerd_cri.h"

#include "busybox_image.h"
#include "cri_control.pb.h"
#include "test_files.h"

#include <grpcpp/generic/generic_stub.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tvx_test::runtimes
{
namespace
{
// Comes out as "docker.io/library/ctbusy:1.0". The import stores the archive's short tag under
// this full name, so containers and the pod sandbox have to ask for the full one.
const std::string c_image = "docker.io/library/" + c_busybox_repository + ":" + c_busybox_tag;

// Gives the same configuration for the same arguments, which run_container relies on to describe a
// pod just as run_pod did. The uid is derived from the name, "web" giving "web-uid".
runtime::control::PodSandboxConfig pod_config(const std::string &name,
                                              const std::string &cgroup_parent,
                                              const std::map<std::string, std::string> &labels)
{
	runtime::control::PodSandboxConfig config;
	config.mutable_metadata()->set_name(name);
	config.mutable_metadata()->set_uid(name + "-uid");
	config.mutable_metadata()->set_namespace_("default");
	config.mutable_linux()->set_cgroup_parent(cgroup_parent);
	config.mutable_linux()
	    ->mutable_security_context()
	    ->mutable_namespace_options()
	    ->set_network(runtime::control::NAMESPACE_NODE);
	// The caller's labels go in first and the two kubelet labels are assigned after them, so a
	// caller's label under either of those keys is overwritten.
	config.mutable_labels()->insert(labels.begin(), labels.end());
	(*config.mutable_labels())["io.kubernetes.pod.name"] = name;
	(*config.mutable_labels())["io.kubernetes.pod.namespace"] = "default";
	return config;
}
} // namespace

containerd_cri &containerd_cri::shared()
{
	// Built on first use. A failed start is kept too: later calls return the same object with the
	// same error and do not try again.
	static containerd_cri daemon;
	return daemon;
}

containerd_cri::containerd_cri()
{
	m_error = runtime_sandbox::machine_refusal();
	for(const char *program : {"containerd", "ctr", "runc"})
	{
		// Once m_error is set the remaining programs are not looked up, so the first obstacle is
		// the one reported.
		if(m_error.empty())
		{
			m_error = runtime_sandbox::missing_program(
			    program, std::string(program) == "runc" ? "runc" : "containerd");
		}
	}
	// The assignment sits behind the ||, so the image is made only when the machine and the
	// programs passed. Its error, empty on success, becomes m_error.
	if(!m_error.empty() || !(m_error = shared_busybox_image().error).empty())
	{
		return;
	}
	runtime_sandbox &sandbox = runtime_sandbox::get();
	m_dir = sandbox.dir() + "/containerd";
	std::filesystem::create_directories(m_dir + "/cni/conf");
	std::filesystem::create_directories(m_dir + "/cni/bin");
	m_socket = m_dir + "/containerd.sock";
	m_log = sandbox.dir() + "/containerd.log";
	// Uses the sandbox directory's suffix without its dot: a directory ending in ".Ab12" gives
	// "/kubepods/besteffort/podAb12". The suffix has to exist, since substr(1) of an empty
	// extension throws.
	m_cgroup_parent = "/kubepods/besteffort/pod" +
	                  std::filesystem::path(sandbox.dir()).extension().string().substr(1);
	// The kernel here lets no process lower its OOM score: the sandbox keeps
	// its own; no AppArmor; no CNI configuration (host-network pods only).
	write_file(m_dir + "/config.toml",
	           "version = 2\nroot = \"" + m_dir + "/root\"\nstate = \"" + m_dir +
	               "/state\"\n[grpc]\n  address = \"" + m_socket +
	               "\"\n[ttrpc]\n  address = \"" + m_socket +
	               ".ttrpc\"\n[debug]\n  level = \"trace\"\n[metrics]\n  address = \"\"\n"
	               "[plugins.\"io.containerd.grpc.v1.cri\"]\n  sandbox_image = \"" +
	               c_image +
	               "\"\n  restrict_oom_score_adj = true\n  disable_apparmor = true\n"
	               "  [plugins.\"io.containerd.grpc.v1.cri\".cni]\n    bin_dir = \"" +
	               m_dir + "/cni/bin\"\n    conf_dir = \"" + m_dir + "/cni/conf\"\n");
	// The script fixes the socket and the namespace for each ctr command. k8s.io is the namespace
	// the CRI plugin works in; an image imported into another one would be invisible to it.
	const std::string cli = m_dir + "/cli";
	write_file(cli, "#!/bin/sh\nexec ctr -a " + m_socket + " -n k8s.io \"$@\"\n");
	chmod(cli.c_str(), 0755);

	const pid_t pid =
	    sandbox.start("containerd", {"containerd", "--config", m_dir + "/config.toml"});
	// Waits up to sixty seconds but gives up at once when the process has died. The limit is
	// checked between probes, so the last probe may run some ten seconds past it.
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	bool answered = false;
	while(!answered && sandbox.alive(pid) && std::chrono::steady_clock::now() < end)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		answered = sandbox.run({cli, "version"}, std::chrono::seconds(10)).status == 0;
	}
	if(!answered)
	{
		m_error = "containerd did not start here: " + sandbox.log_tail("containerd");
		return;
	}
	// Has to come before the first pod, because the configuration names this image as the pod
	// sandbox image too.
	const command_result imported =
	    sandbox.run({cli, "images", "import", shared_busybox_image().archive});
	if(imported.status != 0)
	{
		m_error = "ctr import of the busybox image failed: " + imported.err;
		return;
	}
	// Reached only with a daemon that answers and holds the image, so a failed start leaves no
	// link on the host and m_channel null.
	sandbox.link_into_host("run/containerd/containerd.sock", m_socket);
	m_channel = grpc::CreateChannel("unix://" + m_socket, grpc::InsecureChannelCredentials());
}

// Sends one request and blocks until its answer or the deadline. *response is filled only when the
// returned status is ok.
template <typename request_t, typename response_t>
grpc::Status containerd_cri::call(const std::string &method, const request_t &request,
                                  response_t *response)
{
	grpc::GenericStub stub(m_channel);
	grpc::ClientContext context;
	// Bounds the wait on the queue below, which has no timeout of its own.
	context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
	grpc::Slice slice(request.SerializeAsString());
	const grpc::ByteBuffer sent(&slice, 1);
	grpc::CompletionQueue queue;
	// The method is addressed by its path, such as
	// "/runtime.v1alpha2.RuntimeService/RunPodSandbox", so the name passed in must be spelled
	// exactly as the service spells it; a wrong one shows up as a failed status, not when
	// compiling.
	auto reader = stub.PrepareUnaryCall(&context, "/runtime.v1alpha2.RuntimeService/" + method,
	                                    sent, &queue);
	reader->StartCall();
	grpc::ByteBuffer received;
	grpc::Status status;
	reader->Finish(&received, &status, &queue);
	void *tag = nullptr;
	bool ok = false;
	// Finish is the one operation queued here, so the first event is its completion; received and
	// status hold nothing usable before it.
	queue.Next(&tag, &ok);
	// gRPC requires a completion queue to be shut down and drained before it is destroyed.
	queue.Shutdown();
	while(queue.Next(&tag, &ok))
	{
	}
	if(status.ok())
	{
		// The answer may arrive in several slices, so they are joined before the message is
		// parsed.
		std::vector<grpc::Slice> slices;
		received.Dump(&slices);
		std::string bytes;
		for(const grpc::Slice &s : slices)
		{
			bytes.append(reinterpret_cast<const char *>(s.begin()), s.size());
		}
		response->ParseFromString(bytes);
	}
	return status;
}

// response_t stands first so that a caller can name it and leave request_t to be deduced.
template <typename response_t, typename request_t>
bool containerd_cri::call_or_say(const std::string &method, const request_t &request,
                                 std::string *error)
{
	response_t response;
	const grpc::Status status = call(method, request, &response);
	if(!status.ok())
	{
		*error = method + ": " + status.error_message();
	}
	return status.ok();
}

std::string containerd_cri::run_pod(const std::string &name, std::string *error,
                                    const std::map<std::string, std::string> &labels)
{
	runtime::control::RunPodSandboxRequest request;
	*request.mutable_config() = pod_config(name, m_cgroup_parent, labels);
	runtime::control::RunPodSandboxResponse response;
	const grpc::Status status = call("RunPodSandbox", request, &response);
	if(!status.ok())
	{
		*error = "RunPodSandbox: " + status.error_message();
		return "";
	}
	// Kept only for a pod that runs; run_container looks both up by this id.
	m_pod_names[response.pod_sandbox_id()] = name;
	m_pod_labels[response.pod_sandbox_id()] = labels;
	return response.pod_sandbox_id();
}

std::string containerd_cri::run_container(const std::string &pod, const cri_container_spec &spec,
                                          std::string *error)
{
	runtime::control::CreateContainerRequest create;
	// CRI wants the pod's configuration along with its id, so it is rebuilt from what run_pod
	// recorded. The pod must therefore come from this object's run_pod and not have been removed.
	create.set_pod_sandbox_id(pod);
	*create.mutable_sandbox_config() =
	    pod_config(m_pod_names[pod], m_cgroup_parent, m_pod_labels[pod]);
	runtime::control::ContainerConfig &config = *create.mutable_config();
	config.mutable_metadata()->set_name(spec.name);
	config.mutable_image()->set_image(spec.image.empty() ? c_image : spec.image);
	for(const auto &[key, value] : spec.env)
	{
		runtime::control::KeyValue *entry = config.add_envs();
		entry->set_key(key);
		entry->set_value(value);
	}
	for(const auto &[key, value] : spec.labels)
	{
		(*config.mutable_labels())[key] = value;
	}
	runtime::control::LinuxContainerConfig &linux_config = *config.mutable_linux();
	linux_config.mutable_security_context()->mutable_namespace_options()->set_network(
	    runtime::control::NAMESPACE_NODE);
	// The spec's defaults, an empty string and 0, mean "not specified" in CRI, so such a container
	// gets no cpuset or memory limit.
	linux_config.mutable_resources()->set_cpuset_cpus(spec.cpuset_cpus);
	linux_config.mutable_resources()->set_memory_limit_in_bytes(spec.memory_limit);
	runtime::control::CreateContainerResponse created;
	grpc::Status status = call("CreateContainer", create, &created);
	if(!status.ok())
	{
		*error = "CreateContainer: " + status.error_message();
		return "";
	}
	runtime::control::StartContainerRequest start;
	start.set_container_id(created.container_id());
	// Creating a container does not run it. The id is returned only after this second call
	// succeeds, so a non-empty id means a started container.
	if(!call_or_say<runtime::control::StartContainerResponse>("StartContainer", start, error))
	{
		return "";
	}
	return created.container_id();
}

bool containerd_cri::remove_container(const std::string &id, std::string *error)
{
	runtime::control::StopContainerRequest stop;
	stop.set_container_id(id);
	runtime::control::RemoveContainerRequest remove;
	remove.set_container_id(id);
	// The removal is sent only when the stop succeeded, and *error then names the step that
	// failed.
	return call_or_say<runtime::control::StopContainerResponse>("StopContainer", stop, error) &&
	       call_or_say<runtime::control::RemoveContainerResponse>("RemoveContainer", remove,
	                                                              error);
}

bool containerd_cri::remove_pod(const std::string &pod, std::string *error)
{
	runtime::control::StopPodSandboxRequest stop;
	stop.set_pod_sandbox_id(pod);
	runtime::control::RemovePodSandboxRequest remove;
	remove.set_pod_sandbox_id(pod);
	if(!call_or_say<runtime::control::StopPodSandboxResponse>("StopPodSandbox", stop, error) ||
	   !call_or_say<runtime::control::RemovePodSandboxResponse>("RemovePodSandbox", remove,
	                                                            error))
	{
		return false;
	}
	// Forgotten only after both calls succeeded, so a pod whose removal failed can still be used
	// or removed again.
	m_pod_names.erase(pod);
	m_pod_labels.erase(pod);
	return true;
}

command_result containerd_cri::ctr(const std::vector<std::string> &args) const
{
	std::vector<std::string> argv = {m_dir + "/cli"};
	argv.insert(argv.end(), args.begin(), args.end());
	return runtime_sandbox::get().run(argv);
}

std::string containerd_cri::manifest_digest(const std::string &name) const
{
	// Columns: name, media type, digest, ...
	std::istringstream lines(ctr({"images", "ls", "name==" + name}).out);
	std::string line;
	while(std::getline(lines, line))
	{
		std::istringstream fields(line);
		std::string listed, type, digest;
		// Comparing the first column with the full name skips the heading line. A failed command
		// leaves no matching row and so ends in the empty result.
		if(fields >> listed >> type >> digest && listed == name)
		{
			return digest;
		}
	}
	return "";
}

// Reads the pid file containerd's runtime keeps under the state directory set in config.toml, with
// the CRI namespace in the path. Without a readable file the result stays 0.
pid_t containerd_cri::task_pid(const std::string &id) const
{
	std::ifstream in(m_dir + "/state/io.containerd.runtime.v2.task/k8s.io/" + id + "/init.pid");
	pid_t pid = 0;
	in >> pid;
	return pid;
}

} // namespace tvx_test::runtimes
