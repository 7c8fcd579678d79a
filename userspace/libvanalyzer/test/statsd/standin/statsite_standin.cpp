// Test stand-in of the statsd aggregator the agent feeds: reads the INI
// file given with -f, takes statsd lines from UDP (bind_address:udp_port)
// and standard input, aggregates them per key and every flush_interval
// seconds prints the aggregated lines stamped with that second. Ends at the
// end of standard input, after a last flush.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct settings
{
	std::string bind_address = "127.0.0.1";
	int udp_port = 0;
	int flush_interval = 1;
	std::vector<double> quantiles;
};

struct aggregate
{
	double count = 0;
	double gauge = 0;
	std::set<std::string> set_values;
	std::vector<double> timings;
};

settings read_settings(const std::string &path)
{
	settings out;
	std::ifstream in(path);
	std::string line;
	while(std::getline(in, line))
	{
		// Only lines with " = " count. A heading such as [statsite] falls out here, and keys not
		// named below are ignored.
		const size_t eq = line.find(" = ");
		if(eq == std::string::npos)
		{
			continue;
		}
		const std::string key = line.substr(0, eq);
		const std::string value = line.substr(eq + 3);
		if(key == "bind_address")
		{
			out.bind_address = value;
		}
		else if(key == "udp_port")
		{
			out.udp_port = std::atoi(value.c_str());
		}
		else if(key == "flush_interval")
		{
			// atoi gives 0 for text that is not a number; the floor of 1 keeps main from flushing
			// on every pass.
			out.flush_interval = std::max(1, std::atoi(value.c_str()));
		}
		else if(key == "quantiles")
		{
			std::stringstream list(value);
			std::string item;
			while(std::getline(list, item, ','))
			{
				out.quantiles.push_back(std::atof(item.c_str()));
			}
		}
	}
	return out;
}

// Keeps one map for each metric type, so a counter and a gauge of the same name do not mix. take()
// fills the maps, flush() prints and empties them. The settings are held by reference and must
// outlive the object.
class aggregator
{
public:
	explicit aggregator(const settings &config) : m_config(config) {}

	// "key:value|type[|extra]", one or more separated by line feeds.
	void take(const std::string &text)
	{
		std::stringstream lines(text);
		std::string line;
		while(std::getline(lines, line))
		{
			// "x:5|ms|@0.1" gives key "x", value "5" and type "ms"; the rest is ignored. The
			// search for the bar starts at the colon, so a bar inside the key does not end it.
			// Lines lacking either sign are dropped.
			const size_t colon = line.find(':');
			const size_t bar = line.find('|', colon == std::string::npos ? 0 : colon);
			if(colon == std::string::npos || bar == std::string::npos)
			{
				continue;
			}
			const std::string key = line.substr(0, colon);
			const std::string value = line.substr(colon + 1, bar - colon - 1);
			// Without a second bar find returns npos, and substr cuts the resulting huge length at
			// the end of the line.
			const std::string type =
			    line.substr(bar + 1, line.find('|', bar + 1) - bar - 1);
			const double number = std::atof(value.c_str());
			if(type == "c")
			{
				m_counts[key].count += number;
			}
			else if(type == "g")
			{
				m_gauges[key].gauge = number;
			}
			else if(type == "s")
			{
				m_sets[key].set_values.insert(value);
			}
			else if(type == "ms")
			{
				m_timers[key].timings.push_back(number);
			}
		}
	}

	void flush(time_t now)
	{
		for(const auto &entry : m_counts)
		{
			print("counts." + entry.first, entry.second.count, now);
		}
		for(const auto &entry : m_gauges)
		{
			print("gauges." + entry.first, entry.second.gauge, now);
		}
		for(const auto &entry : m_sets)
		{
			print("sets." + entry.first, entry.second.set_values.size(), now);
		}
		for(auto &entry : m_timers)
		{
			flush_timer(entry.first, entry.second.timings, now);
		}
		// Standard output is normally block buffered when it is a pipe, so without this a reader
		// would get the lines late.
		std::fflush(stdout);
		m_counts.clear();
		m_gauges.clear();
		m_sets.clear();
		m_timers.clear();
	}

private:
	static void print(const std::string &key, double value, time_t now)
	{
		std::printf("%s|%f|%lld\n", key.c_str(), value, static_cast<long long>(now));
	}

	// values has at least one entry, because take() creates a timer only by adding a value. That
	// is what allows the division by count and the use of front() and back(), which after the sort
	// are the smallest and largest.
	void flush_timer(const std::string &key, std::vector<double> &values, time_t now)
	{
		std::sort(values.begin(), values.end());
		double sum = 0;
		for(double v : values)
		{
			sum += v;
		}
		const double count = static_cast<double>(values.size());
		const double mean = sum / count;
		double square = 0;
		for(double v : values)
		{
			square += (v - mean) * (v - mean);
		}
		const std::string prefix = "timers." + key + ".";
		print(prefix + "sum", sum, now);
		print(prefix + "mean", mean, now);
		print(prefix + "lower", values.front(), now);
		print(prefix + "upper", values.back(), now);
		print(prefix + "count", count, now);
		print(prefix + "stdev", std::sqrt(square / count), now);
		for(double q : m_config.quantiles)
		{
			// Nearest rank: with 10 values, quantile 0.5 gives rank 5 and 0.95 gives ceil(9.5) =
			// 10, the largest. The clamp keeps quantile 0 at the first value and those above 1 at
			// the last.
			size_t rank = static_cast<size_t>(std::ceil(q * count));
			rank = std::min(std::max<size_t>(rank, 1), values.size());
			print(prefix + "p" + std::to_string(std::lround(q * 100)), values[rank - 1],
			      now);
		}
	}

	const settings &m_config;
	std::map<std::string, aggregate> m_counts;
	std::map<std::string, aggregate> m_gauges;
	std::map<std::string, aggregate> m_sets;
	std::map<std::string, aggregate> m_timers;
};

// Returns -1 when no port is set, which main takes as standard input only. A failed bind ends the
// process with status 2.
int open_udp(const settings &config)
{
	if(config.udp_port == 0)
	{
		return -1;
	}
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_port = htons(static_cast<uint16_t>(config.udp_port));
	inet_pton(AF_INET, config.bind_address.c_str(), &address.sin_addr);
	if(fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
	{
		std::perror("statsite stand-in: udp");
		std::exit(2);
	}
	return fd;
}
} // namespace

int main(int argc, char **argv)
{
	if(argc != 3 || std::string(argv[1]) != "-f")
	{
		std::fprintf(stderr, "usage: %s -f <config.ini>\n", argv[0]);
		return 2;
	}
	const settings config = read_settings(argv[2]);
	aggregator metrics(config);
	const int udp = open_udp(config);
	std::string pending;
	time_t next_flush = time(nullptr) + config.flush_interval;
	bool input_open = true;
	while(input_open)
	{
		pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {udp, POLLIN, 0}};
		const long wait_ms = std::max<long>(0, (next_flush - time(nullptr)) * 1000);
		// The wait is capped at 200 ms, and a descriptor count of 1 leaves the unused UDP slot
		// out.
		poll(fds, udp < 0 ? 1 : 2, static_cast<int>(std::min<long>(wait_ms, 200)));
		char buffer[65536];
		// Tests for any event, since a closed pipe can report POLLHUP without POLLIN; read then
		// returns 0 and the loop ends.
		if(fds[0].revents != 0)
		{
			const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
			if(n <= 0)
			{
				input_open = false;
			}
			else
			{
				pending.append(buffer, static_cast<size_t>(n));
				// A read can stop inside a line. After "a:1|c\nb:2" the first line is taken and
				// "b:2" waits for the rest.
				const size_t last = pending.rfind('\n');
				if(last != std::string::npos)
				{
					metrics.take(pending.substr(0, last + 1));
					pending.erase(0, last + 1);
				}
			}
		}
		if(udp >= 0 && (fds[1].revents & POLLIN) != 0)
		{
			const ssize_t n = recv(udp, buffer, sizeof(buffer), 0);
			if(n > 0)
			{
				metrics.take(std::string(buffer, static_cast<size_t>(n)));
			}
		}
		const time_t now = time(nullptr);
		if(now >= next_flush)
		{
			metrics.flush(now);
			next_flush = now + config.flush_interval;
		}
	}
	// A last line without a line feed is still in pending and is counted before the last flush.
	metrics.take(pending);
	metrics.flush(time(nullptr));
	return 0;
}
