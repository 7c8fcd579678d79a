// The Kubernetes API client: the state of one cluster, the network layer
// that keeps it up to date from the API server (none for a client built
// without a URL, which only replays capture files) and the replay of
// recorded Kubernetes documents. Owns no thread: the owner calls watch once
// per polling step.
#pragma once

#include "k8s/k8s_component.h"
#include "k8s/k8s_state.h"

#include <map>
#include <memory>
#include <set>
#include <string>

class k8s_dispatcher;
class k8s_handler;
class k8s_net;
class trovi_ssl;
class trovi_bearer_token;
class user_event_filter_t;

class k8s
{
public:
	using ext_list_t = std::set<std::string>;
	using ext_list_ptr_t = std::shared_ptr<ext_list_t>;

	k8s(const std::string &url = "", bool is_captured = false,
	    std::shared_ptr<trovi_ssl> ssl = nullptr,
	    std::shared_ptr<trovi_bearer_token> bt = nullptr, bool blocking = false,
	    std::shared_ptr<user_event_filter_t> event_filter = nullptr,
	    ext_list_ptr_t extensions = nullptr, bool events_only = false,
	    const std::string &node_selector = "");
	~k8s();
	k8s(const k8s &) = delete;
	k8s &operator=(const k8s &) = delete;

	/** One polling step; nothing without a network layer. */
	void watch();
	void stop_watch();
	/** Drops the network layer for good. */
	void cleanup();
	/**
	 * Creates the handlers of listed kinds; drops an optional kind the server
	 * does not serve (404) and asks again later for one it refused or failed.
	 */
	void check_components();
	std::size_t count(k8s_component::type kind) const;
	k8s_state_t &get_state() { return m_state; }
	/** Null for a replay-only client and after cleanup. */
	k8s_net *get_net() { return m_net.get(); }
	/** Applies one recorded document (capture version 1 or 2). */
	void simulate_watch_event(const std::string &json, int version);

	/**
	 * The kinds every client of the process watches: filled by the first
	 * client built while it is empty, then only shrinks.
	 */
	static k8s_component::type_map m_components;

private:
	k8s_state_t m_state;
	std::shared_ptr<user_event_filter_t> m_event_filter;
	std::map<k8s_component::type, std::unique_ptr<k8s_dispatcher>> m_dispatch_map;
	std::map<k8s_component::type, std::shared_ptr<k8s_handler>> m_handler_map;
	std::unique_ptr<k8s_net> m_net;
};
