#include "inspector/trovi.h"

#include "capture/morv_capture.h"
#include "filter/trovi_filter.h"
#include "filter/trovi_filter_compiler.h"
#include "net/trovi_dns_manager.h"
#include "net/trovi_network_interfaces.h"
#include "parser/trovi_parser.h"
#include "platform/trovi_platform.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_exception.h"
#include "users/trovi_usergroup_manager.h"
#include "utils/trovi_utils.h"

std::atomic<int32_t> trovi::instance_count{0};
uint32_t trovi::m_num_possible_cpus = 0;

namespace
{
constexpr uint32_t DEFAULT_METADATA_MAX_BYTES = 100 * 1024 * 1024;
constexpr uint32_t DEFAULT_METADATA_CHUNK_WAIT_US = 1000;
constexpr uint32_t DEFAULT_METADATA_WATCH_FREQ_S = 1;
constexpr uint64_t NS_PER_S = 1000000000ull;
constexpr size_t SYSCALLS_OF_INTEREST_BUCKETS = 10;
} // namespace

trovi::trovi(bool static_container, const std::string &static_id, const std::string &static_name,
             const std::string &static_image)
    : m_event_processor(nullptr), m_capture(nullptr), m_event_count(0), m_file_size(-1),
      m_simple_consumer(false), m_mode(0), m_input_fd(0), m_use_bpf(false), m_uvex(false),
      m_platform_flag(false), m_debug_mode(false), m_fatfile_dump_mode(false),
      m_internal_events_mode(false), m_hostname_and_port_resolution_mode(false),
      m_time_output_format('h'), m_max_evt_output_len(0), m_cycle_compress(false), m_event(this),
      m_thread_to_remove(-1), m_fd_removal_thread(-1), m_fd_removals(new std::vector<int64_t>()),
      m_last_event_ts(0), m_dumper(nullptr), m_dumping(false),
      m_filter_proc_table_when_saving(false), m_machine_info(nullptr), m_num_cpus(0),
      m_tracers_capture_enabled(false),
      m_large_envs(false), m_metadata_download_params{DEFAULT_METADATA_MAX_BYTES,
                                                      DEFAULT_METADATA_CHUNK_WAIT_US,
                                                      DEFAULT_METADATA_WATCH_FREQ_S},
      m_print_container_data(false), m_first_event_ts(0),
      m_syscalls_of_interest(SYSCALLS_OF_INTEREST_BUCKETS),
      m_snaplen(DEFAULT_SNAPLEN), m_fullcapture_port_range{0, 0}, m_statsd_port(-1),
      m_max_fdtable_size(DEFAULT_MAX_FDTABLE_SIZE), m_automatic_threadtable_purging(true),
      m_thread_timeout_ns(1800 * NS_PER_S), m_thread_purge_interval_ns(1200 * NS_PER_S),
      m_container_purge_interval_ns(30 * NS_PER_S), m_usergroup_purge_interval_ns(60 * NS_PER_S),
      m_buffer_format(trovi_evt::PF_NORMAL), m_write_cycling(false), m_track_tracers_state(false),
      m_meta_event(nullptr), m_meta_event_callback(nullptr), m_meta_event_callback_data(nullptr),
      m_procinfo_events(false), m_next_procinfo_ts(0), m_last_procinfo_request_ns(0),
      m_self_pid(libtrovi::get_platform()->getpid()), m_proc_scan_timeout_ms(0),
      m_proc_scan_log_interval_ms(0), m_replay_record(nullptr), m_replay_cpu(0), m_inited(false),
      m_thread_manager(new trovi_thread_manager(this)),
      m_container_manager(this, static_container, static_id, static_name, static_image),
      m_usergroup_manager(new trovi_usergroup_manager(this)), m_parser(new trovi_parser(this))
{
	instance_count.fetch_add(1);
}

trovi::~trovi()
{
	// The host-name cache's refresh thread must not outlive the last inspector.
	if(instance_count.fetch_sub(1) == 1)
	{
		trovi_dns_manager::get().cleanup();
	}
}

void trovi::get_capture_stats(morv_stats *stats) const
{
	if(m_capture == nullptr)
	{
		throw trovi_exception("no capture is open");
	}
	if(morv_get_stats(m_capture, stats) != MORV_SUCCESS)
	{
		throw trovi_exception(morv_getlasterr(m_capture));
	}
}

std::shared_ptr<trovi_threadinfo> trovi::get_thread_ref(int64_t tid, bool query_os_if_not_found,
                                                        bool lookup_only, bool main_thread)
{
	return m_thread_manager->get_thread_ref(tid, query_os_if_not_found, lookup_only,
	                                        main_thread);
}

bool trovi::add_thread(trovi_threadinfo *tinfo)
{
	return m_thread_manager->add_thread(tinfo, false);
}

void trovi::remove_thread(int64_t tid, bool force)
{
	m_thread_manager->remove_thread(tid, force);
}

trovi_threadinfo *trovi::find_thread_test(int64_t tid, bool lookup_only)
{
	return m_thread_manager->find_thread(tid, lookup_only).get();
}

bool trovi::remove_inactive_threads()
{
	return m_thread_manager->remove_inactive_threads();
}

void trovi::set_filter(const std::string &text)
{
	trovi_filter_compiler compiler(this, text);
	m_filter.reset(compiler.compile());
	m_filter_text = text;
}

bool trovi::run_filters_on_evt(trovi_evt *evt)
{
	return m_filter == nullptr || m_filter->run(evt);
}

void trovi::get_filtercheck_fields_info(std::vector<const filter_check_info *> &list)
{
	trovi_utils::get_filtercheck_fields_info(list);
}

uint32_t trovi::reserve_thread_memory(uint32_t size)
{
	if(m_capture != nullptr)
	{
		throw trovi_exception("reserve_thread_memory can't be called after capture starts");
	}
	m_thread_memory_sizes.push_back(size);
	return static_cast<uint32_t>(m_thread_memory_sizes.size() - 1);
}
