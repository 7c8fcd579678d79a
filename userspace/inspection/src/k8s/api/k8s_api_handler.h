// One-shot discovery of what the API server offers: fetches one discovery
// path (the API versions, the extension resources), reduces the reply with
// a jq filter to a string or an array of strings and keeps them for its
// owner, which polls collect_data until data_received() or m_error.
#pragma once

#include "k8s/api/k8s_handler.h"

#include <string>
#include <vector>

class k8s_api_handler : public k8s_handler
{
public:
	k8s_api_handler(collector_ptr_t collector, const std::string &url, const std::string &path,
	                const std::string &filter, const std::string &http_version,
	                std::shared_ptr<trovi_ssl> ssl, std::shared_ptr<trovi_bearer_token> bt,
	                bool blocking_socket, uint32_t data_max, uint32_t data_chunk_wait_us);
	~k8s_api_handler() override;

	/** Whether some collected string equals text exactly. */
	bool has(const std::string &text) const;
	/** The request is over: an answer, an unusable answer or a failed connection. */
	bool answered() const;
	/** The request is over without a usable answer. */
	bool answer_failed() const;

	void handle_json(Json::Value &&root) override;
	bool handle_component(const Json::Value &item,
	                      const k8s_component::msg_data *data) override;

	/** Collected in arrival order; a second reply appends. */
	std::vector<std::string> m_extensions;
	/** Whether the last reply was unusable. */
	bool m_error = false;

protected:
	bool cuts_lists() const override { return false; }
};
