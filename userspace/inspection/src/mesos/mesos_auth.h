#pragma once

#include "uri/uri.h"

#include <cstdint>
#include <string>
#include <utility>

/**
 * The login token of a secured Mesos cluster: logs in to the cluster's
 * login service with a user name and password, keeps the token, and logs in
 * again once the token is older than the refresh interval. With an empty
 * user name it does nothing and the token stays empty. The token and the
 * password never reach a log line or an error record.
 */
class mesos_auth
{
public:
	static constexpr const char *LOGIN_PATH = "/acs/api/v1/auth/login";

	/** login_host is a host name, optionally with ":" and a port; logs in at once. */
	mesos_auth(const std::pair<std::string, std::string> &credentials, std::string login_host,
	           int refresh_interval_s);
	virtual ~mesos_auth() = default;

	/** One login; a failure is logged and keeps the old token. Never throws. */
	void authenticate();
	/** Logs in again when a user is set and the token is older than the interval. */
	virtual void refresh_token();
	/** Refreshes through the virtual call, then returns the token. */
	std::string get_token();

	const uri &get_login_uri() const { return m_login_uri; }

protected:
	std::string m_token;

private:
	std::pair<std::string, std::string> m_credentials;
	uri m_login_uri;
	int m_refresh_interval_s;
	int64_t m_last_login_time = 0;
};
