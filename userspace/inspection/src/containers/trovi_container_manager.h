// The inspector's table of containers by id. Container engines fill it from
// their own threads, so the table is locked; records are shared constants.
// Components that keep per-container state subscribe to removals.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class trovi;
class trovi_container_info;
struct morv_dumper;
class trovi_threadinfo;

class trovi_container_manager
{
public:
	using map_t = std::map<std::string, std::shared_ptr<const trovi_container_info>>;
	using remove_callback = std::function<void(const trovi_container_info &)>;

	trovi_container_manager(trovi *inspector, bool static_container,
	                        const std::string &static_id, const std::string &static_name,
	                        const std::string &static_image);

	// Stores info under its id, replacing a record of the same id.
	void add_container(std::shared_ptr<const trovi_container_info> info);
	// The record of id, or null.
	std::shared_ptr<const trovi_container_info> get_container(const std::string &id) const;
	// A snapshot of the table.
	map_t get_containers() const;
	// Erases id and tells every subscriber, outside the lock; false when
	// the table had no such container.
	bool remove_container(const std::string &id);
	void subscribe_on_remove_container(remove_callback callback);
	// Writes one container event per container into dumper; throws
	// trovi_exception with the capture's error when a write fails.
	void dump_containers(morv_dumper *dumper);

	// Whether the Docker engine also fetches the details of each image.
	void set_query_docker_image_info(bool query) { m_query_docker_image_info = query; }
	bool get_query_docker_image_info() const { return m_query_docker_image_info; }

	// Sets the thread's container id; with no engine to ask, every thread
	// is on the host. True when the thread is in a container.
	bool resolve_container(trovi_threadinfo *tinfo, bool query_os_for_missing_info);

private:
	trovi *m_inspector;
	bool m_static_container;
	std::string m_static_id;
	std::string m_static_name;
	std::string m_static_image;
	mutable std::mutex m_lock;
	map_t m_containers;
	std::vector<remove_callback> m_remove_callbacks;
	bool m_query_docker_image_info = true;
};
