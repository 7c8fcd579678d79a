// The Docker and podman engines' metadata source: a worker that reads what
// the runtime reports of a container (its inspect document, the image's
// documents) over one API connection into the container's record. Used on
// the capture thread too, for synchronous lookups while the inspector
// starts; the connection serves one of them at a time.
#pragma once

#include "async/async_key_value_source.h"
#include "containers/engines/docker_lookup_request.h"
#include "containers/trovi_container_info.h"

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Json
{
class Value;
}

namespace libtrovi
{
namespace container_engine
{
class container_cache_interface;
class docker_connection;

class docker_async_source
    : public async_key_value_source<docker_lookup_request, trovi_container_info>
{
public:
	// A chain of containers sharing each other's network is followed this far.
	static constexpr size_t c_max_secondary_depth = 4;
	// A lookup the runtime did not answer (a time-out, a refused connection,
	// a 5xx status) is tried again this often, after these delays (doubling
	// from the first, capped), before the container goes without metadata.
	static constexpr uint32_t c_max_retries = 3;
	static constexpr std::chrono::milliseconds c_first_retry{1000};
	static constexpr std::chrono::milliseconds c_max_retry_delay{4000};

	// What one inspect document may make a record hold (the document itself is
	// bounded only in size, the record lives as long as its container): past
	// these, entries are left out and texts cut, with a warning naming the container.
	struct member_limits
	{
		size_t m_entries = 1024; // mounts, port mappings, labels, environment entries
		size_t m_text = 4096;    // names, user, image and mount texts
	};
	static void set_member_limits(const member_limits &limits);
	static const member_limits &get_member_limits();

	docker_async_source(uint64_t max_wait_ms, uint64_t ttl_ms,
	                    container_cache_interface &cache);
	~docker_async_source() override;

	// Looks the container up on the calling thread; always true, with the
	// record (FAILED and only id and type when the runtime gave nothing) in value.
	bool lookup_sync(const docker_lookup_request &request, trovi_container_info &value);

	// Whether every source also asks for the image's details.
	static void set_query_image_info(bool query_image_info);
	static bool query_image_info() { return m_query_image_info; }

	// Fills container from the runtime's inspect document; false when it
	// could not be fetched or is not JSON (container is then unchanged).
	bool parse_docker(const docker_lookup_request &request, trovi_container_info &container);

	// Health probes from a container's "Config": its pod spec's liveness or
	// readiness probe, else its sandbox's probes, else its Docker health check.
	void parse_health_probes(const Json::Value &config, trovi_container_info &container);
	static bool get_k8s_pod_spec(const Json::Value &config, Json::Value &spec);
	bool get_sandbox_liveness_readiness_probes(const Json::Value &config,
	                                           trovi_container_info &container);
	static bool parse_liveness_readiness_probe(
	    const Json::Value &probe, trovi_container_info::container_health_probe::probe_type type,
	    trovi_container_info &container);
	static void parse_healthcheck(const Json::Value &healthcheck,
	                              trovi_container_info &container);
	// The argument without the quote pairs around it.
	static std::string normalize_arg(const std::string &arg);

	// Appends the mounts of a JSON array in order; null or a non-array adds
	// nothing. True when mounts was an array.
	static bool
	parse_json_mounts(const Json::Value &mounts,
	                  std::vector<trovi_container_info::container_mount_info> &mount_list);

protected:
	void run_impl() override;

private:
	// One lookup of a fresh record: SUCCESSFUL and filled, or FAILED with
	// only id and type, also when parsing threw.
	void fill_record(const docker_lookup_request &request, trovi_container_info &record);
	// seen: the containers of this chain already fetched (cycles end there).
	bool parse_docker_chain(const docker_lookup_request &request,
	                        trovi_container_info &container, std::set<std::string> &seen);
	// The address of a container that shares another's network.
	void fetch_secondary_ip(const docker_lookup_request &request,
	                        const std::string &network_mode, trovi_container_info &container,
	                        std::set<std::string> &seen);

	// A failed fetch that a later try may pass is worth a line at debug only
	// on the worker, which warns once it gives up.
	trovi_logger::severity fetch_failure_severity() const
	{
		return m_quiet_failures && m_retryable ? trovi_logger::SEV_DEBUG
		                                       : trovi_logger::SEV_WARNING;
	}

	static bool m_query_image_info;
	container_cache_interface &m_cache;
	std::unique_ptr<docker_connection> m_connection;
	// Of the last lookup: why the container's document could not be fetched,
	// and whether a later try may pass.
	std::string m_fetch_failure;
	bool m_retryable = false;
	bool m_quiet_failures = false;
	// Failed tries of the requests being tried again; the worker's own.
	std::map<docker_lookup_request, uint32_t> m_failures;
};
} // namespace container_engine
} // namespace libtrovi
