/*
 * Starts a program with pipes on its standard input and output and talks to it in lines. figures()
 * collects what it reads in m_pending and cuts lines from there, so a line split over two reads is
 * parsed whole. spent() looks at the process from outside, through /proc, and needs it running.
 * The destructor calls finish(), which sets closed descriptors to -1, so a second call has nothing
 * left to close.
 */
#include "measured_client.h"

#include "test_files.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace tvx_bench::k8s_cluster
{

measured_client::measured_client(const std::vector<std::string> &argv, const std::string &errors)
{
	int input[2];
	int output[2];
	// Close-on-exec keeps stray copies out of the started program: one that held input[1] itself
	// would never see its input end.
	if(pipe2(input, O_CLOEXEC) != 0)
	{
		throw std::runtime_error(std::string("pipe2: ") + strerror(errno));
	}
	if(pipe2(output, O_CLOEXEC) != 0)
	{
		close(input[0]);
		close(input[1]);
		throw std::runtime_error(std::string("pipe2: ") + strerror(errno));
	}
	tvx_test::program_setup setup;
	setup.errors = errors;
	setup.descriptors = {{input[0], 0}, {output[1], 1}};
	m_child = tvx_test::test_child::start_program(argv, setup);
	// The child's ends must go here too, or a read of m_output would not report the end once the
	// client is gone.
	close(input[0]);
	close(output[1]);
	m_input = input[1];
	m_output = output[0];
	if(!m_child.running())
	{
		const int error = m_child.start_error();
		// A constructor that throws gets no destructor call, so both pipes are closed by hand.
		close(m_input);
		close(m_output);
		throw std::runtime_error("could not start " + argv[0] + ": " + strerror(error));
	}
}

measured_client::~measured_client()
{
	finish();
}

std::optional<std::map<std::string, long>> measured_client::figures(const std::string &word,
                                                                    std::chrono::seconds limit)
{
	const auto deadline = std::chrono::steady_clock::now() + limit;
	while(m_output >= 0)
	{
		const size_t end = m_pending.find('\n');
		if(end != std::string::npos)
		{
			const std::string line = m_pending.substr(0, end);
			m_pending.erase(0, end + 1);
			std::istringstream fields(line);
			std::string first;
			fields >> first;
			// Lines with another first word are dropped for good, so the words must be awaited in
			// the order they are sent.
			if(first != word)
			{
				continue;
			}
			// "synced cpu_ms=840 rss_kb=51200" gives cpu_ms 840 and rss_kb 51200; fields without
			// "=" are skipped.
			std::map<std::string, long> out;
			std::string field;
			while(fields >> field)
			{
				const size_t eq = field.find('=');
				if(eq != std::string::npos)
				{
					out[field.substr(0, eq)] =
					    std::strtol(field.c_str() + eq + 1, nullptr, 10);
				}
			}
			return out;
		}
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
		    deadline - std::chrono::steady_clock::now());
		if(left.count() <= 0)
		{
			return std::nullopt;
		}
		pollfd readable{m_output, POLLIN, 0};
		if(poll(&readable, 1, static_cast<int>(left.count())) <= 0)
		{
			// A time-out or an interrupted poll goes round again, where the deadline decides.
			continue;
		}
		char buffer[4096];
		const ssize_t n = read(m_output, buffer, sizeof(buffer));
		if(n <= 0)
		{
			return std::nullopt;
		}
		m_pending.append(buffer, static_cast<size_t>(n));
	}
	return std::nullopt;
}

void measured_client::send(const std::string &line)
{
	const std::string text = line + "\n";
	// A short write counts as a failure as well, since half a line would be of no use to the
	// client.
	if(m_input < 0 ||
	   write(m_input, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
	{
		throw std::runtime_error("the client did not take the line: " + line);
	}
}

std::optional<std::pair<double, long>> measured_client::spent() const
{
	if(!m_child.running())
	{
		return std::nullopt;
	}
	const std::string proc = "/proc/" + std::to_string(m_child.pid());
	const std::string stat = tvx_test::read_file(proc + "/stat");
	// utime and stime are the 12th and 13th fields after the command name,
	// which may hold blanks and parentheses.
	const size_t name_end = stat.rfind(')');
	if(name_end == std::string::npos)
	{
		return std::nullopt;
	}
	std::istringstream fields(stat.substr(name_end + 1));
	std::string field;
	// Passes over the 11 fields from the state to cmajflt, so the next two read are utime and
	// stime.
	for(int i = 0; i < 11 && fields >> field; i++)
	{
	}
	long user = 0;
	long system = 0;
	if(!(fields >> user >> system))
	{
		return std::nullopt;
	}
	long peak = -1;
	std::istringstream status(tvx_test::read_file(proc + "/status"));
	for(std::string line; std::getline(status, line);)
	{
		if(line.rfind("VmHWM:", 0) == 0)
		{
			peak = std::strtol(line.c_str() + 6, nullptr, 10);
		}
	}
	// Clock ticks to seconds: 250 ticks at 100 a second are 2.5 s. The peak is -1 when status has
	// no VmHWM line.
	return std::make_pair(static_cast<double>(user + system) / sysconf(_SC_CLK_TCK), peak);
}

void measured_client::finish()
{
	if(m_input >= 0)
	{
		// The end of its input tells the client to stop, so this comes before the wait; its output
		// stays open until it has ended.
		close(m_input);
		m_input = -1;
	}
	if(m_child.running())
	{
		m_child.wait_for(std::chrono::seconds(5));
	}
	if(m_output >= 0)
	{
		close(m_output);
		m_output = -1;
	}
}

} // namespace tvx_bench::k8s_cluster
