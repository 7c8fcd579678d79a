// The agent's end of the Java metrics helper: sends a JSON "getMetrics"
// request naming the Java processes to query and takes the helper's JSON
// reply without waiting, parsed into java_process records filtered by the
// user's metric filters. Its over-limit flag is raised by the JMX emitter and
// read and cleared by the analyzer each flush. Used on the capture thread.
#pragma once

#include "jmx/java_process.h"
#include "limits/custom_metric_stats.h"
#include "posix_queue/posix_queue.h"

#include <json/value.h>
#include <json/writer.h>

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class metric_limits;
class thread_analyzer_info;

class jmx_proxy : public custom_metric_stats
{
public:
	/** Pid to its process's metrics. */
	using process_map_t = std::unordered_map<int, java_process>;

	static constexpr const char *REQUEST_QUEUE = "/vxc_vxjagent_in";
	static constexpr const char *ANSWER_QUEUE = "/vxc_vxjagent_out";
	static constexpr long QUEUE_MESSAGES = 1;
	/** Bytes of a reply shown in a log line at most. */
	static constexpr size_t LOGGED_REPLY_BYTES = 4096;

	explicit jmx_proxy(const std::string &request_queue = REQUEST_QUEUE,
	                   const std::string &answer_queue = ANSWER_QUEUE,
	                   long max_messages = QUEUE_MESSAGES,
	                   long max_message_size = posix_queue::DEFAULT_MAX_MSG_SIZE);

	/** Sends one request without waiting; a refused one is lost (the queue logs it). */
	void send_get_metrics(const std::vector<thread_analyzer_info *> &processes);
	/** A process's entry of the request: pid, vpid, root and the chosen arguments. */
	Json::Value tinfo_to_json(thread_analyzer_info *process) const;

	/** The waiting reply's processes (limits null: no filtering); empty when none waits. */
	process_map_t read_metrics(const std::shared_ptr<metric_limits> &limits);

	/**
	 * One reply's processes, the first of a repeated pid kept; empty for a
	 * reply that is no JSON object with a "body", and the processes before
	 * the first malformed one.
	 */
	static process_map_t parse_metrics(const char *data, size_t size,
	                                   const std::shared_ptr<metric_limits> &limits);

	/**
	 * The arguments the helper needs to find the virtual machine (two passes),
	 * as they are; logged receives them as a log line shows them: escaped, and
	 * every value after a secret-like name masked (libtrovi::masked_args).
	 */
	static std::vector<std::string> select_args(const std::vector<std::string> &args,
	                                            std::string *logged = nullptr);

	/** Log every reply's text (cut to LOGGED_REPLY_BYTES). */
	bool m_print_json = false;

private:
	posix_queue m_outqueue;
	posix_queue m_inqueue;
	Json::StreamWriterBuilder m_json_writer;
};
