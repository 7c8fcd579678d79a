#pragma once
// What the statsd tests share: a setting changed for one test, and the two
// pipes of a statsite proxy with the test at the far end of both.

#include "config/configuration_manager.h"
#include "config/type_config.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>

namespace statsd_test
{
template <typename T> class setting_scope
{
public:
	setting_scope(const std::string &key, const T &value)
	    : m_unit(configuration_manager::instance()->get_mutable_config<T>(key))
	{
		if(m_unit == nullptr)
		{
			throw std::runtime_error("no setting " + key);
		}
		m_saved = m_unit->get_value();
		m_unit->set(value);
	}
	~setting_scope() { m_unit->set(m_saved); }
	setting_scope(const setting_scope &) = delete;
	setting_scope &operator=(const setting_scope &) = delete;

private:
	type_config<T> *m_unit;
	T m_saved{};
};

// The proxy's input (the test reads what it wrote) and output (the test
// writes what statsite would) streams.
class proxy_pipes
{
public:
	proxy_pipes()
	{
		int to_statsite[2];
		int from_statsite[2];
		if(pipe(to_statsite) != 0 || pipe(from_statsite) != 0)
		{
			throw std::runtime_error("pipe");
		}
		m_input = fdopen(to_statsite[1], "w");
		m_written_fd = to_statsite[0];
		fcntl(m_written_fd, F_SETFL, O_NONBLOCK);
		m_output = fdopen(from_statsite[0], "r");
		m_statsite_fd = from_statsite[1];
	}
	~proxy_pipes()
	{
		close_input();
		close_statsite();
		if(m_output != nullptr)
		{
			fclose(m_output);
		}
		if(m_input != nullptr)
		{
			fclose(m_input);
		}
	}
	proxy_pipes(const proxy_pipes &) = delete;
	proxy_pipes &operator=(const proxy_pipes &) = delete;

	std::pair<FILE *, FILE *> streams() const { return {m_input, m_output}; }

	// Everything the proxy wrote so far.
	std::string written()
	{
		std::string text;
		char buffer[4096];
		ssize_t n;
		while((n = read(m_written_fd, buffer, sizeof(buffer))) > 0)
		{
			text.append(buffer, static_cast<size_t>(n));
		}
		return text;
	}

	void statsite_writes(const std::string &text)
	{
		ASSERT_EQ(write(m_statsite_fd, text.data(), text.size()),
		          static_cast<ssize_t>(text.size()));
	}
	// statsite is gone: the proxy's reads see the end of the stream.
	void close_statsite()
	{
		if(m_statsite_fd >= 0)
		{
			close(m_statsite_fd);
			m_statsite_fd = -1;
		}
	}
	// Nobody reads statsite's input any more: writes fail with EPIPE.
	void close_input()
	{
		if(m_written_fd >= 0)
		{
			close(m_written_fd);
			m_written_fd = -1;
		}
	}

private:
	FILE *m_input = nullptr;
	FILE *m_output = nullptr;
	int m_written_fd = -1;
	int m_statsite_fd = -1;
};
} // namespace statsd_test
