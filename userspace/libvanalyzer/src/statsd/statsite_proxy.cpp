#include "statsd/statsite_proxy.h"

#include "config/type_config.h"
#include "limits/metric_limits.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "utils/trovi_strings.h"

#include <Poco/Exception.h>
#include <Poco/RegularExpression.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>

namespace
{
log_sink s_log(__FILE__, "");

const auto c_statsite_buffer_warning_length =
    type_config_builder<uint64_t>(
        512, "limit to how long a single entry from statsite is before we log a warning",
        "statsite_buffer_warning_length", "", "")
        .build();
const auto c_statsite_check_format =
    type_config_builder<bool>(false, "set to true to enable statsd format regex checking",
                              "statsite_check_format", "", "")
        .build();

// Output lines are read in steps of this size, as one buffer that grows.
constexpr size_t c_read_step = 300;
// A gone statsite would log at every write: once a minute is enough.
constexpr uint64_t c_pipe_error_log_interval_ns = 60ULL * 1000000000ULL;

// Texts from statsite and from applications are logged cut to this size,
// their control bytes escaped so that a peer cannot forge or break log lines.
constexpr size_t c_logged_text_length = 1024;

std::string cut(const std::string &text)
{
	// A line's own line feed ends it; it is not part of what is shown.
	const size_t length = !text.empty() && text.back() == '\n' ? text.size() - 1 : text.size();
	return trovi_utils::escape_control(text.substr(0, length), c_logged_text_length);
}

// Reads up to room bytes, up to and including a line feed, as fgets would,
// but counts them: a NUL byte stays part of its line.
size_t read_chunk(FILE *stream, char *chunk, size_t room)
{
	size_t read = 0;
	while(read < room)
	{
		const int c = getc(stream);
		if(c == EOF)
		{
			break;
		}
		chunk[read++] = static_cast<char>(c);
		if(c == '\n')
		{
			break;
		}
	}
	return read;
}

const Poco::RegularExpression &statsd_regex()
{
	// Compiled once, studied.
	static const Poco::RegularExpression regex(statsite_proxy::stats_validator_regex, 0, true);
	return regex;
}

// A write to a pipe whose reader is gone raises SIGPIPE, which would end
// the agent: the signal is held back for the calling thread and, when the
// write raised it, taken off again.
class sigpipe_guard
{
public:
	sigpipe_guard()
	{
		sigemptyset(&m_pipe);
		sigaddset(&m_pipe, SIGPIPE);
		sigset_t pending;
		sigpending(&pending);
		m_was_pending = sigismember(&pending, SIGPIPE) == 1;
		pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
	}
	~sigpipe_guard()
	{
		if(!m_was_pending)
		{
			sigset_t pending;
			sigpending(&pending);
			if(sigismember(&pending, SIGPIPE) == 1)
			{
				const timespec none = {0, 0};
				sigtimedwait(&m_pipe, nullptr, &none);
			}
		}
		pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
	}
	sigpipe_guard(const sigpipe_guard &) = delete;
	sigpipe_guard &operator=(const sigpipe_guard &) = delete;

private:
	sigset_t m_pipe;
	sigset_t m_previous;
	bool m_was_pending = false;
};
} // namespace

const char *const statsite_proxy::stats_validator_regex =
    "^([^:|\\n]+[:][^:|\\n]+[|][^:|\\n]+([|][^:|\\n]+)?\\n)*[^:|\\n]+[:][^:|\\n]+[|][^:|\\n]+([|][^"
    ":"
    "|\\n]+)?\\n?$";

statsite_proxy::statsite_proxy(const std::pair<FILE *, FILE *> &pipes)
    : m_input(pipes.first), m_output(pipes.second)
{
	statsd_regex();
	if(m_output != nullptr)
	{
		const tvagent::agent_platform *platform = tvagent::get_agent_platform();
		// A memory stream has no descriptor and never waits.
		const int fd = fileno(m_output);
		const int flags = fd < 0 ? 0 : platform->fcntl(fd, F_GETFL, 0);
		if(fd >= 0 &&
		   (flags == -1 || platform->fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1))
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "Cannot make the statsite output non-blocking: %s",
			          strerror(errno));
		}
	}
}

bool statsite_proxy::validate_buffer(const char *data, size_t len)
{
	// The expression repeats a group per line, and the engine recurses once
	// per repetition: matched whole, a large payload would overflow the stack.
	// Matched one line at a time it needs the same few frames for any size,
	// and gives the same answer: every line is a one-line payload, and only
	// the last may be followed by a line feed.
	if(len == 0)
	{
		return false;
	}
	const char *const end = data + len;
	std::string line;
	for(const char *start = data; start < end;)
	{
		const char *line_end = std::find(start, end, '\n');
		line.assign(start, line_end);
		try
		{
			if(!statsd_regex().match(line))
			{
				return false;
			}
		}
		catch(const Poco::RegularExpressionException &)
		{
			// The engine gave up on the line: it is not known to be well formed.
			return false;
		}
		start = line_end + 1;
	}
	return true;
}

void statsite_proxy::send_metric(const char *data, size_t len)
{
	if(c_statsite_check_format->get_value() && (data == nullptr || !validate_buffer(data, len)))
	{
		if(data != nullptr && len != 0)
		{
			m_refused_lines +=
			    static_cast<uint64_t>(std::count(data, data + len - 1, '\n') + 1);
		}
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Invalid buffer format. Dropping. %s",
		          data == nullptr ? "" : cut(std::string(data, len)).c_str());
		return;
	}
	if(data == nullptr || len == 0 || m_input == nullptr)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Cannot send metrics (file or buf is null)");
		return;
	}
	write_all(data, len, data[len - 1] != '\n');
}

void statsite_proxy::write_all(const char *data, size_t len, bool add_line_feed)
{
	bool written;
	int error = 0;
	{
		sigpipe_guard guard;
		written = fwrite(data, 1, len, m_input) == len &&
		          (!add_line_feed || fputc('\n', m_input) != EOF) && fflush(m_input) == 0;
		if(!written)
		{
			error = errno;
			clearerr(m_input);
		}
	}
	if(!written)
	{
		const uint64_t now = tvagent::get_agent_platform()->monotonic_ns();
		if(m_last_pipe_error_log_ns == 0 ||
		   now - m_last_pipe_error_log_ns >= c_pipe_error_log_interval_ns)
		{
			m_last_pipe_error_log_ns = now;
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "Cannot write to statsite: %s", strerror(error));
		}
	}
}

void statsite_proxy::append_and_send(const std::string &container_id, const char *data, size_t len)
{
	const std::string prefix = statsd_metric::sanitize_container_id(container_id) + '$';
	std::string text;
	text.reserve(prefix.size() + len + prefix.size() * 4);
	text += prefix;
	for(size_t i = 0; i < len; ++i)
	{
		text += data[i];
		if(data[i] == '\n' && i + 1 < len)
		{
			text += prefix;
		}
	}
	send_metric(text.data(), text.size());
}

void statsite_proxy::send_container_metric(const std::string &container_id, const char *data,
                                           size_t len)
{
	append_and_send(container_id, data, len);
	append_and_send("", data, len);
}

statsite_proxy::line_status statsite_proxy::read_line(std::string &line)
{
	line.swap(m_partial_line);
	m_partial_line.clear();
	// The buffer the text would fill, as if read into one that grows.
	size_t buffer_size = c_read_step + line.size() / c_read_step * c_read_step;
	char chunk[c_read_step];
	bool first = line.empty();
	bool warned = false;
	while(true)
	{
		clearerr(m_output);
		const size_t room = first ? c_read_step - 1 : c_read_step;
		first = false;
		const size_t read = read_chunk(m_output, chunk, room);
		if(read == 0)
		{
			if(feof(m_output))
			{
				return line.empty() ? line_status::none : line_status::last;
			}
			if(errno == EAGAIN || errno == EWOULDBLOCK)
			{
				// The rest of the line comes with the next read.
				m_partial_line.swap(line);
			}
			return line_status::none;
		}
		if(m_skip_to_line_feed)
		{
			m_skip_to_line_feed = chunk[read - 1] != '\n';
			first = true;
			continue;
		}
		line.append(chunk, read);
		const bool ended = !line.empty() && line.back() == '\n';
		if(line.size() > c_max_line_length)
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "Parser exception on statsd, buffer: %s",
			          (cut(line) + ": no line feed within 65536 bytes").c_str());
			line.clear();
			m_skip_to_line_feed = !ended;
			first = true;
			warned = false;
			buffer_size = c_read_step;
			continue;
		}
		if(ended)
		{
			return line_status::complete;
		}
		if(line.size() + 1 >= buffer_size)
		{
			// Once per line: a long one would otherwise log at every step.
			if(!warned && buffer_size >= c_statsite_buffer_warning_length->get_value())
			{
				s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
				          "Trace longer than warning size: %s", cut(line).c_str());
				warned = true;
			}
			buffer_size += c_read_step;
		}
	}
}

void statsite_proxy::add_metric(statsd_metrics_by_container &metrics,
                                const std::shared_ptr<metric_limits> &limits, uint32_t &added)
{
	auto &entry = metrics[m_metric.container_id()];
	++std::get<1>(entry);
	bool allowed = true;
	if(limits)
	{
		std::string filter;
		allowed = limits->allow(m_metric.name(), filter, nullptr, "statsd");
	}
	else
	{
		user_configured_limits::log(m_metric.name(), "statsd", "Metrics", true,
		                            user_configured_limits::log_flags<metric_limits>::m_log,
		                            " ");
	}
	if(allowed)
	{
		std::get<0>(entry).push_back(std::move(m_metric));
		++added;
	}
	m_metric = statsd_metric();
}

statsd_metrics_by_container
statsite_proxy::read_metrics(const std::shared_ptr<metric_limits> &limits)
{
	statsd_metrics_by_container metrics;
	uint64_t batch_timestamp = 0;
	uint32_t added = 0;
	if(m_output == nullptr)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Cannot read metrics (file is null)");
		return metrics;
	}
	std::string line;
	line_status status = line_status::complete;
	while(status == line_status::complete)
	{
		status = read_line(line);
		if(status == line_status::none)
		{
			break;
		}
		if(s_log.is_enabled(Poco::Message::PRIO_TRACE))
		{
			s_log.log(Poco::Message::PRIO_TRACE, __LINE__, "Received from statsite: %s",
			          cut(line).c_str());
			s_log.log(Poco::Message::PRIO_TRACE, __LINE__, "Previous metric parsed: %s",
			          cut(m_metric.to_debug_string()).c_str());
		}
		try
		{
			if(m_metric.parse_line(line))
			{
				continue;
			}
			if(batch_timestamp == 0)
			{
				batch_timestamp = m_metric.timestamp();
			}
			add_metric(metrics, limits, added);
			m_metric.parse_line(line);
			if(s_log.is_enabled(Poco::Message::PRIO_TRACE))
			{
				s_log.log(Poco::Message::PRIO_TRACE, __LINE__,
				          "Current metric parsed: %s",
				          cut(m_metric.to_debug_string()).c_str());
			}
			if(batch_timestamp < m_metric.timestamp())
			{
				// The line opened the next statsite flush: it waits in m_metric.
				break;
			}
		}
		catch(const statsd_metric::parse_exception &)
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "Parser exception on statsd, buffer: %s", cut(line).c_str());
		}
	}
	if(m_metric.timestamp() != 0 &&
	   (batch_timestamp == 0 || batch_timestamp == m_metric.timestamp()))
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Adding last sample");
		add_metric(metrics, limits, added);
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Ret vector size is: %u", added);
	if(m_metric.timestamp() != 0)
	{
		uint64_t first_timestamp = 0;
		if(!metrics.empty() && !std::get<0>(metrics.begin()->second).empty())
		{
			first_timestamp = std::get<0>(metrics.begin()->second).front().timestamp();
		}
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "m_metric name: %s, m_metric timestamp is: %lu, vector timestamp: %lu",
		          cut(m_metric.name()).c_str(), m_metric.timestamp(), first_timestamp);
	}
	return metrics;
}
