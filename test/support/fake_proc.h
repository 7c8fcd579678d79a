// Builds fake /proc trees for the scan tests: one directory per process or
// thread with the files the reader takes its fields from.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "morv_temp_tree.h"

struct fake_thread
{
	uint64_t tid = 100;
	uint64_t pid = 100;
	uint64_t ppid = 1;
	std::string comm = "worker";
	std::string cmdline = std::string("/usr/bin/worker\0--fast\0-v\0", 26);
	std::string environ_text = std::string("HOME=/root\0LANG=C\0", 18);
	std::string exe = "/usr/bin/worker"; // empty: no exe link (kernel thread)
	std::string cwd = "/var/tmp";
	std::string root = "/";
	std::string cgroup = "0::/user.slice\n";
	std::string loginuid; // empty: no loginuid file
	std::string ns_lines = "NStgid:\t100\t7\nNSpid:\t100\t7\nNSpgid:\t100\t3\n";
	uint32_t uid = 1000;
	uint32_t euid = 1001;
	uint32_t gid = 100;
	uint32_t egid = 101;
	long pgrp = 90;
	long session = 80;
	int tty = 34816;
	long minflt = 11;
	long majflt = 22;
};

inline std::string fake_status(const fake_thread &t)
{
	return "Name:\t" + t.comm + "\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t" +
	       std::to_string(t.pid) + "\nNgid:\t0\nPid:\t" + std::to_string(t.tid) + "\nPPid:\t" +
	       std::to_string(t.ppid) + "\nTracerPid:\t0\nUid:\t" + std::to_string(t.uid) + "\t" +
	       std::to_string(t.euid) + "\t" + std::to_string(t.uid) + "\t" +
	       std::to_string(t.uid) + "\nGid:\t" + std::to_string(t.gid) + "\t" +
	       std::to_string(t.egid) + "\t" + std::to_string(t.gid) + "\t" +
	       std::to_string(t.gid) + "\nFDSize:\t64\n" + t.ns_lines +
	       "VmPeak:\t 9999 kB\nVmSize:\t    1234 kB\nVmRSS:\t     567 kB\nVmSwap:\t       8 "
	       "kB\n"
	       "Threads:\t1\nCapInh:\t0000000000000004\nCapPrm:\t000001ffffffffff\n"
	       "CapEff:\t0000000000003000\nCapBnd:\t000001ffffffffff\n";
}

inline std::string fake_stat(const fake_thread &t)
{
	return std::to_string(t.tid) + " (" + t.comm + ") S " + std::to_string(t.ppid) + " " +
	       std::to_string(t.pgrp) + " " + std::to_string(t.session) + " " +
	       std::to_string(t.tty) + " -1 4194560 " + std::to_string(t.minflt) + " 0 " +
	       std::to_string(t.majflt) +
	       " 0 5 6 0 0 20 0 1 0 12345 1000000 200 18446744073709551615\n";
}

// Writes the thread's directory "rel" (e.g. "proc/100" or "proc/100/task/101").
inline void write_fake_thread(const morv_temp_tree &tree, const std::string &rel,
                              const fake_thread &t)
{
	tree.write(rel + "/status", fake_status(t));
	tree.write(rel + "/stat", fake_stat(t));
	tree.write(rel + "/cmdline", t.cmdline);
	tree.write(rel + "/environ", t.environ_text);
	if(!t.exe.empty())
	{
		tree.symlink(rel + "/exe", t.exe);
	}
	tree.symlink(rel + "/cwd", t.cwd);
	tree.symlink(rel + "/root", t.root);
	tree.write(rel + "/cgroup", t.cgroup);
	if(!t.loginuid.empty())
	{
		tree.write(rel + "/loginuid", t.loginuid);
	}
	tree.mkdir(rel + "/fd");
}

// A process with its main thread listed in its task directory, as in /proc.
inline void write_fake_process(const morv_temp_tree &tree, const std::string &procdir,
                               const fake_thread &t)
{
	std::string rel = procdir + "/" + std::to_string(t.tid);
	write_fake_thread(tree, rel, t);
	write_fake_thread(tree, rel + "/task/" + std::to_string(t.tid), t);
}

inline void write_fake_task(const morv_temp_tree &tree, const std::string &procdir,
                            const fake_thread &t)
{
	write_fake_thread(
	    tree, procdir + "/" + std::to_string(t.pid) + "/task/" + std::to_string(t.tid), t);
}

// A fake host: process 100 whose descriptor 3 is a socket known to the
// host's unix table. The link "socket:[4711]" resolves to a real socket
// file of that name beside it, so it stats as a socket as in /proc.
inline void write_fake_socket_host(const morv_temp_tree &tree)
{
	tree.write("proc/filesystems", "nodev\tcgroup2\n");
	fake_thread t;
	write_fake_process(tree, "proc", t);
	tree.write("proc/100/task/100/comm", "worker\n");
	std::string sock_path = tree.path("proc/100/fd/socket:[4711]");
	int sock = socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un un{};
	un.sun_family = AF_UNIX;
	snprintf(un.sun_path, sizeof(un.sun_path), "%s", sock_path.c_str());
	if(bind(sock, reinterpret_cast<sockaddr *>(&un), sizeof(un)) != 0)
	{
		fprintf(stderr, "bind %s failed\n", sock_path.c_str());
	}
	close(sock);
	tree.symlink("proc/100/fd/3", "socket:[4711]");
	const std::string ip_header = "  sl  local_address rem_address   st tx_queue rx_queue tr "
	                              "tm->when retrnsmt   uid  timeout inode\n";
	for(const char *table : {"tcp", "udp", "raw"})
	{
		tree.write(std::string("proc/net/") + table, ip_header);
	}
	tree.write("proc/net/unix", "Num       RefCount Protocol Flags    Type St Inode Path\n"
	                            "ffff888000001000: 00000002 00000000 00010000 0001 01 4711 "
	                            "/run/fake.sock\n");
	tree.write("proc/net/netlink", "sk Eth Pid Groups Rmem Wmem Dump Locks Drops Inode\n");
}
