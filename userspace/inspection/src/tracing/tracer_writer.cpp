#include "tracing/tracer_writer.h"

#include "logger/trovi_logger.h"
#include "platform/trovi_platform.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace
{
// Generations of every writer come from here, so a thread's cached copy can
// never match a different writer that happens to reuse an address.
std::atomic<uint64_t> s_next_generation{1};

struct cached_descriptor
{
	uint64_t generation = 0;
	int fd = -1;
};

thread_local cached_descriptor t_cached;
} // namespace

tracer_writer::tracer_writer()
    : m_fd(-1), m_attempted(false), m_last_open_ns(0), m_generation(s_next_generation++),
      m_writes_in_flight(0)
{
}

tracer_writer::~tracer_writer()
{
	close_fd();
}

tracer_writer &tracer_writer::get()
{
	static tracer_writer s_writer;
	return s_writer;
}

void tracer_writer::write(const std::string &line)
{
	const libtrovi::trovi_platform *platform = libtrovi::get_platform();
	m_writes_in_flight.fetch_add(1);
	if(t_cached.fd < 0 || t_cached.generation != m_generation.load())
	{
		m_writes_in_flight.fetch_sub(1);
		uint64_t generation = 0;
		const int fd = get_fd(generation);
		if(fd < 0)
		{
			return;
		}
		t_cached = {generation, fd};
		m_writes_in_flight.fetch_add(1);
		if(t_cached.generation != m_generation.load())
		{
			// Retired between the fetch and now: drop the line.
			m_writes_in_flight.fetch_sub(1);
			return;
		}
	}
	ssize_t written = platform->write(t_cached.fd, line.data(), line.size());
	if(written < 0 && errno == EINTR)
	{
		written = platform->write(t_cached.fd, line.data(), line.size());
	}
	const int saved_errno = errno;
	m_writes_in_flight.fetch_sub(1);
	if(written < 0)
	{
		g_logger.format(trovi_logger::SEV_ERROR, "Unable to write tracer (%s) to %s: %s",
		                line.c_str(), PATH, strerror(saved_errno));
		close_fd();
	}
	else if(static_cast<size_t>(written) != line.size())
	{
		g_logger.format(trovi_logger::SEV_ERROR, "Incomplete write of tracer (%s) to %s",
		                line.c_str(), PATH);
		close_fd();
	}
}

int tracer_writer::get_fd()
{
	uint64_t generation = 0;
	return get_fd(generation);
}

int tracer_writer::get_fd(uint64_t &generation)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	generation = m_generation.load();
	if(m_fd >= 0)
	{
		return m_fd;
	}
	const libtrovi::trovi_platform *platform = libtrovi::get_platform();
	const uint64_t now = platform->monotonic_ns();
	if(m_attempted && now - m_last_open_ns <= OPEN_INTERVAL_NS)
	{
		return -1;
	}
	g_logger.format(trovi_logger::SEV_DEBUG, "Opening %s for writing tracers", PATH);
	m_attempted = true;
	m_last_open_ns = now;
	m_fd = platform->open(PATH, O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0);
	if(m_fd < 0)
	{
		g_logger.format(trovi_logger::SEV_ERROR,
		                "Unable to open %s for writing tracers: %s", PATH, strerror(errno));
	}
	return m_fd;
}

void tracer_writer::close_fd()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	if(m_fd < 0)
	{
		return;
	}
	g_logger.format(trovi_logger::SEV_DEBUG, "Closing %s (fd %d) for writing tracers", PATH,
	                m_fd);
	// New writes see the change and fetch again; wait for those already past their check.
	m_generation.store(s_next_generation++);
	while(m_writes_in_flight.load() != 0)
	{
		std::this_thread::yield();
	}
	libtrovi::get_platform()->close(m_fd);
	m_fd = -1;
}
