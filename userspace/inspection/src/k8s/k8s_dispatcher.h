// Applies Kubernetes watch events of one kind to the state: unshaped
// notifications ("type" and the whole "object"), either parsed documents
// replayed from a capture file or raw stream text assembled into lines.
// Each applied document is logged in one summary line and, on the stream
// path, offered to the state as a capture text. Single-threaded.
#pragma once

#include "k8s/k8s_component.h"

#include <deque>
#include <memory>
#include <string>

namespace Json
{
class Value;
}
class k8s_state_t;
class user_event_filter_t;

/** One chunk of watch-stream text. */
struct k8s_event_data
{
	std::string m_text;
};

class k8s_dispatcher
{
public:
	enum msg_reason
	{
		MSG_ADDED,
		MSG_MODIFIED,
		MSG_DELETED,
		MSG_ERROR,
		MSG_UNKNOWN
	};

	struct msg_data
	{
		msg_reason m_reason = MSG_UNKNOWN;
		std::string m_name;
		std::string m_uid;
		std::string m_namespace;
	};

	/** Events are applied only with a filter; replay gives none. */
	k8s_dispatcher(k8s_component::type kind, k8s_state_t &state,
	               std::shared_ptr<user_event_filter_t> event_filter);

	/** Adds stream text to the pending lines, then applies the complete ones. */
	void enqueue(k8s_event_data &&data);
	/**
	 * Applies every complete line in arrival order. A line that fails is
	 * logged and dropped so that it cannot block the lines behind it.
	 */
	void dispatch();

	bool is_valid(const std::string &msg);
	bool is_ready(const std::string &msg);

	/** Parses and applies one line; bad JSON is logged and dropped. */
	void extract_data(const std::string &json, bool enqueue_capture);
	/** Applies one document; fills a missing top-level "kind" and "apiVersion" from the object.
	 */
	void extract_data(Json::Value &root, bool enqueue_capture);
	msg_data get_msg_data(Json::Value &root);

	static msg_reason to_reason(const std::string &desc);
	static std::string to_reason_desc(msg_reason reason);

	/** Pending stream lines, oldest first. */
	size_t pending_count() const { return m_pending_messages.size(); }

	/** Logs an error item the server reported, with its object when there is one. */
	void log_error(const Json::Value &root, const std::string &comp);

private:
	void handle_node(const Json::Value &root, const msg_data &data);
	void handle_namespace(const Json::Value &root, const msg_data &data);
	bool handle_pod(const Json::Value &root, const msg_data &data);
	template <typename T>
	void handle_rc(const Json::Value &root, const msg_data &data, T &components,
	               const std::string &kind);
	void handle_service(const Json::Value &root, const msg_data &data);
	void handle_event(const Json::Value &root, const msg_data &data);
	void handle_daemonset(const Json::Value &root, const msg_data &data);
	void handle_deployment(const Json::Value &root, const msg_data &data);

	template <typename T>
	void handle_labels(T &component, const Json::Value &metadata, const std::string &name);
	template <typename T> void handle_selectors(T &component, const Json::Value &spec);
	// Node and namespace labels: replaced when added, merged when modified.
	void merge_labels(k8s_component &component, const Json::Value &object, msg_reason reason);

	k8s_component::type m_component_type;
	std::deque<std::string> m_pending_messages;
	k8s_state_t &m_state;
	std::shared_ptr<user_event_filter_t> m_event_filter;
};
