#pragma once

#include "tavrix.pb.h"

#include <list>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

/** Refused namespace-store operations (an orphan for a complete namespace). */
class k8s_namespace_store_error : public std::runtime_error
{
public:
	using std::runtime_error::runtime_error;
};

/**
 * Namespaces by name with their uid once the namespace object has arrived;
 * the namespaced objects that came before it (its orphans), to be linked
 * later; and for each linked object the uid of its namespace. Used on the
 * thread that drives the infrastructure state.
 */
class k8s_namespace_store
{
public:
	using key_t = std::pair<std::string, std::string>;

	static const std::string KIND_NAMESPACE;

	class k8s_namespace
	{
	public:
		explicit k8s_namespace(const std::string &name);
		k8s_namespace(const std::string &name, const std::string &uid);
		k8s_namespace(k8s_namespace &&) = default;

		std::string name() const { return m_name; }
		std::string uid() const { return m_uid; }
		void set_uid(const std::string &uid) { m_uid = uid; }
		bool has_uid() const { return !m_uid.empty(); }
		bool is_complete() const { return has_uid(); }
		bool has_orphans() const { return !m_orphans.empty(); }
		const std::set<key_t> &get_orphans() const { return m_orphans; }
		void add_orphan(const std::string &kind, const std::string &id);
		void clear_orphans() { m_orphans.clear(); }

	private:
		std::string m_name;
		std::string m_uid;
		std::set<key_t> m_orphans;
	};

	using orphans_t = std::map<std::pair<std::string, std::string>, std::list<key_t>>;

	void clear();
	/** ADDED and REMOVED events of namespaces and namespaced objects. */
	void handle_event(const tavrixproto::congroup_update_event &evt);
	void handle_add(const tavrixproto::container_group &cg);
	void handle_rm(const tavrixproto::container_group &cg);

	void add_namespace(const std::string &name, const std::string &uid = "");
	/** Throws k8s_namespace_store_error for a complete namespace. */
	void add_orphan_to_namespace(const std::string &name, const std::string &kind,
	                             const std::string &id);
	void add_child_to_namespace(const std::string &name, const std::string &object_uid);
	std::string lookup_ns_by_object_uid(const std::string &object_uid) const;
	bool seen_namespace_object(const std::string &name) const;
	bool has_namespace(const std::string &name) const;
	bool namespace_has_orphans(const std::string &name) const;
	void clear_namespace_orphans(const std::string &name);
	/** <name, uid> -> orphans, for complete namespaces that have some. */
	orphans_t get_all_orphans_of_complete_namespaces() const;
	const std::map<std::string, k8s_namespace> &get_namespaces() const { return m_namespaces; }

	static bool object_kind_is_namespaced(const std::string &kind);

private:
	std::map<std::string, k8s_namespace> m_namespaces;
	std::map<std::string, std::string> m_child_to_namespace_uid;
};
