/*
 * Keeps the table of containers and decides which container a thread belongs to. A thread goes
 * through resolve_container, which asks the engines in turn; a record handed to
 * notify_new_container is either queued to the inspector as an event or put straight into the
 * table. Renames and destructions reported by a runtime are remembered apart and applied to
 * records that arrive later. One mutex guards the records, lookup states, changes and subscriber
 * lists, and callbacks run after it is released. The engines are created on the first resolve, so
 * the engine mask has to be set before that.
 */
#include "containers/trovi_container_manager.h"

#include "capture/morv_capture.h"
#include "capture/morv_handle_state.h"
#include "containers/docker_async_source.h"
#include "containers/docker_connection.h"
#include "containers/engines/bpm.h"
#include "containers/engines/cri.h"
#include "containers/engines/docker_linux.h"
#include "containers/engines/libvirt_lxc.h"
#include "containers/engines/lxc.h"
#include "containers/engines/mesos.h"
#include "containers/engines/podman.h"
#include "containers/engines/rkt.h"
#include "containers/engines/static_container.h"
#include "containers/runc.h"
#include "containers/trovi_container_info.h"
#include "containers/trovi_container_payload.h"
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "inspector/trovi.h"
#include "logger/trovi_logger.h"
#include "parser/trovi_fd_listener.h"
#include "parser/trovi_parser.h"
#include "platform/trovi_platform.h"
#include "savefile/morv_savefile_format.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_exception.h"
#include "utils/trovi_strings.h"

#include <iterator>
#include <unordered_set>
#include <vector>

namespace engines = libtrovi::container_engine;

namespace
{
// The container event whose one parameter is the record's JSON payload.
constexpr uint16_t CONTAINER_JSON_EVENT = 324;

// The event record of payload, stamped with ts and no thread.
std::unique_ptr<uint8_t[]> encode_container_event(const std::string &payload, uint64_t ts)
{
	// The encoded record holds more than the payload, so the buffer is larger than the text. If
	// encoding fails, the encoder's message leaves as an exception.
	const size_t size = payload.size() + 64;
	std::unique_ptr<uint8_t[]> record(new uint8_t[size]);
	size_t encoded = 0;
	char error[MORV_ERROR_BUF_LEN] = "";
	if(morv_event_encode_params(record.get(), size, &encoded, error, CONTAINER_JSON_EVENT, 1,
	                            payload.c_str()) != MORV_SUCCESS)
	{
		throw trovi_exception(error);
	}
	zek_evt_hdr *hdr = reinterpret_cast<zek_evt_hdr *>(record.get());
	morv_event_set_ts(hdr, ts);
	morv_event_set_tid(hdr, static_cast<uint64_t>(-1));
	return record;
}

bool enabled(uint64_t mask, trovi_container_type type)
{
	// The shift is done in 64 bits to fit the mask: CT_PODMAN, 11, tests bit 0x800.
	return (mask & (1ULL << type)) != 0;
}

// The most of a runtime's text a log line shows.
constexpr size_t c_shown_bytes = 256;

std::string shown(const std::string &text)
{
	return trovi_utils::escape_control(text, c_shown_bytes);
}

// A name from a runtime's rename event, as the inspect path would keep it:
// false when it is left out, cut past the records' text bound.
bool kept_name(const std::string &id, std::string &name)
{
	if(name.size() > engines::docker_connection::c_max_value)
	{
		g_logger.format(trovi_logger::SEV_WARNING,
		                "Rename of container %s to a name of %zu bytes left out",
		                shown(id).c_str(), name.size());
		return false;
	}
	// The runtimes' names hold no control characters nor bytes outside UTF-8:
	// such a name is none of theirs.
	if(trovi_utils::escape_control(name) != name)
	{
		g_logger.format(
		    trovi_logger::SEV_WARNING,
		    "Rename of container %s to a name with control characters left out: %s",
		    shown(id).c_str(), shown(name).c_str());
		return false;
	}
	// Between the two bounds a name is shortened instead of refused, and the caller's string is
	// changed in place.
	const size_t max_text = engines::docker_async_source::get_member_limits().m_text;
	if(name.size() > max_text)
	{
		g_logger.format(trovi_logger::SEV_WARNING,
		                "Rename of container %s to a name of %zu bytes cut to %zu",
		                shown(id).c_str(), name.size(), max_text);
		name.resize(max_text);
	}
	return true;
}
} // namespace

trovi_container_manager::trovi_container_manager(trovi *inspector, bool static_container,
                                                 const std::string &static_id,
                                                 const std::string &static_name,
                                                 const std::string &static_image)
    : m_inspector(inspector), m_static_container(static_container), m_static_id(static_id),
      m_static_name(static_name), m_static_image(static_image)
{
}

// The manager lives and dies with its inspector: the engines' threads and
// connections end with it.
trovi_container_manager::~trovi_container_manager()
{
	cleanup();
}

void trovi_container_manager::set_container_labels_max_len(uint32_t max_len)
{
	trovi_container_info::m_container_label_max_length = max_len;
}

void trovi_container_manager::set_query_docker_image_info(bool query)
{
	m_query_docker_image_info = query;
	engines::docker_async_source::set_query_image_info(query);
}

void trovi_container_manager::set_docker_socket_path(const std::string &path)
{
	engines::docker_linux::m_docker_sock = path;
}

void trovi_container_manager::set_cri_extra_queries(bool extra_queries)
{
	engines::cri::set_extra_queries(extra_queries);
}

void trovi_container_manager::set_cri_socket_path(const std::string &path)
{
	engines::cri::set_cri_socket_path(path);
}

void trovi_container_manager::add_cri_socket_path(const std::string &path)
{
	engines::cri::add_cri_socket_path(path);
}

void trovi_container_manager::set_cri_timeout(int64_t timeout_ms)
{
	engines::cri::set_cri_timeout(timeout_ms);
}

void trovi_container_manager::set_cri_async(bool async)
{
	engines::cri::set_async(async);
}

void trovi_container_manager::set_cri_delay(uint64_t delay_ms)
{
	engines::cri::set_cri_delay(delay_ms);
}

// The engines stay in the list, so a call before destruction has the destructor clean each of them
// up a second time.
void trovi_container_manager::cleanup()
{
	for(const engine_ptr &engine : m_container_engines)
	{
		engine->cleanup();
	}
}

// Fills the engine list and the map from type to engine. The place in the list is the order of
// asking and also the engine's bit in the masks learnt by resolve_container, so the list must not
// change once masks are stored. When the mask enables nothing the list stays empty, and the next
// resolve calls this again.
void trovi_container_manager::create_engines()
{
	auto add = [this](engine_ptr engine, std::initializer_list<trovi_container_type> types)
	{
		m_container_engines.push_back(engine);
		for(trovi_container_type type : types)
		{
			m_container_engine_by_type[type] = engine;
		}
	};
	if(m_static_container)
	{
		add(std::make_shared<engines::static_container>(*this, m_static_id, m_static_name,
		                                                m_static_image),
		    {CT_STATIC});
		return;
	}
	// Runtimes with a metadata service come first, then the cgroup layouts.
	// Podman before Docker: a system-service podman container may also match
	// a Docker layout.
	if(enabled(m_container_engine_mask, CT_PODMAN))
	{
		add(std::make_shared<engines::podman>(*this), {CT_PODMAN});
	}
	if(enabled(m_container_engine_mask, CT_DOCKER))
	{
		add(std::make_shared<engines::docker_linux>(*this), {CT_DOCKER});
	}
	if(enabled(m_container_engine_mask, CT_CRI) ||
	   enabled(m_container_engine_mask, CT_CONTAINERD) ||
	   enabled(m_container_engine_mask, CT_CRIO))
	{
		// One engine serves the three types, so any one of the bits creates it and each type leads
		// to the same object.
		add(std::make_shared<engines::cri>(*this), {CT_CRI, CT_CONTAINERD, CT_CRIO});
	}
	if(enabled(m_container_engine_mask, CT_LXC))
	{
		add(std::make_shared<engines::lxc>(*this), {CT_LXC});
	}
	if(enabled(m_container_engine_mask, CT_LIBVIRT_LXC))
	{
		add(std::make_shared<engines::libvirt_lxc>(*this), {CT_LIBVIRT_LXC});
	}
	if(enabled(m_container_engine_mask, CT_MESOS))
	{
		add(std::make_shared<engines::mesos>(*this), {CT_MESOS});
	}
	if(enabled(m_container_engine_mask, CT_RKT))
	{
		add(std::make_shared<engines::rkt>(*this), {CT_RKT});
	}
	if(enabled(m_container_engine_mask, CT_BPM))
	{
		add(std::make_shared<engines::bpm>(*this), {CT_BPM});
	}
}

trovi_container_manager::engine_ptr
trovi_container_manager::engine_of(trovi_container_type type) const
{
	const auto it = m_container_engine_by_type.find(type);
	return it == m_container_engine_by_type.end() ? nullptr : it->second;
}

// A path may name a runtime whose engine is disabled; the null then makes resolve_container treat
// the path as if it named none and ask the engines in turn.
trovi_container_manager::engine_ptr
trovi_container_manager::named_runtime_engine(const trovi_threadinfo *tinfo) const
{
	switch(libtrovi::runc::runtime_named_by(tinfo))
	{
	case libtrovi::runc::named_runtime::docker:
		return engine_of(CT_DOCKER);
	case libtrovi::runc::named_runtime::podman:
		return engine_of(CT_PODMAN);
	case libtrovi::runc::named_runtime::cri:
		return engine_of(CT_CRI);
	default:
		return nullptr;
	}
}

bool trovi_container_manager::is_runc_engine(const engine_ptr &engine) const
{
	return engine == engine_of(CT_DOCKER) || engine == engine_of(CT_PODMAN) ||
	       engine == engine_of(CT_CRI);
}

size_t trovi_container_manager::cgroups_hash::operator()(const cgroups_t &cgroups) const
{
	size_t h = cgroups.size();
	for(const auto &entry : cgroups)
	{
		h = h * 31 + std::hash<std::string>{}(entry.first);
		h = h * 31 + std::hash<std::string>{}(entry.second);
	}
	return h;
}

// Sets the thread's container id and category, and tells whether a container matched. The listener
// may claim the thread first. Otherwise the engines are asked in list order, minus those that the
// thread's cgroups rule out; that verdict is learnt per cgroup list and kept both in a slot, which
// is checked first, and in a map keyed by the whole list.
bool trovi_container_manager::resolve_container(trovi_threadinfo *tinfo,
                                                bool query_os_for_missing_info)
{
	// A thread would otherwise keep an old id when no engine matches, and identify_category would
	// work with it.
	tinfo->m_container_id.clear();
	bool matches = false;
	trovi_fd_listener *listener = m_inspector->m_parser->m_fd_listener;
	if(listener != nullptr)
	{
		matches = listener->on_resolve_container(this, tinfo, query_os_for_missing_info);
	}
	// Has to come before named_runtime_engine, which finds the engines through the map filled
	// here.
	if(m_container_engines.empty())
	{
		create_engines();
	}
	if(!matches)
	{
		// Taken before any engine runs: an engine's subscribers may resolve
		// other threads.
		const known_cgroups &slot = known_slot(tinfo->m_cgroups);
		bool known = slot.list.shares(tinfo->m_cgroups);
		uint64_t known_ruled_out = known ? slot.ruled_out : 0;
		if(!known)
		{
			const auto learnt = m_ruled_out_by_cgroups.find(tinfo->m_cgroups);
			known = learnt != m_ruled_out_by_cgroups.end();
			if(known)
			{
				known_ruled_out = learnt->second;
				remember_cgroups(tinfo, known_ruled_out);
			}
		}
		// A path that names its runtime goes to that runtime's engine alone
		// among the runc engines: asking the others costs a failed lookup each.
		const engine_ptr named = known ? nullptr : named_runtime_engine(tinfo);
		matches = named != nullptr && named->resolve(tinfo, query_os_for_missing_info);
		// Lists that name a runtime with an engine are not learnt: for them the runc engines are
		// passed over by name, and the others are asked each time.
		const bool learn = !known && named == nullptr;
		uint64_t ruled_out = 0;
		uint64_t bit = 1;
		for(const engine_ptr &engine : m_container_engines)
		{
			if(matches)
			{
				break;
			}
			// The bit follows the engine's place in the list. With all engines enabled podman is
			// 1, Docker 2, CRI 4 and LXC 8, so a learnt mask of 7 leaves LXC the first to be
			// asked.
			const uint64_t this_bit = bit;
			bit <<= 1;
			if(known && (known_ruled_out & this_bit) != 0)
			{
				continue;
			}
			// An engine that is ruled out is not asked this time either. After a match the loop
			// ends, so the engines behind it keep a clear bit, which means they may still be asked
			// next time.
			if(learn && engine->ruled_out_by_cgroups(tinfo))
			{
				ruled_out |= this_bit;
				continue;
			}
			// A named engine that failed above is not asked twice, nor are the other runc engines
			// tried.
			if(named == nullptr || !is_runc_engine(engine))
			{
				matches = engine->resolve(tinfo, query_os_for_missing_info);
			}
		}
		if(learn)
		{
			remember_cgroups(tinfo, ruled_out);
			// The map is emptied as a whole when full; lists still in use are learnt again as
			// their threads come by.
			if(m_ruled_out_by_cgroups.size() >= c_ruled_out_cgroups_max)
			{
				m_ruled_out_by_cgroups.clear();
			}
			m_ruled_out_by_cgroups.emplace(tinfo->m_cgroups, ruled_out);
		}
	}
	identify_category(tinfo);
	return matches;
}

void trovi_container_manager::remember_cgroups(const trovi_threadinfo *tinfo, uint64_t ruled_out)
{
	known_cgroups &k = known_slot(tinfo->m_cgroups);
	k.list = tinfo->m_cgroups;
	k.ruled_out = ruled_out;
}

// Sorts a thread by its part in the container: vpid 1 is the container itself, a categorised
// parent passes its category on, and what is left is compared with the health probes of the
// record. Where the metadata is absent or incomplete the category stays as it was, so a later
// resolve can still set it.
void trovi_container_manager::identify_category(trovi_threadinfo *tinfo)
{
	if(tinfo->m_container_id.empty())
	{
		return;
	}
	const bool debug = g_logger.get_severity() >= trovi_logger::SEV_DEBUG;
	if(tinfo->m_vpid == 1)
	{
		if(debug)
		{
			g_logger.format(
			    trovi_logger::SEV_DEBUG,
			    "identify_category (%ld) (%s): initial process for container, "
			    "assigning CAT_CONTAINER",
			    static_cast<long>(tinfo->m_tid), tinfo->m_comm.c_str());
		}
		tinfo->m_category = trovi_threadinfo::CAT_CONTAINER;
		return;
	}
	// Comes before the probe match, so that children of a probe command share its category
	// although their own command lines differ.
	trovi_threadinfo *parent = tinfo->get_parent_thread();
	if(parent != nullptr && parent->m_category != trovi_threadinfo::CAT_NONE)
	{
		if(debug)
		{
			g_logger.format(trovi_logger::SEV_DEBUG,
			                "identify_category (%ld) (%s): taking parent category %d",
			                static_cast<long>(tinfo->m_tid), tinfo->m_comm.c_str(),
			                static_cast<int>(parent->m_category));
		}
		tinfo->m_category = parent->m_category;
		return;
	}
	std::shared_ptr<const trovi_container_info> container =
	    get_container(tinfo->m_container_id);
	if(container == nullptr)
	{
		return;
	}
	if(container->m_lookup_state != trovi_container_info::lookup_state::SUCCESSFUL)
	{
		if(debug)
		{
			g_logger.format(
			    trovi_logger::SEV_DEBUG,
			    "identify_category (%ld) (%s): container metadata incomplete",
			    static_cast<long>(tinfo->m_tid), tinfo->m_comm.c_str());
		}
		return;
	}
	using probe = trovi_container_info::container_health_probe;
	const probe::probe_type ptype = container->match_health_probe(tinfo);
	if(ptype == probe::PT_NONE)
	{
		if(debug)
		{
			g_logger.format(
			    trovi_logger::SEV_DEBUG,
			    "identify_category (%ld) (%s): container health probe PT_NONE",
			    static_cast<long>(tinfo->m_tid), tinfo->m_comm.c_str());
		}
		return;
	}
	// A probe command run from inside the container's own process tree is
	// the application's, not the runtime's.
	bool under_init = false;
	tinfo->traverse_parent_state(
	    [&under_init](trovi_threadinfo *ancestor)
	    {
		    // Each ancestor overwrites the flag, so the walk has to end at the first one with vpid
		    // 1 in a container; a later ancestor outside it would set the flag back to false.
		    under_init = ancestor->m_vpid == 1 && !ancestor->m_container_id.empty();
		    return !under_init;
	    });
	if(under_init)
	{
		return;
	}
	if(debug)
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "identify_category (%ld) (%s): not under container init, assigning "
		                "category %s",
		                static_cast<long>(tinfo->m_tid), tinfo->m_comm.c_str(),
		                probe::probe_type_names[ptype].c_str());
	}
	switch(ptype)
	{
	case probe::PT_HEALTHCHECK:
		tinfo->m_category = trovi_threadinfo::CAT_HEALTHCHECK;
		break;
	case probe::PT_LIVENESS_PROBE:
		tinfo->m_category = trovi_threadinfo::CAT_LIVENESS_PROBE;
		break;
	case probe::PT_READINESS_PROBE:
		tinfo->m_category = trovi_threadinfo::CAT_READINESS_PROBE;
		break;
	default:
		break;
	}
}

// On an initialised inspector that is no capture the record travels as an event, and tinfo is not
// used: the event carries a thread record made from the container. In the other cases the record
// goes into the table at once.
void trovi_container_manager::notify_new_container(const trovi_container_info &container_info,
                                                   trovi_threadinfo *tinfo)
{
	if(m_inspector->m_inited && !m_inspector->is_capture())
	{
		// The parser stores the record when the event comes round on the
		// capture thread.
		auto evt = std::make_shared<trovi_evt>(m_inspector);
		container_to_trovi_event(write_container_payload(container_info), evt.get(),
		                         container_info.get_tinfo(m_inspector));
		g_logger.format(
		    trovi_logger::SEV_DEBUG,
		    "notify_new_container (%s): created CONTAINER_JSON event, queuing to "
		    "inspector",
		    container_info.m_id.c_str());
		m_inspector->m_pending_events.push(std::move(evt));
		return;
	}
	std::shared_ptr<const trovi_container_info> stored = get_container(container_info.m_id);
	// A successful record is not replaced by a later notification, whatever its state; a stored
	// record in another state is.
	if(stored != nullptr &&
	   stored->m_lookup_state == trovi_container_info::lookup_state::SUCCESSFUL)
	{
		g_logger.format(
		    trovi_logger::SEV_DEBUG,
		    "Ignoring new container notification for already successful lookup of %s",
		    container_info.m_id.c_str());
		return;
	}
	add_container(std::make_shared<trovi_container_info>(container_info), tinfo);
}

// Any recorded state answers no, a failed one too; the answer becomes yes again once
// forget_lookups or a flush has dropped the states. Types count separately: a failed Docker lookup
// leaves the CRI one open.
bool trovi_container_manager::should_lookup(const std::string &container_id,
                                            trovi_container_type container_type)
{
	// Engines ask and record from their worker threads.
	std::lock_guard<std::mutex> guard(m_lock);
	auto it = m_lookups.find(container_id);
	return it == m_lookups.end() || it->second.count(container_type) == 0;
}

void trovi_container_manager::set_lookup_status(const std::string &container_id,
                                                trovi_container_type container_type,
                                                trovi_container_info::lookup_state state)
{
	std::lock_guard<std::mutex> guard(m_lock);
	m_lookups[container_id][container_type] = state;
	note_held();
}

// Stores a record and tells the subscribers. The lookup state is noted even for a record that is
// then dropped because its container was destroyed.
void trovi_container_manager::add_container(std::shared_ptr<const trovi_container_info> info,
                                            trovi_threadinfo *tinfo)
{
	// Stands before the guard below, as set_lookup_status locks the same mutex, which a thread
	// cannot take twice.
	set_lookup_status(info->m_id, info->m_type, info->m_lookup_state);
	std::vector<new_callback> callbacks;
	{
		std::lock_guard<std::mutex> guard(m_lock);
		info = as_changed(std::move(info));
		if(info == nullptr)
		{
			return;
		}
		m_containers[info->m_id] = info;
		note_held();
		// The list is copied so that callbacks run without the lock and may call get_container or
		// subscribe.
		callbacks = m_new_callbacks;
	}
	for(const auto &callback : callbacks)
	{
		callback(*info, tinfo);
	}
}

// Unlike add_container this leaves the lookup states alone and calls no subscriber.
void trovi_container_manager::replace_container(std::shared_ptr<const trovi_container_info> info)
{
	std::lock_guard<std::mutex> guard(m_lock);
	info = as_changed(std::move(info));
	if(info != nullptr)
	{
		// std::move is a mere cast here: the key is read from info before the assignment takes the
		// pointer.
		m_containers[info->m_id] = std::move(info);
		note_held();
	}
}

// Gives the record as the runtime's remembered changes leave it: null after a destruction, a copy
// with the new name after a rename, otherwise the one passed in. It reads m_changes, so the caller
// must hold m_lock.
std::shared_ptr<const trovi_container_info>
trovi_container_manager::as_changed(std::shared_ptr<const trovi_container_info> info) const
{
	const auto change = m_changes.find(info->m_id);
	if(change == m_changes.end())
	{
		return info;
	}
	if(change->second.destroyed)
	{
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "Record of container %s dropped: the container was destroyed",
		                info->m_id.c_str());
		return nullptr;
	}
	if(!change->second.name.empty() && change->second.name != info->m_name)
	{
		// Other threads may be reading the record, so the name goes into a copy.
		auto renamed = std::make_shared<trovi_container_info>(*info);
		renamed->m_name = change->second.name;
		return renamed;
	}
	return info;
}

// The rename is kept even if the container has no record yet: a lookup that began earlier may
// still deliver the old name, which as_changed then replaces. The time stamp lets a flush forget
// the entry.
void trovi_container_manager::on_container_renamed(const std::string &id, const std::string &name)
{
	std::string kept = name;
	if(!kept_name(id, kept))
	{
		return;
	}
	std::lock_guard<std::mutex> guard(m_lock);
	runtime_change &change = m_changes[id];
	change.name = std::move(kept);
	change.ts = event_ts();
	auto it = m_containers.find(id);
	if(it != m_containers.end())
	{
		it->second = as_changed(it->second);
	}
}

// Marks the id before the record goes, so that a lookup result arriving in between or soon after
// is dropped by as_changed instead of bringing the container back.
void trovi_container_manager::on_container_destroyed(const std::string &id)
{
	{
		std::lock_guard<std::mutex> guard(m_lock);
		runtime_change &change = m_changes[id];
		change.destroyed = true;
		change.ts = event_ts();
	}
	remove_container(id);
}

bool trovi_container_manager::any_started(const lookup_states &states)
{
	for(const auto &state : states)
	{
		if(state.second == trovi_container_info::lookup_state::STARTED)
		{
			return true;
		}
	}
	return false;
}

// The caller holds m_lock. The states stay as long as one lookup is under way: with Docker FAILED
// and CRI STARTED both are kept, so that should_lookup does not start the CRI one again.
void trovi_container_manager::forget_lookups(const std::string &id)
{
	auto it = m_lookups.find(id);
	if(it != m_lookups.end() && !any_started(it->second))
	{
		m_lookups.erase(it);
	}
}

// True also for an id that has just a lookup state and no record, as during a lookup.
bool trovi_container_manager::container_exists(const std::string &container_id) const
{
	std::lock_guard<std::mutex> guard(m_lock);
	return m_containers.count(container_id) != 0 || m_lookups.count(container_id) != 0;
}

bool trovi_container_manager::holds_no_container() const
{
	return m_holds_none.load();
}

bool trovi_container_manager::async_allowed() const
{
	return m_inspector->m_inited;
}

// The shared pointer keeps the record alive after it is removed or replaced in the table; its
// holder goes on seeing the old values.
std::shared_ptr<const trovi_container_info>
trovi_container_manager::get_container(const std::string &id) const
{
	std::lock_guard<std::mutex> guard(m_lock);
	auto it = m_containers.find(id);
	return it == m_containers.end() ? nullptr : it->second;
}

trovi_container_manager::map_t trovi_container_manager::get_containers() const
{
	std::lock_guard<std::mutex> guard(m_lock);
	return m_containers;
}

// The result is "host" for a thread outside containers and empty for a container without a record.
std::string trovi_container_manager::get_container_name(trovi_threadinfo *tinfo) const
{
	if(tinfo->m_container_id.empty())
	{
		return "host";
	}
	std::shared_ptr<const trovi_container_info> container =
	    get_container(tinfo->m_container_id);
	return container == nullptr ? "" : container->m_name;
}

// False if there was no record, though the lookup states are dropped in that case as well, unless
// one is under way.
bool trovi_container_manager::remove_container(const std::string &id)
{
	std::shared_ptr<const trovi_container_info> removed;
	std::vector<remove_callback> callbacks;
	{
		std::lock_guard<std::mutex> guard(m_lock);
		forget_lookups(id);
		auto it = m_containers.find(id);
		if(it == m_containers.end())
		{
			note_held();
			return false;
		}
		removed = it->second;
		m_containers.erase(it);
		note_held();
		callbacks = m_remove_callbacks;
	}
	// Subscribers may look the table up again.
	for(const auto &callback : callbacks)
	{
		callback(*removed);
	}
	return true;
}

void trovi_container_manager::subscribe_on_new_container(new_callback callback)
{
	std::lock_guard<std::mutex> guard(m_lock);
	m_new_callbacks.push_back(std::move(callback));
}

void trovi_container_manager::subscribe_on_remove_container(remove_callback callback)
{
	std::lock_guard<std::mutex> guard(m_lock);
	m_remove_callbacks.push_back(std::move(callback));
}

void trovi_container_manager::update_container_with_size(trovi_container_type type,
                                                         const std::string &container_id)
{
	// The map is empty until the first resolve has created the engines, so an earlier request ends
	// here too.
	auto it = m_container_engine_by_type.find(type);
	if(it == m_container_engine_by_type.end())
	{
		g_logger.format(trovi_logger::SEV_ERROR,
		                "Container type %d not found when requesting size for %s",
		                static_cast<int>(type), container_id.c_str());
		return;
	}
	g_logger.format(trovi_logger::SEV_DEBUG, "Request size for %s", container_id.c_str());
	it->second->update_with_size(container_id);
}

// Drops containers that no thread uses any more, at most once per scan interval, and returns true
// if a scan took place, even one that removed nothing. Time is that of the events, not of the
// clock.
bool trovi_container_manager::remove_inactive_containers()
{
	const uint64_t now = m_inspector->m_last_event_ts;
	if(m_last_flush_time_ns == 0)
	{
		// Makes the first scan come the default interval after the first call, whatever interval
		// is set. With a default of 30 s and an interval of 10 s, for instance, the start is now +
		// 20 s and the test below lets a scan through after now + 30 s. Should the subtraction go
		// below zero, the unsigned wrap-around cancels out when the interval is added back.
		m_last_flush_time_ns =
		    now + DEFAULT_INACTIVE_CONTAINER_SCAN_NS - m_inactive_container_scan_ns;
	}
	if(now <= m_last_flush_time_ns + m_inactive_container_scan_ns)
	{
		return false;
	}
	m_last_flush_time_ns = now;
	g_logger.format(trovi_logger::SEV_INFO, "Flushing container table");
	std::unordered_set<std::string> in_use;
	for(const auto &entry : m_inspector->m_thread_manager->m_threadtable)
	{
		in_use.insert(entry.second->m_container_id);
	}
	std::vector<std::shared_ptr<const trovi_container_info>> removed;
	std::vector<remove_callback> callbacks;
	{
		std::lock_guard<std::mutex> guard(m_lock);
		for(auto it = m_changes.begin(); it != m_changes.end();)
		{
			// A rename or destruction matters to lookup results that arrive after it; once it is
			// older than one interval it is forgotten.
			it = it->second.ts + m_inactive_container_scan_ns < now
			         ? m_changes.erase(it)
			         : std::next(it);
		}
		for(auto it = m_containers.begin(); it != m_containers.end();)
		{
			if(in_use.count(it->first) != 0)
			{
				++it;
				continue;
			}
			removed.push_back(it->second);
			it = m_containers.erase(it);
		}
		// The lookup states go with their containers (also those that never
		// got a record): a container that comes back is looked up afresh.
		for(auto it = m_lookups.begin(); it != m_lookups.end();)
		{
			it = in_use.count(it->first) == 0 && !any_started(it->second)
			         ? m_lookups.erase(it)
			         : std::next(it);
		}
		note_held();
		callbacks = m_remove_callbacks;
	}
	// Outside the lock, as for single removals: subscribers may read the table.
	for(const auto &info : removed)
	{
		for(const auto &callback : callbacks)
		{
			callback(*info);
		}
	}
	return true;
}

// Before the first event there is no event time, so the platform's clock stands in.
uint64_t trovi_container_manager::event_ts() const
{
	return m_inspector->m_last_event_ts != 0 ? m_inspector->m_last_event_ts
	                                         : libtrovi::get_platform()->realtime_ns();
}

void trovi_container_manager::container_to_trovi_event(
    const std::string &payload, trovi_evt *evt, std::shared_ptr<trovi_threadinfo> tinfo) const
{
	// The event takes over the encoded buffer. m_tinfo is a plain pointer to what m_tinfo_ref
	// owns, so the reference has to be set first.
	evt->bind_owned(encode_container_event(payload, event_ts()), 0, 0);
	evt->m_tinfo_ref = std::move(tinfo);
	evt->m_tinfo = evt->m_tinfo_ref.get();
}

void trovi_container_manager::dump_containers(morv_dumper *dumper)
{
	morv_t *handle = m_inspector->m_capture;
	if(handle == nullptr)
	{
		throw trovi_exception("no capture is open");
	}
	const uint64_t ts = event_ts();
	// Works on a copy of the table, so the lock is not held while writing. A failed write ends the
	// dump with an exception, after the records before it were handed to the dumper.
	for(const auto &entry : get_containers())
	{
		std::unique_ptr<uint8_t[]> record =
		    encode_container_event(write_container_payload(*entry.second), ts);
		if(morv_dump(handle, dumper, reinterpret_cast<zek_evt_hdr *>(record.get()), 0,
		             MORV_DUMP_FLAG_LARGE_PAYLOAD) != MORV_SUCCESS)
		{
			throw trovi_exception(morv_getlasterr(handle));
		}
	}
}
