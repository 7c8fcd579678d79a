/*
 * Sorts event types into a few kinds through a table built from kind_of, then passes the event to
 * the handler for its kind. The handlers note what they learn on the event's thread: wait
 * durations, connection queue peaks and descent from a container's init. parse_execve_exit relies
 * on the descent flag that parse_clone_exit set earlier, and walks the ancestors to decide whether
 * to record the command. Drop events change the analyzer's sampling ratio and force a flush, with
 * m_in_drop_mode pairing enter and exit. process_event catches records too short for a handler and
 * tells the caller whether to go on with the event.
 */
#include "analyzer/analyzer_parsers.h"

#include "analyzer/sched_analyzer.h"
#include "analyzer/trovi_analyzer.h"
#include "commands/executed_command_lines.h"
#include "event/trovi_evt.h"
#include "events/zek_event_info.h"
#include "infrastructure_state/infrastructure_state_iface.h"
#include "infrastructure_store/congroup_key.h"
#include "logging/log_sink.h"
#include "parser/trovi_parser.h"
#include "parser/trovi_parser_params.h"
#include "records/analyzer_emitter.h"
#include "records/analyzer_thread.h"
#include "records/trovi_executed_command.h"
#include "settings/config.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "tavrix.pb.h"

namespace
{
log_sink s_log(__FILE__, "");

namespace params = trovi_parser_params;

// Event types of the event table.
constexpr uint16_t SWITCH_OLD = 146;
constexpr uint16_t DROP_E = 148;
constexpr uint16_t DROP_X = 149;
constexpr uint16_t SWITCH = 152;
constexpr uint16_t CAPTURE_INTERNAL = 196;
constexpr uint16_t CONTAINER = 228;

// A scheduler analysis past this many threads costs more than it tells.
constexpr uint32_t SCHED_MAX_THREADS = 999;

constexpr uint16_t INIT_DESCENDANT = thread_analyzer_info::TAF_CONTAINER_INIT_DESCENDANT;
constexpr uint16_t INTERACTIVE = thread_analyzer_info::TAF_INTERACTIVE;

// Pipeline positions of an executed command.
constexpr uint32_t PIPE_FIRST = 1;
constexpr uint32_t PIPE_MIDDLE = 2;
constexpr uint32_t PIPE_LAST = 4;

using event_kind = trovi_analyzer_parsers::event_kind;

constexpr event_kind kind_of(uint16_t type)
{
	// A type missing from these labels becomes other, and the header's process_event then returns
	// true without calling any handler. A new event type therefore needs a label here before a
	// handler can see it.
	switch(type)
	{
	case 13:
	case 155:
	case 173:
	case 215:
	case 231:
	case 283:
	case 289:
	case 293:
		return event_kind::execve_exit;
	case 15:
	case 157:
	case 183:
	case 185:
	case 217:
	case 219:
	case 221:
	case 223:
	case 225:
	case 227:
		return event_kind::clone_exit;
	case 27:
	case 57:
	case 247:
	case 249:
		return event_kind::accept_exit;
	case 79:
	case 81:
	case 83:
		return event_kind::wait_exit;
	case SWITCH_OLD:
	case SWITCH:
		return event_kind::sched_switch;
	case DROP_E:
		return event_kind::drop_enter;
	case DROP_X:
		return event_kind::drop_exit;
	case CAPTURE_INTERNAL:
	case CONTAINER:
		return event_kind::swallowed;
	default:
		return event_kind::other;
	}
}

thread_analyzer_info *analyzer_thread_of(trovi_evt *evt)
{
	return analyzer_record(evt->get_thread_info());
}

thread_analyzer_info *as_analyzer_thread(trovi_threadinfo *thread)
{
	return analyzer_record(thread);
}

bool ends_in_sh(const std::string &comm)
{
	// The size test must come first: for a one-letter name size() - 2 wraps around and compare
	// would throw. The match is by suffix, so bash and zsh pass, and so does ssh.
	return comm.size() >= 2 && comm.compare(comm.size() - 2, 2, "sh") == 0;
}

std::string with_args(const std::string &first, const std::vector<std::string> &args)
{
	// Arguments are joined by single blanks without quoting, so one argument "a b" reads the same
	// as two arguments a and b.
	std::string line = first;
	for(const std::string &arg : args)
	{
		line += ' ';
		line += arg;
	}
	return line;
}

uint32_t pipeline_position(uint32_t flags)
{
	// In a | b | c, a has only its output replaced and gives 1, b has both replaced and gives 2, c
	// has only its input replaced and gives 4. A command outside a pipeline gives 0.
	const bool out = (flags & trovi_parser::STDOUT_REPLACED) != 0;
	const bool in = (flags & trovi_parser::STDIN_REPLACED) != 0;
	if(out && in)
	{
		return PIPE_MIDDLE;
	}
	if(out)
	{
		return PIPE_FIRST;
	}
	return in ? PIPE_LAST : 0;
}

// A command text with trailing blanks removed and its program reduced to its
// base name, so that a probe's command matches however its program was named.
std::string probe_normal_form(const std::string &text)
{
	// An empty or all-blank text has no last character to find and becomes an empty string.
	const size_t last = text.find_last_not_of(' ');
	const std::string trimmed = last == std::string::npos ? "" : text.substr(0, last + 1);
	try
	{
		const size_t blank = trimmed.find(' ');
		if(blank == std::string::npos)
		{
			return Poco::Path(trimmed).getBaseName();
		}
		// Only the program is shortened and the arguments stay as typed: "/bin/cat /tmp/ok  "
		// becomes "cat /tmp/ok". Poco's getBaseName also drops the extension, so "/opt/check.sh
		// -q" becomes "check -q".
		return Poco::Path(trimmed.substr(0, blank)).getBaseName() + trimmed.substr(blank);
	}
	catch(const Poco::Exception &)
	{
		// When Poco rejects the path, the untouched text, trailing blanks included, still takes
		// part in the comparison.
		return text;
	}
}

bool probe_matches(const std::string &exe_line, const std::string &cmdline,
                   const std::string &probe)
{
	const std::string wanted = probe_normal_form(probe);
	return probe_normal_form(exe_line) == wanted || probe_normal_form(cmdline) == wanted;
}

} // namespace

trovi_analyzer_parsers::trovi_analyzer_parsers(trovi_analyzer *analyzer) : m_analyzer(analyzer) {}

// kind_of as a table: one look-up per event instead of a chain of compares.
const std::array<event_kind, ZEK_EVENT_MAX> trovi_analyzer_parsers::s_kinds = []
{
	// Value-initialised slots hold execve_exit, the enumerator with value 0, so the loop has to
	// write every slot, those of kind other included.
	std::array<event_kind, ZEK_EVENT_MAX> kinds{};
	for(uint16_t type = 0; type < ZEK_EVENT_MAX; ++type)
	{
		kinds[type] = kind_of(type);
	}
	return kinds;
}();

bool trovi_analyzer_parsers::process_event(trovi_evt *evt, event_kind kind)
{
	try
	{
		switch(kind)
		{
		case event_kind::execve_exit:
			parse_execve_exit(evt);
			break;
		case event_kind::clone_exit:
			parse_clone_exit(evt);
			break;
		case event_kind::accept_exit:
			parse_accept_exit(evt);
			break;
		case event_kind::wait_exit:
			parse_select_poll_epollwait_exit(evt);
			break;
		case event_kind::sched_switch:
			// With 999 threads the switch is still analysed, with 1000 it is skipped. The pointer
			// stays null until set_sched_analyzer2 is called.
			if(m_sched_analyzer2 != nullptr &&
			   m_analyzer->get_thread_count() <= SCHED_MAX_THREADS)
			{
				m_sched_analyzer2->process_event(evt);
			}
			break;
		case event_kind::drop_enter:
			// The mode is tested before parse_drop, so a second enter in a row changes neither the
			// ratio nor the switch time and causes no flush. When the event has no usable ratio
			// the mode stays off and a later enter can still switch it on. The new ratio is
			// already set when the flush runs.
			if(!m_in_drop_mode && parse_drop(evt))
			{
				m_analyzer->flush(evt, evt->get_ts(), false,
				                  analyzer_emitter::FLUSH_FORCED);
				m_in_drop_mode = true;
			}
			break;
		case event_kind::drop_exit:
			// An exit counts only after an accepted enter, and its flush carries the no-emit flag.
			if(m_in_drop_mode && parse_drop(evt))
			{
				m_analyzer->flush(evt, evt->get_ts(), false,
				                  analyzer_emitter::FLUSH_FORCED_NO_EMIT);
				m_in_drop_mode = false;
			}
			break;
		case event_kind::swallowed:
		case event_kind::other:
			break;
		}
	}
	catch(const params::short_event &)
	{
		// A short record (old capture files) tells the handler nothing; the
		// analyzer still decides on the event by its type.
	}
	// The result depends on the kind alone. Exec, clone, accept and wait exits go on to the
	// analyzer even when their handler returned early, while scheduler switches, drop events and
	// swallowed types stop here.
	return kind != event_kind::sched_switch && kind != event_kind::drop_enter &&
	       kind != event_kind::drop_exit && kind != event_kind::swallowed;
}

bool trovi_analyzer_parsers::parse_drop(trovi_evt *evt)
{
	uint32_t ratio = 0;
	try
	{
		ratio = params::value<uint32_t>(evt, 0);
	}
	catch(const params::short_event &)
	{
		// Caught here and not left to process_event, so that a missing ratio and a zero ratio look
		// the same to the caller.
		return false;
	}
	// A ratio of 0 would make every sample last forever.
	if(ratio == 0)
	{
		return false;
	}
	// The switch time is renewed even if the ratio is unchanged; the comparison below only decides
	// whether to log.
	m_analyzer->set_last_dropmode_switch_time(evt->get_ts());
	const uint64_t current = m_analyzer->get_sampling_ratio();
	if(ratio != current)
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "trovi Switching sampling ratio from %lu lu to %u", current, ratio);
	}
	m_analyzer->set_sampling_ratio(ratio);
	return true;
}

void trovi_analyzer_parsers::parse_accept_exit(trovi_evt *evt)
{
	// The one parameter read here: read in place, the list left undecoded.
	const uint8_t queue_pct = params::value_of<uint8_t>(params::param_in_place(evt, 2), 2);
	thread_analyzer_info *thread = analyzer_thread_of(evt);
	if(thread == nullptr)
	{
		return;
	}
	// Keeps a running maximum: a reading of 40 after one of 70 leaves 70.
	if(queue_pct > thread->m_connection_queue_usage_pct)
	{
		thread->m_connection_queue_usage_pct = queue_pct;
	}
	// Discards the wait that an earlier select, poll or epoll exit may have stored on this thread.
	thread->m_last_wait_duration_ns = 0;
}

void trovi_analyzer_parsers::parse_select_poll_epollwait_exit(trovi_evt *evt)
{
	thread_analyzer_info *thread = analyzer_thread_of(evt);
	// The exit is used only if the thread's last event was the matching enter, whose type is one
	// lower, such as 78 for exit 79. Otherwise the stored data would not be this call's enter
	// time.
	if(thread == nullptr || evt->get_type() != thread->m_lastevent_type + 1)
	{
		return;
	}
	const int64_t ready = params::value<int64_t>(evt, 0);
	// A failed call, or one without stored enter data, leaves the previous wait values as they
	// are.
	if(ready < 0 || !thread->is_lastevent_data_valid() || thread->m_lastevent_data == nullptr)
	{
		return;
	}
	// No descriptor became ready, so the call ended without work arriving and counts as no wait.
	if(ready == 0)
	{
		thread->m_last_wait_duration_ns = 0;
		return;
	}
	const uint64_t t = evt->get_ts();
	thread->m_last_wait_end_time_ns = t;
	// At least 1, since the duration is a divisor below.
	const uint64_t duration = std::max<uint64_t>(m_analyzer->get_sample_duration(), 1);
	uint64_t enter_ts = 0;
	// The saved data must begin with the 64-bit time of the enter event. Copying the bytes avoids
	// any demand on their alignment.
	memcpy(&enter_ts, thread->m_lastevent_data.get(), sizeof(enter_ts));
	// The wait is cut at the start of the current sample. With t 2500, a duration of 1000 and an
	// enter at 1800, start is 2000 and the wait 500; an enter at 2200 gives 300.
	const uint64_t start = std::max(t - t % duration, enter_ts);
	// A wait that woke for several descriptors is marked by its sign.
	const int64_t waited = static_cast<int64_t>(t - start);
	thread->m_last_wait_duration_ns = ready == 1 ? waited : -waited;
}

void trovi_analyzer_parsers::parse_clone_exit(trovi_evt *evt)
{
	if(!m_analyzer->get_configuration_read_only()->get_executed_commands_capture_enabled())
	{
		return;
	}
	thread_analyzer_info *thread = analyzer_thread_of(evt);
	// The flag is kept on main threads, so the clone of a secondary thread needs no work.
	if(thread == nullptr || !thread->is_main_thread())
	{
		return;
	}
	trovi_threadinfo *parent = thread->get_parent_thread();
	if(parent == nullptr)
	{
		return;
	}
	// The parent is a container's init if it has pid 1 inside a pid namespace and a different pid
	// outside it.
	if(parent->m_vpid == 1 && parent->m_vpid != parent->m_pid &&
	   !parent->m_container_id.empty())
	{
		thread->m_analysis_flags |= INIT_DESCENDANT;
		return;
	}
	thread_analyzer_info *parent_process =
	    as_analyzer_thread(parent->is_main_thread() ? parent : parent->get_main_thread());
	// Descent passes on from process to process: if init starts sh and sh starts sleep, sh is
	// flagged by the test above and sleep inherits the flag here. The parent's main thread is
	// asked because that is where the flag is set.
	if(parent_process != nullptr && (parent_process->m_analysis_flags & INIT_DESCENDANT) != 0)
	{
		thread->m_analysis_flags |= INIT_DESCENDANT;
	}
}

void trovi_analyzer_parsers::parse_execve_exit(trovi_evt *evt)
{
	thread_analyzer_info *thread = analyzer_thread_of(evt);
	// A negative result means the exec failed and the thread still runs its old program.
	if(thread == nullptr || params::value<int64_t>(evt, 0) < 0)
	{
		return;
	}
	// Set before the checks below, so the exec is noted even when commands are not captured.
	thread->m_called_execve = true;
	const trovi_configuration *config = m_analyzer->get_configuration_read_only();
	// The stress tool check stands first and so runs even while command capture is off.
	if(m_analyzer->detect_and_match_stress_tool(thread->m_comm) ||
	   !config->get_executed_commands_capture_enabled())
	{
		return;
	}

	bool valid_ancestor = false;
	bool under_container_init = (thread->m_analysis_flags & INIT_DESCENDANT) != 0;
	uint64_t shell_id = 0;
	uint32_t shell_distance = 0;
	uint32_t distance = 0;
	const auto visit = [&](trovi_threadinfo *visited)
	{
		// The command itself is visited at distance 0 and cannot serve as its own valid ancestor.
		if(distance >= 1 && config->is_command_lines_valid_ancestor(visited->m_comm))
		{
			valid_ancestor = true;
		}
		if(visited->m_vpid == 1 && !visited->m_container_id.empty())
		{
			under_container_init = true;
		}
		// The farthest shell is the login shell.
		if(ends_in_sh(visited->m_comm))
		{
			// Each shell found overwrites the nearer one. For ls under bash 300 under bash 200,
			// the result is shell 200 at distance 2. A command that is itself a shell counts at
			// distance 0.
			shell_id = static_cast<uint64_t>(visited->m_tid);
			shell_distance = distance;
		}
	};
	visit(thread);
	thread->traverse_parent_state(
	    [&](trovi_threadinfo *ancestor)
	    {
		    ++distance;
		    visit(ancestor);
		    return true;
	    });
	// In a looping ancestry the farthest shell means nothing, so it is dropped, and the
	// shell-ancestor mode below then finds none. The other two findings of the walk stay.
	if(thread->m_parent_loop_detected)
	{
		shell_id = 0;
		shell_distance = 0;
	}

	bool capture = false;
	switch(config->get_command_lines_capture_mode())
	{
	case trovi_configuration::CM_TTY:
		capture = thread->m_tty != 0;
		break;
	case trovi_configuration::CM_SHELL_ANCESTOR:
		capture = shell_id != 0;
		break;
	case trovi_configuration::CM_ALL:
		capture = true;
		break;
	}
	// A command run into a container from outside its process tree.
	const bool entered_container = !thread->m_container_id.empty() && !under_container_init &&
	                               thread->m_pid != thread->m_vpid;
	// One reason is enough. The configured mode governs only capture, so a valid ancestor or an
	// entry into a container gets the command recorded under any mode. Comparing pid with vpid
	// leaves out containers that share the host's pid namespace.
	if(!capture && !valid_ancestor && !entered_container)
	{
		return;
	}

	// Has to run before the category is read, because a match rewrites m_category.
	lookup_k8s_probes(thread);
	const tavrixproto::command_category category = convert_category(thread->m_category);
	// Counted before the health probe return, so probes show in the category counts even when they
	// are not recorded.
	m_analyzer->commands().incr_command_lines_category(category, 1);
	if(thread->is_health_probe() && !config->get_command_lines_include_container_healthchecks())
	{
		return;
	}
	if(!thread->is_health_probe())
	{
		thread_analyzer_info *main = as_analyzer_thread(thread->get_main_thread());
		if(main != nullptr)
		{
			main->m_analysis_flags |= INTERACTIVE;
		}
	}

	trovi_executed_command cmd;
	cmd.m_flags = pipeline_position(thread->m_flags);
	// Without a known clone time the exec's own time is used.
	cmd.m_ts = thread->m_clone_ts != 0 ? thread->m_clone_ts : evt->get_ts();
	cmd.m_exe = thread->m_exe;
	cmd.m_shell_id = shell_id;
	cmd.m_login_shell_distance = shell_distance;
	// Built from the short command name, while m_exe carries the executable separately.
	cmd.m_cmdline = with_args(thread->m_comm, thread->m_args);
	cmd.m_count = 1;
	cmd.m_comm = thread->m_comm;
	cmd.m_pid = static_cast<uint64_t>(thread->m_pid);
	cmd.m_ppid = static_cast<uint64_t>(thread->m_ptid);
	cmd.m_uid = thread->m_user.uid();
	cmd.m_cwd = thread->get_cwd();
	cmd.m_tty = static_cast<uint32_t>(thread->m_tty);
	cmd.m_category = category;
	trovi_threadinfo *parent = thread->get_parent_thread();
	if(parent != nullptr)
	{
		cmd.m_parent_comm = parent->m_comm;
	}
	m_analyzer->commands().add_executed_command(thread->m_container_id, cmd);
}

void trovi_analyzer_parsers::lookup_k8s_probes(trovi_threadinfo *thread)
{
	const infrastructure_state_iface *infra = m_analyzer->infra_iface();
	if(infra == nullptr)
	{
		return;
	}
	const congroup_key key("container", thread->m_container_id);
	std::string liveness;
	std::string readiness;
	const bool has_liveness = infra->find_tag(
	    key, "kubernetes.pod.probe.liveness." + thread->m_container_id, liveness);
	const bool has_readiness = infra->find_tag(
	    key, "kubernetes.pod.probe.readiness." + thread->m_container_id, readiness);
	// Without a probe tag for this container, building the command lines would be wasted work.
	if(!has_liveness && !has_readiness)
	{
		return;
	}
	const std::string exe_line = with_args(thread->m_exe, thread->m_args);
	std::string cmdline;
	trovi_threadinfo::populate_cmdline(cmdline, thread);
	if(has_liveness && probe_matches(exe_line, cmdline, liveness))
	{
		thread->m_category = trovi_threadinfo::CAT_LIVENESS_PROBE;
	}
	// Tested last, so a command that matches both probes ends up as a readiness probe.
	if(has_readiness && probe_matches(exe_line, cmdline, readiness))
	{
		thread->m_category = trovi_threadinfo::CAT_READINESS_PROBE;
	}
}

tavrixproto::command_category
trovi_analyzer_parsers::convert_category(trovi_threadinfo::command_category &category)
{
	// Mapped by name and not by a cast, so the two enums need not share numbers. A value outside
	// the enum falls through to the error log and becomes CAT_NONE.
	switch(category)
	{
	case trovi_threadinfo::CAT_NONE:
		return tavrixproto::CAT_NONE;
	case trovi_threadinfo::CAT_CONTAINER:
		return tavrixproto::CAT_CONTAINER;
	case trovi_threadinfo::CAT_HEALTHCHECK:
		return tavrixproto::CAT_HEALTHCHECK;
	case trovi_threadinfo::CAT_LIVENESS_PROBE:
		return tavrixproto::CAT_LIVENESS_PROBE;
	case trovi_threadinfo::CAT_READINESS_PROBE:
		return tavrixproto::CAT_READINESS_PROBE;
	}
	s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
	          "Unknown command category %d, using CAT_NONE", static_cast<int>(category));
	return tavrixproto::CAT_NONE;
}
