/*
 * Turns the scrape counters and the target list into console text, and fetches a single target on
 * request. The display functions for targets first run collect_targets, which converts the JSON
 * into target_data records and attaches counters by scrape URL; they then group, pick or print
 * those records through frameless text tables. Derived totals come from the target_data getters,
 * which widen to 64 bits and clamp to int32. Nothing here keeps state between calls: input arrives
 * as arguments and output is appended to the caller's string, including the messages for failures.
 */
#include "promreap_cli.h"

#include "commands/text_table.h"
#include "http/trovi_curl.h"
#include "http/trovi_ssl.h"
#include "logging/log_sink.h"
#include "uri/uri.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <sstream>

namespace
{
log_sink s_log(__FILE__, "");

const char *const c_no_targets = "No targets monitored.\n";
const char *const c_cipher_list = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
constexpr size_t c_description_width = 80;
constexpr size_t c_summary_metrics = 10;

// Brings a 64-bit intermediate back into int32 range by pinning it to the nearer bound, so
// 3000000000 becomes 2147483647 instead of wrapping to a negative count.
int32_t clamp(int64_t value)
{
	return static_cast<int32_t>(
	    std::min<int64_t>(std::max<int64_t>(value, std::numeric_limits<int32_t>::min()),
	                      std::numeric_limits<int32_t>::max()));
}

const Json::Value *member(const Json::Value &object, const char *name)
{
	// JsonCpp's find accepts only an object or null and raises an error on other types, so this
	// check lets callers probe arbitrary JSON. The result points into the given value and is valid
	// only as long as that value is.
	if(!object.isObject())
	{
		return nullptr;
	}
	return object.find(name, name + std::char_traits<char>::length(name));
}

// A member that is not a string counts as absent.
const Json::Value *string_member(const Json::Value &object, const char *name)
{
	const Json::Value *found = member(object, name);
	return found != nullptr && found->isString() ? found : nullptr;
}

text_table frameless_table(text_table::row header = {})
{
	text_table table(std::move(header));
	table.set_frameless(true);
	return table;
}

bool is_directory(const std::string &path)
{
	// A path that cannot be examined counts as not a directory, so a missing CA path is later
	// handed on as a file name.
	struct stat info = {};
	return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
} // namespace

namespace promreap_cli
{
int32_t saturating_add(int32_t a, int32_t b)
{
	// One operand is widened before the addition; adding in int32 first would overflow before
	// clamp could act. 2147483647 + 1 is computed as 2147483648 and comes back as 2147483647.
	return clamp(static_cast<int64_t>(a) + b);
}

int32_t target_data::get_total_scraped_metrics() const
{
	return saturating_add(stats.raw_scraped, stats.calc_scraped);
}

int32_t target_data::get_total_sent_metrics() const
{
	return saturating_add(stats.raw_sent, stats.calc_sent);
}

int32_t target_data::get_total_filtered_metrics() const
{
	// The cast on the first operand makes the whole left-to-right sum 64-bit, so clamping once at
	// the end is enough.
	return clamp(static_cast<int64_t>(stats.raw_job_filter_dropped) +
	             stats.raw_global_filter_dropped + stats.calc_job_filter_dropped +
	             stats.calc_global_filter_dropped);
}

int32_t target_data::get_total_unsent_metrics() const
{
	// Raw and calculated counts share one 64-bit expression, clamped only at the end so that
	// intermediate values lose nothing. Raw 100 scraped, 10 and 5 filtered, 60 sent, plus
	// calculated 20 scraped, 2 and 0 filtered, 10 sent, gives 25 + 8 = 33. The result can be
	// negative if the counters do not add up.
	return clamp(static_cast<int64_t>(stats.raw_scraped) - stats.raw_job_filter_dropped -
	             stats.raw_global_filter_dropped - stats.raw_sent + stats.calc_scraped -
	             stats.calc_job_filter_dropped - stats.calc_global_filter_dropped -
	             stats.calc_sent);
}

// Appends one record per usable element, in the order of the list and without removing duplicate
// URLs. URL and health are required and an element lacking either is logged and skipped; pool, pod
// and error stay empty when absent.
void collect_targets(const Json::Value &targets, const promreap_stats::stats_map &stats,
                     std::vector<target_data> &out)
{
	const Json::Value *active = member(targets, "activeTargets");
	if(active == nullptr || !active->isArray())
	{
		return;
	}
	for(const Json::Value &element : *active)
	{
		const Json::Value *url = string_member(element, "scrapeUrl");
		if(url == nullptr)
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "target data: no URL");
			continue;
		}
		const Json::Value *health = string_member(element, "health");
		if(health == nullptr)
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "target data: no health");
			continue;
		}
		target_data target;
		target.url = url->asString();
		target.health = health->asString();
		if(const Json::Value *pool = string_member(element, "scrapePool"))
		{
			target.pool = pool->asString();
		}
		const Json::Value *labels = member(element, "discoveredLabels");
		if(labels != nullptr)
		{
			if(const Json::Value *pod =
			       string_member(*labels, "__meta_kubernetes_pod_name"))
			{
				target.pod = pod->asString();
			}
		}
		// The last error is taken over only for a target that is not up, so an old error text is
		// not shown beside a healthy state.
		if(target.health != "up")
		{
			if(const Json::Value *error = string_member(element, "lastError"))
			{
				target.error = error->asString();
			}
		}
		// Counters are matched by the exact scrape URL. A target without an entry keeps the
		// default counters, and two targets with the same URL receive the same ones.
		const auto counters = stats.find(target.url);
		if(counters != stats.end())
		{
			target.stats = counters->second;
		}
		out.push_back(std::move(target));
	}
}

std::string target_details_table(const target_data &target)
{
	const promreap_stats::metric_stats &s = target.stats;
	text_table table = frameless_table();
	const auto row = [&table](const char *label, int32_t value) {
		table.add_row({label, std::to_string(value)});
	};
	table.add_row({"URL", target.url});
	table.add_row({"Health", target.health});
	table.add_row({"Instance/Pod", target.pod});
	row("Total Metrics Scraped", target.get_total_scraped_metrics());
	row("Total Metrics Sent", target.get_total_sent_metrics());
	row("Total Metrics Filtered", target.get_total_filtered_metrics());
	row("Total Metrics Unsent", target.get_total_unsent_metrics());
	row("Metrics Over Global Limit", s.over_global_limit);
	table.add_row({"Raw Metrics:"});
	row("Scraped", s.raw_scraped);
	row("Sent", s.raw_sent);
	row("Filtered By Job", s.raw_job_filter_dropped);
	row("Filtered By Global", s.raw_global_filter_dropped);
	row("Metrics Over Job Limit", s.raw_over_job_limit);
	table.add_row({"Calculated Metrics:"});
	row("Scraped", s.calc_scraped);
	row("Sent", s.calc_sent);
	row("Filtered By Job", s.calc_job_filter_dropped);
	row("Filtered By Global", s.calc_global_filter_dropped);
	row("Metrics Over Job Limit", s.calc_over_job_limit);
	table.add_row({"Error", target.error.empty() ? "-" : target.error});
	return table.to_string();
}

void display_targets(const Json::Value &targets, const promreap_stats::stats_map &stats,
                     std::string &out)
{
	std::vector<target_data> collected;
	collect_targets(targets, stats, collected);
	if(collected.empty())
	{
		out += "No targets monitored. \n";
		return;
	}
	// One inner table per pool, created with its header when the pool's first target turns up. The
	// map is ordered, so pools print sorted by name while the targets inside keep their list
	// order.
	std::map<std::string, text_table> pools;
	for(const target_data &target : collected)
	{
		auto pool = pools.find(target.pool);
		if(pool == pools.end())
		{
			pool = pools
			           .emplace(target.pool,
			                    frameless_table({"URL", "Health", "Pod", "Sent/Total"}))
			           .first;
		}
		pool->second.add_row({target.url, target.health, target.pod,
		                      std::to_string(target.get_total_sent_metrics()) + "/" +
		                          std::to_string(target.get_total_scraped_metrics())});
	}
	// Each pool takes two rows of the outer table: a title, then the complete inner table rendered
	// into a single cell.
	text_table outer = frameless_table();
	for(const auto &pool : pools)
	{
		outer.add_row({"Pool: " + pool.first});
		outer.add_row({pool.second.to_string()});
	}
	out += outer.to_string();
	out += "\n";
	out +=
	    "Use \"prometheus target show -details\" for detailed output of individual targets\n";
}

void display_target_instances(const Json::Value &targets, const promreap_stats::stats_map &stats,
                              std::string &out)
{
	std::vector<target_data> collected;
	collect_targets(targets, stats, collected);
	if(collected.empty())
	{
		out += c_no_targets;
		return;
	}
	std::set<std::string> shown;
	for(const target_data &target : collected)
	{
		// Repeated URLs would print identical counters, since those are looked up by URL, so only
		// the first occurrence is shown.
		if(!shown.insert(target.url).second)
		{
			continue;
		}
		out += target_details_table(target);
		out += "\n";
	}
	out += "\n";
}

void display_target(const Json::Value &targets, const promreap_stats::stats_map &stats,
                    const std::string &url, std::string &out)
{
	std::vector<target_data> collected;
	collect_targets(targets, stats, collected);
	for(const target_data &target : collected)
	{
		if(target.url == url)
		{
			out += target_details_table(target);
			out += "\n";
			return;
		}
	}
	out += c_no_targets;
}

void display_target_metadata(const std::string &instance,
                             const promreap_stats::metadata_map &metadata, std::string &out,
                             bool summary)
{
	out += "Instance: " + instance + "\n";
	text_table table = frameless_table({"Name", "Type", "#TS", "Description"});
	table.set_column_width(3, c_description_width);
	// Holds pointers into metadata rather than copies, so the map must stay unchanged until the
	// rows are added.
	std::vector<std::pair<std::string, const promreap_stats::metric_metadata *>> entries;
	for(const auto &entry : metadata)
	{
		if(summary && entries.size() == c_summary_metrics)
		{
			break;
		}
		entries.emplace_back(entry.first, &entry.second);
	}
	// Metrics with the most time series come first; equal counts fall back to the name in
	// descending order, which keeps the output deterministic. With a:5, b:5 and c:9 the rows are
	// c, b, a.
	std::sort(entries.begin(), entries.end(),
	          [](const auto &a, const auto &b)
	          {
		          if(a.second->timeseries != b.second->timeseries)
		          {
			          return a.second->timeseries > b.second->timeseries;
		          }
		          return a.first > b.first;
	          });
	for(const auto &entry : entries)
	{
		table.add_row({entry.first, entry.second->type,
		               std::to_string(entry.second->timeseries), entry.second->help});
	}
	out += table.to_string();
	out += "\n";
}

void display_prometheus_stats(const promreap_stats::stats_map &stats, std::string &out)
{
	int32_t unsent = 0;
	for(const auto &entry : stats)
	{
		// Only targets that hit the global limit contribute to the unsent sum, while the target
		// count below covers every entry of the map.
		if(entry.second.over_global_limit == 0)
		{
			continue;
		}
		target_data target;
		target.stats = entry.second;
		unsent = saturating_add(unsent, target.get_total_unsent_metrics());
	}
	text_table table = frameless_table();
	table.add_row({"Total Targets", std::to_string(static_cast<unsigned long>(stats.size()))});
	table.add_row({"Global Unsent Metrics", std::to_string(unsent)});
	out += table.to_string();
	out += "\n";
}

void get_target_scrape(const std::string &url, const std::string &ca, bool skip_verify,
                       std::string &out)
{
	// The URL may carry a user and password, so it is logged only through hide_credentials.
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
	          "Command line: Trying to scrape %s, skiptls %s",
	          uri::hide_credentials(url).c_str(), skip_verify ? "true" : "false");
	if(url.empty())
	{
		out += "Target URL (-url) is a required argument.\n";
		return;
	}
	// A URL that fails to parse leaves the pointer null, which the check below reports together
	// with a missing host or port as one message.
	std::unique_ptr<uri> target;
	try
	{
		target = std::make_unique<uri>(url);
	}
	catch(const std::exception &)
	{
	}
	if(!target || target->get_host().empty() || target->get_port() == 0)
	{
		out += "Invalid URL\n";
		return;
	}
	const bool https = target->get_scheme() == "https";
	if(!https && target->get_scheme() != "http")
	{
		// Any other scheme is fetched over plain HTTP from the same host and port.
		const std::string user =
		    target->get_user().empty()
		        ? ""
		        : target->get_user() + ":" + target->get_password() + "@";
		// A host containing colons is an IPv6 address and needs brackets, otherwise its last group
		// could not be told from the port: ::1 with port 9090 becomes [::1]:9090.
		const std::string host = target->get_host().find(':') != std::string::npos
		                             ? "[" + target->get_host() + "]"
		                             : target->get_host();
		target = std::make_unique<uri>(
		    "http://" + user + host + ":" + std::to_string(target->get_port()) +
		    target->get_path() +
		    (target->get_query().empty() ? "" : "?" + target->get_query()));
	}
	try
	{
		std::shared_ptr<trovi_ssl> ssl;
		// A CA directory cannot go in as the CA file argument, so that argument stays empty and
		// the directory is set on the curl handle as CURLOPT_CAPATH instead. Both options must be
		// set before get_data performs the transfer.
		const bool ca_directory = !ca.empty() && is_directory(ca);
		if(https)
		{
			ssl = std::make_shared<trovi_ssl>("", "", "", ca_directory ? "" : ca,
			                                  !skip_verify, "");
		}
		trovi_curl client(*target, ssl, nullptr, c_scrape_timeout_ms);
		client.set_max_body(c_scrape_body_limit, true);
		if(https)
		{
			curl_easy_setopt(client.easy_handle(), CURLOPT_SSL_CIPHER_LIST,
			                 c_cipher_list);
			if(ca_directory)
			{
				curl_easy_setopt(client.easy_handle(), CURLOPT_CAPATH, ca.c_str());
			}
		}
		std::ostringstream body;
		const bool ok = client.get_data(body);
		// Checked before the result of get_data, so that a cut body is still printed, with its
		// notice, and not reported as a failed request.
		if(client.body_cut())
		{
			out += body.str();
			out += "\n[response cut after " + std::to_string(c_scrape_body_limit) +
			       " bytes]\n";
			return;
		}
		// Only a failure without an HTTP status is an error here. A reply such as 404 or 500 falls
		// through and has its body printed, which is often what explains the problem.
		if(!ok && client.get_status_code() < 0)
		{
			out += "HTTP/S GET failed: " + body.str();
			return;
		}
		out += body.str();
	}
	catch(const std::exception &e)
	{
		out += std::string("HTTP/S GET failed: ") + e.what();
	}
}
} // namespace promreap_cli
