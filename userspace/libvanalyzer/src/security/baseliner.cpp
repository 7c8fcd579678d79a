/*
 * Turns the capture's event stream into per-program tables and those tables into a fingerprint
 * message or a JSON dump. Observers resolve an event's thread to a program through a pointer
 * cached in the thread record, compute the process age and add to the table half that age selects.
 * Programs are created by on_new_proc or by the /proc scan's merge, and observations of a thread
 * without a program are dropped. A report cycle runs emit_as_protobuf, then get_fingerprint, then
 * flush, which on a live capture empties the tables and begins again. The cached pointers are raw,
 * so they have to be reset before the programs they point to are deleted.
 */
#include "security/baseliner.h"

#include "containers/trovi_container_manager.h"
#include "event/trovi_evt.h"
#include "events/zek_event_info.h"
#include "fd/trovi_fdinfo.h"
#include "filter/trovi_filter_check.h"
#include "filter/trovi_filter_check_list.h"
#include "infrastructure_state/infrastructure_state_iface.h"
#include "inspector/trovi.h"
#include "inspector/trovi_library_objects.h"
#include "logging/log_sink.h"
#include "parser/trovi_parser.h"
#include "profiling.pb.h"
#include "security/baseliner_context.h"
#include "security/secure_profiling_data_ready_handler.h"
#include "security/secure_profiling_internal_metrics.h"
#include "settings/config.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_exception.h"
#include "utils/trovi_utils.h"

#include <json/json.h>

#include <cstring>
#include <fstream>

namespace
{
log_sink s_log(__FILE__, "");

// Event numbers this code treats specially. The _X ones are all odd, and observe_event relies on
// that parity to tell them from the events it counts as system calls.
constexpr uint16_t EVT_GENERIC_E = 0;
constexpr uint16_t EVT_SCHEDSWITCH_E = 152;
constexpr uint16_t EVT_RENAME_X = 175;
constexpr uint16_t EVT_RENAMEAT_X = 177;
constexpr uint16_t EVT_MKDIR_X = 277;
constexpr uint16_t EVT_RMDIR_X = 279;
constexpr uint16_t EVT_UNLINK_X = 301;
constexpr uint16_t EVT_UNLINKAT_X = 303;
constexpr uint16_t EVT_MKDIRAT_X = 305;
constexpr uint32_t UNLINKAT_REMOVEDIR = 0x200;
constexpr uint32_t SKIPPED_EVENT_FLAGS = ZEK_EF_UNUSED | ZEK_EF_SKIPPARSERRESET;

// A parameter read only when it carries exactly the bytes asked for:
// capture files are outside input.
template <typename T> bool read_param(trovi_evt *evt, uint32_t index, T *out)
{
	if(evt->get_num_params() <= index)
	{
		return false;
	}
	const trovi_evt_param *param = evt->get_param(index);
	// The length has to match exactly: a 4-byte value requested as an int64_t is refused, not
	// widened. On false, out is left unwritten, so callers must return before using it.
	if(param->m_val == nullptr || param->m_len != sizeof(T))
	{
		return false;
	}
	// Copied bytewise because the event buffer gives no alignment guarantee for T.
	memcpy(out, param->m_val, sizeof(T));
	return true;
}

// Any non-negative result counts as success, since open returns a descriptor. The write bit is
// tested first, so flags 0x3 with result 5 gives succeeded plus write, without read; with neither
// bit set only the outcome is recorded.
file_category open_category(int64_t result, uint32_t flags)
{
	file_category cat = result < 0 ? FILE_CAT_FAILED : FILE_CAT_SUCCEEDED;
	if(flags & 0x2)
	{
		return cat | FILE_CAT_WRITE;
	}
	if(flags & 0x1)
	{
		return cat | FILE_CAT_READ;
	}
	return cat;
}

// Joins the two parts with a colon, so "shop/web" and "7" become "shop/web:7".
std::string image_name(const trovi_container_info &info)
{
	return info.m_imagerepo + ":" + info.m_imagetag;
}
} // namespace

type_config<bool>
    trovi_baseliner::c_enable_binaries_category(true,
                                                "Enable reporting loaded binaries in baselines",
                                                "pelvobaseline", "enable_binaries_category", "");

// The state owns the scan's inspector. Deleting null is harmless, which covers a scan that never
// stored one, but the worker must have finished before this runs.
proc_parser_state::~proc_parser_state()
{
	delete m_inspector.load();
}

// The fingerprint object is allocated once and then cleared and refilled, so a pointer from
// get_fingerprint stays valid for the baseliner's lifetime while its contents change with each
// report.
trovi_baseliner::trovi_baseliner(baseliner_context &analyzer, trovi *inspector)
    : m_fingerprint(new secure::profiling::fingerprint()), m_inspector(inspector),
      m_analyzer(analyzer)
{
}

trovi_baseliner::~trovi_baseliner()
{
	// The scan comes first because its state points back at this baseliner. Clearing the tables
	// afterwards also resets the pointers cached in thread records, which live on in the
	// inspector.
	wait_for_scan();
	clear_tables();
}

void trovi_baseliner::init()
{
	load_tables(0);
	static const struct
	{
		// Each row names a filter field and the event types whose path it yields. A rename appears
		// under two fields, because both its old and its new path are recorded.
		const char *field;
		bool exact;
		std::vector<uint16_t> types;
	} s_fields[] = {
	    {"evt.arg[1]", true, {EVT_MKDIR_X, EVT_RMDIR_X, EVT_UNLINK_X, EVT_RENAME_X}},
	    {"evt.arg[2]", true, {EVT_RENAME_X}},
	    {"evt.abspath", false, {EVT_MKDIRAT_X, EVT_UNLINKAT_X, EVT_RENAMEAT_X}},
	    {"evt.abspath.dst", false, {EVT_RENAMEAT_X}},
	};
	// Emptied first so that a second init does not register the same extractors twice.
	m_extractors.clear();
	for(const auto &f : s_fields)
	{
		std::shared_ptr<trovi_filter_check> check(
		    g_filterlist.new_filter_check_from_fldname(f.field, m_inspector, f.exact));
		if(check == nullptr)
		{
			// An unknown field is skipped without an error. A type left with no extractor gets no
			// map entry, so observe_event never tries to extract from it.
			continue;
		}
		check->parse_field_name(f.field, true, false);
		for(uint16_t type : f.types)
		{
			// One check object is shared by all the types of its row.
			m_extractors[type].push_back(check);
		}
	}
	// Loading the tables does not start observation: that waits for enable_baseline_calculation or
	// start_baseline_calculation.
	m_enabled = false;
	m_analyzer.on_baseline_runtime_changed();
}

void trovi_baseliner::register_callbacks(trovi_fd_listener *listener)
{
	m_inspector->m_parser->set_fd_listener(listener);
}

void trovi_baseliner::set_baseline_runtime_enable_start_time(uint64_t start_ns)
{
	m_start_ns = start_ns;
	// Setting a new start time re-arms the start, even if an earlier one has already happened.
	m_start_set = false;
}

// True from the start time until start_baseline_calculation runs. Disabling does not reset
// m_start_set, so a disabled baseline is not started again through this test until a new start
// time is set.
bool trovi_baseliner::should_start_baseline_calculation() const
{
	return !m_start_set && trovi_utils::get_current_time_ns() >= m_start_ns;
}

// Stores the capture's running totals as the base that is_drops_buffer_rate_critical subtracts. It
// runs on enabling and on each report, so the rate covers only the time since then.
void trovi_baseliner::read_capture_counts()
{
	morv_stats stats{};
	m_inspector->get_capture_stats(&stats);
	m_events_at_start = stats.n_evts;
	m_drops_at_start = stats.n_drops_buffer;
}

void trovi_baseliner::start_baseline_calculation()
{
	// The analyzer is notified inside this call, while m_start_set still has its old value.
	enable_baseline_calculation();
	m_start_set = true;
}

void trovi_baseliner::enable_baseline_calculation()
{
	read_capture_counts();
	// Set before the notification, because the analyzer reads the flag in response to it.
	m_enabled = true;
	m_analyzer.on_baseline_runtime_changed();
}

// Stops observation but keeps the programs and the last fingerprint; only clear_tables discards
// those.
void trovi_baseliner::disable_baseline_calculation()
{
	m_enabled = false;
	m_events_at_start = 0;
	m_drops_at_start = 0;
	m_analyzer.on_baseline_runtime_changed();
}

bool trovi_baseliner::is_drops_buffer_rate_critical(float threshold)
{
	morv_stats stats{};
	m_inspector->get_capture_stats(&stats);
	float rate;
	// No new events would mean dividing by zero. If drops rose all the same, everything was lost
	// and the rate is taken as 1; if neither moved, there is nothing to judge.
	if(stats.n_evts == m_events_at_start)
	{
		if(stats.n_drops_buffer == m_drops_at_start)
		{
			return false;
		}
		rate = 1.0f;
	}
	else
	{
		rate = static_cast<float>(stats.n_drops_buffer - m_drops_at_start) /
		       static_cast<float>(stats.n_evts - m_events_at_start);
	}
	if(rate > threshold)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "secure_profiling critical drop buffer rate %f (upper threshold %f)",
		          rate, threshold);
		return true;
	}
	return false;
}

blprogram *trovi_baseliner::find_program(uint64_t program_hash) const
{
	auto it = m_programs.find(program_hash);
	return it == m_programs.end() ? nullptr : it->second.get();
}

// Only a hit is cached in effect: a null result is looked up again on the next call, so a thread
// picks up its program once the table has one for its hash.
blprogram *trovi_baseliner::program_of(trovi_threadinfo *tinfo)
{
	if(tinfo->m_blprogram == nullptr)
	{
		tinfo->m_blprogram = find_program(tinfo->m_program_hash);
	}
	return tinfo->m_blprogram;
}

blprogram *trovi_baseliner::program_of(trovi_evt *evt, trovi_threadinfo **tinfo)
{
	*tinfo = evt->get_thread_info(false);
	return *tinfo == nullptr ? nullptr : program_of(*tinfo);
}

// Age is measured from the main thread's creation, so a thread spawned late in an old process does
// not count as starting up. A process created at 10 s has age 35 s for an event at 45 s, whichever
// of its threads caused it.
uint64_t trovi_baseliner::age_of(trovi_threadinfo *tinfo, uint64_t ts) const
{
	trovi_threadinfo *main = tinfo->get_main_thread();
	uint64_t start = main != nullptr ? main->m_clone_ts : tinfo->m_clone_ts;
	if(start == 0)
	{
		// A zero creation time means it is unknown; the capture's first event then stands in for
		// it.
		start = m_inspector->m_first_event_ts;
	}
	return ts - start;
}

void trovi_baseliner::observe_event(trovi_evt *evt)
{
	const uint16_t type = evt->get_type();
	// Has to come before the parity test below, since every type with an extractor is odd and
	// would be turned away there.
	if(!m_extractors.empty() && m_extractors.count(type) != 0)
	{
		extract_from_event(evt);
	}
	// Odd types are left out, so a call seen as an enter and exit pair is counted once. The range
	// test must precede the g_event_info lookup, which it keeps within the array.
	if((type & 1) != 0 || type == EVT_SCHEDSWITCH_E || type >= ZEK_EVENT_MAX ||
	   (g_event_info[type].flags & SKIPPED_EVENT_FLAGS) != 0)
	{
		return;
	}
	merge_during_syscalls();
	trovi_threadinfo *tinfo;
	blprogram *program = program_of(evt, &tinfo);
	if(program == nullptr)
	{
		return;
	}
	uint32_t key = type;
	if(type == EVT_GENERIC_E)
	{
		uint16_t id;
		if(!read_param(evt, 0, &id))
		{
			return;
		}
		// The generic event carries the real call's id, which moves to the upper 16 bits so that
		// it cannot collide with an event type: id 5 becomes 0x50000, above every 16-bit type. Id
		// 0 gives key 0, which no other event uses because type 0 always takes this branch.
		key = static_cast<uint32_t>(id) << 16;
	}
	// Every system call goes to the start-up half: the fingerprint's
	// consumers read system calls from there only.
	program->m_syscalls.add(key);
}

// Records paths that calls create, remove or rename. The parent directory is added for each path;
// the path itself goes to the directories, the files or both, depending on what the call shows
// about it.
void trovi_baseliner::extract_from_event(trovi_evt *evt)
{
	const uint16_t type = evt->get_type();
	int64_t result;
	if(!read_param(evt, 0, &result))
	{
		return;
	}
	// These calls return 0 on success, so unlike open, any other value is a failure. They change
	// the file system, hence the write category in both cases.
	const file_category cat =
	    result == 0 ? FILE_CAT_SUCCEEDED | FILE_CAT_WRITE : FILE_CAT_FAILED | FILE_CAT_WRITE;
	bool file_only = type == EVT_UNLINK_X;
	if(type == EVT_UNLINKAT_X)
	{
		uint32_t flags;
		if(!read_param(evt, 3, &flags))
		{
			// Without the flags a removed file cannot be told from a removed directory, so nothing
			// is recorded.
			return;
		}
		file_only = (flags & UNLINKAT_REMOVEDIR) == 0;
	}
	// A rename does not show whether its path is a file or a directory, so it is entered as both.
	// mkdir and rmdir stay out of the files, and unlink stays out of the directories except for
	// the parent.
	const bool to_files = file_only || type == EVT_RENAME_X || type == EVT_RENAMEAT_X;
	trovi_threadinfo *tinfo;
	blprogram *program = program_of(evt, &tinfo);
	if(program == nullptr)
	{
		return;
	}
	const uint64_t age = age_of(tinfo, evt->get_ts());
	std::vector<extract_value> values;
	for(const std::shared_ptr<trovi_filter_check> &check : m_extractors[type])
	{
		values.clear();
		if(!check->extract(evt, values, true) || values.empty() || values[0].ptr == nullptr)
		{
			// One path that cannot be extracted does not stop the others: a rename can still
			// record its second path.
			continue;
		}
		const char *text = reinterpret_cast<const char *>(values[0].ptr);
		// Stops at the first null byte but never reads past the value's length, so the text need
		// not be terminated.
		const std::string path(text, strnlen(text, values[0].len));
		program->dirs(age).add(bl_directory_of(path), cat);
		if(!file_only)
		{
			program->dirs(age).add(path, cat);
		}
		if(to_files)
		{
			program->files(age).add(path, cat);
		}
	}
}

void trovi_baseliner::on_new_proc(trovi_evt *evt, trovi_threadinfo *tinfo)
{
	if(tinfo == nullptr)
	{
		return;
	}
	// The cached program is the one before the execve: never credit the
	// new program's observations to it, whatever happens below.
	tinfo->m_blprogram = nullptr;
	if(!m_enabled)
	{
		return;
	}
	blprogram *program = find_program(tinfo->m_program_hash);
	if(program != nullptr)
	{
		// Processes with the same program hash share one program, so a restart adds to what was
		// already learned.
		tinfo->m_blprogram = program;
		if(tinfo->m_comm == "java" && tinfo->is_main_thread())
		{
			program->m_pids.push_back(tinfo->m_pid);
		}
		return;
	}
	// At the limit, programs already in the table go on learning, while a new one is left without
	// an entry and its observations are dropped.
	if(m_programs.size() >= MAX_PROGRAMS)
	{
		return;
	}
	program =
	    new blprogram(tinfo->m_comm, tinfo->m_exe, tinfo->m_container_id, tinfo->m_user.uid());
	// The map takes ownership, and the raw pointer stays usable because the object itself does not
	// move when the map grows. The lookup above found no entry for this hash, so the insertion
	// succeeds.
	m_programs.emplace(tinfo->m_program_hash, std::unique_ptr<blprogram>(program));
	tinfo->m_blprogram = program;

	std::shared_ptr<trovi_threadinfo> parent =
	    m_inspector->get_thread_ref(tinfo->m_ptid, false, true, false);
	blprogram *parent_program = parent ? find_program(parent->m_program_hash) : nullptr;
	if(parent_program != nullptr)
	{
		parent_program->executed_programs(age_of(tinfo, evt->get_ts())).add(tinfo->m_comm);
	}
}

void trovi_baseliner::on_file_open(trovi_evt *evt, const std::string &fullpath, uint32_t flags)
{
	if(!m_enabled)
	{
		return;
	}
	int64_t result;
	trovi_threadinfo *tinfo;
	blprogram *program = program_of(evt, &tinfo);
	// The program is resolved before the result is read; if either is missing, the open leaves no
	// trace.
	if(program == nullptr || !read_param(evt, 0, &result))
	{
		return;
	}
	const file_category cat = open_category(result, flags);
	const uint64_t age = age_of(tinfo, evt->get_ts());
	program->files(age).add(fullpath, cat);
	// The parent directory gets the same category as the file, so a failed open also shows as a
	// failed access to its directory.
	program->dirs(age).add(bl_directory_of(fullpath), cat);
}

// Records the remote side of an outgoing connection: the destination port, and for IPv4 also the
// destination address and its subnet. IPv6 peers contribute ports only, and descriptors of other
// types are ignored.
void trovi_baseliner::on_connect(trovi_evt *evt)
{
	if(!m_enabled || evt->m_fdinfo == nullptr)
	{
		return;
	}
	trovi_threadinfo *tinfo;
	blprogram *program = program_of(evt, &tinfo);
	if(program == nullptr)
	{
		return;
	}
	const uint64_t age = age_of(tinfo, evt->get_ts());
	const trovi_fdinfo_t &fd = *evt->m_fdinfo;
	if(fd.m_type == MORV_FD_IPV4)
	{
		const morv_ipv4_tuple &t = fd.m_sockinfo.m_ipv4info;
		if(t.l4proto == MORV_L4_TCP)
		{
			program->m_server_ports.add(&blporttable::m_r_tcp, t.dport, age);
			program->m_ip_endpoints.add(&bl_ip_endpoint_table::m_s_tcp, t.dip, age);
			program->m_c_subnet_endpoints.add(&bl_ip_endpoint_table::m_s_tcp,
			                                  bl_c_subnet(t.dip), age);
		}
		else if(t.l4proto == MORV_L4_UDP)
		{
			program->m_server_ports.add(&blporttable::m_r_udp, t.dport, age);
			program->m_ip_endpoints.add(&bl_ip_endpoint_table::m_udp, t.dip, age);
			program->m_c_subnet_endpoints.add(&bl_ip_endpoint_table::m_udp,
			                                  bl_c_subnet(t.dip), age);
		}
	}
	else if(fd.m_type == MORV_FD_IPV6)
	{
		const morv_ipv6_tuple &t = fd.m_sockinfo.m_ipv6info;
		if(t.l4proto == MORV_L4_TCP)
		{
			program->m_server_ports.add(&blporttable::m_r_tcp, t.dport, age);
		}
		else if(t.l4proto == MORV_L4_UDP)
		{
			program->m_server_ports.add(&blporttable::m_r_udp, t.dport, age);
		}
	}
}

// Mirrors on_connect from the serving side: the local port is the tuple's destination and the peer
// is its source. The peer therefore goes to the client column m_c_tcp, where on_connect uses
// m_s_tcp.
void trovi_baseliner::on_accept(trovi_evt *evt, trovi_fdinfo_t *fd)
{
	if(!m_enabled || fd == nullptr)
	{
		return;
	}
	trovi_threadinfo *tinfo;
	blprogram *program = program_of(evt, &tinfo);
	if(program == nullptr)
	{
		return;
	}
	const uint64_t age = age_of(tinfo, evt->get_ts());
	if(fd->m_type == MORV_FD_IPV4)
	{
		const morv_ipv4_tuple &t = fd->m_sockinfo.m_ipv4info;
		program->m_server_ports.add(&blporttable::m_l_tcp, t.dport, age);
		program->m_ip_endpoints.add(&bl_ip_endpoint_table::m_c_tcp, t.sip, age);
		program->m_c_subnet_endpoints.add(&bl_ip_endpoint_table::m_c_tcp,
		                                  bl_c_subnet(t.sip), age);
	}
	else if(fd->m_type == MORV_FD_IPV6)
	{
		program->m_server_ports.add(&blporttable::m_l_tcp, fd->m_sockinfo.m_ipv6info.dport,
		                            age);
	}
}

// Keeps only TCP ports of IPv4 and IPv6 server sockets. They go to m_bound_ports, apart from the
// m_server_ports that on_accept fills, so a port that is bound but never connected to still shows.
void trovi_baseliner::on_bind(trovi_evt *evt)
{
	if(!m_enabled || evt->m_fdinfo == nullptr)
	{
		return;
	}
	const trovi_fdinfo_t &fd = *evt->m_fdinfo;
	uint16_t port;
	if(fd.m_type == MORV_FD_IPV4_SERVER &&
	   fd.m_sockinfo.m_ipv4serverinfo.l4proto == MORV_L4_TCP)
	{
		port = fd.m_sockinfo.m_ipv4serverinfo.port;
	}
	else if(fd.m_type == MORV_FD_IPV6_SERVER &&
	        fd.m_sockinfo.m_ipv6serverinfo.l4proto == MORV_L4_TCP)
	{
		port = fd.m_sockinfo.m_ipv6serverinfo.port;
	}
	else
	{
		return;
	}
	trovi_threadinfo *tinfo;
	blprogram *program = program_of(evt, &tinfo);
	if(program != nullptr)
	{
		program->m_bound_ports.add(&blporttable::m_l_tcp, port,
		                           age_of(tinfo, evt->get_ts()));
	}
}

void trovi_baseliner::set_identity(uint64_t ts)
{
	const trovi_configuration *config = m_analyzer.get_configuration_read_only();
	m_fingerprint->set_machine_id(config->get_machine_id());
	m_fingerprint->set_customer_id(config->get_customer_id());
	m_fingerprint->set_timestamp_ns(ts);
}

void trovi_baseliner::emit_as_protobuf(uint64_t)
{
	// Restarts the drop-rate window, so the next check judges only what follows this report.
	read_capture_counts();
	// Has to precede build_report, so that what the scan has found is part of this report.
	merge_proc_data();
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "secure_profiling (baseline) emitting host fingerprint");
	// Every report describes the tables as they are now: appending to the
	// last report would repeat it, growing without bound over a capture file.
	m_fingerprint->Clear();
	// The stamp is the wall clock at building time; get_fingerprint replaces it with the timestamp
	// its caller passes.
	set_identity(trovi_utils::get_current_time_ns());
	build_report();
}

// Appends to m_fingerprint without clearing it, so the caller must have emptied it. Programs come
// in hash-map order, which consumers should not rely on.
void trovi_baseliner::build_report()
{
	for(const auto &entry : m_programs)
	{
		const blprogram &program = *entry.second;
		secure::profiling::program_fingerprint *prog = m_fingerprint->add_progs();
		std::string java_name;
		// Many Java processes share the command name "java", so the name reported for the first
		// recorded pid is preferred. If no pid is recorded or no name is known, the plain command
		// name is used.
		if(program.m_comm == "java" && !program.m_pids.empty() &&
		   m_analyzer.find_java_process_name(static_cast<int>(program.m_pids.front()),
		                                     java_name))
		{
			prog->set_comm(java_name);
		}
		else
		{
			prog->set_comm(program.m_comm);
		}
		prog->set_exe(program.m_exe);
		prog->set_user_id(program.m_user_id);
		if(!program.m_container_id.empty())
		{
			prog->set_container_id(program.m_container_id);
		}
		program.for_each_category(
		    [prog](const char *name, const auto &startup, const auto &regular)
		    {
			    // A category with nothing in either half is omitted, and below a half is added
			    // only if it has entries. A missing half therefore means nothing was observed.
			    if(startup.empty() && regular.empty())
			    {
				    return;
			    }
			    secure::profiling::category *cat = prog->add_cats();
			    cat->set_name(name);
			    if(!startup.empty())
			    {
				    startup.serialize_protobuf(cat->add_startup_subcats());
			    }
			    if(!regular.empty())
			    {
				    regular.serialize_protobuf(cat->add_regular_subcats());
			    }
		    });
	}

	// The workload walk needs the whole state; the rest asks its lookups.
	infrastructure_state *infra = m_analyzer.mutable_infra_state();
	infrastructure_state_iface *lookups = m_analyzer.infra_iface();
	// The null test comes first because there may be no infrastructure state. An empty URL counts
	// as running without Kubernetes, and containers then carry no labels.
	const bool k8s = lookups != nullptr && !lookups->get_k8s_url().empty();
	for(const auto &entry : m_inspector->m_container_manager.get_containers())
	{
		const trovi_container_info &info = *entry.second;
		secure::profiling::container_fingerprint *container =
		    m_fingerprint->add_container();
		container->set_id(entry.first);
		container->set_name(info.m_name);
		if(!info.m_image.empty())
		{
			container->set_image_name(image_name(info));
		}
		if(!info.m_imageid.empty())
		{
			container->set_image_id(info.m_imageid);
		}
		if(!k8s)
		{
			continue;
		}
		const baseline_k8s_workload workload = get_workload(entry.first, infra);
		auto &labels = *container->mutable_labels();
		const std::pair<const char *, std::string> values[] = {
		    {"kubernetes.cluster.name", lookups->get_k8s_cluster_name()},
		    {"kubernetes.namespace.name", workload.m_namespace},
		    {"kubernetes.workload.name", workload.m_name},
		    {"kubernetes.workload.type", workload.m_type},
		    {"kubernetes.container.name", workload.m_container_name},
		};
		for(const auto &label : values)
		{
			// Unknown values are left out, so a label that is present is never empty.
			if(!label.second.empty())
			{
				labels[label.first] = label.second;
			}
		}
	}
}

void trovi_baseliner::flush(uint64_t ts)
{
	// Without a handler nothing is delivered, but a live capture still starts its new cycle below.
	if(m_data_handler != nullptr)
	{
		const uint64_t start = trovi_utils::get_current_time_ns();
		// The handler gets a pointer to the baseliner's own object. On a live capture it is
		// cleared right after this call, so the handler must have finished reading or copied it by
		// the time it returns.
		m_data_handler->secure_profiling_data_ready(ts, m_fingerprint.get());
		// Whole milliseconds, rounded down: 2,500,000 ns gives 2.
		const uint64_t ms = (trovi_utils::get_current_time_ns() - start) / 1000000;
		if(m_internal_metrics != nullptr)
		{
			m_internal_metrics->set_secure_profiling_internal_metrics(1, ms);
		}
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "secure_profiling (baseliner): flushing fl.ms=%lu ",
		          static_cast<unsigned long>(ms));
	}
	// A capture file keeps its tables, so each later report covers everything read so far. A live
	// capture starts afresh and scans the running processes again, with ts as the reference.
	if(m_inspector->is_live())
	{
		clear_tables();
		load_tables(ts);
	}
}

const secure::profiling::fingerprint *trovi_baseliner::get_fingerprint(uint64_t ts)
{
	if(!m_enabled)
	{
		return nullptr;
	}
	// On a live capture this is also the state after flush, so the report has to be fetched
	// between emit_as_protobuf and flush.
	if(m_fingerprint->progs_size() == 0 && m_fingerprint->container_size() == 0)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "No secure profiling fingerprint generated");
		return nullptr;
	}
	set_identity(ts);
	return m_fingerprint.get();
}

// Dumps the tables directly instead of the last fingerprint, so no report has to be built first.
// Command names appear as stored, without the Java lookup build_report makes.
void trovi_baseliner::serialize_json(const std::string &file) const
{
	// Opened before anything is built, so an unwritable path fails early. Truncation replaces an
	// existing dump.
	std::ofstream out(file, std::ios::out | std::ios::trunc);
	if(!out)
	{
		throw trovi_exception("can't open file " + file + " for writing");
	}
	Json::Value root(Json::objectValue);
	Json::Value &progs = root["progs"];
	progs = Json::Value(Json::arrayValue);
	for(const auto &entry : m_programs)
	{
		const blprogram &program = *entry.second;
		Json::Value prog(Json::objectValue);
		prog["comm"] = program.m_comm;
		prog["exe"] = program.m_exe;
		prog["user_id"] = Json::UInt(program.m_user_id);
		if(!program.m_container_id.empty())
		{
			prog["container_id"] = program.m_container_id;
		}
		program.for_each_category(
		    [&prog](const char *name, const auto &startup, const auto &regular)
		    {
			    if(startup.empty() && regular.empty())
			    {
				    return;
			    }
			    // Indexing creates the member, which is why the empty case has to return first;
			    // otherwise the dump would hold null categories.
			    Json::Value &cat = prog[name];
			    if(!startup.empty())
			    {
				    startup.serialize_json(cat["startup"]);
			    }
			    if(!regular.empty())
			    {
				    regular.serialize_json(cat["regular"]);
			    }
		    });
		progs.append(prog);
	}
	Json::Value &containers = root["containers"];
	containers = Json::Value(Json::objectValue);
	for(const auto &entry : m_inspector->m_container_manager.get_containers())
	{
		Json::Value &container = containers[entry.first];
		container["name"] = entry.second->m_name;
		container["image_name"] = image_name(*entry.second);
		container["image_id"] = entry.second->m_imageid;
	}
	out << root << std::endl;
}

void trovi_baseliner::clear_cached_programs()
{
	// Nothing is cached anywhere without an inspector or its thread table.
	if(m_inspector == nullptr || m_inspector->m_thread_manager == nullptr)
	{
		return;
	}
	for(auto &entry : m_inspector->m_thread_manager->m_threadtable)
	{
		// Goes over every thread, because several threads can cache the same program. Each one
		// looks its program up again by hash on its next event.
		entry.second->m_blprogram = nullptr;
	}
}

void trovi_baseliner::delete_programs()
{
	m_programs.clear();
	// The report describes the deleted programs, so it goes with them and get_fingerprint returns
	// null until the next one is built.
	m_fingerprint->Clear();
}

void trovi_baseliner::clear_tables()
{
	// Thread records cache their program; none may point at a deleted one.
	clear_cached_programs();
	delete_programs();
}
