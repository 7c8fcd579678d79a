#pragma once
// A Mesos connection owner that records every document it is handed, with
// the receiver's name and the framework id, and serves set credentials.

#include "mesos/mesos_http_owner.h"

#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

class recording_owner : public mesos_http_owner
{
public:
	struct delivery
	{
		std::string receiver;
		std::shared_ptr<Json::Value> json;
		std::string framework_id;
	};

	const credentials_t &get_mesos_credentials() const override { return m_mesos; }
	const credentials_t &get_marathon_credentials() const override { return m_marathon; }

	void set_state_json(std::shared_ptr<Json::Value> json, const std::string &id) override
	{
		record("state_json", std::move(json), id);
	}
	void set_marathon_groups_json(std::shared_ptr<Json::Value> json,
	                              const std::string &id) override
	{
		record("groups_json", std::move(json), id);
	}
	void set_marathon_apps_json(std::shared_ptr<Json::Value> json,
	                            const std::string &id) override
	{
		record("apps_json", std::move(json), id);
	}
	void parse_state(std::shared_ptr<Json::Value> json, const std::string &id) override
	{
		record("state", std::move(json), id);
	}
	void parse_groups(std::shared_ptr<Json::Value> json, const std::string &id) override
	{
		record("groups", std::move(json), id);
	}
	void parse_apps(std::shared_ptr<Json::Value> json, const std::string &id) override
	{
		record("apps", std::move(json), id);
	}

	credentials_t m_mesos;
	credentials_t m_marathon;
	std::vector<delivery> m_deliveries;

private:
	void record(const char *receiver, std::shared_ptr<Json::Value> json, const std::string &id)
	{
		m_deliveries.push_back({receiver, std::move(json), id});
	}
};
