/*
 * Sends batches of REST calls through libcurl, with one thread for each curl handle. run() starts
 * the threads for a batch; they draw call numbers from a shared atomic counter until none are
 * left. The handles belong to the pool and not to the batch, so their connections can serve the
 * next one. must() is run() with a check of every status afterwards.
 */
#include "rest_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

namespace tvx_bench::k8s_cluster
{
namespace
{
// A write callback of libcurl; out is the reply's body, set by CURLOPT_WRITEDATA.
size_t keep(char *data, size_t size, size_t count, void *out)
{
	static_cast<std::string *>(out)->append(data, size * count);
	return size * count;
}

// The beginning only, for a failure's message.
size_t keep_start(char *data, size_t size, size_t count, void *out)
{
	std::string &body = *static_cast<std::string *>(out);
	if(body.size() < 1024)
	{
		// With 1,000 bytes held and 500 coming in, 24 are added.
		body.append(data, std::min(size * count, 1024 - body.size()));
	}
	// Reports the dropped bytes as taken too: a smaller number would make libcurl abort the
	// transfer.
	return size * count;
}
} // namespace

rest_pool::rest_pool(std::string url, std::string ca, std::string cert, std::string key,
                     size_t workers)
    : m_url(std::move(url)), m_ca(std::move(ca)), m_cert(std::move(cert)), m_key(std::move(key))
{
	// Done here, before run() starts any thread that uses libcurl.
	curl_global_init(CURL_GLOBAL_DEFAULT);
	for(size_t i = 0; i < workers; i++)
	{
		CURL *curl = curl_easy_init();
		if(curl == nullptr)
		{
			throw std::runtime_error("curl_easy_init failed");
		}
		curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
		curl_easy_setopt(curl, CURLOPT_CAINFO, m_ca.c_str());
		curl_easy_setopt(curl, CURLOPT_SSLCERT, m_cert.c_str());
		curl_easy_setopt(curl, CURLOPT_SSLKEY, m_key.c_str());
		curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
		// Keeps libcurl from using signals for time-outs, which does not go with several threads.
		curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
		m_handles.push_back(curl);
	}
}

rest_pool::~rest_pool()
{
	for(CURL *curl : m_handles)
	{
		curl_easy_cleanup(curl);
	}
	curl_global_cleanup();
}

rest_reply rest_pool::perform(CURL *curl, const rest_call &call) const
{
	rest_reply reply;
	const std::string url = m_url + call.path;
	curl_slist *headers = curl_slist_append(
	    nullptr, call.method == "PATCH" ? "Content-Type: application/merge-patch+json"
	                                    : "Content-Type: application/json");
	headers = curl_slist_append(headers, "Accept: application/json");
	curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
	curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
	if(call.method == "GET")
	{
		// Handles are reused, so the method of an earlier PATCH or POST must be cleared, or this
		// GET would go out under that name.
		curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
		curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
	}
	else
	{
		curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
		// libcurl keeps the pointer and copies nothing, so call.body must stay unchanged until the
		// transfer is done.
		curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body.c_str());
		curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body.size()));
	}
	curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, call.keep_body ? keep : keep_start);
	curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
	const CURLcode code = curl_easy_perform(curl);
	// Freed only after the transfer, which reads the list.
	curl_slist_free_all(headers);
	if(code != CURLE_OK)
	{
		// The status stays 0, which must() counts as a failure.
		reply.error = curl_easy_strerror(code);
		return reply;
	}
	curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
	curl_off_t bytes = 0;
	curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &bytes);
	// libcurl's own count, so it holds the full size even when keep_start dropped most of the
	// body.
	reply.bytes = static_cast<size_t>(bytes);
	return reply;
}

std::vector<rest_reply> rest_pool::run(const std::vector<rest_call> &calls, double per_second)
{
	// Sized in advance: each worker writes only the elements whose numbers it drew, so no lock is
	// needed.
	std::vector<rest_reply> replies(calls.size());
	std::atomic<size_t> next{0};
	const auto start = std::chrono::steady_clock::now();
	std::vector<std::thread> workers;
	for(CURL *curl : m_handles)
	{
		workers.emplace_back(
		    [&, curl]
		    {
			    for(size_t i = next++; i < calls.size(); i = next++)
			    {
				    if(per_second > 0)
				    {
					    // Call i is due at start + i / per_second: at 250 a second, call 500 at
					    // 2.0 s. A call already late goes out at once, so the batch catches up as
					    // far as the number of handles allows.
					    std::this_thread::sleep_until(
					        start + std::chrono::duration<double>(
					                    static_cast<double>(i) / per_second));
				    }
				    replies[i] = perform(curl, calls[i]);
			    }
		    });
	}
	for(std::thread &worker : workers)
	{
		// The threads hold references to this function's locals, so all must end before it
		// returns.
		worker.join();
	}
	return replies;
}

std::vector<rest_reply> rest_pool::must(const std::vector<rest_call> &calls, double per_second)
{
	std::vector<rest_reply> replies = run(calls, per_second);
	// The whole batch has run by now; the failure reported is the first in the calls' order, not
	// in time.
	for(size_t i = 0; i < replies.size(); i++)
	{
		if(replies[i].status < 200 || replies[i].status > 299)
		{
			throw std::runtime_error(calls[i].method + " " + calls[i].path + ": " +
			                         (replies[i].error.empty()
			                              ? "HTTP " + std::to_string(replies[i].status)
			                              : replies[i].error) +
			                         " " + replies[i].body.substr(0, 500));
		}
	}
	return replies;
}

} // namespace tvx_bench::k8s_cluster
