/*
 * Reads small /proc files through the platform table and extracts numbers from their text. The
 * path-based functions read a file and pass its text to a parser that does no I/O of its own.
 * Failure at any step comes back as false, and output fields may by then be partly filled, so
 * callers should use them only on true.
 */
#include "procfs/procfs_scanner_utils.h"

#include "platform/agent_platform.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

namespace procfs_scanner_utils
{
bool read_file(const std::string &path, std::string *text, size_t limit)
{
	const tvagent::agent_platform *os = tvagent::get_agent_platform();
	const int fd = os->open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
	if(fd < 0)
	{
		return false;
	}
	text->clear();
	char buf[4096];
	ssize_t n = 0;
	// Reading goes on until end of file, an error or the limit, because one read may return less
	// than the whole file. Stopping at the limit leaves n positive and counts as success; an error
	// makes it negative.
	while(text->size() < limit &&
	      (n = os->read(fd, buf, std::min(sizeof(buf), limit - text->size()))) > 0)
	{
		text->append(buf, static_cast<size_t>(n));
	}
	os->close(fd);
	return n >= 0;
}

bool read_first_line(const std::string &path, std::string *line, size_t limit)
{
	if(!read_file(path, line, limit))
	{
		return false;
	}
	const size_t end = line->find('\n');
	if(end != std::string::npos)
	{
		line->resize(end);
	}
	return !line->empty();
}

bool parse_stat_line(const std::string &line, double *jiffies, proc_metrics::mem_metrics *m)
{
	const size_t paren = line.find(')');
	if(paren == std::string::npos || paren + 1 >= line.size())
	{
		return false;
	}
	unsigned long long minflt = 0;
	unsigned long long majflt = 0;
	unsigned long utime = 0;
	unsigned long stime = 0;
	// The seven skipped fields run from the state to the flags; the later skips drop the
	// children's fault counters. Suppressed fields do not count towards the result, hence 4.
	// Outputs are written only after a full match.
	if(sscanf(line.c_str() + paren + 1, "%*s %*s %*s %*s %*s %*s %*s %llu %*s %llu %*s %lu %lu",
	          &minflt, &majflt, &utime, &stime) != 4)
	{
		return false;
	}
	m->m_minor_faults = minflt;
	m->m_major_faults = majflt;
	*jiffies = static_cast<double>(utime + stime);
	return true;
}

bool get_procfs_stat_metrics(const std::string &path, double *jiffies, proc_metrics::mem_metrics *m)
{
	std::string line;
	return read_first_line(path, &line) && parse_stat_line(line, jiffies, m);
}

bool get_procfs_status(const std::string &text, const std::string &key, uint32_t *out)
{
	const size_t at = text.find(key);
	if(at == std::string::npos)
	{
		return false;
	}
	size_t pos = at + key.size();
	while(pos < text.size() && isspace(static_cast<unsigned char>(text[pos])))
	{
		pos++;
	}
	if(pos >= text.size() || !isdigit(static_cast<unsigned char>(text[pos])))
	{
		return false;
	}
	constexpr uint64_t limit = std::numeric_limits<uint32_t>::max();
	uint64_t value = 0;
	for(; pos < text.size() && isdigit(static_cast<unsigned char>(text[pos])); pos++)
	{
		value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
		// Clamping after each digit keeps the next multiplication far inside 64 bits. For
		// 5000000000 the tenth digit passes the limit and the value becomes 4294967295; further
		// digits clamp to the same figure.
		if(value > limit)
		{
			value = limit;
		}
	}
	*out = static_cast<uint32_t>(value);
	return true;
}

bool parse_status_text(const std::string &text, proc_metrics::mem_metrics *m)
{
	// A missing key ends the chain, so earlier fields may already be set when this returns false.
	return get_procfs_status(text, "VmSize:", &m->m_vm_size_kb) &&
	       get_procfs_status(text, "VmRSS:", &m->m_vm_rss_kb) &&
	       get_procfs_status(text, "VmSwap:", &m->m_vm_swap_kb);
}

bool get_procfs_status_metrics(const std::string &path, proc_metrics::mem_metrics *m)
{
	std::string text;
	return read_file(path, &text) && parse_status_text(text, m);
}
} // namespace procfs_scanner_utils
