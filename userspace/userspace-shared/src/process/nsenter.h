#pragma once

#include <string>
#include <unordered_map>

/**
 * Scoped guard that moves the calling thread into another process's Linux
 * namespace of one type (net, mnt, pid, uts, ipc, ...) and back into the own
 * one when destroyed. The descriptors of the own namespaces are opened once
 * per type and kept for the process's life; the table is not locked, so the
 * first entry of a type must not race with another.
 */
class nsenter
{
public:
	/** Throws trovi_exception when a namespace cannot be opened or entered. */
	nsenter(int pid, const std::string &type);
	/** Aborts the process when the thread cannot return home. */
	virtual ~nsenter();
	nsenter(const nsenter &) = delete;
	nsenter &operator=(const nsenter &) = delete;

	/** Opens <host root>/proc/<pid>/ns/<type> read-only; the open call's result. */
	static int open_ns_fd(int pid, const std::string &type);

private:
	std::string m_type;
	static std::unordered_map<std::string, int> s_home_ns;
};
