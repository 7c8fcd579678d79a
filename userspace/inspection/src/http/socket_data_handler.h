#pragma once

#include "http/socket_handler_core.h"

#include <memory>
#include <string>

/**
 * The streaming HTTP client of one owner object of type T (a Kubernetes
 * resource handler, the Docker event client): socket_handler_core with the
 * owner's member function that receives every JSON document. Owners create
 * it with std::make_shared and hold it through std::shared_ptr.
 */
template <typename T> class socket_data_handler : public socket_handler_core
{
public:
	using json_callback_type = void (T::*)(std::shared_ptr<Json::Value>, const std::string &);

	socket_data_handler(T &owner, const std::string &id, const std::string &url,
	                    const std::string &path, const std::string &http_version,
	                    int timeout_ms, std::shared_ptr<trovi_ssl> ssl,
	                    std::shared_ptr<trovi_bearer_token> bt, bool keep_alive, bool blocking,
	                    unsigned data_limit, bool fetching_state, unsigned max_blocking_bytes,
	                    unsigned blocking_sleep_us)
	    : socket_handler_core(id, url, path, http_version, timeout_ms, std::move(ssl),
	                          std::move(bt), keep_alive, blocking, data_limit, fetching_state,
	                          max_blocking_bytes, blocking_sleep_us),
	      m_owner(owner)
	{
	}

	using document_callback_type = bool (T::*)(std::string &);

	void set_json_callback(json_callback_type callback) { m_json_callback = callback; }
	/** The owner's taker of the fetched state's whole document (see take_document). */
	void set_document_callback(document_callback_type callback)
	{
		m_document_callback = callback;
	}

protected:
	bool has_json_callback() const override { return m_json_callback != nullptr; }
	void deliver(std::shared_ptr<Json::Value> json, const std::string &id) override
	{
		(m_owner.*m_json_callback)(std::move(json), id);
	}
	bool take_document(std::string &document) override
	{
		return m_document_callback != nullptr && (m_owner.*m_document_callback)(document);
	}

private:
	T &m_owner;
	json_callback_type m_json_callback = nullptr;
	document_callback_type m_document_callback = nullptr;
};
