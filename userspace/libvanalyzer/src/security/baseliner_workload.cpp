// The baseliner's view of what was running before a cycle of tables began
// (the thread table, a second inspector's /proc or capture-file state and the
// memory maps, read on a scan thread) and the Kubernetes workload of a
// container, read from the infrastructure state.
#include "fd/trovi_fdinfo.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "logging/log_sink.h"
#include "morv_host_root.h"
#include "security/baseliner.h"
#include "tavrix.pb.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <unordered_map>

namespace
{
log_sink s_log(__FILE__, "");

// The scan logs through the baseliner's tag.
log_sink s_scan_log("baseliner", "");

// Built on the first call and shared from then on. A kind that is not listed here gets its name
// from the tag scan in workload_name.
const std::unordered_map<std::string, std::string> &workload_name_tags()
{
	static const std::unordered_map<std::string, std::string> s_tags = {
	    {"k8s_deployment", "kubernetes.deployment.name"},
	    {"k8s_daemonset", "kubernetes.daemonSet.name"},
	    {"k8s_replicaset", "kubernetes.replicaSet.name"},
	    {"k8s_statefulset", "kubernetes.statefulset.name"},
	};
	return s_tags;
}

std::string group_dump(const tavrixproto::container_group &group)
{
	std::string out = "metadata: " + group.uid().id() + " -> " + group.uid().kind() + " {\n";
	for(const auto &tag : group.tags())
	{
		out += "\t" + tag.first + " = " + tag.second + "\n";
	}
	return out + "}\n";
}

bool starts_with(const std::string &text, const std::string &prefix)
{
	return text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string &text, const std::string &suffix)
{
	// The size test has to come first: with a shorter text the unsigned subtraction would wrap and
	// compare would throw std::out_of_range.
	return text.size() >= suffix.size() &&
	       text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A controller right below a namespace: a namespace among its parents and
// no other Kubernetes object but an autoscaler.
bool is_top_workload(const tavrixproto::container_group &group)
{
	bool in_namespace = false;
	for(const tavrixproto::congroup_uid &parent : group.parents())
	{
		const std::string &kind = parent.kind();
		if(kind == "k8s_namespace")
		{
			in_namespace = true;
		}
		else if(starts_with(kind, "k8s_") && kind != "k8s_hpa")
		{
			// One such parent settles it, whatever else is listed. A replica set below a
			// deployment fails here, which leaves the workload to the deployment.
			return false;
		}
	}
	return in_namespace;
}

// Tries the tag tied to the group's kind, then any tag shaped like 'kubernetes.X.name'. Returns an
// empty string, after a warning that dumps the group, when neither exists.
std::string workload_name(const tavrixproto::container_group &group)
{
	const auto &tags = group.tags();
	auto named = workload_name_tags().find(group.uid().kind());
	if(named != workload_name_tags().end())
	{
		auto tag = tags.find(named->second);
		if(tag != tags.end())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "found kubernetes workload name '%s=%s'", tag->first.c_str(),
			          tag->second.c_str());
			return tag->second;
		}
	}
	for(const auto &tag : tags)
	{
		const std::string &key = tag.first;
		// The prefix and suffix take 11 and 5 characters, so a length above 16 leaves at least one
		// for the middle, and two dots in all keep the middle to one segment:
		// 'kubernetes.job.name' passes, 'kubernetes.job.label.name' does not. When several tags
		// fit, the map's iteration order decides.
		if(key.size() > 16 && starts_with(key, "kubernetes.") && ends_with(key, ".name") &&
		   std::count(key.begin(), key.end(), '.') == 2)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "fallback to '%s=%s' as kubernetes workload name", key.c_str(),
			          tag.second.c_str());
			return tag.second;
		}
	}
	s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "kubernetes workload name not found: %s",
	          group_dump(group).c_str());
	return "";
}

// Age of a process at ts, counted from its clone time or, where that is 0, from the inspector's
// first event. With ts at 50 s and a clone at 20 s the age is 30 s; a ts of 0 gives 0.
uint64_t phase_age(trovi *inspector, trovi_threadinfo *tinfo, uint64_t ts)
{
	if(ts == 0)
	{
		return 0;
	}
	return ts - (tinfo->m_clone_ts != 0 ? tinfo->m_clone_ts : inspector->m_first_event_ts);
}

file_category scanned_category(uint32_t open_flags)
{
	// The 0x2 bit is tested first, so flags with both bits set (0x3) count as a write and not as a
	// read.
	if(open_flags & 0x2)
	{
		return FILE_CAT_UNCATEGORIZED | FILE_CAT_WRITE;
	}
	if(open_flags & 0x1)
	{
		return FILE_CAT_UNCATEGORIZED | FILE_CAT_READ;
	}
	return FILE_CAT_UNCATEGORIZED;
}

// Sorts one open descriptor into the program's tables by its type. A type without a case leaves
// the program unchanged.
void record_descriptor(blprogram &program, const trovi_fdinfo_t &fd, uint64_t age)
{
	switch(fd.m_type)
	{
	case MORV_FD_FILE:
	case MORV_FD_FILE_V2:
	{
		const file_category cat = scanned_category(fd.m_openflags);
		program.files(age).add(fd.tostring(), cat);
		program.dirs(age).add(bl_directory_of(fd.tostring()), cat);
		break;
	}
	case MORV_FD_DIRECTORY:
		program.dirs(age).add(fd.tostring() + "/", scanned_category(fd.m_openflags));
		break;
	case MORV_FD_IPV4:
	{
		const morv_ipv4_tuple &t = fd.m_sockinfo.m_ipv4info;
		// The role picks both the port table and the peer. For a connection from host A to port
		// 443 of host B, the server side records A and the client side B, while dport, 443, is
		// recorded in either role.
		const bool server = fd.is_role_server();
		const uint32_t peer = server ? t.sip : t.dip;
		if(t.l4proto == MORV_L4_TCP)
		{
			if(server)
			{
				program.m_server_ports.add(&blporttable::m_l_tcp, t.dport, age);
				program.m_ip_endpoints.add(&bl_ip_endpoint_table::m_c_tcp, peer,
				                           age);
				program.m_c_subnet_endpoints.add(&bl_ip_endpoint_table::m_c_tcp,
				                                 bl_c_subnet(peer), age);
			}
			else
			{
				program.m_server_ports.add(&blporttable::m_r_tcp, t.dport, age);
				program.m_ip_endpoints.add(&bl_ip_endpoint_table::m_s_tcp, peer,
				                           age);
				program.m_c_subnet_endpoints.add(&bl_ip_endpoint_table::m_s_tcp,
				                                 bl_c_subnet(peer), age);
			}
		}
		else if(t.l4proto == MORV_L4_UDP)
		{
			if(server)
			{
				program.m_server_ports.add(&blporttable::m_l_udp, t.dport, age);
			}
			else
			{
				program.m_server_ports.add(&blporttable::m_r_udp, t.dport, age);
			}
			program.m_ip_endpoints.add(&bl_ip_endpoint_table::m_udp, peer, age);
			program.m_c_subnet_endpoints.add(&bl_ip_endpoint_table::m_udp,
			                                 bl_c_subnet(peer), age);
		}
		break;
	}
	case MORV_FD_IPV6:
	{
		// Just the port is recorded for IPv6; no endpoint or subnet entry is made.
		const morv_ipv6_tuple &t = fd.m_sockinfo.m_ipv6info;
		const bool server = fd.is_role_server();
		if(t.l4proto == MORV_L4_TCP)
		{
			server ? program.m_server_ports.add(&blporttable::m_l_tcp, t.dport, age)
			       : program.m_server_ports.add(&blporttable::m_r_tcp, t.dport, age);
		}
		else if(t.l4proto == MORV_L4_UDP)
		{
			server ? program.m_server_ports.add(&blporttable::m_l_udp, t.dport, age)
			       : program.m_server_ports.add(&blporttable::m_r_udp, t.dport, age);
		}
		break;
	}
	case MORV_FD_IPV4_SERVER:
	case MORV_FD_IPV6_SERVER:
	{
		// The type tells which member of m_sockinfo to read. Both families then share
		// m_bound_ports.
		const bool v4 = fd.m_type == MORV_FD_IPV4_SERVER;
		const uint16_t port =
		    v4 ? fd.m_sockinfo.m_ipv4serverinfo.port : fd.m_sockinfo.m_ipv6serverinfo.port;
		const uint8_t proto = v4 ? fd.m_sockinfo.m_ipv4serverinfo.l4proto
		                         : fd.m_sockinfo.m_ipv6serverinfo.l4proto;
		if(proto == MORV_L4_TCP)
		{
			program.m_bound_ports.add(&blporttable::m_l_tcp, port, age);
		}
		else if(proto == MORV_L4_UDP)
		{
			program.m_bound_ports.add(&blporttable::m_l_udp, port, age);
		}
		break;
	}
	default:
		break;
	}
}
} // namespace

type_config<bool> trovi_baseliner::c_debug_metadata(false,
                                                    "Display debug information about k8s infra",
                                                    "pelvobaseline", "debug_metadata", "");

void trovi_baseliner::wait_for_scan()
{
	// Joining a thread that never started or was already joined would throw; the test makes
	// repeated calls harmless.
	if(m_scan_thread.joinable())
	{
		m_scan_thread.join();
	}
}

// Starts a cycle at ts. Programs are first registered from the current thread table by identity
// alone; their descriptors and binaries come from the scan, which merge_during_syscalls or
// merge_proc_data adds once it is done.
void trovi_baseliner::load_tables(uint64_t ts)
{
	init_programs(m_inspector, ts, true);
	// A scan not merged by now is lost; the worker never outlives its state.
	wait_for_scan();
	// The state is complete before the thread starts, because proc_parser reads m_baseliner from
	// it at once. Assigning the new thread also relies on the join above: replacing a std::thread
	// that is still joinable terminates the program.
	m_scan_state.reset(new proc_parser_state());
	m_scan_state->m_baseliner = this;
	m_scan_state->m_reference_ts = ts;
	m_scan_thread = std::thread(proc_parser, m_scan_state.get());
}

// Body of the scan thread. It fills an inspector of its own, apart from the baseliner's, and
// publishes it through state: m_inspector is set before the opening, m_done after everything has
// been read.
void trovi_baseliner::proc_parser(proc_parser_state *state)
{
	trovi *inspector = new trovi(false, "", "", "");
	state->m_inspector.store(inspector);
	inspector->set_hostname_and_port_resolution_mode(false);
	s_scan_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	               "secure_profiling (baselining) /proc scanner thread started");
	const trovi *source = state->m_baseliner->m_inspector;
	try
	{
		if(source->is_live())
		{
			inspector->open(30u);
		}
		else
		{
			inspector->open(source->m_input_filename);
		}
	}
	catch(const trovi_exception &)
	{
		s_scan_log.log(
		    Poco::Message::PRIO_ERROR, __LINE__,
		    "secure_profiling (baselining) proc parser failure: can't open inspector %s",
		    inspector->m_last_error.c_str());
		// m_done stays false on this path, so neither merge method reads an inspector that failed
		// to open.
		return;
	}
	if(c_enable_binaries_category.get_value())
	{
		parse_binaries(state);
	}
	std::atomic_thread_fence(std::memory_order_seq_cst);
	// Has to be the last step. The merging side takes no lock: once it sees true, it reads the
	// inspector's tables and m_binaries, which must not change any more.
	state->m_done.store(true);
}

void trovi_baseliner::parse_binaries(proc_parser_state *state)
{
	trovi *inspector = state->m_inspector.load();
	const std::string root = std::string(morv_get_host_root()) + "/proc/";
	for(const auto &entry : inspector->m_thread_manager->m_threadtable)
	{
		const trovi_threadinfo &tinfo = *entry.second;
		// The threads of a process share one address space, so the main thread's maps cover them
		// all.
		if(tinfo.m_tid != tinfo.m_pid)
		{
			continue;
		}
		// A process may end between the scan and this read: the next one
		// still gets its binaries.
		std::ifstream maps(root + std::to_string(tinfo.m_pid) + "/maps");
		if(!maps)
		{
			continue;
		}
		std::string line;
		while(std::getline(maps, line))
		{
			const size_t slash = line.find('/');
			// Keeps executable private mappings that have a path, cut from the first slash on:
			// '7f10-7f20 r-xp 00000000 08:01 42 /usr/lib/libm.so' gives '/usr/lib/libm.so'.
			// Entries such as [vdso] have no slash and are left out.
			if(slash != std::string::npos && line.find("r-xp") != std::string::npos)
			{
				state->m_binaries[tinfo.m_pid].insert(line.substr(slash));
			}
		}
	}
}

// Registers the main threads of an inspector as programs, keyed by program hash. load_tables
// passes the baseliner's own inspector with identities_only set; merge_scan passes the scan's,
// which adds binaries and descriptors. The parent links at the end are recorded in both modes.
void trovi_baseliner::init_programs(trovi *inspector, uint64_t ts, bool identities_only)
{
	const threadinfo_map_t &threads = inspector->m_thread_manager->m_threadtable;
	for(const auto &entry : threads)
	{
		trovi_threadinfo *tinfo = entry.second.get();
		tinfo->m_blprogram = nullptr;
		if(!tinfo->is_main_thread())
		{
			continue;
		}
		blprogram *program = find_program(tinfo->m_program_hash);
		if(program == nullptr)
		{
			// Tested right before an insertion, so this method never takes the table past
			// MAX_PROGRAMS.
			if(m_programs.size() >= MAX_PROGRAMS)
			{
				break;
			}
			program = new blprogram(tinfo->m_comm, tinfo->m_exe, tinfo->m_container_id,
			                        tinfo->m_user.uid());
			m_programs.emplace(tinfo->m_program_hash,
			                   std::unique_ptr<blprogram>(program));
		}
		// Refreshed for known programs too: among processes with the same hash, the last one
		// visited decides.
		program->m_comm = tinfo->m_comm;
		program->m_exe = tinfo->m_exe;
		program->m_container_id = tinfo->m_container_id;
		program->m_user_id = tinfo->m_user.uid();
		if(tinfo->m_comm == "java")
		{
			program->m_pids.push_back(tinfo->m_pid);
		}
		const uint64_t age = phase_age(inspector, tinfo, ts);
		if(identities_only)
		{
			continue;
		}
		if(m_scan_state != nullptr)
		{
			// A process has no entry when the binaries category was off or its maps could not be
			// opened.
			auto binaries = m_scan_state->m_binaries.find(tinfo->m_pid);
			if(binaries != m_scan_state->m_binaries.end())
			{
				for(const std::string &path : binaries->second)
				{
					program->binaries(age).add(path);
				}
			}
		}
		trovi_fdtable *fds = tinfo->get_fd_table();
		if(fds == nullptr)
		{
			continue;
		}
		for(const auto &fd : fds->records())
		{
			record_descriptor(*program, fd.second, age);
		}
	}

	// Needs a second pass, since the table may yield a child before its parent, whose program
	// would not exist yet. The age is the child's: if a shell is 60 s old and its child ls 5 s, ls
	// is filed under 5 s.
	for(const auto &entry : threads)
	{
		trovi_threadinfo *tinfo = entry.second.get();
		if(!tinfo->is_main_thread())
		{
			continue;
		}
		trovi_threadinfo *parent = tinfo->get_parent_thread();
		blprogram *parent_program = parent ? find_program(parent->m_program_hash) : nullptr;
		if(parent_program == nullptr)
		{
			continue;
		}
		parent_program->executed_programs(phase_age(inspector, tinfo, ts))
		    .add(tinfo->m_comm);
	}
}

// Callers must have seen m_done. Ages refer to the start of the cycle and not to the merge: a
// process cloned at 90 s, in a cycle begun at 100 s and merged at 130 s, gets an age of 10 s.
void trovi_baseliner::merge_scan(proc_parser_state *state)
{
	init_programs(state->m_inspector.load(), state->m_reference_ts, false);
	// Comes after init_programs, which still reads this inspector's threads. The null left behind
	// marks the scan as merged, and both merge methods return when they find it.
	delete state->m_inspector.exchange(nullptr);
	state->m_binaries.clear();
}

// Never waits: while the scan is still running it returns without a log line, and a later call can
// do the merge.
void trovi_baseliner::merge_during_syscalls()
{
	proc_parser_state *state = m_scan_state.get();
	if(state == nullptr || state->m_inspector.load() == nullptr || !state->m_done.load())
	{
		return;
	}
	s_scan_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	               "merging secure_profiling (baselining) /proc data during syscall parsing");
	merge_scan(state);
}

void trovi_baseliner::merge_proc_data()
{
	if(!m_inspector->is_live())
	{
		// A capture file always gets its scan merged.
		wait_for_scan();
	}
	proc_parser_state *state = m_scan_state.get();
	if(state == nullptr || state->m_inspector.load() == nullptr)
	{
		return;
	}
	s_scan_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	               "merging secure_profiling (baselining) /proc data during interval switch");
	// Reached while a live scan is still running or after a failed opening. The state is left in
	// place, so a scan that finishes later can still be merged.
	if(!state->m_done.load())
	{
		s_scan_log.log(
		    Poco::Message::PRIO_ERROR, __LINE__,
		    "secure_profiling (baselining) proc parser thread not done after a full "
		    "interval. Skipping baseline emission.");
		return;
	}
	merge_scan(state);
}

baseline_k8s_workload trovi_baseliner::get_workload(const std::string &container_id,
                                                    infrastructure_state *state)
{
	baseline_k8s_workload workload;
	// Settled once before the walk, so group_dump builds its text for a visited group only when it
	// will be logged.
	const bool debug =
	    c_debug_metadata.get_value() && s_log.is_enabled(Poco::Message::PRIO_INFORMATION);
	auto visit = [&workload, debug](const tavrixproto::container_group &group, bool &stop)
	{
		const std::string &kind = group.uid().kind();
		if(debug)
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "getting workload from infra state for 'type=%s', %s",
			          kind.c_str(), group_dump(group).c_str());
		}
		if(kind == "container")
		{
			auto tag =
			    group.tags().find("container.label.io.kubernetes.container.name");
			if(tag != group.tags().end())
			{
				workload.m_container_name = tag->second;
				return 0;
			}
		}
		else if(kind == "k8s_pod")
		{
			workload.m_namespace = group.namespace_();
			return 0;
		}
		else if(kind == "k8s_node" || kind == "k8s_service")
		{
			// Skipped ahead of is_top_workload: a service with just a namespace above it would
			// pass that test and be taken for the workload.
			return 0;
		}
		if(is_top_workload(group))
		{
			// The type is kept even if no name is found, so m_type can be set while m_name is
			// empty.
			workload.m_type = kind;
			workload.m_name = workload_name(group);
			stop = true;
		}
		return 0;
	};
	bool stop = false;
	infrastructure_state::visited_t visited;
	state->iterate_tree(true, congroup_key("container", container_id), visit, stop, visited);
	return workload;
}
