// A descriptor listener that keeps every call, in order, with the arguments
// a test compares (numbers, paths, flags, the records and threads passed).
#pragma once

#include "event/trovi_evt.h"
#include "parser/trovi_fd_listener.h"

#include <cstdint>
#include <string>
#include <vector>

struct fd_listener_call
{
	std::string m_op;
	uint16_t m_evt_type = 0;
	int64_t m_fd = -1;
	uint32_t m_len = 0;
	std::string m_path;
	uint32_t m_flags = 0;
	trovi_fdinfo_t *m_fdinfo = nullptr;
	trovi_threadinfo *m_tinfo = nullptr;
	erase_fd_params m_erase = {};
};

class recording_fd_listener : public trovi_fd_listener
{
public:
	void on_read(trovi_evt *evt, int64_t tid, int64_t fd, trovi_fdinfo_t *fdinfo, char *data,
	             uint32_t len, uint32_t captured_len) override
	{
		record("on_read", evt).m_fd = fd;
		m_calls.back().m_fdinfo = fdinfo;
		m_calls.back().m_len = len;
	}
	void on_write(trovi_evt *evt, int64_t tid, int64_t fd, trovi_fdinfo_t *fdinfo, char *data,
	              uint32_t len, uint32_t captured_len) override
	{
		record("on_write", evt).m_fd = fd;
		m_calls.back().m_fdinfo = fdinfo;
		m_calls.back().m_len = len;
	}
	void on_sendfile(trovi_evt *evt, int64_t fdin, uint32_t len) override
	{
		record("on_sendfile", evt).m_fd = fdin;
		m_calls.back().m_len = len;
	}
	void on_connect(trovi_evt *evt, uint8_t *packed_data) override
	{
		record("on_connect", evt);
	}
	void on_accept(trovi_evt *evt, int64_t newfd, uint8_t *packed_data,
	               trovi_fdinfo_t *new_fdinfo) override
	{
		record("on_accept", evt).m_fd = newfd;
		m_calls.back().m_fdinfo = new_fdinfo;
	}
	void on_file_open(trovi_evt *evt, const std::string &fullpath, uint32_t flags) override
	{
		record("on_file_open", evt).m_path = fullpath;
		m_calls.back().m_flags = flags;
	}
	void on_error(trovi_evt *evt) override { record("on_error", evt); }
	void on_erase_fd(erase_fd_params *params) override
	{
		fd_listener_call &call = record("on_erase_fd", nullptr);
		call.m_erase = *params;
		call.m_fd = params->m_fd;
		call.m_fdinfo = params->m_fdinfo;
		call.m_tinfo = params->m_tinfo;
	}
	void on_socket_shutdown(trovi_evt *evt) override { record("on_socket_shutdown", evt); }
	void on_execve(trovi_evt *evt) override { record("on_execve", evt); }
	void on_clone(trovi_evt *evt, trovi_threadinfo *newtinfo) override
	{
		record("on_clone", evt).m_tinfo = newtinfo;
	}
	void on_bind(trovi_evt *evt) override { record("on_bind", evt); }
	bool on_resolve_container(trovi_container_manager *manager, trovi_threadinfo *tinfo,
	                          bool query_os_if_not_found) override
	{
		record("on_resolve_container", nullptr).m_tinfo = tinfo;
		return m_resolve_result;
	}
	void on_socket_status_changed(trovi_evt *evt) override
	{
		record("on_socket_status_changed", evt);
	}

	// The operation names in call order.
	std::vector<std::string> ops() const
	{
		std::vector<std::string> names;
		for(const fd_listener_call &call : m_calls)
		{
			names.push_back(call.m_op);
		}
		return names;
	}
	size_t count(const std::string &op) const
	{
		size_t n = 0;
		for(const fd_listener_call &call : m_calls)
		{
			n += call.m_op == op ? 1 : 0;
		}
		return n;
	}

	std::vector<fd_listener_call> m_calls;
	bool m_resolve_result = false;

private:
	fd_listener_call &record(const char *op, trovi_evt *evt)
	{
		fd_listener_call call;
		call.m_op = op;
		call.m_evt_type = evt != nullptr ? evt->get_type() : 0;
		m_calls.push_back(call);
		return m_calls.back();
	}
};
