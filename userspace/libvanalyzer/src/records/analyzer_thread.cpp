/*
 * Gathers what each thread did in an interval and folds it into process and program figures. Data
 * that belongs to a whole process, such as transaction lists, protocol and file statistics, sits
 * in one record reached through main_thread_ainfo. add_all_metrics folds a thread into the
 * aggregate in m_procinfo, the comparators rank such aggregates, and clear_all_metrics starts the
 * next interval, so it has to run after the fold. The transaction flush and the port scan each
 * remember a generation of the descriptor table, which lets them skip a walk whose result is
 * already known.
 */
#include "records/analyzer_thread.h"

#include "connections/trovi_connection.h"
#include "containers/trovi_container_info.h"
#include "containers/trovi_container_manager.h"
#include "events/zek_flag_names.h"
#include "fd/trovi_fdinfo.h"
#include "fd/trovi_fdtable.h"
#include "fd/trovi_partial_transaction.h"
#include "inspector/trovi.h"
#include "logger/trovi_logger.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "procfs/procfs_parser.h"
#include "records/process_exit_listener.h"
#include "records/record_context.h"
#include "settings/app_check.h"
#include "settings/config.h"
#include "settings/env_pattern.h"

#include <blake2.h>
#include <fnmatch.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>

type_config<uint32_t> c_procfs_scan_interval(20, "", "procfs_scan_interval", "", "");

namespace
{
log_sink s_log(__FILE__, "");

constexpr size_t INITIAL_BUCKETS = 10;
const std::string AGENT_CONF_VAR = "VELMOR_AGENT_CONF";

// Only the size of the text is logged, so its content stays out of the log.
void warn_agent_conf(const std::string &conf, const char *reason)
{
	g_logger.format(trovi_logger::SEV_WARNING, "Invalid %s var=(%zu bytes) reason=%s",
	                AGENT_CONF_VAR.c_str(), conf.size(), reason);
}

// Empties the list of each CPU but keeps the number of lists, which add_completed checks CPU
// numbers against.
void empty_lists(trovi_percpu_trlists *lists)
{
	for(auto &list : *lists)
	{
		list.clear();
	}
}

/** Whether ports is the union of the n distinct ports of few and of procfs. */
bool holds_exactly(const std::set<uint16_t> &ports, const uint16_t *few, size_t n,
                   const std::set<uint16_t> &procfs)
{
	// Once both inputs are known to be subsets of ports, equal size means equal sets. For few {80,
	// 443} and procfs {443, 9000} one port is shared, so ports must hold 2 + 2 - 1 = 3. A
	// duplicate in few would spoil this sum, hence the demand for distinct ports.
	size_t shared = 0;
	for(size_t i = 0; i < n; ++i)
	{
		if(ports.count(few[i]) == 0)
		{
			return false;
		}
		shared += procfs.count(few[i]);
	}
	for(const uint16_t port : procfs)
	{
		if(ports.count(port) == 0)
		{
			return false;
		}
	}
	return ports.size() == n + procfs.size() - shared;
}

// A program's threads mostly share a user: the value last in the set is
// looked at first, and the end is tried as the place of a larger one.
void insert_id(std::set<int64_t> &values, int64_t value)
{
	if(values.empty() || *values.rbegin() != value)
	{
		// The end is only a hint: a smaller value still lands in its sorted place, and one already
		// present is not added again.
		values.insert(values.end(), value);
	}
}

// A key new to dst starts as a zeroed record, so adding to it amounts to a copy.
template <typename K>
void merge_file_stats(std::unordered_map<K, analyzer_file_stat> *dst,
                      const std::unordered_map<K, analyzer_file_stat> &src)
{
	for(const auto &kv : src)
	{
		(*dst)[kv.first].aggregate(kv.second);
	}
}
} // namespace

// Reads the app_checks list from a YAML text. An empty text, or a map without such a list, gives
// no checks and no warning. Malformed YAML is logged and does not leave the constructor as a YAML
// exception.
proc_config::proc_config(const std::string &conf)
{
	if(conf.empty())
	{
		return;
	}
	try
	{
		const YAML::Node root = YAML::Load(conf);
		if(!root.IsDefined() || !root.IsMap())
		{
			warn_agent_conf(conf, "Root YAML is not a Map");
			return;
		}
		const YAML::Node checks = root["app_checks"];
		if(!checks.IsDefined() || !checks.IsSequence())
		{
			return;
		}
		for(const YAML::Node &element : checks)
		{
			app_check check;
			if(!YAML::convert<app_check>::decode(element, check))
			{
				warn_agent_conf(conf, "Wrong fields");
				// Checks decoded before the bad element stay: if the third of five is malformed,
				// the first two are kept.
				return;
			}
			m_app_checks.push_back(check);
		}
	}
	catch(const YAML::ParserException &)
	{
		// ParserException derives from YAML::Exception, so its handler has to come before the
		// general one to be reached.
		warn_agent_conf(conf, "Wrong YAML syntax");
	}
	catch(const YAML::Exception &)
	{
		warn_agent_conf(conf, "Wrong fields");
	}
}

// Hashes the kept entries in the order the environment lists them, so the same variables in
// another order give another hash.
void env_hash::update(trovi_threadinfo *thread, const env_pattern_list &excluded)
{
	blake2b_state state;
	blake2b_init(&state, HASH_SIZE);
	for(const std::string &entry : thread->get_env())
	{
		if(is_kept(entry, excluded))
		{
			// The terminating NUL is hashed too, so entries cannot run together.
			blake2b_update(&state, reinterpret_cast<const uint8_t *>(entry.c_str()),
			               entry.size() + 1);
		}
	}
	blake2b_final(&state, m_hash.data(), HASH_SIZE);
	m_valid = true;
}

bool env_hash::is_kept(const std::string &entry, const env_pattern_list &excluded)
{
	// The test for an empty entry comes first because the next one reads its first character. An
	// empty pattern list excludes nothing.
	return !entry.empty() && entry[0] != '=' &&
	       std::none_of(excluded.begin(), excluded.end(),
	                    [&](const env_pattern &pattern) { return pattern.matches(entry); });
}

main_thread_analyzer_info::main_thread_analyzer_info()
    : m_file_stats_by_name(INITIAL_BUCKETS), m_file_stats_by_device(INITIAL_BUCKETS)
{
}

void main_thread_analyzer_info::hash_environment(thread_analyzer_info *thread,
                                                 const env_pattern_list &excluded, bool force)
{
	// A valid hash is reused, so without force a later change of the environment or of the
	// excluded patterns does not show in it.
	if(force || !m_env_hash.is_valid())
	{
		m_env_hash.update(thread, excluded);
	}
}

thread_analyzer_info::thread_analyzer_info(trovi *inspector, record_context *analyzer,
                                           uint32_t num_cpus)
    : trovi_threadinfo(inspector), m_num_cpus(num_cpus), m_analyzer(analyzer)
{
}

thread_analyzer_info::thread_analyzer_info(trovi *inspector, record_context *analyzer,
                                           const std::shared_ptr<process_exit_listener> &tap,
                                           uint32_t num_cpus)
    : trovi_threadinfo(inspector), m_num_cpus(num_cpus), m_analyzer(analyzer), m_tap(tap)
{
}

thread_analyzer_info::~thread_analyzer_info()
{
	// Only the main thread reports, so the listener hears of the process and not of each thread
	// that ends. The first constructor sets no listener, and such a record reports nothing.
	if(m_tap && is_main_thread())
	{
		m_tap->on_exit(static_cast<uint64_t>(m_pid));
	}
}

void thread_analyzer_info::init()
{
	m_analysis_flags = TAF_TIME_ACCOUNTED;
	m_connection_queue_usage_pct = 0;
	m_prev_proc_jiffies = UINT64_MAX;
	m_cpuload = 0;
	// With a baseline of 0, the first fold counts all page faults the thread has had so far.
	// clear_all_metrics then moves the baseline up.
	m_prev_pfmajor = 0;
	m_prev_pfminor = 0;
	m_last_wait_end_time_ns = 0;
	m_last_wait_duration_ns = 0;
	m_called_execve = false;
	m_last_app_check_match_ns = 0;
}

void thread_analyzer_info::propagate_flag(flags f, const thread_analyzer_info *other)
{
	// Bits are only ever set here: a flag the other lacks is not cleared in this record.
	m_analysis_flags |= (other->m_analysis_flags & f);
}

void thread_analyzer_info::propagate_flag_bidirectional(flags f, thread_analyzer_info *other)
{
	// The order does not matter: after both calls the two records hold the union of their bits
	// under the mask.
	propagate_flag(f, other);
	other->propagate_flag(f, this);
}

// Copies the configured percentiles and prepares the three metric sets. A thread that is not the
// main one passes the main thread's matching set along, while the main thread, or one whose main
// thread is not found, passes null. The configuration is read through m_analyzer, which must not
// be null here.
const std::set<double> &thread_analyzer_info::init_percentiles()
{
	m_percentiles = m_analyzer->get_configuration_read_only()->get_percentiles();
	thread_analyzer_info *main = analyzer_record(get_main_thread());
	if(main == nullptr || main == this)
	{
		m_metrics.set_percentiles(m_percentiles, nullptr);
		m_transaction_counters.set_percentiles(m_percentiles, nullptr);
		m_external_transaction_counters.set_percentiles(m_percentiles, nullptr);
	}
	else
	{
		m_metrics.set_percentiles(m_percentiles, &main->m_metrics);
		m_transaction_counters.set_percentiles(m_percentiles,
		                                       &main->m_transaction_counters);
		m_external_transaction_counters.set_percentiles(
		    m_percentiles, &main->m_external_transaction_counters);
	}
	m_percentiles_initialized = true;
	return m_percentiles;
}

// Returns the process-wide record, made on first use. A thread hands the call on to its main
// thread, so all threads of a process share one record. A thread whose main thread cannot be found
// keeps a record of its own.
main_thread_analyzer_info *thread_analyzer_info::main_thread_ainfo()
{
	thread_analyzer_info *main = analyzer_record(get_main_thread());
	if(main != nullptr && main != this)
	{
		return main->main_thread_ainfo();
	}
	if(!m_main_thread_ainfo)
	{
		m_main_thread_ainfo.reset(new main_thread_analyzer_info());
		// One list per CPU has to exist before any transaction is added, because add_completed
		// drops CPU numbers beyond the size.
		m_main_thread_ainfo->m_server_transactions.resize(m_num_cpus);
		m_main_thread_ainfo->m_client_transactions.resize(m_num_cpus);
		if(m_analyzer != nullptr && !get_percentiles().empty())
		{
			m_main_thread_ainfo->m_protostate.set_percentiles(get_percentiles());
		}
	}
	return m_main_thread_ainfo.get();
}

void thread_analyzer_info::add_completed_server_transaction(const trovi_partial_transaction *tr,
                                                            bool external)
{
	add_completed(&main_thread_ainfo()->m_server_transactions, tr, external);
}

void thread_analyzer_info::add_completed_client_transaction(const trovi_partial_transaction *tr,
                                                            bool external)
{
	add_completed(&main_thread_ainfo()->m_client_transactions, tr, external);
}

void thread_analyzer_info::add_completed(trovi_percpu_trlists *lists,
                                         const trovi_partial_transaction *tr, bool external)
{
	// The lists hold exactly one entry per CPU; -1 means no CPU was given.
	if(tr->m_cpuid < 0 || static_cast<size_t>(tr->m_cpuid) >= lists->size())
	{
		// With 4 CPUs the numbers 0 to 3 are taken, while -1 and 4 are dropped without notice.
		return;
	}
	(*lists)[tr->m_cpuid].push_back({tr->m_req_first_exit_time, tr->m_prev_end_time,
	                                 external ? trovi_trlist_entry::FL_EXTERNAL : 0u});
}

// Makes the aggregate that add_all_metrics fills. The comparators at the end dereference
// m_procinfo unchecked, so a record must have gone through here before it is ranked. A second call
// changes nothing.
void thread_analyzer_info::allocate_procinfo_if_not_present()
{
	if(m_procinfo)
	{
		return;
	}
	m_procinfo.reset(new trovi_procinfo());
	m_procinfo->m_server_transactions.resize(m_num_cpus);
	m_procinfo->m_client_transactions.resize(m_num_cpus);
	m_procinfo->clear();
	const std::set<double> &percentiles = get_percentiles();
	if(!percentiles.empty())
	{
		m_procinfo->m_protostate.set_percentiles(percentiles);
		m_procinfo->m_proc_metrics.set_percentiles(percentiles, nullptr);
		m_procinfo->m_transaction_counters.set_percentiles(percentiles, nullptr);
		m_procinfo->m_external_transaction_counters.set_percentiles(percentiles, nullptr);
	}
}

// Folds one thread into this record's aggregate: amounts are added, usage percentages give their
// maximum. With other_sets_clear the caller vouches that the thread's metric sets are empty, and
// they are skipped. With process_folded the descriptor usage and the pid are skipped, as an
// earlier thread of the process has brought them in.
void thread_analyzer_info::add_all_metrics(thread_analyzer_info *other, bool other_sets_clear,
                                           bool process_folded)
{
	get_percentiles();
	allocate_procinfo_if_not_present();
	trovi_procinfo *aggregate = m_procinfo.get();

	if(!other_sets_clear && other->m_metrics.get_total_count() != 0)
	{
		aggregate->m_proc_metrics.add(&other->m_metrics);
		aggregate->m_transaction_counters.add(&other->m_transaction_counters);
	}

	if(!process_folded)
	{
		// A maximum, since percentages of different processes do not add up: 30 and 70 give 70.
		aggregate->m_fd_usage_pct = std::max<uint32_t>(
		    aggregate->m_fd_usage_pct, static_cast<uint32_t>(other->get_fd_usage_pct()));
	}
	aggregate->m_connection_queue_usage_pct =
	    std::max(aggregate->m_connection_queue_usage_pct, other->m_connection_queue_usage_pct);

	// A negative load is left out instead of lowering the sum: 20, -1 and 5 give 25.
	if(other->m_cpuload >= 0)
	{
		aggregate->m_cpuload += other->m_cpuload;
	}

	// Threads of a process share one address space, so its memory is counted at the main thread
	// alone. Otherwise a process of 100 MB with 8 threads would show as 800 MB.
	if(other->is_main_thread())
	{
		aggregate->m_vmsize_kb += other->m_vmsize_kb;
		aggregate->m_vmrss_kb += other->m_vmrss_kb;
		aggregate->m_vmswap_kb += other->m_vmswap_kb;
	}
	// The fault counters keep running, so only the growth since the last clear is added: 120 now
	// against 100 before adds 20.
	aggregate->m_pfmajor += other->m_pfmajor - other->m_prev_pfmajor;
	aggregate->m_pfminor += other->m_pfminor - other->m_prev_pfminor;

	propagate_flag_bidirectional(AF_IS_IPV4_ROLE, other);
	propagate_flag_bidirectional(AF_IS_UNIX_ROLE, other);

	const size_t ncpus = other->m_cpu_time_ns.size();
	if(ncpus != 0)
	{
		// The first thread finds new slots at zero and can be added like later ones. For threads
		// with the same CPU count the resize changes nothing.
		aggregate->m_cpu_time_ns.resize(ncpus, 0);
		for(size_t j = 0; j < ncpus; j++)
		{
			aggregate->m_cpu_time_ns[j] += other->m_cpu_time_ns[j];
		}
	}

	if(!process_folded)
	{
		aggregate->m_program_pids.insert(other->m_pid);
	}
	insert_id(aggregate->m_program_uids, static_cast<int64_t>(other->m_user.uid()));

	if(!other_sets_clear)
	{
		if(other->m_transaction_counters.get_counter()->m_count_in != 0)
		{
			aggregate->m_server_transaction_threads++;
		}
		aggregate->m_external_transaction_counters.add(
		    &other->m_external_transaction_counters);
		aggregate->m_syscall_errors.add(&other->m_syscall_errors);
	}

	// Read directly and not through main_thread_ainfo(), which would lead every thread to the same
	// process record and add its data once per thread.
	if(const main_thread_analyzer_info *process = other->m_main_thread_ainfo.get())
	{
		const auto append = [](trovi_percpu_trlists *dst, const trovi_percpu_trlists &src)
		{
			// Stops at the shorter of the two, so differing CPU counts never index past the end.
			// The entries are copied, and the source keeps its own until it is cleared.
			for(size_t j = 0; j < dst->size() && j < src.size(); j++)
			{
				(*dst)[j].insert((*dst)[j].end(), src[j].begin(), src[j].end());
			}
		};
		append(&aggregate->m_server_transactions, process->m_server_transactions);
		append(&aggregate->m_client_transactions, process->m_client_transactions);
		aggregate->m_protostate.add(&process->m_protostate);
		merge_file_stats(&aggregate->m_file_stats_by_name, process->m_file_stats_by_name);
		merge_file_stats(&aggregate->m_file_stats_by_device,
		                 process->m_file_stats_by_device);
	}

	if(trovi_fdtable *fds = other->get_fd_table())
	{
		aggregate->m_fd_count += static_cast<uint32_t>(fds->size());
	}

	if(other->m_called_execve)
	{
		aggregate->m_start_count++;
	}
	if(other->is_main_thread())
	{
		aggregate->m_proc_count++;
	}
	aggregate->m_threads_count++;
}

// Ends the interval for this record. It must follow the fold, because faults and CPU time not yet
// folded are lost here. With sets_clear the caller vouches that the metric sets are already empty,
// which saves clearing them.
void thread_analyzer_info::clear_all_metrics(bool sets_clear)
{
	if(m_procinfo)
	{
		m_procinfo->clear();
	}
	if(!sets_clear)
	{
		m_metrics.clear();
		m_transaction_counters.clear();
		m_external_transaction_counters.clear();
		m_syscall_errors.clear();
	}
	m_connection_queue_usage_pct = 0;
	m_cpuload = 0;
	m_prev_pfmajor = m_pfmajor;
	m_prev_pfminor = m_pfminor;
	// Zeroed in place, so the vector keeps one slot per CPU.
	std::fill(m_cpu_time_ns.begin(), m_cpu_time_ns.end(), 0);
	if(m_main_thread_ainfo)
	{
		empty_lists(&m_main_thread_ainfo->m_server_transactions);
		empty_lists(&m_main_thread_ainfo->m_client_transactions);
		m_main_thread_ainfo->m_protostate.clear();
		m_main_thread_ainfo->m_file_stats_by_name.clear();
		m_main_thread_ainfo->m_file_stats_by_device.clear();
	}
	m_called_execve = false;
	m_app_check_names.clear();
	m_prom_matched = false;
	m_has_custom_metrics = false;
}

// Closes transactions that have been idle for longer than the timeout and, with reset_all, resets
// the transaction of each record it visits. Only IPv4 transactions are closed. The walk can end
// early, and then later records are left untouched.
void thread_analyzer_info::flush_inactive_transactions(uint64_t sample_end_ns, uint64_t timeout_ns,
                                                       bool reset_all)
{
	trovi_fdtable *fds = get_fd_table();
	if(fds == nullptr)
	{
		return;
	}
	// The records as a walk left them that left no transaction waiting: this
	// one would close nothing either. A reset has every transaction to do.
	if(!reset_all && fds->generation() == m_transactions_fd_generation)
	{
		return;
	}
	// Stays 0 on an early return below, so a generation is remembered only after a complete walk
	// that left nothing waiting.
	m_transactions_fd_generation = 0;
	const auto is_waiting = [](const trovi_fdinfo_t &fd, const trovi_partial_transaction &tr)
	{
		// A server that last sent, or a client that last received, may have finished its exchange.
		// Nothing in the data marks that end, so silence has to decide it.
		return (fd.is_role_server() &&
		        tr.m_direction == trovi_partial_transaction::DIR_OUT) ||
		       (fd.is_role_client() && tr.m_direction == trovi_partial_transaction::DIR_IN);
	};
	// Most processes have no transaction waiting, and most of the others
	// one: a quick look, and the walk in the table's order below only for
	// those with several, whose order decides where the walk stops.
	const trovi_fdinfo_t *only_waiting = nullptr;
	int64_t only_waiting_fd = -1;
	size_t n_waiting = 0;
	if(!reset_all)
	{
		fds->for_each(
		    [&](int64_t number, const trovi_fdinfo_t &fd)
		    {
			    const trovi_partial_transaction *tr = fd.m_usrstate.get();
			    if(tr != nullptr && is_waiting(fd, *tr))
			    {
				    ++n_waiting;
				    only_waiting = &fd;
				    only_waiting_fd = number;
			    }
		    });
		if(n_waiting == 0)
		{
			m_transactions_fd_generation = fds->generation();
			return;
		}
	}
	bool waiting_left = false;
	// Closes or resets the transaction of one record, looked at first: a
	// record is taken for a change only to close or reset its transaction,
	// so the records a fork's tables share stay uncopied. False where the
	// walk stops.
	const auto visit = [&](int64_t number, const trovi_fdinfo_t &seen)
	{
		const trovi_partial_transaction *pending = seen.m_usrstate.get();
		if(pending == nullptr)
		{
			return true;
		}
		const bool waiting = is_waiting(seen, *pending);
		// Taken when the transaction closes (the connection lookup may turn
		// the record's tuple round) or is reset.
		trovi_fdinfo_t *fd = nullptr;
		trovi_partial_transaction *tr = nullptr;
		if(waiting)
		{
			const uint64_t last_activity = pending->m_end_time;
			if(last_activity >= sample_end_ns)
			{
				return false;
			}
			// The check above keeps this unsigned difference from wrapping. With the sample ending
			// at 10 s, the last activity at 3 s and a timeout of 5 s, 7 > 5 closes it; an idle
			// time equal to the timeout does not. A closed thread need not wait at all.
			const bool expired = (m_flags & ZEK_CL_CLOSED) != 0 ||
			                     sample_end_ns - last_activity > timeout_ns;
			if(expired)
			{
				if(seen.m_type != MORV_FD_IPV4)
				{
					return false;
				}
				fd = fds->writable(number);
				// Fetched again from the writable record, because pending belongs to the record as
				// it was before it was taken for a change.
				tr = fd->m_usrstate.get();
				trovi_connection *connection =
				    m_analyzer == nullptr
				        ? nullptr
				        : m_analyzer->get_connection(fd->m_sockinfo.m_ipv4info,
				                                     sample_end_ns);
				if(connection != nullptr)
				{
					tr->update(m_analyzer, this, fd, connection, 0, 0, -1,
					           trovi_partial_transaction::DIR_CLOSE, nullptr, 0,
					           0);
					// Zeroed only after the update, which still gets the transaction with its byte
					// counts in place.
					tr->m_bytes_in = 0;
					tr->m_bytes_out = 0;
				}
			}
		}
		if(reset_all)
		{
			// The transaction was not taken above, either because it was not waiting or because it
			// had not expired, so the writable record is fetched now.
			if(tr == nullptr)
			{
				fd = fds->writable(number);
				tr = fd->m_usrstate.get();
			}
			tr->reset();
		}
		if(waiting)
		{
			// A null tr means the transaction was not taken and still waits. One that was taken is
			// tested again, since the close or reset may have changed its direction; without a
			// connection no close took place.
			waiting_left = waiting_left || tr == nullptr || is_waiting(*fd, *tr);
		}
		return true;
	};
	// With reset_all the quick look is skipped and the count is 0, so that case takes the full
	// walk below.
	if(n_waiting == 1)
	{
		// Without a reset the walk does nothing at the others.
		if(!visit(only_waiting_fd, *only_waiting))
		{
			return;
		}
	}
	else
	{
		for(const auto &entry : fds->records())
		{
			if(!visit(entry.first, entry.second))
			{
				return;
			}
		}
	}
	if(!waiting_left)
	{
		// Read after the walk, so that it stands for the records as the walk left them.
		m_transactions_fd_generation = fds->generation();
	}
}

// Finds the agent configuration in the process's own environment, then in that of its ancestors,
// then in its container, and takes the first text that is not empty. The result is kept even when
// nothing was found, so later calls do not search again.
proc_config *thread_analyzer_info::get_proc_config()
{
	if(m_proc_config)
	{
		return m_proc_config.get();
	}
	std::string conf = get_env(AGENT_CONF_VAR);
	traverse_parent_state(
	    [&](trovi_threadinfo *ancestor)
	    {
		    // Stops at the first ancestor after a text was found, or at the border of the
		    // container. Processes outside containers all have an empty id, so their ancestors
		    // count too.
		    if(!conf.empty() || ancestor->m_container_id != m_container_id)
		    {
			    return false;
		    }
		    conf = ancestor->get_env(AGENT_CONF_VAR);
		    return true;
	    });
	if(conf.empty() && !m_container_id.empty() && m_inspector != nullptr)
	{
		const auto container =
		    m_inspector->m_container_manager.get_container(m_container_id);
		if(container)
		{
			conf = container->m_velmor_agent_conf;
		}
	}
	if(!conf.empty() && s_log.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Found process %ld with custom conf, %s of %zu bytes", long(m_pid),
		          AGENT_CONF_VAR.c_str(), conf.size());
	}
	m_proc_config.reset(new proc_config(conf));
	return m_proc_config.get();
}

// Brings m_listening_ports up to date from the server sockets in the descriptor table and, if
// asked and due, from /proc. Ports last found in /proc are kept in m_procfs_ports and joined to
// the scans in between.
void thread_analyzer_info::scan_listening_ports(bool scan_procfs)
{
	const tvagent::agent_platform *os = tvagent::get_agent_platform();
	uint64_t now = NEVER;
	// A process without a port set is never held back, so its first scan always runs. The clock is
	// read here only for large tables, and now stays NEVER otherwise.
	if(m_listening_ports && get_fd_opencount() > PORT_SCAN_THROTTLE_FDS)
	{
		now = os->monotonic_ns();
		if(m_last_port_scan != NEVER && now - m_last_port_scan <= PORT_SCAN_THROTTLE_NS)
		{
			return;
		}
	}

	trovi_fdtable *fds = get_fd_table();
	// The records as the last scan without /proc read them: it stands.
	const uint64_t generation = fds != nullptr ? fds->generation() : 0;
	// Generation 0 stands for a missing table or a last scan that used /proc, and neither may be
	// reused.
	if(!scan_procfs && generation != 0 && generation == m_ports_fd_generation &&
	   m_listening_ports)
	{
		m_last_port_scan = os->monotonic_ns();
		return;
	}
	const auto each_server_port = [fds](auto &&take)
	{
		if(fds == nullptr)
		{
			return;
		}
		// The walk goes on past a refusal, taking nothing more: the quick
		// walk has no stop, and a refusal is rare.
		bool taking = true;
		fds->for_each(
		    [&take, &taking](int64_t, const trovi_fdinfo_t &fd)
		    {
			    if(taking && fd.m_type == MORV_FD_IPV4_SERVER)
			    {
				    taking = take(fd.m_sockinfo.m_ipv4serverinfo.port);
			    }
			    else if(taking && fd.m_type == MORV_FD_IPV6_SERVER)
			    {
				    taking = take(fd.m_sockinfo.m_ipv6serverinfo.port);
			    }
		    });
	};
	// A process has few server ports, and most scans find those of the last.
	std::array<uint16_t, 16> few;
	size_t n_few = 0;
	bool many = false;
	each_server_port(
	    [&](uint16_t port)
	    {
		    // Duplicates are skipped, as an IPv4 and an IPv6 socket on one port would give it
		    // twice and holds_exactly relies on distinct ports.
		    if(std::find(few.begin(), few.begin() + n_few, port) != few.begin() + n_few)
		    {
			    return true;
		    }
		    // A seventeenth distinct port does not fit. The array is then incomplete, so many
		    // rules out the comparison below and a second walk fills the set directly.
		    if(n_few == few.size())
		    {
			    many = true;
			    return false;
		    }
		    few[n_few++] = port;
		    return true;
	    });
	m_last_port_scan = os->monotonic_ns();

	if(scan_procfs && now == NEVER)
	{
		now = os->monotonic_ns();
	}
	// The division drops fractions: with an interval of 20, a scan 19.9 s after the last counts as
	// 19 and is not due, one after 20 s is. The NEVER test comes first, so no difference is taken
	// from an unset time.
	const bool procfs_due = scan_procfs && (m_last_procfs_port_scan == NEVER ||
	                                        (now - m_last_procfs_port_scan) / 1000000000ULL >=
	                                            c_procfs_scan_interval.get_value());
	if(!m_listening_ports)
	{
		m_listening_ports.reset(new std::set<uint16_t>());
	}
	// Without /proc the scan depends on the records alone.
	m_ports_fd_generation = procfs_due ? 0 : generation;
	std::set<uint16_t> &ports = *m_listening_ports;
	if(!procfs_due && !many && holds_exactly(ports, few.data(), n_few, m_procfs_ports))
	{
		// Kept, not rebuilt node by node at every flush.
		return;
	}

	ports.clear();
	if(many)
	{
		each_server_port(
		    [&ports](uint16_t port)
		    {
			    ports.insert(port);
			    return true;
		    });
	}
	else
	{
		ports.insert(few.begin(), few.begin() + n_few);
	}
	if(procfs_due)
	{
		// /proc is told the ports the descriptors already show.
		const size_t before = m_procfs_ports.size();
		// The result replaces the old one, so ports that /proc no longer reports disappear. The
		// old size is taken before this for the log.
		m_procfs_ports.clear();
		trovi_procfs_parser::read_process_serverports(m_pid, ports, m_procfs_ports);
		m_last_procfs_port_scan = now;
		const size_t after = m_procfs_ports.size();
		if(after != before && s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
		{
			// A set that shrank found no new port.
			const uint64_t found = after > before ? after - before : 0;
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "Updated list of listening ports for pid %lu %s. Found "
			          "%lu new ports: "
			          "%s",
			          static_cast<unsigned long>(m_pid), m_comm.c_str(),
			          static_cast<unsigned long>(found),
			          ports_to_string(m_procfs_ports).c_str());
		}
	}
	// Runs after scans without /proc too, since the set was emptied above and would otherwise lose
	// the ports known only from there.
	ports.insert(m_procfs_ports.begin(), m_procfs_ports.end());
}

// The set is sorted, so {443, 80} gives "80, 443"; an empty set gives an empty text.
std::string thread_analyzer_info::ports_to_string(const std::set<uint16_t> &ports)
{
	std::string text;
	for(uint16_t port : ports)
	{
		if(!text.empty())
		{
			text += ", ";
		}
		text += std::to_string(port);
	}
	return text;
}

// The argument is the pattern and the stored names are the texts: "app-*" finds "app-1". One match
// is enough, and without names the answer is false. FNM_EXTMATCH also allows GNU forms such as
// "+(a|b)".
bool thread_analyzer_info::found_app_check_by_fnmatch(const std::string &pattern) const
{
	return std::any_of(m_app_check_names.begin(), m_app_check_names.end(),
	                   [&](const std::string &name)
	                   { return fnmatch(pattern.c_str(), name.c_str(), FNM_EXTMATCH) == 0; });
}

namespace
{
// Zero unless the record is flagged as an IPv4 server. The _cs comparators multiply by it, so
// records that are not servers fall behind, while among servers the factor is the same and the
// figure itself decides.
uint64_t server_weight(const thread_analyzer_info *t)
{
	return uint64_t(t->m_analysis_flags & thread_analyzer_info::AF_IS_IPV4_SERVER) * 1000;
}

uint64_t io_bytes(const thread_analyzer_info *t)
{
	return t->m_procinfo->m_proc_metrics.m_io_file.get_tot_bytes();
}

uint64_t net_bytes(const thread_analyzer_info *t)
{
	return t->m_procinfo->m_proc_metrics.m_io_net.get_tot_bytes();
}

uint32_t transactions(const thread_analyzer_info *t)
{
	return t->m_procinfo->m_transaction_counters.get_counter()->get_tot_count();
}

uint32_t event_count(const thread_analyzer_info *t)
{
	return t->m_procinfo->m_proc_metrics.get_total_count();
}
} // namespace

// Like the comparators after it, true only for a strictly greater figure: a sort puts the largest
// first, and equal records compare false both ways, as standard sorts require.
bool threadinfo_cmp_cpu(const thread_analyzer_info *a, const thread_analyzer_info *b)
{
	return a->m_procinfo->m_cpuload > b->m_procinfo->m_cpuload;
}

bool threadinfo_cmp_memory(const thread_analyzer_info *a, const thread_analyzer_info *b)
{
	return a->m_procinfo->m_vmrss_kb > b->m_procinfo->m_vmrss_kb;
}

bool threadinfo_cmp_io(const thread_analyzer_info *a, const thread_analyzer_info *b)
{
	return io_bytes(a) > io_bytes(b);
}

bool threadinfo_cmp_net(const thread_analyzer_info *a, const thread_analyzer_info *b)
{
	return net_bytes(a) > net_bytes(b);
}

bool threadinfo_cmp_transactions(const thread_analyzer_info *a, const thread_analyzer_info *b)
{
	return transactions(a) > transactions(b);
}

bool threadinfo_cmp_evtcnt(const thread_analyzer_info *a, const thread_analyzer_info *b)
{
	return event_count(a) > event_count(b);
}

bool threadinfo_cmp_cpu_cs(const thread_analyzer_info *a, const thread_analyzer_info *b)
{
	// The weight becomes a double first, so the product with the load keeps its fraction.
	return double(server_weight(a)) * a->m_procinfo->m_cpuload >
	       double(server_weight(b)) * b->m_procinfo->m_cpuload;
}

bool threadinfo_cmp_memory_cs(const thread_analyzer_info *a, const thread_analyzer_info *b)
{
	return a->m_procinfo->m_vmrss_kb * server_weight(a) >
	       b->m_procinfo->m_vmrss_kb * server_weight(b);
}

bool threadinfo_cmp_io_cs(const thread_analyzer_info *a, const thread_analyzer_info *b)
{
	return io_bytes(a) * server_weight(a) > io_bytes(b) * server_weight(b);
}

bool threadinfo_cmp_net_cs(const thread_analyzer_info *a, const thread_analyzer_info *b)
{
	return net_bytes(a) * server_weight(a) > net_bytes(b) * server_weight(b);
}

bool threadinfo_cmp_transactions_cs(const thread_analyzer_info *a, const thread_analyzer_info *b)
{
	return transactions(a) * server_weight(a) > transactions(b) * server_weight(b);
}

// Gives null both when no thread is found and when the record is of another type, so the result
// has to be tested.
thread_analyzer_info *find_thread_analyzer_info(trovi *inspector, int64_t pid)
{
	return dynamic_cast<thread_analyzer_info *>(inspector->find_thread_test(pid, true));
}
