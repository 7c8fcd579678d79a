#pragma once
// Owners and drivers for the streaming handler's tests: an owner that
// records every document, a handler built with the owners' usual values,
// loops that step the non-blocking handler until it is done, and the
// message a call of it throws.

#include "http/socket_data_handler.h"
#include "http/trovi_bearer_token.h"
#include "http/trovi_ssl.h"
#include "trovi_exception.h"

#include <json/json.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The message of the trovi_exception the call throws, empty when it throws none.
inline std::string thrown_by(const std::function<void()> &fn)
{
	try
	{
		fn();
	}
	catch(const trovi_exception &e)
	{
		return e.what();
	}
	return "";
}

struct recording_owner
{
	std::vector<std::string> documents;
	std::vector<std::string> ids;
	// Documents equal to this make the callback throw.
	std::string throw_on;

	void on_json(std::shared_ptr<Json::Value> json, const std::string &id)
	{
		Json::FastWriter writer;
		std::string text = writer.write(*json);
		if(!text.empty() && text.back() == '\n')
		{
			text.pop_back();
		}
		if(!throw_on.empty() && text == throw_on)
		{
			throw trovi_exception("owner refused " + text);
		}
		documents.push_back(text);
		ids.push_back(id);
	}
};

using test_handler = socket_data_handler<recording_owner>;

struct handler_options
{
	std::string path = "/stream";
	std::string version = "1.1";
	int timeout_ms = 1000;
	std::shared_ptr<trovi_ssl> ssl;
	std::shared_ptr<trovi_bearer_token> bt;
	bool keep_alive = true;
	bool blocking = false;
	unsigned data_limit = 524288;
	bool fetching_state = false;
	unsigned max_blocking_bytes = 104857600;
};

inline std::shared_ptr<test_handler> make_handler(recording_owner &owner, const std::string &url,
                                                  const handler_options &o = handler_options())
{
	auto h = std::make_shared<test_handler>(owner, "h1", url, o.path, o.version, o.timeout_ms,
	                                        o.ssl, o.bt, o.keep_alive, o.blocking, o.data_limit,
	                                        o.fetching_state, o.max_blocking_bytes, 1000);
	h->set_json_callback(&recording_owner::on_json);
	return h;
}

inline std::chrono::steady_clock::time_point deadline_in(int ms = 10000)
{
	return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

// Steps the connection until it is up; exceptions pass.
inline void connect_handler(test_handler &h)
{
	const auto end = deadline_in();
	while(!h.is_connected())
	{
		if(std::chrono::steady_clock::now() > end)
		{
			throw std::runtime_error("handler did not connect");
		}
		const int fd = h.get_socket();
		if(!h.is_connected() && fd >= 0)
		{
			pollfd pfd{fd, POLLIN | POLLOUT, 0};
			::poll(&pfd, 1, 10);
		}
	}
}

// Feeds on_data while the socket is readable until it returns non-zero or
// until done() holds; returns the last result (0 when done() stopped it).
template <typename done_fn> int read_until(test_handler &h, done_fn done)
{
	const auto end = deadline_in();
	const int fd = h.get_socket();
	while(std::chrono::steady_clock::now() < end)
	{
		if(done())
		{
			return 0;
		}
		pollfd pfd{fd, POLLIN, 0};
		if(::poll(&pfd, 1, 20) <= 0)
		{
			continue;
		}
		const int result = h.on_data();
		if(result != 0)
		{
			return result;
		}
	}
	throw std::runtime_error("handler read did not end");
}

inline int read_to_end(test_handler &h)
{
	return read_until(h, [] { return false; });
}
