// Many REST calls to the benchmark's API server at once, as the cluster's
// administrator: a fixed set of workers, each with a kept-alive connection of
// its own (libcurl, HTTP/1.1, client certificate), share a batch of calls. A
// batch can be paced to a steady rate, for the churn.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tvx_bench::k8s_cluster
{

struct rest_call
{
	std::string method; // GET, POST, or PATCH (a merge patch)
	std::string path;
	std::string body;
	bool keep_body = false; // the reply's whole body is kept (else its first KB)
};

struct rest_reply
{
	long status = 0; // 0 when there was no answer
	std::string body;
	size_t bytes = 0;  // of the body as it came
	std::string error; // libcurl's, when there was no answer
};

class rest_pool
{
public:
	rest_pool(std::string url, std::string ca, std::string cert, std::string key,
	          size_t workers);
	~rest_pool();
	rest_pool(const rest_pool &) = delete;
	rest_pool &operator=(const rest_pool &) = delete;

	// Runs every call of the batch, per_second of them a second when it is
	// above 0, and returns the replies in the calls' order.
	std::vector<rest_reply> run(const std::vector<rest_call> &calls, double per_second = 0);
	// A batch that must succeed: throws with the first failure's reply.
	std::vector<rest_reply> must(const std::vector<rest_call> &calls, double per_second = 0);

private:
	rest_reply perform(CURL *curl, const rest_call &call) const;

	std::string m_url;
	std::string m_ca;
	std::string m_cert;
	std::string m_key;
	std::vector<CURL *> m_handles;
};

} // namespace tvx_bench::k8s_cluster
