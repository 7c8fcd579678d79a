// Memory figures of a fresh process: the benchmark starts its own program
// again with an option that makes it load one input and print the growth of
// its resident set, so that memory the benchmark freed earlier cannot hide
// the growth.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tvx_bench
{
/** kB of this process's field of /proc/self/status ("VmRSS", "VmHWM"), or -1. */
inline long status_kb(const char *field)
{
	FILE *f = fopen("/proc/self/status", "r");
	if(f == nullptr)
	{
		return -1;
	}
	const std::string format = std::string(field) + ": %ld kB";
	char line[256];
	long kb = -1;
	while(fgets(line, sizeof(line), f) != nullptr)
	{
		if(sscanf(line, format.c_str(), &kb) == 1)
		{
			break;
		}
	}
	fclose(f);
	return kb;
}

/** kB of this process's resident set, or -1. */
inline long resident_kb()
{
	return status_kb("VmRSS");
}

/** kB of the highest resident set this process had so far, or -1. */
inline long peak_kb()
{
	return status_kb("VmHWM");
}

/** Runs this program again with arguments and reads the kB it prints, or -1. */
inline long growth_in_fresh_process(const std::string &arguments)
{
	char self[4096];
	const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if(n <= 0)
	{
		return -1;
	}
	self[n] = '\0';
	FILE *child = popen((std::string(self) + " " + arguments).c_str(), "r");
	if(child == nullptr)
	{
		return -1;
	}
	long growth = -1;
	if(fscanf(child, "%ld", &growth) != 1)
	{
		growth = -1;
	}
	pclose(child);
	return growth;
}
/**
 * Runs this program again with arguments and reads the one record of plain
 * figures it writes to its standard output (several figures of one fresh
 * process); false when it wrote none.
 */
template <typename Record>
bool read_from_fresh_process(const std::vector<std::string> &arguments, Record *record)
{
	int fds[2];
	if(pipe(fds) != 0)
	{
		return false;
	}
	std::vector<char *> argv{const_cast<char *>("bench")};
	for(const std::string &argument : arguments)
	{
		argv.push_back(const_cast<char *>(argument.c_str()));
	}
	argv.push_back(nullptr);
	const pid_t child = fork();
	if(child == 0)
	{
		dup2(fds[1], STDOUT_FILENO);
		close(fds[0]);
		close(fds[1]);
		execv("/proc/self/exe", argv.data());
		_exit(127);
	}
	close(fds[1]);
	const ssize_t got = child > 0 ? read(fds[0], record, sizeof(Record)) : 0;
	close(fds[0]);
	if(child > 0)
	{
		waitpid(child, nullptr, 0);
	}
	return got == static_cast<ssize_t>(sizeof(Record));
}
} // namespace tvx_bench
