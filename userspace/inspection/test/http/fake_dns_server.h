#pragma once
// A name server on a loopback UDP port for the resolver tests: names it
// knows get their IPv4 answer, names marked silent get no reply at all, and
// every other name gets NXDOMAIN. It counts the queries per name.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

class fake_dns_server
{
public:
	fake_dns_server()
	{
		m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		sockaddr_in addr{};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if(bind(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
		{
			throw std::runtime_error("fake DNS server cannot bind");
		}
		socklen_t len = sizeof(addr);
		getsockname(m_fd, reinterpret_cast<sockaddr *>(&addr), &len);
		m_servers = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
		m_thread = std::thread([this] { run(); });
	}
	~fake_dns_server()
	{
		m_stop = true;
		m_thread.join();
		::close(m_fd);
	}
	fake_dns_server(const fake_dns_server &) = delete;
	fake_dns_server &operator=(const fake_dns_server &) = delete;

	void answer(const std::string &name, const std::string &ipv4)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_answers[name] = ipv4;
	}
	void stay_silent(const std::string &name)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_silent.insert(name);
	}
	int queries(const std::string &name)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_queries[name];
	}
	// "127.0.0.1:port", the resolver's server list.
	const std::string &servers() const { return m_servers; }

private:
	void run()
	{
		unsigned char packet[512];
		while(!m_stop)
		{
			pollfd pfd{m_fd, POLLIN, 0};
			if(::poll(&pfd, 1, 20) <= 0)
			{
				continue;
			}
			sockaddr_in from{};
			socklen_t from_len = sizeof(from);
			const ssize_t n = recvfrom(m_fd, packet, sizeof(packet), 0,
			                           reinterpret_cast<sockaddr *>(&from), &from_len);
			if(n < 12)
			{
				continue;
			}
			// The question: labels from offset 12, then type and class.
			std::string name;
			size_t at = 12;
			while(at < static_cast<size_t>(n) && packet[at] != 0)
			{
				const size_t label = packet[at];
				if(!name.empty())
				{
					name += '.';
				}
				name.append(reinterpret_cast<const char *>(packet) + at + 1, label);
				at += label + 1;
			}
			const size_t question_end = at + 5;
			if(question_end > static_cast<size_t>(n))
			{
				continue;
			}
			std::string ip;
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				m_queries[name]++;
				if(m_silent.count(name) != 0)
				{
					continue;
				}
				const auto found = m_answers.find(name);
				if(found != m_answers.end())
				{
					ip = found->second;
				}
			}
			std::string reply(reinterpret_cast<const char *>(packet), question_end);
			reply[2] = static_cast<char>(0x81); // response, recursion desired
			reply[3] =
			    static_cast<char>(ip.empty() ? 0x83 : 0x80); // NXDOMAIN or no error
			reply[4] = 0;
			reply[5] = 1; // one question
			reply[6] = 0;
			reply[7] = ip.empty() ? 0 : 1; // answers
			reply[8] = reply[9] = reply[10] = reply[11] = 0;
			if(!ip.empty())
			{
				in_addr address;
				inet_aton(ip.c_str(), &address);
				const unsigned char answer[] = {0xC0, 0x0C, 0, 1,  0, 1,
				                                0,    0,    0, 60, 0, 4};
				reply.append(reinterpret_cast<const char *>(answer),
				             sizeof(answer));
				reply.append(reinterpret_cast<const char *>(&address), 4);
			}
			sendto(m_fd, reply.data(), reply.size(), 0,
			       reinterpret_cast<sockaddr *>(&from), from_len);
		}
	}

	int m_fd = -1;
	std::string m_servers;
	std::atomic<bool> m_stop{false};
	std::mutex m_mutex;
	std::map<std::string, std::string> m_answers;
	std::set<std::string> m_silent;
	std::map<std::string, int> m_queries;
	std::thread m_thread;
};
