#pragma once
// Real peers for tests: certificates made with `openssl req`, processes
// (tinyproxy, stunnel, openssl s_server) started on free loopback ports and
// stopped by pid, and running a program to collect its output and status.

#include "test_child.h"
#include "test_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tvx_test
{

inline void run_or_throw(const std::string &cmd)
{
	if(std::system((cmd + " >/dev/null 2>&1").c_str()) != 0)
	{
		throw std::runtime_error("command failed: " + cmd);
	}
}

// A CA, a leaf for localhost/127.0.0.1 signed by it, and a self-signed leaf.
struct test_certs
{
	std::string dir;
	std::string ca_cert, ca_key;
	std::string leaf_cert, leaf_key;
	std::string self_cert, self_key;
	std::string other_cert, other_key; // signed by the CA for another name

	explicit test_certs(const std::string &where) : dir(where)
	{
		ca_cert = dir + "/ca.pem";
		ca_key = dir + "/ca.key";
		leaf_cert = dir + "/leaf.pem";
		leaf_key = dir + "/leaf.key";
		self_cert = dir + "/self.pem";
		self_key = dir + "/self.key";
		other_cert = dir + "/other.pem";
		other_key = dir + "/other.key";
		run_or_throw("openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "
		             "/CN=tvx-test-ca -keyout " +
		             ca_key + " -out " + ca_cert);
		sign("localhost", "DNS:localhost,IP:127.0.0.1", leaf_key, leaf_cert);
		sign("elsewhere.test", "DNS:elsewhere.test", other_key, other_cert);
		run_or_throw(
		    "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj /CN=localhost "
		    "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
		    self_key + " -out " + self_cert);
	}

private:
	void sign(const std::string &cn, const std::string &san, const std::string &key,
	          const std::string &cert)
	{
		const std::string csr = cert + ".csr";
		const std::string ext = cert + ".ext";
		write_file(ext, "subjectAltName=" + san + "\n");
		run_or_throw("openssl req -new -newkey rsa:2048 -nodes -subj /CN=" + cn +
		             " -keyout " + key + " -out " + csr);
		run_or_throw("openssl x509 -req -sha256 -days 2 -in " + csr + " -CA " + ca_cert +
		             " -CAkey " + ca_key + " -CAcreateserial -extfile " + ext + " -out " +
		             cert);
	}
};

// A loopback port that was free a moment ago.
inline uint16_t free_port()
{
	const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
	socklen_t len = sizeof(addr);
	getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
	::close(fd);
	return ntohs(addr.sin_port);
}

inline bool port_accepts(uint16_t port)
{
	const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	addr.sin_port = htons(port);
	const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
	::close(fd);
	return ok;
}

// Inode of the socket listening on 127.0.0.1:port, 0 when there is none.
inline unsigned long loopback_listener_inode(uint16_t port)
{
	// The kernel prints the address as the 32-bit word in network order.
	char local[16];
	snprintf(local, sizeof(local), "%08X:%04X", static_cast<unsigned>(htonl(INADDR_LOOPBACK)),
	         port);
	std::ifstream in("/proc/net/tcp");
	std::string line;
	std::getline(in, line); // the column names
	while(std::getline(in, line))
	{
		// slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode
		std::istringstream fields(line);
		std::string skip, address, state;
		unsigned long inode = 0;
		fields >> skip >> address >> skip >> state >> skip >> skip >> skip >> skip >>
		    skip >> inode;
		if(address == local && state == "0A")
		{
			return inode;
		}
	}
	return 0;
}

// Whether the process has the socket of that inode among its descriptors.
inline bool process_holds_socket(pid_t pid, unsigned long inode)
{
	const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
	const std::string wanted = "socket:[" + std::to_string(inode) + "]";
	DIR *fds = opendir(dir.c_str());
	if(fds == nullptr)
	{
		return false;
	}
	bool found = false;
	while(const dirent *entry = readdir(fds))
	{
		char target[64];
		const ssize_t n =
		    readlink((dir + "/" + entry->d_name).c_str(), target, sizeof(target) - 1);
		if(n > 0 && std::string(target, static_cast<size_t>(n)) == wanted)
		{
			found = true;
			break;
		}
	}
	closedir(fds);
	return found;
}

// A peer program, stopped by its pid when this goes away.
class peer_process
{
public:
	// argv[0] is looked up in PATH; output goes to log_file.
	peer_process(const std::vector<std::string> &argv, const std::string &log_file)
	    : m_child(start(argv, log_file))
	{
	}
	~peer_process() { stop(); }

	peer_process(const peer_process &) = delete;
	peer_process &operator=(const peer_process &) = delete;

	// Waits until this process listens on the loopback port: a port that
	// another process took after it was picked is not ours, and the peer then
	// fails to bind and ends. False when the peer ended (or never started) or
	// the time ran out.
	bool wait_for_port(uint16_t port,
	                   std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
	{
		const auto end = std::chrono::steady_clock::now() + limit;
		while(std::chrono::steady_clock::now() < end && !m_child.ended())
		{
			const unsigned long inode = loopback_listener_inode(port);
			if(inode != 0 && process_holds_socket(m_child.pid(), inode))
			{
				return true;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return false;
	}

	// SIGTERM for a clean exit, SIGKILL after a grace period: tinyproxy
	// loses a SIGTERM that arrives between its quit check and its poll, and
	// then sleeps on.
	void stop()
	{
		if(m_child.signal(SIGTERM))
		{
			m_child.wait_for(std::chrono::seconds(10));
		}
	}

private:
	static test_child start(const std::vector<std::string> &argv, const std::string &log_file)
	{
		program_setup setup;
		setup.search_path = true;
		setup.null_input = true;
		setup.output = log_file;
		setup.errors = log_file;
		return test_child::start_program(argv, setup);
	}

	test_child m_child;
};

// Starts the peer that command(port) describes (its arguments and log file)
// on a free loopback port, with a new port whenever another process took the
// one picked before the peer could bind it.
template <typename command_for_port>
std::unique_ptr<peer_process> start_on_free_port(const std::string &name,
                                                 const command_for_port &command, uint16_t *port)
{
	std::string log;
	for(int attempt = 0; attempt < 5; attempt++)
	{
		*port = free_port();
		const auto [argv, log_file] = command(*port);
		auto process = std::make_unique<peer_process>(argv, log_file);
		if(process->wait_for_port(*port))
		{
			return process;
		}
		process->stop();
		log = read_file(log_file);
	}
	throw std::runtime_error(name + " did not start: " + log);
}

// tinyproxy on a free loopback port; with a user, Basic auth is required.
class tinyproxy_peer
{
public:
	tinyproxy_peer(const std::string &dir, const std::string &user = "",
	               const std::string &password = "")
	{
		m_process = start_on_free_port(
		    "tinyproxy",
		    [&](uint16_t port)
		    {
			    const std::string conf =
			        dir + "/tinyproxy." + std::to_string(port) + ".conf";
			    std::string text =
			        "Port " + std::to_string(port) +
			        "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nMaxClients "
			        "10\nLogLevel Info\n"
			        "DisableViaHeader Yes\n";
			    if(!user.empty())
			    {
				    text += "BasicAuth " + user + " " + password + "\n";
			    }
			    write_file(conf, text);
			    return std::make_pair(
			        std::vector<std::string>{"tinyproxy", "-d", "-c", conf},
			        conf + ".log");
		    },
		    &m_port);
		m_log_file = dir + "/tinyproxy." + std::to_string(m_port) + ".conf.log";
	}

	uint16_t port() const { return m_port; }
	// What the proxy logged so far, to tell why a tunnel through it failed.
	std::string log() const { return read_file(m_log_file); }

private:
	uint16_t m_port = 0;
	std::string m_log_file;
	std::unique_ptr<peer_process> m_process;
};

// stunnel terminating TLS on a free loopback port in front of a plain port.
class stunnel_peer
{
public:
	stunnel_peer(const std::string &dir, uint16_t target_port, const std::string &cert,
	             const std::string &key)
	{
		m_process = start_on_free_port(
		    "stunnel",
		    [&](uint16_t port)
		    {
			    const std::string conf =
			        dir + "/stunnel." + std::to_string(port) + ".conf";
			    write_file(conf,
			               "foreground = yes\npid =\n[front]\naccept = 127.0.0.1:" +
			                   std::to_string(port) +
			                   "\nconnect = 127.0.0.1:" + std::to_string(target_port) +
			                   "\ncert = " + cert + "\nkey = " + key + "\n");
			    return std::make_pair(std::vector<std::string>{"stunnel4", conf},
			                          conf + ".log");
		    },
		    &m_port);
	}

	uint16_t port() const { return m_port; }

private:
	uint16_t m_port = 0;
	std::unique_ptr<peer_process> m_process;
};

// What a finished program wrote and how it ended.
struct program_result
{
	int status = -1;
	std::string out;
	std::string err;
};

// Runs a program with the given arguments in work_dir and waits for it; a
// program that cannot be run ends with status 127, as in a shell.
inline program_result run_program(const std::vector<std::string> &argv, const std::string &work_dir)
{
	program_setup setup;
	setup.null_input = true;
	setup.output = work_dir + "/run.out";
	setup.errors = work_dir + "/run.err";
	setup.work_dir = work_dir;
	test_child child = test_child::start_program(argv, setup);
	program_result result;
	const int status = child.wait();
	result.status = status < 0          ? 127
	                : WIFEXITED(status) ? WEXITSTATUS(status)
	                                    : 128 + WTERMSIG(status);
	result.out = read_file(setup.output);
	result.err = read_file(setup.errors);
	return result;
}

} // namespace tvx_test
