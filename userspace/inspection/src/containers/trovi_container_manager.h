// The inspector's table of containers by id. It owns the container engines
// and asks them, in a fixed order, which container a thread runs in; it keeps
// the state of every metadata lookup per (id, runtime type) so that no pair
// is looked up twice; it turns new records into container events, drops
// containers no thread uses and writes the table into capture files.
// Engines fill the table from their own threads, so the table is locked;
// records are shared constants. Lookup states, engines and the flush clock
// belong to the capture thread.
#pragma once

#include "containers/engines/container_cache_interface.h"
#include "docker_events/container_change_listener.h"
#include "threads/trovi_shared_list.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class trovi;
class trovi_evt;
struct morv_dumper;

namespace libtrovi
{
namespace container_engine
{
class container_engine_base;
}
} // namespace libtrovi

class trovi_container_manager : public libtrovi::container_engine::container_cache_interface,
                                public container_change_listener
{
public:
	using map_t = std::map<std::string, std::shared_ptr<const trovi_container_info>>;
	using new_callback = std::function<void(const trovi_container_info &, trovi_threadinfo *)>;
	using remove_callback = std::function<void(const trovi_container_info &)>;

	// Event time between two flushes of containers without threads.
	static constexpr uint64_t DEFAULT_INACTIVE_CONTAINER_SCAN_NS = 30000000000ULL;

	trovi_container_manager(trovi *inspector, bool static_container,
	                        const std::string &static_id, const std::string &static_name,
	                        const std::string &static_image);
	~trovi_container_manager() override;

	// Bit n enables the engine of trovi_container_type n; read once, when the
	// engines are created by the first resolution.
	void set_container_engine_mask(uint64_t mask) { m_container_engine_mask = mask; }
	void set_inactive_container_scan_ns(uint64_t ns) { m_inactive_container_scan_ns = ns; }
	// Whether the Docker engine also fetches the details of each image.
	void set_query_docker_image_info(bool query);
	// The Docker engine's API socket, below the host root.
	void set_docker_socket_path(const std::string &path);
	// The CRI engine's settings. set_cri_socket_path replaces the candidate
	// sockets, add_cri_socket_path appends one; the time-out includes the
	// delay in force, so set the delay first.
	void set_cri_extra_queries(bool extra_queries);
	void set_cri_socket_path(const std::string &path);
	void add_cri_socket_path(const std::string &path);
	void set_cri_timeout(int64_t timeout_ms);
	void set_cri_async(bool async);
	void set_cri_delay(uint64_t delay_ms);
	bool get_query_docker_image_info() const { return m_query_docker_image_info; }
	// The longest label value the engines keep.
	void set_container_labels_max_len(uint32_t max_len);
	// Releases what the engines hold (threads, connections).
	void cleanup();

	// Clears and sets the thread's container id: the user-defined containers
	// first, then each engine in creation order. True when a container claimed it.
	bool resolve_container(trovi_threadinfo *tinfo, bool query_os_for_missing_info);
	// Marks processes that a container's health checks and probes started.
	void identify_category(trovi_threadinfo *tinfo);

	// Container cache of the engines.
	void notify_new_container(const trovi_container_info &container_info,
	                          trovi_threadinfo *tinfo = nullptr) override;
	bool should_lookup(const std::string &container_id,
	                   trovi_container_type container_type) override;
	void set_lookup_status(const std::string &container_id, trovi_container_type container_type,
	                       trovi_container_info::lookup_state state) override;
	// The record of id, or null.
	std::shared_ptr<const trovi_container_info>
	get_container(const std::string &id) const override;
	// Stores info under its id, replacing a record of the same id, records its
	// lookup state and then tells the new-container subscribers.
	void add_container(std::shared_ptr<const trovi_container_info> info,
	                   trovi_threadinfo *tinfo = nullptr) override;
	void replace_container(std::shared_ptr<const trovi_container_info> info) override;
	bool container_exists(const std::string &container_id) const override;
	bool holds_no_container() const override;
	bool async_allowed() const override;

	// A snapshot of the table.
	map_t get_containers() const;
	// "host" for a thread without container, "" while its container has no
	// record or no name.
	std::string get_container_name(trovi_threadinfo *tinfo) const;
	// Erases id and tells every subscriber, outside the lock; false when
	// the table had no such container.
	bool remove_container(const std::string &id);
	// What a runtime's event stream tells of a container: a rename updates
	// its record, a destroy removes it. A lookup answer that comes after
	// either (it was on its way) is stored with the new name, or dropped. A
	// new name is bounded as an inspect document's: left out past its value
	// bound or with control characters, cut past the records' text bound.
	void on_container_renamed(const std::string &id, const std::string &name) override;
	void on_container_destroyed(const std::string &id) override;
	void subscribe_on_new_container(new_callback callback);
	void subscribe_on_remove_container(remove_callback callback);
	// Asks the engine of type to refresh the container's writable-layer size.
	void update_container_with_size(trovi_container_type type, const std::string &container_id);

	// Drops the containers no thread of the table runs in, at most once per
	// scan interval of event time; true when a flush ran. The first call
	// only starts the clock.
	bool remove_inactive_containers();
	// Writes one container event per container into dumper; throws
	// trovi_exception with the capture's error when a write fails.
	void dump_containers(morv_dumper *dumper);
	// Fills evt with the container event carrying payload, stamped with the
	// last event time (now before any event); evt keeps tinfo.
	void container_to_trovi_event(const std::string &payload, trovi_evt *evt,
	                              std::shared_ptr<trovi_threadinfo> tinfo) const;

private:
	using engine_ptr = std::shared_ptr<libtrovi::container_engine::container_engine_base>;

	void create_engines();
	engine_ptr engine_of(trovi_container_type type) const;
	// The engine of the runtime the thread's cgroup layout names, if enabled.
	engine_ptr named_runtime_engine(const trovi_threadinfo *tinfo) const;
	bool is_runc_engine(const engine_ptr &engine) const;
	uint64_t event_ts() const;
	// info as the runtime's later changes left it; null when its container
	// was destroyed. Under the lock.
	std::shared_ptr<const trovi_container_info>
	as_changed(std::shared_ptr<const trovi_container_info> info) const;

	// A change a runtime's event told of, kept for a scan interval for the
	// lookup answers still on their way.
	struct runtime_change
	{
		std::string name;
		bool destroyed = false;
		uint64_t ts = 0;
	};

	std::list<engine_ptr> m_container_engines;
	// The cgroups lists of the last threads resolved whose cgroups name no
	// runtime, and the engines those cgroups rule out (bit n: the n-th
	// created): the next thread sharing one of these lists, mostly a
	// clone's child, an exec or a thread of the same service, skips them
	// after a comparison of addresses. A slot per list address, so that a
	// new list takes the place of one other only: a host's services mostly
	// fit, however their threads come.
	using cgroups_t = std::vector<std::pair<std::string, std::string>>;
	using cgroup_list_t = trovi_shared_list<std::pair<std::string, std::string>>;
	struct known_cgroups
	{
		cgroup_list_t list;
		uint64_t ruled_out = 0;
	};
	static constexpr size_t c_known_cgroups = 64;
	std::array<known_cgroups, c_known_cgroups> m_known_cgroups;
	known_cgroups &known_slot(const cgroup_list_t &list)
	{
		constexpr uint64_t c_mix = 0x9e3779b97f4a7c15ull;
		const uint64_t h = reinterpret_cast<uintptr_t>(list.identity()) * c_mix;
		return m_known_cgroups[(h >> 32) & (c_known_cgroups - 1)];
	}
	void remember_cgroups(const trovi_threadinfo *tinfo, uint64_t ruled_out);
	// The same for every cgroups learnt, up to a bound: the threads of a
	// process table come in no order, most sharing cgroups with others.
	struct cgroups_hash
	{
		size_t operator()(const cgroups_t &cgroups) const;
	};
	static constexpr size_t c_ruled_out_cgroups_max = 4096;
	std::unordered_map<cgroups_t, uint64_t, cgroups_hash> m_ruled_out_by_cgroups;
	std::map<trovi_container_type, engine_ptr> m_container_engine_by_type;
	trovi *m_inspector;
	mutable std::mutex m_lock;
	map_t m_containers;
	using lookup_states = std::unordered_map<int, trovi_container_info::lookup_state>;
	// A lookup still running: its answer is on its way.
	static bool any_started(const lookup_states &states);
	// Drops the lookup states of a container gone, unless a lookup of it
	// still runs. Under the lock.
	void forget_lookups(const std::string &id);

	// Per container id, what its lookups came to; an entry goes with its
	// container (removed, or no thread of the table in it at a flush).
	std::unordered_map<std::string, lookup_states> m_lookups;
	// Whether both of the two above are empty, for holds_no_container,
	// which every thread's resolution asks: read without the lock, written
	// under it by note_held after every change of either.
	std::atomic<bool> m_holds_none{true};
	void note_held() { m_holds_none.store(m_containers.empty() && m_lookups.empty()); }
	std::unordered_map<std::string, runtime_change> m_changes;
	uint64_t m_last_flush_time_ns = 0;
	std::vector<new_callback> m_new_callbacks;
	std::vector<remove_callback> m_remove_callbacks;
	bool m_static_container;
	std::string m_static_id;
	std::string m_static_name;
	std::string m_static_image;
	uint64_t m_container_engine_mask = ~0ULL;
	uint64_t m_inactive_container_scan_ns = DEFAULT_INACTIVE_CONTAINER_SCAN_NS;
	bool m_query_docker_image_info = true;
};
