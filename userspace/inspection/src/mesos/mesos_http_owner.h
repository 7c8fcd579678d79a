#pragma once

#include <memory>
#include <string>
#include <utility>

namespace Json
{
class Value;
}

/**
 * What a Mesos or Marathon connection needs of the client that owns it: the
 * credentials it puts into discovered URLs and the receivers of the
 * documents it reads. Every receiver gets the document (empty when the data
 * were unusable) and the framework id of the connection.
 */
class mesos_http_owner
{
public:
	using credentials_t = std::pair<std::string, std::string>;
	using callback_t = void (mesos_http_owner::*)(std::shared_ptr<Json::Value>,
	                                              const std::string &);

	virtual ~mesos_http_owner() = default;

	virtual const credentials_t &get_mesos_credentials() const = 0;
	virtual const credentials_t &get_marathon_credentials() const = 0;

	// Streamed documents, kept for the next collection step.
	virtual void set_state_json(std::shared_ptr<Json::Value> json,
	                            const std::string &framework_id) = 0;
	virtual void set_marathon_groups_json(std::shared_ptr<Json::Value> json,
	                                      const std::string &framework_id) = 0;
	virtual void set_marathon_apps_json(std::shared_ptr<Json::Value> json,
	                                    const std::string &framework_id) = 0;
	// Documents of the blocking all-data fetches.
	virtual void parse_state(std::shared_ptr<Json::Value> json,
	                         const std::string &framework_id) = 0;
	virtual void parse_groups(std::shared_ptr<Json::Value> json,
	                          const std::string &framework_id) = 0;
	virtual void parse_apps(std::shared_ptr<Json::Value> json,
	                        const std::string &framework_id) = 0;
};
