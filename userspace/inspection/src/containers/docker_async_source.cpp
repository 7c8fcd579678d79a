#include "containers/docker_async_source.h"

#include "containers/cgroup_list_counter.h"
#include "containers/docker_connection.h"
#include "containers/docker_document_text.h"
#include "containers/docker_image_info.h"
#include "containers/engines/container_cache_interface.h"
#include "logger/trovi_logger.h"
#include "utils/epoch_time.h"
#include "utils/trovi_env.h"
#include "utils/trovi_json.h"

#include <arpa/inet.h>
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <utility>

namespace
{
using probe = trovi_container_info::container_health_probe;

std::string string_member(const Json::Value &obj, const char *name)
{
	const Json::Value &v = obj[name];
	return v.isString() ? v.asString() : std::string();
}

// Dotted IPv4 text in host byte order; 0 for anything else.
uint32_t ipv4_address(const std::string &text)
{
	in_addr addr{};
	if(inet_pton(AF_INET, text.c_str(), &addr) != 1)
	{
		return 0;
	}
	return ntohl(addr.s_addr);
}

// The decimal number at the start of text, kept in 16 bits.
uint16_t leading_port(const std::string &text)
{
	return static_cast<uint16_t>(strtoul(text.c_str(), nullptr, 10));
}

std::string compact(const Json::Value &value)
{
	Json::StreamWriterBuilder builder;
	builder["indentation"] = "";
	return Json::writeString(builder, value);
}

// The probe's executable and arguments from a command array whose
// executable stands at first.
void append_probe(trovi_container_info &container, probe::probe_type type,
                  const Json::Value &command, Json::ArrayIndex first, bool normalize_rest)
{
	std::string exe = libtrovi::container_engine::docker_async_source::normalize_arg(
	    command[first].asString());
	std::vector<std::string> args;
	for(Json::ArrayIndex i = first + 1; i < command.size(); ++i)
	{
		const std::string arg = command[i].asString();
		args.push_back(
		    normalize_rest
		        ? libtrovi::container_engine::docker_async_source::normalize_arg(arg)
		        : arg);
	}
	g_logger.format(trovi_logger::SEV_DEBUG, "docker (%s): Setting %s exe=%s nargs=%d",
	                container.m_id.c_str(), probe::probe_type_names.at(type).c_str(),
	                exe.c_str(), static_cast<int>(args.size()));
	container.m_health_probes.emplace_back(type, std::move(exe), std::move(args));
}
} // namespace

namespace libtrovi
{
namespace container_engine
{
namespace
{
docker_async_source::member_limits s_member_limits;

// A 404 saying "no such container" (Docker: "No such container: <id>",
// podman: "...: no such container"): the path was understood and names no
// container of this runtime. A server that does not know the version prefix
// answers 404 too, with "page not found".
bool is_unknown_container(const docker_connection &connection, const std::string &body)
{
	Json::Value answer;
	std::string error;
	if(connection.status() != 404 || !parse_document(body, answer, error) ||
	   !answer.isObject() || !answer["message"].isString())
	{
		return false;
	}
	std::string message = answer["message"].asString();
	std::transform(message.begin(), message.end(), message.begin(),
	               [](unsigned char c) { return static_cast<char>(tolower(c)); });
	return message.find("no such container") != std::string::npos;
}

void bound_text(const char *id, const char *what, std::string &text)
{
	if(text.size() <= s_member_limits.m_text)
	{
		return;
	}
	g_logger.format(trovi_logger::SEV_WARNING, "docker_async (%s): %s of %zu bytes cut to %zu",
	                id, what, text.size(), s_member_limits.m_text);
	text.resize(s_member_limits.m_text);
}

template <typename C> void bound_entries(const char *id, const char *what, C &entries)
{
	if(entries.size() <= s_member_limits.m_entries)
	{
		return;
	}
	g_logger.format(trovi_logger::SEV_WARNING,
	                "docker_async (%s): %zu %s, only the first %zu kept", id, entries.size(),
	                what, s_member_limits.m_entries);
	auto end = entries.begin();
	std::advance(end, s_member_limits.m_entries);
	entries.erase(end, entries.end());
}

// What the runtime sent beyond the record's bounds goes, once per member.
void bound_members(const char *id, trovi_container_info &container)
{
	bound_entries(id, "mounts", container.m_mounts);
	bound_entries(id, "port mappings", container.m_port_mappings);
	bound_entries(id, "labels", container.m_labels);
	bound_entries(id, "environment entries", container.m_env);
	const std::pair<const char *, std::string *> texts[] = {
	    {"Id", &container.m_full_id},          {"Name", &container.m_name},
	    {"User", &container.m_container_user}, {"Image", &container.m_image},
	    {"image id", &container.m_imageid},    {"image repository", &container.m_imagerepo},
	    {"image tag", &container.m_imagetag},  {"image digest", &container.m_imagedigest},
	};
	for(const auto &text : texts)
	{
		bound_text(id, text.first, *text.second);
	}
	size_t cut = 0;
	for(auto &mount : container.m_mounts)
	{
		for(std::string *text :
		    {&mount.m_source, &mount.m_dest, &mount.m_mode, &mount.m_propagation})
		{
			if(text->size() > s_member_limits.m_text)
			{
				text->resize(s_member_limits.m_text);
				cut++;
			}
		}
	}
	std::vector<std::string> kept;
	for(std::string &entry : container.m_env)
	{
		// A cut entry could change what a variable seems to say: left out.
		if(entry.size() <= s_member_limits.m_text)
		{
			kept.push_back(std::move(entry));
		}
	}
	size_t dropped = container.m_env.size() - kept.size();
	for(auto it = container.m_labels.begin(); it != container.m_labels.end();)
	{
		const bool long_key = it->first.size() > s_member_limits.m_text;
		dropped += long_key ? 1 : 0;
		it = long_key ? container.m_labels.erase(it) : std::next(it);
	}
	if(cut != 0 || dropped != 0)
	{
		g_logger.format(
		    trovi_logger::SEV_WARNING,
		    "docker_async (%s): %zu mount texts cut and %zu environment entries "
		    "or label names left out past %zu bytes",
		    id, cut, dropped, s_member_limits.m_text);
	}
	container.m_env = std::move(kept);
}
// Whether podman's own document of the container marks it as its pod's
// infra container, which the Docker-compatible one does not tell.
bool is_podman_infra_container(docker_connection &connection, const std::string &socket,
                               const std::string &container_id)
{
	std::string body;
	Json::Value root;
	std::string error;
	if(connection.get_docker(socket, "/libpod/containers/" + container_id + "/json", body) !=
	       docker_connection::RESP_OK ||
	   !parse_document(body, root, error))
	{
		return false;
	}
	const Json::Value &infra = root["IsInfra"];
	return infra.isBool() && infra.asBool();
}
} // namespace

bool docker_async_source::m_query_image_info = true;

docker_async_source::docker_async_source(uint64_t max_wait_ms, uint64_t ttl_ms,
                                         container_cache_interface &cache)
    : async_key_value_source(max_wait_ms, ttl_ms), m_cache(cache),
      m_connection(new docker_connection())
{
}

docker_async_source::~docker_async_source()
{
	// The worker uses the connection: it ends first.
	stop();
	g_logger.log("docker_async: Source destructor", trovi_logger::SEV_DEBUG);
}

void docker_async_source::set_query_image_info(bool query_image_info)
{
	g_logger.format(trovi_logger::SEV_DEBUG, "docker_async: Setting query_image_info=%s",
	                query_image_info ? "true" : "false");
	m_query_image_info = query_image_info;
}

bool docker_async_source::lookup_sync(const docker_lookup_request &request,
                                      trovi_container_info &value)
{
	fill_record(request, value);
	return true;
}

void docker_async_source::fill_record(const docker_lookup_request &request,
                                      trovi_container_info &record)
{
	record.m_lookup_state = trovi_container_info::lookup_state::SUCCESSFUL;
	record.m_type = request.container_type;
	record.m_id = request.container_id;
	m_retryable = false;
	bool parsed = false;
	try
	{
		parsed = parse_docker(request, record);
	}
	catch(const std::exception &e)
	{
		g_logger.format(trovi_logger::SEV_ERROR,
		                "docker_async (%s): Could not read the container's document: %s",
		                request.container_id.c_str(), e.what());
	}
	if(!parsed)
	{
		g_logger.format(
		    trovi_logger::SEV_DEBUG,
		    "docker (%s): Failed to get Docker metadata, returning successful=false",
		    request.container_id.c_str());
		// A half-filled record would pass for what the runtime said.
		record = trovi_container_info();
		record.m_type = request.container_type;
		record.m_id = request.container_id;
		record.m_lookup_state = trovi_container_info::lookup_state::FAILED;
	}
}

void docker_async_source::run_impl()
{
	docker_lookup_request request;
	while(dequeue_next_key(request))
	{
		g_logger.format(
		    trovi_logger::SEV_DEBUG, "docker_async (%s : %s): Source dequeued key",
		    request.container_id.c_str(), request.request_rw_size ? "true" : "false");
		trovi_container_info record;
		uint32_t &failures = m_failures[request];
		// A failure that may pass is worth one warning, once the tries are spent.
		m_quiet_failures = true;
		fill_record(request, record);
		m_quiet_failures = false;
		const bool failed =
		    record.m_lookup_state == trovi_container_info::lookup_state::FAILED;
		const std::chrono::milliseconds delay = std::min(
		    c_first_retry * (1 << std::min(failures, c_max_retries)), c_max_retry_delay);
		if(failed && m_retryable && failures < c_max_retries && retry_later(request, delay))
		{
			++failures;
			g_logger.format(
			    trovi_logger::SEV_DEBUG,
			    "docker_async (%s): lookup failed (%s), trying again in %lld ms",
			    request.container_id.c_str(), m_fetch_failure.c_str(),
			    static_cast<long long>(delay.count()));
			continue;
		}
		if(failed && m_retryable)
		{
			g_logger.format(
			    trovi_logger::SEV_WARNING,
			    "docker_async (%s): no metadata after %u tries (%s), giving up",
			    request.container_id.c_str(), failures + 1, m_fetch_failure.c_str());
		}
		m_failures.erase(request);
		if(record.m_lookup_state == trovi_container_info::lookup_state::SUCCESSFUL)
		{
			g_logger.format(trovi_logger::SEV_DEBUG,
			                "docker_async (%s): Parse successful, storing value",
			                request.container_id.c_str());
		}
		if(!store_value(request, record) && !request.request_rw_size)
		{
			// The request outlived its time-to-live: the table still waits
			// for an answer, and without one the container would stay
			// looked-up-but-unknown for good.
			trovi_container_info failed;
			failed.m_type = request.container_type;
			failed.m_id = request.container_id;
			failed.m_lookup_state = trovi_container_info::lookup_state::FAILED;
			m_cache.notify_new_container(failed, nullptr);
		}
	}
}

void docker_async_source::set_member_limits(const member_limits &limits)
{
	s_member_limits = limits;
}

const docker_async_source::member_limits &docker_async_source::get_member_limits()
{
	return s_member_limits;
}

bool docker_async_source::parse_docker(const docker_lookup_request &request,
                                       trovi_container_info &container)
{
	std::set<std::string> seen;
	return parse_docker_chain(request, container, seen);
}

bool docker_async_source::parse_docker_chain(const docker_lookup_request &request,
                                             trovi_container_info &container,
                                             std::set<std::string> &seen)
{
	const char *id = request.container_id.c_str();
	seen.insert(request.container_id);
	g_logger.format(trovi_logger::SEV_DEBUG,
	                "docker_async (%s): Looking up info for container via socket %s", id,
	                request.docker_socket.c_str());

	std::string body;
	const std::string path = "/containers/" + request.container_id + "/json";
	docker_connection::docker_response resp = m_connection->get_docker(
	    request.docker_socket, path + (request.request_rw_size ? "?size=true" : ""), body);
	if(resp == docker_connection::RESP_BAD_REQUEST && is_unknown_container(*m_connection, body))
	{
		// Another runtime's container (both match a bare id in a cgroup
		// path): the API understood the path, so the version stays.
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "docker_async (%s): No such container, returning false", id);
		return false;
	}
	if(resp == docker_connection::RESP_BAD_REQUEST)
	{
		g_logger.format(
		    trovi_logger::SEV_DEBUG,
		    "docker_async (%s): Initial url fetch failed, trying w/o api version", id);
		const std::string version = m_connection->api_version();
		const std::string first_failure = m_connection->failure();
		m_connection->set_api_version("");
		body.clear();
		resp = m_connection->get_docker(request.docker_socket, path, body);
		if(resp != docker_connection::RESP_OK)
		{
			// Only a server that answers without the prefix loses it.
			m_connection->set_api_version(version);
			m_fetch_failure = first_failure + ", then without the api version " +
			                  m_connection->failure();
			m_retryable = m_connection->retryable();
			g_logger.format(fetch_failure_severity(),
			                "docker_async (%s): Url fetch failed (%s), returning false",
			                id, m_fetch_failure.c_str());
			return false;
		}
	}
	if(resp == docker_connection::RESP_ERROR)
	{
		m_fetch_failure = m_connection->failure();
		m_retryable = m_connection->retryable();
		g_logger.format(fetch_failure_severity(),
		                "docker_async (%s): Url fetch failed (%s), returning false", id,
		                m_fetch_failure.c_str());
		return false;
	}

	Json::Value root;
	std::string error;
	if(!parse_document(body, root, error))
	{
		// The body carries the environment's values: only its size goes out.
		g_logger.format(
		    trovi_logger::SEV_ERROR,
		    "docker_async (%s): Could not parse json (%zu bytes: %s), returning "
		    "false",
		    id, body.size(), error.c_str());
		return false;
	}
	if(m_connection->dropped_values() > 0)
	{
		g_logger.format(trovi_logger::SEV_WARNING,
		                "docker_async (%s): %zu values over %zu bytes left out of the "
		                "container's metadata",
		                id, m_connection->dropped_values(), docker_connection::c_max_value);
	}
	if(g_logger.get_severity() >= trovi_logger::SEV_DEBUG)
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "docker_async (%s): Parsing containers response \"%s\"", id,
		                masked_document_text(root).c_str());
	}

	docker_image_fields image;
	get_image_info(
	    {*m_connection, request.docker_socket, request.container_id, m_query_image_info}, image,
	    root);
	container.m_image = image.m_image;
	container.m_imageid = image.m_imageid;
	container.m_imagerepo = image.m_imagerepo;
	container.m_imagetag = image.m_imagetag;
	container.m_imagedigest = image.m_imagedigest;

	const Json::Value &config = root["Config"];
	if(config.isObject() && !config["User"].isNull())
	{
		container.m_container_user = config["User"].asString();
	}
	parse_health_probes(config, container);

	container.m_full_id = root["Id"].asString();
	std::string name = root["Name"].asString();
	if(!name.empty() && name[0] == '/')
	{
		name.erase(0, 1);
	}
	// The kubelet names its Docker sandboxes so; a podman pod's sandbox is
	// its infra container, which only podman's own document tells (a pod's
	// cgroup parent can be any the user chose).
	container.m_is_pod_sandbox =
	    name.compare(0, 7, "k8s_POD") == 0 ||
	    (request.container_type == CT_PODMAN &&
	     is_podman_infra_container(*m_connection, request.docker_socket, request.container_id));
	container.m_name = std::move(name);
	container.m_created_time = static_cast<int64_t>(
	    get_epoch_utc_seconds(root["Created"].asString(), "%Y-%m-%dT%H:%M:%SZ"));

	const Json::Value &net = root["NetworkSettings"];
	const std::string ip = net["IPAddress"].asString();
	if(!ip.empty())
	{
		container.m_container_ip = ipv4_address(ip);
	}
	else
	{
		fetch_secondary_ip(request, root["HostConfig"]["NetworkMode"].asString(), container,
		                   seen);
	}

	const Json::Value &ports = net["Ports"];
	if(ports.isObject())
	{
		for(const std::string &port_name : ports.getMemberNames())
		{
			const Json::Value &bindings = ports[port_name];
			if(port_name.find("/tcp") == std::string::npos || !bindings.isArray())
			{
				continue;
			}
			const uint16_t container_port = leading_port(port_name);
			for(const Json::Value &binding : bindings)
			{
				trovi_container_info::container_port_mapping mapping;
				mapping.m_host_ip = ipv4_address(binding["HostIp"].asString());
				mapping.m_host_port = leading_port(binding["HostPort"].asString());
				mapping.m_container_port = container_port;
				container.m_port_mappings.push_back(mapping);
			}
		}
	}

	const Json::Value &labels = config["Labels"];
	if(labels.isObject())
	{
		for(const std::string &label : labels.getMemberNames())
		{
			const Json::Value &value = labels[label];
			if(value.isString() &&
			   value.asString().size() <=
			       trovi_container_info::m_container_label_max_length)
			{
				container.m_labels[label] = value.asString();
			}
		}
	}
	if(request.container_type == CT_PODMAN)
	{
		if(request.uid != 0)
		{
			container.m_labels["podman_owner_uid"] = std::to_string(request.uid);
		}
		else
		{
			container.m_labels.erase("podman_owner_uid");
		}
	}

	const Json::Value &env = config["Env"];
	if(env.isArray())
	{
		for(const Json::Value &entry : env)
		{
			if(entry.isString())
			{
				container.m_env.push_back(entry.asString());
			}
		}
	}

	const Json::Value &host_config = root["HostConfig"];
	container.m_memory_limit = host_config["Memory"].asInt64();
	container.m_swap_limit = host_config["MemorySwap"].asInt64();
	const int64_t shares = host_config["CpuShares"].asInt64();
	if(shares > 0)
	{
		container.m_cpu_shares = shares;
	}
	const int64_t nano_quota = host_config["NanoCpus"].asInt64() / 10000;
	const int64_t quota = host_config["CpuQuota"].asInt64();
	container.m_cpu_quota = quota > nano_quota ? quota : nano_quota;
	const int64_t period = host_config["CpuPeriod"].asInt64();
	if(period > 0)
	{
		container.m_cpu_period = period;
	}
	const std::string cpuset = host_config["CpusetCpus"].asString();
	if(!cpuset.empty())
	{
		container.m_cpuset_cpu_count = cgroup_list_counter(-1)(cpuset);
	}
	if(host_config["Privileged"].isBool())
	{
		container.m_privileged = host_config["Privileged"].asBool();
	}

	parse_json_mounts(root["Mounts"], container.m_mounts);
	container.m_size_rw_bytes = root["SizeRw"].asInt64();
	bound_members(id, container);
	trovi_utils::find_env(container.m_velmor_agent_conf, container.m_env, "VELMOR_AGENT_CONF");

	g_logger.format(trovi_logger::SEV_DEBUG, "docker_async (%s): parse_docker returning true",
	                id);
	return true;
}

void docker_async_source::fetch_secondary_ip(const docker_lookup_request &request,
                                             const std::string &network_mode,
                                             trovi_container_info &container,
                                             std::set<std::string> &seen)
{
	if(network_mode.compare(0, 10, "container:") != 0)
	{
		return;
	}
	const std::string other = network_mode.substr(network_mode.find(':') + 1);
	const char *id = request.container_id.c_str();
	g_logger.format(trovi_logger::SEV_DEBUG,
	                "docker_async (%s), secondary (%s): Doing blocking fetch of secondary "
	                "container",
	                id, other.c_str());
	// The name goes into the next request's path, and a chain that comes
	// back to one of its own containers would never end.
	bool fetched = false;
	if(is_plain_api_name(other) && seen.count(other) == 0 &&
	   seen.size() <= c_max_secondary_depth)
	{
		trovi_container_info secondary;
		secondary.m_id = other;
		secondary.m_type = request.container_type;
		const docker_lookup_request secondary_request(
		    other, request.docker_socket, request.container_type, request.uid, false);
		fetched = parse_docker_chain(secondary_request, secondary, seen);
		if(fetched)
		{
			container.m_container_ip = secondary.m_container_ip;
		}
	}
	if(fetched)
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "docker_async (%s), secondary (%s): Secondary fetch successful", id,
		                other.c_str());
	}
	else
	{
		g_logger.format(trovi_logger::SEV_ERROR,
		                "docker_async (%s), secondary (%s): Secondary fetch failed", id,
		                other.c_str());
	}
}

void docker_async_source::parse_health_probes(const Json::Value &config,
                                              trovi_container_info &container)
{
	Json::Value spec;
	if(get_k8s_pod_spec(config, spec))
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "docker (%s): Parsing liveness/readiness probes from pod spec",
		                container.m_id.c_str());
		bool parsed = false;
		if(spec.isObject() && spec.isMember("livenessProbe"))
		{
			parsed = parse_liveness_readiness_probe(
			    spec["livenessProbe"], probe::PT_LIVENESS_PROBE, container);
		}
		else if(spec.isObject() && spec.isMember("readinessProbe"))
		{
			parsed = parse_liveness_readiness_probe(
			    spec["readinessProbe"], probe::PT_READINESS_PROBE, container);
		}
		if(parsed)
		{
			return;
		}
	}
	else if(get_sandbox_liveness_readiness_probes(config, container))
	{
		return;
	}
	else
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "docker (%s): No liveness/readiness probes found",
		                container.m_id.c_str());
	}
	if(config.isObject() && config.isMember("Healthcheck"))
	{
		parse_healthcheck(config["Healthcheck"], container);
	}
}

bool docker_async_source::get_k8s_pod_spec(const Json::Value &config, Json::Value &spec)
{
	static const char *const c_annotation =
	    "annotation.kubectl.kubernetes.io/last-applied-configuration";
	if(!config.isObject() || !config["Labels"].isObject() ||
	   !config["Labels"].isMember(c_annotation))
	{
		return false;
	}
	const std::string text = config["Labels"][c_annotation].asString();
	if(text.empty())
	{
		return false;
	}
	Json::Value pod;
	std::string error;
	if(!parse_document(text, pod, error))
	{
		// The manifest holds the containers' literal environment values.
		g_logger.format(trovi_logger::SEV_WARNING,
		                "Could not parse pod config (%zu bytes: %s)", text.size(),
		                error.c_str());
		return false;
	}
	if(!pod.isObject() || !pod["spec"].isObject() || !pod["spec"]["containers"].isArray())
	{
		return false;
	}
	const Json::Value &containers = pod["spec"]["containers"];
	spec = containers.empty() ? Json::Value() : containers[0];
	return true;
}

bool docker_async_source::get_sandbox_liveness_readiness_probes(const Json::Value &config,
                                                                trovi_container_info &container)
{
	const char *id = container.m_id.c_str();
	if(!config.isObject() || !config["Labels"].isObject() ||
	   !config["Labels"].isMember(c_sandbox_id_label))
	{
		g_logger.format(
		    trovi_logger::SEV_DEBUG,
		    "docker (%s): No sandbox label found, not copying liveness/readiness "
		    "probes",
		    id);
		return false;
	}
	std::string sandbox_id = config["Labels"][c_sandbox_id_label].asString();
	if(sandbox_id.size() > 12)
	{
		sandbox_id.resize(12);
	}
	const std::shared_ptr<const trovi_container_info> sandbox =
	    m_cache.get_container(sandbox_id);
	if(!sandbox)
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "docker (%s): Sandbox container %s doesn't exist, not copying "
		                "liveness/readiness probes",
		                id, sandbox_id.c_str());
		return false;
	}
	if(sandbox->m_health_probes.empty())
	{
		g_logger.format(
		    trovi_logger::SEV_DEBUG,
		    "docker (%s): Sandbox container %s has no liveness/readiness probes, "
		    "not copying",
		    id, sandbox_id.c_str());
		return false;
	}
	g_logger.format(trovi_logger::SEV_DEBUG,
	                "docker (%s): Copying liveness/readiness probes from sandbox container %s",
	                id, sandbox_id.c_str());
	container.m_health_probes = sandbox->m_health_probes;
	return true;
}

bool docker_async_source::parse_liveness_readiness_probe(const Json::Value &probe_value,
                                                         probe::probe_type type,
                                                         trovi_container_info &container)
{
	if(!probe_value.isObject() || !probe_value["exec"].isObject() ||
	   !probe_value["exec"].isMember("command"))
	{
		g_logger.format(trovi_logger::SEV_WARNING,
		                "Could not parse liveness/readiness probe from %s",
		                compact(probe_value).c_str());
		return false;
	}
	const Json::Value &command = probe_value["exec"]["command"];
	if(command.isArray() && !command.empty())
	{
		append_probe(container, type, command, 0, true);
	}
	return true;
}

void docker_async_source::parse_healthcheck(const Json::Value &healthcheck,
                                            trovi_container_info &container)
{
	const std::string text = compact(healthcheck);
	g_logger.format(trovi_logger::SEV_DEBUG, "docker (%s): Trying to parse healthcheck from %s",
	                container.m_id.c_str(), text.c_str());
	const char *why = nullptr;
	const Json::Value &test =
	    healthcheck.isObject() ? healthcheck["Test"] : Json::Value::nullSingleton();
	if(healthcheck.isNull())
	{
		why = "No Healthcheck property";
	}
	else if(!healthcheck.isObject() || !healthcheck.isMember("Test"))
	{
		why = "Healthcheck does not have Test property";
	}
	else if(!test.isArray())
	{
		why = "Healthcheck Test property is not array";
	}
	else if(test.size() == 1)
	{
		if(test[0].isString() && test[0].asString() == "NONE")
		{
			return;
		}
		why = "Expected NONE for single-element Test array";
	}
	else if(test[0].isString() && test[0].asString() == "CMD")
	{
		append_probe(container, probe::PT_HEALTHCHECK, test, 1, true);
		return;
	}
	else if(test[0].isString() && test[0].asString() == "CMD-SHELL")
	{
		const std::string command = test[1].asString();
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "docker (%s): Setting PT_HEALTHCHECK exe=/bin/sh nargs=2",
		                container.m_id.c_str());
		container.m_health_probes.emplace_back(probe::PT_HEALTHCHECK, "/bin/sh",
		                                       std::vector<std::string>{"-c", command});
		return;
	}
	else
	{
		why = "Expected CMD/CMD-SHELL for multi-element Test array";
	}
	g_logger.format(trovi_logger::SEV_WARNING, "Could not parse health check from %s (%s)",
	                text.c_str(), why);
}

std::string docker_async_source::normalize_arg(const std::string &arg)
{
	std::string ret = arg;
	while(!ret.empty() && (ret.front() == '"' || ret.front() == '\'') &&
	      ret.back() == ret.front())
	{
		ret.pop_back();
		if(!ret.empty())
		{
			ret.erase(0, 1);
		}
	}
	return ret;
}

bool docker_async_source::parse_json_mounts(
    const Json::Value &mounts, std::vector<trovi_container_info::container_mount_info> &mount_list)
{
	if(!mounts.isArray())
	{
		return false;
	}
	for(const Json::Value &element : mounts)
	{
		if(!element.isObject())
		{
			mount_list.emplace_back();
			continue;
		}
		trovi_container_info::container_mount_info mount;
		mount.m_source = string_member(element, "Source");
		mount.m_dest = string_member(element, "Destination");
		mount.m_mode = string_member(element, "Mode");
		mount.m_propagation = string_member(element, "Propagation");
		const Json::Value &rw = element["RW"];
		mount.m_rdwr = rw.isBool() && rw.asBool();
		mount_list.push_back(std::move(mount));
	}
	return true;
}
} // namespace container_engine
} // namespace libtrovi
