// One container as the container table knows it: identity, runtime, image,
// network, mounts, published ports, labels, environment, limits, health
// probes and the state of its metadata lookup. Records are shared between
// threads as shared pointers to constant objects: a change replaces the
// record instead of editing it.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class trovi;
class trovi_threadinfo;

namespace Json
{
class Value;
}

// The runtime of a record; also its bit in the container manager's engine mask.
enum trovi_container_type
{
	CT_DOCKER = 0,
	CT_LXC = 1,
	CT_LIBVIRT_LXC = 2,
	CT_MESOS = 3,
	CT_RKT = 4,
	CT_CUSTOM = 5,
	CT_CRI = 6,
	CT_CONTAINERD = 7,
	CT_CRIO = 8,
	CT_BPM = 9,
	CT_STATIC = 10,
	CT_PODMAN = 11,
};

// The label naming a Kubernetes container's pod sandbox by its full id: a
// pod's labels are those of its sandbox's record.
inline constexpr const char *c_sandbox_id_label = "io.kubernetes.sandbox.id";

class trovi_container_info
{
public:
	// Where the asynchronous lookup of a container's metadata stands.
	enum class lookup_state
	{
		STARTED,
		SUCCESSFUL,
		FAILED,
	};

	struct container_mount_info
	{
		std::string m_source;
		std::string m_dest;
		std::string m_mode;
		bool m_rdwr = false;
		std::string m_propagation;

		// source:destination:mode:true|false:propagation
		std::string to_string() const;
	};

	struct container_port_mapping
	{
		uint32_t m_host_ip = 0; // host byte order, 0 for all addresses
		uint16_t m_host_port = 0;
		uint16_t m_container_port = 0;
	};

	// A command the runtime runs inside the container to check its health.
	class container_health_probe
	{
	public:
		enum probe_type
		{
			PT_NONE = 0,
			PT_HEALTHCHECK = 1,
			PT_LIVENESS_PROBE = 2,
			PT_READINESS_PROBE = 3,
			PT_END = 4,
		};

		// The payload keys of the probe types, indexed by type.
		static const std::vector<std::string> probe_type_names;

		container_health_probe(probe_type type, std::string exe,
		                       std::vector<std::string> args);
		virtual ~container_health_probe() = default;

		// Appends the probes of obj, found by type name in type order.
		static void parse_health_probes(const Json::Value &obj,
		                                std::list<container_health_probe> &probes);

		probe_type m_probe_type;
		std::string m_exe;
		std::vector<std::string> m_args;
	};

	// Null when idx is not below the mount count.
	const container_mount_info *mount_by_idx(uint32_t idx) const;
	// The first mount whose source (destination) matches the glob pattern.
	const container_mount_info *mount_by_source(const std::string &pattern) const;
	const container_mount_info *mount_by_dest(const std::string &pattern) const;

	// The type of the first probe whose executable and arguments are exactly
	// the thread's; PT_NONE when none is.
	container_health_probe::probe_type match_health_probe(const trovi_threadinfo *tinfo) const;

	// A new thread record that stands for the container in its events.
	std::shared_ptr<trovi_threadinfo> get_tinfo(trovi *inspector) const;

	// The longest label value the engines store.
	static uint32_t m_container_label_max_length;

	std::string m_id;
	std::string m_full_id;
	trovi_container_type m_type = CT_DOCKER;
	std::string m_name;
	std::string m_image;
	std::string m_imageid;
	std::string m_imagerepo;
	std::string m_imagetag;
	std::string m_imagedigest;
	uint32_t m_container_ip = 0; // IPv4 address in host byte order, 0 when unknown
	bool m_privileged = false;
	std::vector<container_mount_info> m_mounts;
	std::vector<container_port_mapping> m_port_mappings;
	std::map<std::string, std::string> m_labels;
	std::vector<std::string> m_env;
	std::string m_mesos_task_id;
	int64_t m_memory_limit = 0;
	int64_t m_swap_limit = 0;
	int64_t m_cpu_shares = 1024;
	int64_t m_cpu_quota = 0;
	int64_t m_cpu_period = 100000;
	int32_t m_cpuset_cpu_count = 0;
	std::list<container_health_probe> m_health_probes;
	bool m_is_pod_sandbox = false;
	// The sandbox of the container's pod where the runtime tells it apart
	// from the container's labels (CRI); empty otherwise.
	std::string m_pod_sandbox_id;
	std::string m_container_user = "<NA>";
	lookup_state m_lookup_state = lookup_state::SUCCESSFUL;
	// VELMOR_AGENT_CONF of the container's own environment; empty when absent.
	std::string m_velmor_agent_conf;
	uint64_t m_metadata_deadline = 0;
	int64_t m_size_rw_bytes = -1;
	int64_t m_created_time = 0;
};
