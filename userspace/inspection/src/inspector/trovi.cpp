/*
 * Sets up and tears down the inspector and implements its settings, filter, progress and host
 * queries. Thread, user, log and decoder calls are passed on to the manager, parser or logger that
 * does the work. Many setters look at m_capture: while it is null they only store the value, and
 * with an open capture they call the capture library, turning its failures into exceptions or a
 * false result. The count of live inspectors, the CPU count and the cgroup directory cache are
 * shared by the whole process.
 */
#include "inspector/trovi.h"

#include "capture/morv_capture.h"
#include "dumps/cycle_writer.h"
#include "events/morv_event.h"
#include "filter/trovi_filter.h"
#include "filter/trovi_filter_check_gen_event.h"
#include "filter/trovi_filter_check_list.h"
#include "filter/trovi_filter_compiler.h"
#include "inspector/event_processor.h"
#include "inspector/trovi_library_objects.h"
#include "k8s/api/k8s.h"
#include "k8s/api/k8s_api_handler.h"
#include "logger/trovi_logger.h"
#include "mesos/mesos.h"
#include "morv_host_root.h"
#include "net/trovi_dns_manager.h"
#include "net/trovi_network_interfaces.h"
#include "parser/trovi_parser.h"
#include "platform/trovi_platform.h"
#include "plugin/trovi_plugin.h"
#include "plugin/trovi_plugin_manager.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_exception.h"
#include "users/trovi_usergroup_manager.h"
#include "utils/trovi_host.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

std::atomic<int32_t> trovi::instance_count{0};
// 0 means not read yet; num_possible_cpus fills it on first use.
std::atomic<uint32_t> trovi::m_num_possible_cpus{0};

namespace
{
constexpr uint32_t DEFAULT_METADATA_MAX_BYTES = 100 * 1024 * 1024;
constexpr uint32_t DEFAULT_METADATA_CHUNK_WAIT_US = 1000;
constexpr uint32_t DEFAULT_METADATA_WATCH_FREQ_S = 1;
constexpr uint64_t NS_PER_S = 1000000000ull;
constexpr size_t SYSCALLS_OF_INTEREST_BUCKETS = 10;
constexpr uint32_t MAX_SUPPRESSED_COMMS = 32;
constexpr uint32_t FALLBACK_POSSIBLE_CPUS = 128;
constexpr uint16_t PROCINFO_TYPE = 234;
// The two lengths take 4 bytes and the two values 16, which leaves 26 for the header; this
// constant has to follow a change to any of them.
constexpr uint32_t PROCINFO_RECORD_LEN = 46;
// 4 MiB; mounts listed beyond that are not searched.
constexpr size_t MOUNTS_READ_LIMIT = 4 << 20;
constexpr const char *FILE_SIZE_ERROR = "Could not determine capture file size: ";

// The procinfo meta event's record: header, two u16 lengths, two u64 values.
std::unique_ptr<uint8_t[]> make_procinfo_record()
{
	// The trailing parentheses zero the buffer, so both values read 0 until they are first filled.
	std::unique_ptr<uint8_t[]> record(new uint8_t[PROCINFO_RECORD_LEN]());
	zek_evt_hdr hdr = {0, 0, PROCINFO_RECORD_LEN, PROCINFO_TYPE, 2};
	memcpy(record.get(), &hdr, sizeof(hdr));
	const uint16_t lens[2] = {8, 8};
	memcpy(record.get() + sizeof(hdr), lens, sizeof(lens));
	return record;
}

// Whether a mount's option list holds option name (alone or as name=value).
bool has_mount_option(const std::string &options, const std::string &name)
{
	size_t start = 0;
	// With "<=" an empty list, or the empty piece after a trailing comma, still gets one pass;
	// start then moves past the size and the loop ends.
	while(start <= options.size())
	{
		size_t end = options.find(',', start);
		if(end == std::string::npos)
		{
			end = options.size();
		}
		const std::string option = options.substr(start, end - start);
		// Compares the whole name up to '=', or the whole option when there is none, so looking
		// for "cpu" does not match "cpuset" or "cpuacct".
		if(option.compare(0, option.find('='), name) == 0)
		{
			return true;
		}
		start = end + 1;
	}
	return false;
}
} // namespace

// The managers receive a pointer to an inspector still under construction, so their constructors
// may rely only on members declared before them in the class.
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
      m_usergroup_manager(new trovi_usergroup_manager(this)), m_parser(new trovi_parser(this)),
      m_plugin_manager(new trovi_plugin_manager())
{
	instance_count.fetch_add(1);
	// libcurl expects one curl_global_cleanup for each curl_global_init; the destructor makes the
	// matching call, so several inspectors can coexist.
	curl_global_init(CURL_GLOBAL_DEFAULT);
	m_procinfo.m_record = make_procinfo_record();
	// Points into m_record, behind the header and the 4 bytes of lengths; replacing the record
	// means setting this pointer again.
	m_procinfo.m_values =
	    m_procinfo.m_record.get() + sizeof(zek_evt_hdr) + 2 * sizeof(uint16_t);
	m_procinfo.m_event.m_inspector = this;
	m_procinfo.m_event.bind(reinterpret_cast<zek_evt_hdr *>(m_procinfo.m_record.get()), 0, 0);
}

trovi::~trovi()
{
	// Runs first because the managers and the parser are members, destroyed only after this body,
	// and are still usable while the capture closes.
	close();
	curl_global_cleanup();
	// The host-name cache's refresh thread must not outlive the last inspector.
	if(instance_count.fetch_sub(1) == 1)
	{
		// fetch_sub returns the count before the subtraction, so 1 marks the last inspector. With
		// two alive, the first to go sees 2 and leaves the shared cache running.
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
	// The temporary shared pointer ends here, so the raw pointer is valid only while another
	// owner, such as the table, keeps the record.
	return m_thread_manager->find_thread(tid, lookup_only).get();
}

bool trovi::remove_inactive_threads()
{
	return m_thread_manager->remove_inactive_threads();
}

void trovi::set_filter(const std::string &text)
{
	require_no_filter();
	trovi_filter_compiler compiler(this, text);
	m_filter.reset(compiler.compile());
	// Stored after compile has returned: a text that throws leaves both the filter and its text as
	// they were.
	m_filter_text = text;
	m_parser->refresh_settings();
}

void trovi::set_filter(trovi_filter *filter)
{
	// Must come before the reset, which takes ownership; a refused filter has then not been
	// touched.
	require_no_filter();
	m_filter.reset(filter);
	m_filter_text.clear();
	m_parser->refresh_settings();
}

void trovi::require_no_filter() const
{
	if(m_filter != nullptr)
	{
		throw trovi_exception("filter can only be set once");
	}
}

bool trovi::run_filters_on_evt(trovi_evt *evt)
{
	return m_filter != nullptr && m_filter->run(evt);
}

void trovi::get_filtercheck_fields_info(std::vector<const filter_check_info *> &list)
{
	trovi_utils::get_filtercheck_fields_info(list);
}

trovi_filter_check *trovi::new_generic_filtercheck()
{
	return new trovi_filter_check_gen_event();
}

trovi_protodecoder *trovi::require_protodecoder(const std::string &name)
{
	return m_parser->add_protodecoder(name);
}

void trovi::add_protodecoders()
{
	m_parser->add_protodecoder("syslog");
}

void trovi::set_log_callback(trovi_logger::callback fn)
{
	if(fn == nullptr)
	{
		g_logger.remove_callback_log();
		return;
	}
	g_logger.add_callback_log(fn);
}

void trovi::set_log_file(const std::string &path)
{
	g_logger.add_file_log(path);
}

void trovi::set_log_stderr()
{
	g_logger.add_stderr_log();
}

void trovi::set_min_log_severity(trovi_logger::severity sev)
{
	g_logger.set_severity(sev);
}

// The id is the position in the size list: reserving 8, 16 and 8 bytes gives ids 0, 1 and 2.
// Removing or reordering entries would invalidate ids already handed out.
uint32_t trovi::reserve_thread_memory(uint32_t size)
{
	if(m_capture != nullptr)
	{
		throw trovi_exception("reserve_thread_memory can't be called after capture starts");
	}
	m_thread_memory_sizes.push_back(size);
	return static_cast<uint32_t>(m_thread_memory_sizes.size() - 1);
}

void trovi::require_capture(const char *what) const
{
	if(m_capture == nullptr)
	{
		throw trovi_exception(what);
	}
}

void trovi::set_import_users(bool import)
{
	m_usergroup_manager->set_import_users(import);
}

void trovi::set_bpf_probe(const std::string &path)
{
	m_use_bpf = true;
	m_bpf_probe = path;
}

void trovi::set_snaplen(uint32_t snaplen)
{
	if(m_capture == nullptr)
	{
		m_snaplen = snaplen;
		return;
	}
	// A value sent to an open driver is not copied into m_snaplen, which keeps the one stored
	// while closed.
	if(is_live() && morv_set_snaplen(m_capture, snaplen) != MORV_SUCCESS)
	{
		throw trovi_exception(morv_getlasterr(m_capture));
	}
}

void trovi::set_fullcapture_port_range(uint16_t start, uint16_t end)
{
	if(m_capture == nullptr)
	{
		m_fullcapture_port_range = {start, end};
		return;
	}
	// A capture that is not live is refused before the library is called, and the stored range
	// stays as it was.
	if(!is_live())
	{
		throw trovi_exception("set_fullcapture_port_range called on a trace file");
	}
	if(morv_set_fullcapture_port_range(m_capture, start, end) != MORV_SUCCESS)
	{
		throw trovi_exception(morv_getlasterr(m_capture));
	}
}

void trovi::set_statsd_port(uint16_t port)
{
	if(m_capture == nullptr)
	{
		m_statsd_port = port;
		return;
	}
	if(!is_live())
	{
		throw trovi_exception("set_statsd_port called on a trace file");
	}
	if(morv_set_statsd_port(m_capture, port) != MORV_SUCCESS)
	{
		throw trovi_exception(morv_getlasterr(m_capture));
	}
}

void trovi::set_drop_event_flags(uint32_t flags)
{
	// The flags live in the parser, which has to refresh its settings after they change, as it
	// does after a filter is set.
	m_parser->m_drop_event_flags = flags;
	m_parser->refresh_settings();
}

void trovi::set_metadata_download_params(uint32_t max_bytes, uint32_t chunk_wait_us,
                                         uint32_t watch_freq_s)
{
	m_metadata_download_params = {max_bytes, chunk_wait_us, watch_freq_s};
}

void trovi::set_thread_purge_interval_s(uint32_t s)
{
	// NS_PER_S is 64 bits wide, so the product is too: even 4294967295 seconds gives about 4.3e18,
	// below the limit of about 1.8e19.
	m_thread_purge_interval_ns = s * NS_PER_S;
}

void trovi::set_thread_timeout_s(uint32_t s)
{
	m_thread_timeout_ns = s * NS_PER_S;
}

void trovi::filter_proc_table_when_saving(bool filter)
{
	m_filter_proc_table_when_saving = filter;
	if(m_capture != nullptr)
	{
		// The library's switch has the opposite sense: filtering the table on save means not
		// refreshing it.
		morv_set_refresh_proc_table_when_saving(m_capture, !filter);
	}
}

// With 31 names held another is accepted; with 32 even a name already in the set gets false,
// because the size is tested before the insert. Below the limit a repeated name takes no extra
// place.
bool trovi::suppress_events_comm(const std::string &comm)
{
	if(m_suppressed_comms.size() >= MAX_SUPPRESSED_COMMS)
	{
		return false;
	}
	m_suppressed_comms.insert(comm);
	if(m_capture == nullptr)
	{
		return true;
	}
	return morv_suppress_events_comm(m_capture, comm.c_str()) == MORV_SUCCESS;
}

bool trovi::check_suppressed(int64_t tid) const
{
	return m_capture != nullptr && morv_check_suppressed_tid(m_capture, tid);
}

void trovi::import_ipv4_interface(const trovi_ipv4_ifinfo &ifinfo)
{
	// Created on demand, so an address can be imported before any capture has made the list.
	if(m_interfaces == nullptr)
	{
		m_interfaces.reset(new trovi_network_interfaces(this));
	}
	m_interfaces->import_ipv4_interface(ifinfo);
}

const trovi_evttables *trovi::get_event_info_tables()
{
	return &g_infotables;
}

bool trovi::is_bpf_enabled() const
{
	return m_capture != nullptr && morv_get_bpf_enabled(m_capture);
}

double trovi::get_read_progress_file() const
{
	if(m_input_fd != 0)
	{
		return 0;
	}
	require_capture("inspector not opened yet");
	// -1 stands for a size that is not known, without which no percentage can be formed.
	if(m_file_size == -1)
	{
		throw trovi_exception(morv_getlasterr(m_capture));
	}
	// The position in the file is set against its size: offset 50 of 200 bytes gives 25.0.
	const int64_t offset = morv_get_readfile_offset(m_capture);
	if(offset == -1)
	{
		throw trovi_exception(morv_getlasterr(m_capture));
	}
	// An empty file has been read in full.
	return m_file_size == 0 ? 100.0 : static_cast<double>(offset) * 100.0 / m_file_size;
}

void trovi::get_read_progress_plugin(double *pct, std::string *text) const
{
	if(pct == nullptr || text == nullptr)
	{
		return;
	}
	if(m_input_plugin == nullptr)
	{
		*pct = -1.0;
		*text = "No Input Plugin";
		return;
	}
	// The plug-in reports hundredths of a percent, so 5025 becomes 50.25. Without an input plug-in
	// the answer is -1.0 and a fixed text.
	uint32_t progress = 0;
	*text = m_input_plugin->get_progress(progress);
	*pct = progress / 100.0;
}

double trovi::get_read_progress() const
{
	// A plug-in capture gives 0 here; its real figure comes from get_read_progress_with_str.
	return m_mode == MORV_MODE_PLUGIN ? 0 : get_read_progress_file();
}

double trovi::get_read_progress_with_str(std::string *text) const
{
	if(m_mode == MORV_MODE_PLUGIN)
	{
		// Stays 0 when text is null, since get_read_progress_plugin then returns without writing.
		// The file branch below does need a valid text.
		double pct = 0;
		get_read_progress_plugin(&pct, text);
		return pct;
	}
	text->clear();
	return get_read_progress_file();
}

uint32_t trovi::num_possible_cpus()
{
	// Relaxed order is enough because the number publishes no other data. Threads racing on the
	// first call may each read the machine's value, and each stores its result.
	uint32_t n = m_num_possible_cpus.load(std::memory_order_relaxed);
	if(n != 0)
	{
		return n;
	}
	n = read_num_possible_cpus();
	if(n == 0)
	{
		g_logger.log("Unable to read num_possible_cpus, falling back to 128",
		             trovi_logger::SEV_WARNING);
		n = FALLBACK_POSSIBLE_CPUS;
	}
	// The fallback is stored as well, so a failed read is not tried again by later calls.
	m_num_possible_cpus.store(n, std::memory_order_relaxed);
	return n;
}

int64_t trovi::get_file_size(const std::string &path, char *error)
{
	struct stat st;
	if(libtrovi::get_platform()->stat(path.c_str(), &st) != 0)
	{
		snprintf(error, 256, "%s%s", FILE_SIZE_ERROR, strerror(errno));
		return -1;
	}
	return st.st_size;
}

std::string trovi::get_error_desc(const std::string &msg)
{
	// errno is read at this point, so this has to follow the failing call directly; another
	// library call in between may replace the reason.
	return msg + strerror(errno);
}

// With a host root such as "/host", subsystem "cpu" gives "/host/cgroup/cpu" without checking that
// it exists. With an empty root, the first cgroup mount in /proc/mounts that carries the subsystem
// as an option is taken.
std::shared_ptr<std::string> trovi::lookup_cgroup_dir(const std::string &subsystem)
{
	// Readers of cgroup usage and limits call this from their own threads.
	static std::mutex s_mutex;
	static std::unordered_map<std::string, std::shared_ptr<std::string>> s_cache(10);
	// Held through the read of the mounts too, so a second thread asking for the same subsystem
	// waits and then finds the cached answer.
	std::lock_guard<std::mutex> lock(s_mutex);
	// Keyed by host root too: the root is fixed for an agent's life, but a
	// process that changes it must not get the mounts of the previous one.
	const std::string root = morv_get_host_root();
	// A zero byte cannot occur in a path, so it keeps different pairs of root and subsystem from
	// forming the same key.
	const std::string key = root + '\0' + subsystem;
	auto cached = s_cache.find(key);
	if(cached != s_cache.end())
	{
		return cached->second;
	}
	std::shared_ptr<std::string> found;
	if(!root.empty())
	{
		found = std::make_shared<std::string>(root + "/cgroup/" + subsystem);
	}
	else
	{
		std::vector<char> mounts(MOUNTS_READ_LIMIT);
		const ssize_t n = libtrovi::get_platform()->read_file("/proc/mounts", mounts.data(),
		                                                      mounts.size());
		size_t start = 0;
		// A failed read returns a negative number; it counts as an empty table and skips the loop.
		const size_t size = n > 0 ? static_cast<size_t>(n) : 0;
		while(found == nullptr && start < size)
		{
			const char *line_start = mounts.data() + start;
			const char *nl =
			    static_cast<const char *>(memchr(line_start, '\n', size - start));
			const size_t len =
			    nl != nullptr ? static_cast<size_t>(nl - line_start) : size - start;
			// Steps over the newline. After a last line without one, start becomes size + 1, which
			// also ends the loop.
			start += len + 1;
			// device, directory, type, options: blank-separated.
			char dir[4096];
			char type[256];
			char options[4096];
			// sscanf needs a terminated string, which a slice of the buffer is not. The widths in
			// the format leave one byte of each array for the terminator, and the skipped device
			// field is not counted, so a full match returns 3.
			const std::string line(line_start, len);
			if(sscanf(line.c_str(), "%*s %4095s %255s %4095s", dir, type, options) ==
			       3 &&
			   strcmp(type, "cgroup") == 0 && has_mount_option(options, subsystem))
			{
				found = std::make_shared<std::string>(dir);
			}
		}
	}
	if(found == nullptr)
	{
		// Not cached, so a hierarchy mounted later is found by a later call. The caller gets an
		// empty string, never a null pointer.
		return std::make_shared<std::string>();
	}
	s_cache[key] = found;
	// Callers share this one string with the cache; changing it would change the answer for the
	// others.
	return found;
}
