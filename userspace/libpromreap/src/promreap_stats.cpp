/*
 * Keeps sample counts per endpoint url and metric metadata per instance, and serves them to the
 * log and to four console commands. Counts arrive through set_stats and add_stats and are logged
 * and then cleared by periodic_log_summary. Metadata takes another path: two JSON documents are
 * fetched from a web interface, and process_metadata merges the second into the map to which
 * process_scrape adds series counts. One mutex guards the two maps and another the JSON documents;
 * where both are held, the document mutex is taken first. Console handlers reach the object
 * through a shared binding that can outlive it.
 */
#include "promreap_stats.h"

#include "agent-prom.pb.h"
#include "commands/command_line_manager.h"
#include "http/trovi_curl.h"
#include "limits/metric_forwarding_configuration.h"
#include "perf/clocks.h"
#include "prom_helper.h"
#include "promreap.h"
#include "promreap_cli.h"
#include "promreap_log.h"
#include "uri/uri.h"

#include <json/reader.h>
#include <json/value.h>

#include <sstream>

namespace
{
const log_sink &s_log = g_promreap_log;

constexpr uint64_t c_gather_interval_s = 10;
// Bounds of what the agent takes from the companion's web interface.
constexpr int c_json_depth = 64;
// The most bytes of a failure text that fetch puts into its exception.
constexpr size_t c_reason_size = 256;

const char *const c_sd_only =
    "Target data is currently only supported with Prometheus service discovery enabled "
    "(Promreap v2)\n";
const char *const c_collecting = "Data collection in progress. Please try again in a few seconds\n";
const char *const c_starting =
    "Starting target data collection now. Please try again in a few seconds\n";
const char *const c_show_usage =
    "Valid options are : -url <url> : retrieve a specific target\n -details : show details\n";
const char *const c_scrape_usage =
    "Valid options are : -url <url> : retrieve a specific target\n -ca : CA file or directory "
    "for https target\n -skiptls : Skip certificate validation\n";

// The base name of a series: without one trailing _sum, _count or _bucket.
std::string base_name(const std::string &name)
{
	// The first matching suffix ends the search, so "a_sum_count" becomes "a_sum" and not "a".
	// This groups the series of a histogram or summary under one name: "h_bucket", "h_sum" and
	// "h_count" all give "h".
	for(const char *suffix : {"_sum", "_count", "_bucket"})
	{
		const size_t length = std::char_traits<char>::length(suffix);
		if(name.size() >= length && name.compare(name.size() - length, length, suffix) == 0)
		{
			return name.substr(0, name.size() - length);
		}
	}
	return name;
}

const Json::Value *string_member(const Json::Value &object, const char *name)
{
	// JsonCpp throws when find is used on a value such as a string or an array, so the type is
	// tested first. The returned pointer refers into the object and is valid only as long as that
	// object is unchanged.
	if(!object.isObject())
	{
		return nullptr;
	}
	const Json::Value *member = object.find(name, name + std::char_traits<char>::length(name));
	return member != nullptr && member->isString() ? member : nullptr;
}

// The summaries add up in 64 bits but print with %d, so the sum is limited to the 32-bit range
// rather than wrapped: 3000000000 prints as 2147483647.
int32_t clamp_sum(int64_t value)
{
	if(value > std::numeric_limits<int32_t>::max())
	{
		return std::numeric_limits<int32_t>::max();
	}
	if(value < std::numeric_limits<int32_t>::min())
	{
		return std::numeric_limits<int32_t>::min();
	}
	return static_cast<int32_t>(value);
}
} // namespace

// Link between the registered console handlers and the current object. A null m_self means that no
// object exists, and the mutex covers both the pointer and the command running through it.
struct promreap_stats::command_binding
{
	std::mutex m_mutex;
	promreap_stats *m_self = nullptr;
};

const std::shared_ptr<promreap_stats::command_binding> &promreap_stats::binding()
{
	// Created once, on first use. Handlers hold their own shared pointer to it, so it stays valid
	// for them even after this static has been destroyed.
	static const std::shared_ptr<command_binding> s_binding =
	    std::make_shared<command_binding>();
	return s_binding;
}

// A negative configured log interval is raised to 0 before the cast; otherwise -1 would turn into
// a huge unsigned interval and the summary would practically stop after the first one.
promreap_stats::promreap_stats(const promreap_conf &conf, promreap *owner)
    : m_log_interval(static_cast<uint64_t>(
                         std::max(0, prom_helper::c_promreap_stats_log_interval.get_value())) *
                     prom_helper::get_one_second_in_ns()),
      m_conf(conf), m_gather_interval(c_gather_interval_s * prom_helper::get_one_second_in_ns()),
      m_target_data(std::make_unique<Json::Value>()),
      m_target_metadata(std::make_unique<Json::Value>()), m_promreap(owner)
{
	{
		// The most recently constructed object takes over the commands. The lock is confined to
		// this block and is free again before the commands are registered.
		std::lock_guard<std::mutex> lock(binding()->m_mutex);
		binding()->m_self = this;
	}
	init_command_line();
}

promreap_stats::~promreap_stats()
{
	// Commands run with this mutex held, so the destructor waits here for a running one before any
	// member is destroyed.
	std::lock_guard<std::mutex> lock(binding()->m_mutex);
	// A newer object may already have taken the binding; clearing it then would cut off that
	// object's commands.
	if(binding()->m_self == this)
	{
		binding()->m_self = nullptr;
	}
}

void promreap_stats::init_command_line()
{
	command_line_manager *manager = command_line_manager::instance();
	manager->register_folder("prometheus", c_prometheus_folder_description);
	manager->register_folder("prometheus target", "Commands to manage Prometheus targets.");
	manager->register_folder("prometheus metadata",
	                         "Commands to manage metadata of Prometheus targets.");
	manager->register_folder(
	    "prometheus stats",
	    "Commands to view the global and job specific Prometheus statistics.");

	using text_fn = std::string (promreap_stats::*)(const argument_list &);
	// Wraps a member function into a handler that captures the binding instead of this, so a
	// command issued after destruction gets a plain answer and not a dangling pointer.
	const auto bind = [](text_fn fn)
	{
		std::shared_ptr<command_binding> shared = binding();
		return [shared, fn](const command_line_manager::argument_list &arguments)
		{
			// Held until the command returns, which runs the commands one at a time and delays
			// destruction. That includes the network request of a target scrape.
			std::lock_guard<std::mutex> lock(shared->m_mutex);
			if(shared->m_self == nullptr)
			{
				return std::string("Prometheus scraping is not running\n");
			}
			return (shared->m_self->*fn)(arguments);
		};
	};
	// One row per command. The scrape command has a permission of its own, as it makes a network
	// call, while the other three only show collected data.
	const struct
	{
		const char *path;
		command_line_permission permission;
		text_fn fn;
		const char *description;
	} commands[] = {
	    {"prometheus target show", AGENT_STATUS, &promreap_stats::target_show,
	     "Shows active Prometheus targets"},
	    {"prometheus metadata show", AGENT_STATUS, &promreap_stats::metadata_show,
	     "Shows Prometheus target metadata"},
	    {"prometheus target scrape", NETWORK_CALLS_TO_REMOTE_PODS,
	     &promreap_stats::target_scrape, "Scrapes Prometheus target"},
	    {"prometheus stats show", AGENT_STATUS, &promreap_stats::stats_show,
	     "Shows Prometheus scraping statistics"},
	};
	for(const auto &command : commands)
	{
		command_line_manager::command_info info;
		info.permissions = {command.permission};
		info.handler = bind(command.fn);
		info.short_description = command.description;
		manager->register_command(command.path, info);
	}
}

void promreap_stats::set_web_address(const std::string &host, uint16_t port)
{
	// fetch builds its address from these fields on each call, so a new address applies from the
	// next request on.
	m_web_host = host;
	m_web_port = port;
}

bool promreap_stats::service_discovery() const
{
	// Without an owner this is false, which also turns off gathering and the two commands that
	// depend on it.
	return m_promreap != nullptr && m_promreap->conf().m_prom_service_discovery;
}

void promreap_stats::set_stats(const std::string &url, int raw_scraped, int raw_job_filter_dropped,
                               int raw_over_job_limit, int raw_global_filter_dropped,
                               int calc_scraped, int calc_job_filter_dropped,
                               int calc_over_job_limit, int calc_global_filter_dropped)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// Creates the entry on first sight of the url and otherwise overwrites its counts; nothing
	// accumulates between scrapes. The over-global-limit and sent counts are left to add_stats.
	metric_stats &stats = m_stats[url];
	stats.raw_scraped = raw_scraped;
	stats.raw_job_filter_dropped = raw_job_filter_dropped;
	stats.raw_over_job_limit = raw_over_job_limit;
	stats.raw_global_filter_dropped = raw_global_filter_dropped;
	stats.calc_scraped = calc_scraped;
	stats.calc_job_filter_dropped = calc_job_filter_dropped;
	stats.calc_over_job_limit = calc_over_job_limit;
	stats.calc_global_filter_dropped = calc_global_filter_dropped;
}

void promreap_stats::add_stats(const std::string &url, int over_global_limit, int raw_sent,
                               int calc_sent)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// Fills the three fields that set_stats leaves alone, so the two calls must use the same url
	// text to meet in one entry.
	metric_stats &stats = m_stats[url];
	stats.over_global_limit = over_global_limit;
	stats.raw_sent = raw_sent;
	stats.calc_sent = calc_sent;
}

void promreap_stats::process_scrape(const std::string &instance,
                                    const std::shared_ptr<agent_promreap::ScrapeResult> &result)
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// Only instances already known from process_metadata are counted, so nothing is recorded
	// before the first metadata has been gathered.
	const auto found = m_metadata.find(instance);
	if(found == m_metadata.end())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "No metadata (yet) for instance %s",
		          instance.c_str());
		return;
	}
	metadata_map &metrics = found->second;
	std::string run_name;
	int32_t run_length = 0;
	// Counts runs of neighbouring samples with the same base name: h_bucket, h_bucket, h_sum,
	// h_count, g gives 4 for h and 1 for g. The samples of one metric are expected to be adjacent,
	// because a later run of the same name replaces the earlier count.
	for(const agent_promreap::Sample &sample : result->samples())
	{
		const std::string name = base_name(sample.metric_name());
		if(run_length > 0 && name != run_name)
		{
			metrics[run_name].timeseries = run_length;
			run_length = 0;
		}
		run_name = name;
		run_length++;
	}
	// The loop stores a run only when the name changes, so the last one is stored here. With no
	// samples the length is 0 and nothing is written.
	if(run_length > 0)
	{
		metrics[run_name].timeseries = run_length;
	}
}

std::string promreap_stats::fetch(const std::string &path)
{
	// Returns the body on success and throws std::runtime_error on failure, so callers never have
	// to tell an error text from a document.
	const uri address("http://" + m_web_host + ":" + std::to_string(m_web_port) + path);
	trovi_curl client(address, promreap_cli::c_scrape_timeout_ms);
	client.set_max_body(promreap_cli::c_scrape_body_limit, true);
	std::ostringstream body;
	if(client.get_data(body))
	{
		return body.str();
	}
	// The reason, never the companion's page.
	if(client.body_cut())
	{
		throw std::runtime_error("reply of " + path + " too large");
	}
	// Reached only when the body was not cut off. A status of 0 or more is reported by number
	// alone; a negative one falls through to the text left in the body.
	if(client.get_status_code() >= 0)
	{
		throw std::runtime_error(path + ": HTTP status " +
		                         std::to_string(client.get_status_code()));
	}
	const std::string text = body.str();
	// Keeps the end of a long text: of 300 bytes the first 44 are dropped.
	throw std::runtime_error(
	    text.size() > c_reason_size ? text.substr(text.size() - c_reason_size) : text);
}

bool promreap_stats::parse_document(const std::string &text, Json::Value &document)
{
	Json::CharReaderBuilder builder;
	builder["collectComments"] = false;
	// Limits how deeply the reader may recurse on nested input. Going past it raises an exception,
	// which counts as a failed parse.
	builder["stackLimit"] = c_json_depth;
	const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	Json::Value parsed;
	std::string errors;
	bool ok = false;
	try
	{
		ok = reader->parse(text.data(), text.data() + text.size(), &parsed, &errors);
	}
	catch(const Json::Exception &)
	{
		// The reader throws, rather than failing, past its nesting limit.
		parsed = Json::Value();
	}
	// Parsing is finished by now, so commands that need the documents wait only for the move. A
	// failed parse stores a null value, which readers recognise by type, and so replaces older
	// data.
	std::lock_guard<std::mutex> lock(m_target_mutex);
	document = ok ? std::move(parsed) : Json::Value();
	return ok;
}

bool promreap_stats::parse_target_data(const std::string &text)
{
	return parse_document(text, *m_target_data);
}

bool promreap_stats::parse_target_metadata(const std::string &text)
{
	return parse_document(text, *m_target_metadata);
}

void promreap_stats::gather_target_stats()
{
	if(!gather_stats_enabled())
	{
		return;
	}
	try
	{
		// If a fetch throws, the remaining steps are skipped and documents not yet replaced stay
		// as they were. A mere parse failure does not stop the sequence; process_metadata then
		// finds no object and returns.
		const bool targets = parse_target_data(fetch("/api/v1/targets"));
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "local target data parse %s",
		          targets ? "successful" : "failed");
		const bool metadata = parse_target_metadata(fetch("/api/v1/targets/metadata"));
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "local target metadata parse %s", metadata ? "successful" : "failed");
		process_metadata();
	}
	catch(const std::exception &e)
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "Gather target stats exception: %s", e.what());
	}
}

void promreap_stats::process_metadata()
{
	// Held for the whole loop, because the document and the entries taken from it are references
	// into the shared value.
	std::lock_guard<std::mutex> target_lock(m_target_mutex);
	const Json::Value &document = *m_target_metadata;
	// The order matters: JsonCpp throws on isMember for a value that is neither an object nor
	// null, so the type is tested first. A null document ends here too.
	if(!document.isObject() || !document.isMember("data") || !document["data"].isArray())
	{
		return;
	}
	std::lock_guard<std::mutex> lock(m_mutex);
	for(const Json::Value &entry : document["data"])
	{
		// A bad entry is skipped on its own, so one malformed element does not lose the rest of
		// the array.
		const Json::Value *metric = string_member(entry, "metric");
		if(metric == nullptr || metric->asString().empty())
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "metric metadata is missing metric name");
			continue;
		}
		const Json::Value *target =
		    entry.isObject() ? entry.find("target", "target" + 6) : nullptr;
		const Json::Value *instance =
		    target != nullptr ? string_member(*target, "instance") : nullptr;
		if(instance == nullptr || instance->asString().empty())
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "metric metadata is missing target or instance");
			continue;
		}
		// Finds or creates the record and merges into it. Members absent from the entry keep their
		// earlier values, and the series count set by process_scrape is not touched.
		metric_metadata &record = m_metadata[instance->asString()][metric->asString()];
		if(const Json::Value *type = string_member(entry, "type"))
		{
			record.type = type->asString();
		}
		if(const Json::Value *unit = string_member(entry, "unit"))
		{
			record.unit = unit->asString();
		}
		if(const Json::Value *help = string_member(entry, "help"))
		{
			record.help = help->asString();
		}
	}
}

bool promreap_stats::gather_stats_enabled() const
{
	// Service discovery is required in either case; beyond that the configuration or the run-time
	// switch is enough.
	return service_discovery() &&
	       (prom_helper::c_always_gather_stats.get_value() || m_gather_enabled.load());
}

void promreap_stats::enable_gather_stats(bool enable)
{
	m_gather_enabled = enable;
	// A non-zero count lets the next due periodic_gather_stats fetch at once instead of using its
	// first pass only to start the interval.
	m_gather_count++;
}

void promreap_stats::periodic_gather_stats()
{
	if(!gather_stats_enabled())
	{
		return;
	}
	const uint64_t now = wall_time::nanoseconds();
	// The first test also guards the subtraction: if the clock stepped back from 100 to 90, the
	// unsigned difference would wrap to a huge value and pass as an elapsed interval.
	if(now <= m_last_gather_ts || now - m_last_gather_ts <= m_gather_interval)
	{
		return;
	}
	// With the count still at 0, this pass only records the time, and the first fetch follows one
	// interval later.
	if(m_gather_count != 0)
	{
		gather_target_stats();
	}
	m_last_gather_ts = now;
	m_gather_count++;
}

void promreap_stats::log_summary()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "Prometheus timeseries statistics, %lu endpoints",
	          static_cast<unsigned long>(m_stats.size()));
	int64_t global_unsent = 0;
	int64_t job_unsent = 0;
	for(const auto &entry : m_stats)
	{
		const std::string endpoint = uri::hide_credentials(entry.first);
		const metric_stats &s = entry.second;
		if(s.over_global_limit != 0 || s.raw_over_job_limit != 0 ||
		   s.calc_over_job_limit != 0)
		{
			// What passed the filters but was not sent. With 100 raw and 20 calculated scraped, 10
			// dropped by the job filter, 5 by the global filter and 75 sent, 30 remain. The cast
			// at the start keeps the whole sum in 64 bits.
			const int64_t unsent =
			    static_cast<int64_t>(s.raw_scraped) + s.calc_scraped -
			    s.raw_job_filter_dropped - s.calc_job_filter_dropped -
			    s.raw_global_filter_dropped - s.calc_global_filter_dropped -
			    s.raw_sent - s.calc_sent;
			// When both limits were exceeded, the global one is named and the endpoint's unsent
			// series go into the global total alone, so none is counted twice.
			const bool global = s.over_global_limit != 0;
			const int64_t over = global ? s.over_global_limit
			                            : static_cast<int64_t>(s.raw_over_job_limit) +
			                                  s.calc_over_job_limit;
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "endpoint %s: %d timeseries (after filter) not sent because of "
			          "%s limit "
			          "(%d over limit)",
			          endpoint.c_str(), clamp_sum(unsent),
			          global ? "prometheus metric" : "job sample", clamp_sum(over));
			(global ? global_unsent : job_unsent) += unsent;
		}
		else
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "endpoint %s: %d total timeseries sent", endpoint.c_str(),
			          clamp_sum(static_cast<int64_t>(s.raw_sent) + s.calc_sent));
		}
		s_log.log(
		    Poco::Message::PRIO_INFORMATION, __LINE__,
		    "endpoint %s: RAW: scraped %d, sent %d, dropped by: job filter %d, global "
		    "filter %d",
		    endpoint.c_str(), s.raw_scraped, s.raw_sent, s.raw_job_filter_dropped,
		    s.raw_global_filter_dropped);
		s_log.log(
		    Poco::Message::PRIO_INFORMATION, __LINE__,
		    "endpoint %s: CALCULATED: scraped %d, sent %d, dropped by: job filter %d, "
		    "global filter %d",
		    endpoint.c_str(), s.calc_scraped, s.calc_sent, s.calc_job_filter_dropped,
		    s.calc_global_filter_dropped);
	}
	if(global_unsent != 0)
	{
		s_log.log(
		    Poco::Message::PRIO_WARNING, __LINE__,
		    "Prometheus metrics limit (%u) reached. %d timeseries not sent to avoid data "
		    "inconsistencies, see preceding info logs for details",
		    static_cast<unsigned>(
		        metric_forwarding_configuration::s_instance.get_prometheus_limit()),
		    clamp_sum(global_unsent));
	}
	if(job_unsent != 0)
	{
		s_log.log(
		    Poco::Message::PRIO_WARNING, __LINE__,
		    "Prometheus job sample limit reached. %d timeseries not sent to avoid data "
		    "inconsistencies, see preceding info logs for details",
		    clamp_sum(job_unsent));
	}
}

void promreap_stats::periodic_log_summary()
{
	const uint64_t now = wall_time::nanoseconds();
	// A zero timestamp means that nothing was logged yet, so the first call logs immediately.
	// Afterwards more than one interval must have passed, and a clock that stepped back is treated
	// as not yet due.
	if(m_last_log_ts != 0 && (now <= m_last_log_ts || now - m_last_log_ts <= m_log_interval))
	{
		return;
	}
	// Both calls lock m_mutex themselves. It is not recursive, so it must not be held here.
	log_summary();
	clear();
	m_last_log_ts = now;
}

void promreap_stats::clear()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// Empties the counts only; the metadata stays for later commands and scrapes.
	m_stats.clear();
}

const char *promreap_stats::show_refusal(const argument_list &arguments, const char *starting,
                                         std::string &url, bool &details)
{
	// Returns the text to show instead of data, or null when the command may go on, with url and
	// details filled from the argument.
	if(!service_discovery())
	{
		return c_sd_only;
	}
	if(!gather_stats_enabled())
	{
		// The first show command switches gathering on and raises the count, so the next due
		// periodic pass fetches. Until then the user is only told to try again.
		m_gather_count++;
		m_gather_enabled = true;
		return starting;
	}
	// Only the first argument is looked at.
	if(!arguments.empty())
	{
		if(arguments.front().first == "url")
		{
			url = arguments.front().second;
		}
		else if(arguments.front().first == "details")
		{
			details = true;
		}
		else
		{
			return c_show_usage;
		}
	}
	return nullptr;
}

std::string promreap_stats::target_show(const argument_list &arguments)
{
	std::string url;
	bool details = false;
	const char *refusal = show_refusal(arguments, c_collecting, url, details);
	if(refusal != nullptr)
	{
		return refusal;
	}
	Json::Value data;
	{
		// The data is copied and this lock released before m_mutex is taken, so the two are never
		// nested here and the order used in process_metadata cannot be reversed.
		std::lock_guard<std::mutex> lock(m_target_mutex);
		if(!m_target_data->isObject() || !m_target_data->isMember("data"))
		{
			return c_collecting;
		}
		data = (*m_target_data)["data"];
	}
	std::string out;
	// Held while the display functions read m_stats by reference.
	std::lock_guard<std::mutex> lock(m_mutex);
	if(!url.empty())
	{
		promreap_cli::display_target(data, m_stats, url, out);
	}
	else if(details)
	{
		promreap_cli::display_target_instances(data, m_stats, out);
	}
	else
	{
		promreap_cli::display_targets(data, m_stats, out);
	}
	return out;
}

std::string promreap_stats::metadata_show(const argument_list &arguments)
{
	std::string url;
	bool details = false;
	const char *refusal = show_refusal(arguments, c_starting, url, details);
	if(refusal != nullptr)
	{
		return refusal;
	}
	std::string out;
	std::lock_guard<std::mutex> lock(m_mutex);
	if(!url.empty())
	{
		// The url option is looked up as an instance label, the key of this map, so it must match
		// exactly: "h:9100" and not a full address.
		const auto found = m_metadata.find(url);
		if(found == m_metadata.end())
		{
			return "No metadata for instance " + url + "\n";
		}
		promreap_cli::display_target_metadata(url, found->second, out, false);
		return out;
	}
	for(const auto &instance : m_metadata)
	{
		// The last argument is false with -details, the same as for a single instance above, and
		// true for the short listing.
		promreap_cli::display_target_metadata(instance.first, instance.second, out,
		                                      !details);
	}
	if(!details)
	{
		out +=
		    "Use \"prometheus metadata show -details\" for detailed output of individual "
		    "targets\n";
	}
	return out;
}

std::string promreap_stats::target_scrape(const argument_list &arguments)
{
	std::string url;
	std::string ca;
	bool skip = false;
	// Unlike the show commands, this reads every argument; a repeated option overrides the earlier
	// one and an unknown one ends with the usage text. It needs neither service discovery nor
	// gathered data.
	for(const auto &argument : arguments)
	{
		if(argument.first == "url")
		{
			url = argument.second;
		}
		else if(argument.first == "ca")
		{
			ca = argument.second;
		}
		else if(argument.first == "skiptls")
		{
			skip = true;
		}
		else
		{
			return c_scrape_usage;
		}
	}
	std::string out;
	promreap_cli::get_target_scrape(url, ca, skip, out);
	return out;
}

std::string promreap_stats::stats_show(const argument_list &)
{
	std::string out;
	std::lock_guard<std::mutex> lock(m_mutex);
	promreap_cli::display_prometheus_stats(m_stats, out);
	return out;
}

promreap_stats::stats_map promreap_stats::get_stats()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// Returns a copy made under the lock, so the caller can walk it while scrapes go on changing
	// the original.
	return m_stats;
}

std::map<std::string, promreap_stats::metadata_map> promreap_stats::get_metadata()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	return m_metadata;
}
