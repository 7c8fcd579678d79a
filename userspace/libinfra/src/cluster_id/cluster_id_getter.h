#pragma once

#include "config/type_config.h"

#include <cstdint>
#include <string>

namespace Poco
{
namespace Net
{
class HTTPSClientSession;
class HTTPRequest;
} // namespace Net
} // namespace Poco

/**
 * The cluster's id as the API server gives it: the uid of the namespace
 * "default", read with one authenticated HTTPS GET (always TLS, the server
 * verified against the CA file) and retried a few times after random
 * waits. Built, used once and dropped by the infrastructure state's
 * constructor, which it blocks for the waits. Every failure gives an empty id.
 */
class cluster_id_getter
{
public:
	static const std::string DEFAULT_NAMESPACE_PATH;
	static type_config<uint16_t> c_max_retry;
	static type_config<uint16_t> c_max_delay;
	/** What one reply may hold, and how long one attempt may take (all of it). */
	static const size_t MAX_REPLY_BYTES;
	static const uint64_t ATTEMPT_DEADLINE_NS;
	/** The longest uid taken as an id: a Kubernetes uid has 36 characters. */
	static const size_t MAX_UID_BYTES;

	cluster_id_getter(const std::string &url, const std::string &token_path,
	                  const std::string &ca_path);

	std::string get_cluster_id();
	/** An HTTPS session whose every attempt is cut at its deadline. */
	class attempt_session;
	std::string do_request_with_retry(attempt_session &client, Poco::Net::HTTPRequest &request);
	/** The whole file, or empty (with a warning) when it cannot be opened. */
	static std::string read_file(const std::string &path);
	/**
	 * "metadata" -> "uid" of the reply, or empty (with a warning), also for a
	 * uid longer than MAX_UID_BYTES.
	 */
	static std::string get_cluster_id_from_json(const std::string &json);
	/**
	 * The token as a header may carry it: a final line break (as editors and
	 * secrets leave) is dropped; a line break inside gives no token.
	 */
	static bool token_from_file(std::string &token);

private:
	std::string m_url;
	std::string m_token_path;
	std::string m_ca_path;
};
