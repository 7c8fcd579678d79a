/*
 * Exchanges JSON with the Java helper over two message queues, one for requests and one for
 * replies. A request is built from one entry per process, with arguments reduced to those
 * select_args picks. A reply is fetched in a separate call and turned into records by
 * parse_metrics, which needs no queue and can be used alone. Text from processes or the helper is
 * escaped and cut before it is logged. Malformed replies end in an error line and a partial or
 * empty map, not in an exception from the JSON library.
 */
#include "jmx/jmx_proxy.h"

#include "logging/log_sink.h"
#include "records/analyzer_thread.h"
#include "utils/secret_args.h"
#include "utils/trovi_strings.h"

#include <json/reader.h>

#include <cctype>

namespace
{
const log_sink s_log_sink(__FILE__, "");

constexpr size_t MAX_ARG_LENGTH = 99;
constexpr size_t EXPECTED_PROCESSES = 10;
// A process's root and chosen arguments are logged cut to this size.
constexpr size_t LOGGED_ARGS_BYTES = 1024;
const std::string JAR = "-jar";
const std::string JAR_PREFIX = "-jar:";

bool is_wanted(const std::string &arg)
{
	// The length limit holds for the -D options alone; an argument containing UsePerfData is taken
	// at any length.
	return (arg.compare(0, 2, "-D") == 0 && arg.find("jmx") != std::string::npos &&
	        arg.size() <= MAX_ARG_LENGTH) ||
	       arg.find("UsePerfData") != std::string::npos;
}

// A main class or jar path: letters, digits, '.' and '/' only.
bool is_plain_name(const std::string &arg)
{
	if(arg.empty() || arg.size() > MAX_ARG_LENGTH)
	{
		return false;
	}
	for(const char c : arg)
	{
		// The cast matters because isalnum is undefined for negative values, which a plain char
		// can hold for bytes above 127.
		if(!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '/')
		{
			return false;
		}
	}
	return true;
}

// A peer's text in a log line: at most LOGGED_REPLY_BYTES of it, escaped.
std::string cut(const char *data, size_t size)
{
	return trovi_utils::escape_control(std::string(data, size), jmx_proxy::LOGGED_REPLY_BYTES);
}

} // namespace

jmx_proxy::jmx_proxy(const std::string &request_queue, const std::string &answer_queue,
                     long max_messages, long max_message_size)
    : m_outqueue(request_queue, posix_queue::SEND, max_messages, max_message_size),
      m_inqueue(answer_queue, posix_queue::RECEIVE, max_messages, max_message_size)
{
	// Without indentation the writer puts the whole request on one line, which send_get_metrics
	// ends with a newline.
	m_json_writer["indentation"] = "";
}

// For java -Dx.jmx=1 -jar app.jar run, the first pass selects -Dx.jmx=1 and -jar:app.jar, and the
// second adds run. If app.jar came last, it would be selected twice, once with the prefix and once
// plain.
std::vector<std::string> jmx_proxy::select_args(const std::vector<std::string> &args,
                                                std::string *logged)
{
	// What a log line shows of each argument: secret values masked, control
	// bytes escaped.
	const std::vector<std::string> shown = libtrovi::masked_args(args);
	std::vector<std::string> selected;
	bool after_jar = false;
	// The index also addresses shown, so masked_args has to give one entry per argument, in the
	// same order.
	for(size_t i = 0; i < args.size(); i++)
	{
		const std::string &arg = args[i];
		// The argument after -jar is taken whatever it looks like, without the length or character
		// checks.
		if(after_jar || is_wanted(arg))
		{
			selected.push_back(after_jar ? JAR_PREFIX + arg : arg);
			after_jar = false;
			if(logged != nullptr)
			{
				*logged += trovi_utils::escape_control(shown[i]) + " ";
			}
			continue;
		}
		after_jar = arg == JAR;
	}
	// Searches from the end for the last plain name. The decrement inside the condition lets the
	// unsigned index reach 0 and stop there, also for an empty list.
	for(size_t i = args.size(); i-- > 0;)
	{
		if(is_plain_name(args[i]))
		{
			selected.push_back(args[i]);
			if(logged != nullptr)
			{
				*logged += trovi_utils::escape_control(shown[i]);
			}
			break;
		}
	}
	return selected;
}

Json::Value jmx_proxy::tinfo_to_json(thread_analyzer_info *process) const
{
	Json::Value entry(Json::objectValue);
	entry["pid"] = static_cast<Json::Int64>(process->m_pid);
	entry["vpid"] = static_cast<Json::Int64>(process->m_vpid);
	// An empty root is sent as "/", so the entry always carries a path.
	entry["root"] = process->m_root.empty() ? "/" : process->m_root;
	std::string logged;
	Json::Value args(Json::arrayValue);
	for(std::string &arg : select_args(process->m_args, &logged))
	{
		args.append(std::move(arg));
	}
	entry["args"] = std::move(args);
	if(s_log_sink.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log_sink.log(
		    Poco::Message::PRIO_DEBUG, __LINE__,
		    "Adding process for JMX getMetrics command: pid: %lu vpid: %lu root: %s "
		    "args: %s",
		    static_cast<unsigned long>(process->m_pid),
		    static_cast<unsigned long>(process->m_vpid),
		    trovi_utils::escape_control(entry["root"].asString(), LOGGED_ARGS_BYTES)
		        .c_str(),
		    trovi_utils::escape_control(logged, LOGGED_ARGS_BYTES).c_str());
	}
	return entry;
}

void jmx_proxy::send_get_metrics(const std::vector<thread_analyzer_info *> &processes)
{
	if(s_log_sink.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log_sink.log(Poco::Message::PRIO_DEBUG, __LINE__,
		               "Generating JMX getMetrics command");
	}
	Json::Value command(Json::objectValue);
	command["command"] = "getMetrics";
	Json::Value body(Json::arrayValue);
	for(thread_analyzer_info *process : processes)
	{
		body.append(tinfo_to_json(process));
	}
	command["body"] = std::move(body);
	const std::string text = Json::writeString(m_json_writer, command) + "\n";
	if(s_log_sink.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log_sink.log(
		    Poco::Message::PRIO_DEBUG, __LINE__,
		    "Sending JMX getMetrics command for %lu processes, command size %zu bytes",
		    static_cast<unsigned long>(processes.size()), text.size());
	}
	m_outqueue.send(text);
}

jmx_proxy::process_map_t jmx_proxy::read_metrics(const std::shared_ptr<metric_limits> &limits)
{
	// A timeout of 0 keeps the caller from waiting; a reply not there yet is left for a later
	// call.
	const std::vector<char> reply = m_inqueue.receive(0);
	if(reply.empty())
	{
		if(s_log_sink.is_enabled(Poco::Message::PRIO_DEBUG))
		{
			s_log_sink.log(Poco::Message::PRIO_DEBUG, __LINE__,
			               "JMX metrics are not ready");
		}
		return {};
	}
	if(s_log_sink.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log_sink.log(Poco::Message::PRIO_DEBUG, __LINE__, "JMX metrics json size is: %zu",
		               reply.size());
		// The text is logged just when both the debug level and m_print_json are on, since it may
		// be large.
		if(m_print_json)
		{
			s_log_sink.log(Poco::Message::PRIO_DEBUG, __LINE__, "JMX metrics json: %s",
			               cut(reply.data(), reply.size()).c_str());
		}
	}
	return parse_metrics(reply.data(), reply.size(), limits);
}

jmx_proxy::process_map_t jmx_proxy::parse_metrics(const char *data, size_t size,
                                                  const std::shared_ptr<metric_limits> &limits)
{
	process_map_t processes;
	processes.reserve(EXPECTED_PROCESSES);
	Json::CharReaderBuilder builder;
	builder["collectComments"] = false;
	Json::Value root;
	bool parsed = false;
	try
	{
		std::string errors;
		const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
		// Bad syntax makes parse return false, while too deep nesting throws; both end in the same
		// error path below.
		parsed = reader->parse(data, data + size, &root, &errors);
	}
	catch(const Json::Exception &)
	{
		// Nesting beyond the reader's stack limit.
		parsed = false;
	}
	// The order of the tests matters: isMember throws on a value that is neither an object nor
	// null, and no try block surrounds this line.
	if(!parsed || !root.isObject() || !root.isMember("body"))
	{
		s_log_sink.log(Poco::Message::PRIO_ERROR, __LINE__,
		               "Cannot deserialize JMX metrics");
		if(s_log_sink.is_enabled(Poco::Message::PRIO_DEBUG))
		{
			s_log_sink.log(Poco::Message::PRIO_DEBUG, __LINE__, "%s",
			               cut(data, size).c_str());
		}
		return processes;
	}
	// One try block spans the whole loop, so a malformed second process of three leaves just the
	// first in the map.
	try
	{
		for(const Json::Value &process : root["body"])
		{
			java_process metrics(process, limits);
			// The pid is copied out first because the next line moves the record away.
			const int pid = metrics.pid();
			// emplace does not replace an existing entry, so a repeated pid keeps its first
			// record.
			processes.emplace(pid, std::move(metrics));
		}
	}
	catch(const Json::Exception &e)
	{
		s_log_sink.log(Poco::Message::PRIO_ERROR, __LINE__,
		               "jmx_proxy::read_metrics error: %s",
		               trovi_utils::escape_control(e.what(), LOGGED_REPLY_BYTES).c_str());
	}
	return processes;
}
