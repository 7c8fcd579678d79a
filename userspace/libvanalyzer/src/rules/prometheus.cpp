/*
 * Turns matching rules into Prometheus scrape targets and thins those targets out before scraping.
 * match_and_fill runs each rule through the inherited match_rule with get_rule_params as callback,
 * which resolves ports, path, options and tags into parameters for one prom_process.
 * filter_prom_procs then works on the collected targets, dropping ports that already have fresh
 * metrics and ports that an older process in the same container also serves. validate_config may
 * switch the whole feature off or raise the scrape interval, and matching does nothing while it is
 * off. The rest reports the configuration as JSON and through a console command.
 */
#include "rules/prometheus.h"

#include "commands/command_line_manager.h"
#include "commands/text_table.h"
#include "containers/trovi_container_info.h"
#include "infrastructure_state/infrastructure_state_iface.h"
#include "limits/metric_forwarding_configuration.h"
#include "logging/log_sink.h"
#include "prom_helper.h"
#include "promreap_stats.h"
#include "records/analyzer_thread.h"
#include "utils/trovi_host.h"

#include <arpa/inet.h>

#include <cctype>
#include <cinttypes>
#include <unordered_map>

namespace
{
log_sink s_log(__FILE__, "");

using object_filter_config::filter_rule;
using entity_t = std::pair<std::string, std::string>;

// The key under which the infrastructure state knows the container. Without a container both
// strings are empty.
entity_t entity_of(const trovi_container_info *container)
{
	return container != nullptr ? entity_t("container", container->m_id) : entity_t();
}

/**
 * A port number from leading decimal digits; 0 for text without them and
 * for numbers beyond 16 bits, which must not wrap onto another port.
 */
uint16_t parse_port(const std::string &text)
{
	size_t pos = 0;
	while(pos < text.size() && isspace(static_cast<unsigned char>(text[pos])))
	{
		pos++;
	}
	uint32_t value = 0;
	for(; pos < text.size() && isdigit(static_cast<unsigned char>(text[pos])); pos++)
	{
		// The limit is tested after each digit, so value stays far below the 32-bit limit however
		// long the text is. "70000" reaches 7000, then 70000, and returns 0; "8080/tcp" stops at
		// the slash and returns 8080.
		value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
		if(value > UINT16_MAX)
		{
			return 0;
		}
	}
	return static_cast<uint16_t>(value);
}

/** A host-order IPv4 address in dotted form; false when it cannot be rendered. */
bool dotted(uint32_t address, std::string &text)
{
	char buf[32];
	const uint32_t network = htonl(address);
	if(inet_ntop(AF_INET, &network, buf, sizeof(buf)) == nullptr)
	{
		return false;
	}
	text = buf;
	return true;
}

// Null covers both an unknown pid and an entry that is not a thread_analyzer_info, so callers need
// one test for the two cases.
thread_analyzer_info *analyzer_thread(const threadinfo_map_t &threads, int64_t pid)
{
	const auto it = threads.find(pid);
	return it == threads.end() ? nullptr
	                           : dynamic_cast<thread_analyzer_info *>(it->second.get());
}

// The thread must not be null. Ports are scanned on first need and reused from the record
// afterwards.
const std::set<uint16_t> &listening_ports(thread_analyzer_info *thread)
{
	if(thread->m_listening_ports == nullptr)
	{
		thread->scan_listening_ports(false);
	}
	// Static because the function returns a reference, which must outlive the call when the thread
	// has no port set.
	static const std::set<uint16_t> s_none;
	return thread->m_listening_ports != nullptr ? *thread->m_listening_ports : s_none;
}

const char *bool_text(bool value)
{
	return value ? "True" : "False";
}
} // namespace

prometheus_conf::prometheus_conf() : proc_filter::conf("Prometheus autodetection")
{
	init_command_line();
}

// Replaces each {token} by a container label or an infrastructure tag, and by nothing when the
// lookup fails. If tag x is "1", "a{x}b" gives "a1b"; if x is unknown, it gives "ab". Inserted
// values go straight to the result and are not searched for further tokens.
std::string prometheus_conf::subst_tokens(const std::string &text,
                                          const trovi_container_info *container,
                                          const infrastructure_state_iface *infra,
                                          const entity_t &entity)
{
	static const std::string label_prefix = object_filter_config::CONTAINER_LABEL_PREFIX;
	std::string result;
	size_t pos = 0;
	while(true)
	{
		const size_t open = text.find('{', pos);
		if(open == std::string::npos)
		{
			result.append(text, pos, std::string::npos);
			break;
		}
		result.append(text, pos, open - pos);
		const size_t close = text.find('}', open + 1);
		if(close == std::string::npos)
		{
			// An opening brace that is never closed is dropped and the text after it kept: "a{bc"
			// gives "abc".
			result.append(text, open + 1, std::string::npos);
			break;
		}
		const std::string token = text.substr(open + 1, close - open - 1);
		if(token.compare(0, label_prefix.size(), label_prefix) == 0)
		{
			// The label name follows the prefix and one separator; a bare
			// prefix names no label.
			if(token.size() > label_prefix.size())
			{
				// The size test above guarantees at least one character after the prefix, so the
				// start position is at most the token's length and substr cannot throw.
				const std::string *value = object_filter_config::get_cont_label(
				    container, token.substr(label_prefix.size() + 1));
				if(value != nullptr)
				{
					result += *value;
				}
			}
		}
		else if(infra != nullptr)
		{
			std::string value;
			if(infra->find_tag(entity, token, value))
			{
				result += value;
			}
		}
		pos = close + 1;
	}
	return result;
}

// Resolves the "conf" block of a matching rule into params. False means there is nothing to scan,
// and params may then be partly filled, so the caller must discard it. With use_host_filter set,
// the target comes from the configuration alone and the process's ports are not consulted.
bool prometheus_conf::get_rule_params(const filter_rule &rule, thread_analyzer_info *tinfo,
                                      const trovi_container_info *container,
                                      const infrastructure_state_iface *infra, bool use_host_filter,
                                      prom_params_t &params) const
{
	// An excluding process rule ends here. Host rules are evaluated whatever their include flag
	// says.
	if(!rule.m_include && !use_host_filter)
	{
		return false;
	}
	const entity_t entity = entity_of(container);
	const int pid = tinfo != nullptr ? static_cast<int>(tinfo->m_pid) : 0;
	std::set<uint16_t> ports;
	if(!use_host_filter && tinfo != nullptr)
	{
		ports = listening_ports(tinfo);
	}
	// This is the default: a process rule with neither a port nor port rules targets each port the
	// process listens on.
	params.m_ports = ports;
	const object_filter_config::rule_config &config = rule.m_config;

	if(!config.m_port.empty())
	{
		params.m_ports.clear();
		const uint16_t port = parse_port(
		    config.m_port_subst ? subst_tokens(config.m_port, container, infra, entity)
		                        : config.m_port);
		if(use_host_filter)
		{
			params.m_ports.insert(port);
		}
		else if(port != 0)
		{
			// The configured port may be a published host port, while the process listens on the
			// container side. With a mapping of host port 30080 to container port 8080, a
			// configured 30080 is checked as 8080 against the listening ports. A port without a
			// mapping is checked as it is.
			uint16_t container_port = port;
			if(container != nullptr)
			{
				for(const auto &mapping : container->m_port_mappings)
				{
					if(mapping.m_host_port == port)
					{
						container_port = mapping.m_container_port;
						break;
					}
				}
			}
			if(ports.count(container_port) == 0)
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "Prometheus autodetection: process %d defined port %d "
				          "(container port "
				          "%d) not found, not scanning",
				          pid, port, container_port);
				return false;
			}
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Prometheus autodetection: process %d defined port %d (container "
			          "port %d) "
			          "found",
			          pid, port, container_port);
			// Promreap is given the port as configured, 30080 in that case, and the other scraper
			// the container port 8080.
			params.m_ports.insert(
			    prom_helper::c_use_promreap.get_value() ? port : container_port);
		}
	}

	if(use_host_filter)
	{
		// A host rule has no listening ports to fall back on, so it must name a port or carry a
		// url or urls option.
		if(params.m_ports.empty() && config.m_options.count("url") == 0 &&
		   config.m_options.count("urls") == 0)
		{
			s_log.log(
			    Poco::Message::PRIO_DEBUG, __LINE__,
			    "Prometheus autodetection: host_filter rule is missing url,urls or "
			    "host/port config");
			return false;
		}
	}
	else
	{
		// Port rules apply when no fixed port is configured or when its text gave no usable
		// number. They filter the full set of listening ports, since params.m_ports has been
		// cleared in the second case.
		if(!config.m_port_rules.empty() &&
		   (config.m_port.empty() || params.m_ports.empty()))
		{
			params.m_ports = proc_filter::filter_ports(ports, config.m_port_rules);
		}
		if(params.m_ports.empty())
		{
			return false;
		}
	}

	if(!config.m_path.empty())
	{
		params.m_path = config.m_path_subst
		                    ? subst_tokens(config.m_path, container, infra, entity)
		                    : config.m_path;
	}

	// Substitutes the tokens of each value of a rule's map into out; an empty
	// option stops the scan, an empty tag is only logged.
	const auto subst_values = [&](const std::map<std::string, std::string> &values,
	                              const char *what, bool empty_stops,
	                              std::map<std::string, std::string> &out)
	{
		for(const auto &entry : values)
		{
			const std::string value =
			    subst_tokens(entry.second, container, infra, entity);
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Prometheus token subst: process %d, %s %s: %s = %s", pid, what,
			          entry.first.c_str(), entry.second.c_str(), value.c_str());
			if(value.empty())
			{
				s_log.log(
				    Poco::Message::PRIO_DEBUG, __LINE__,
				    "Prometheus autodetection: process %d defined %s %s is empty%s",
				    pid, what, entry.first.c_str(),
				    empty_stops ? ", not scanning" : "");
				if(empty_stops)
				{
					return false;
				}
			}
			// An empty tag still reaches this line and is stored with its empty value.
			out[entry.first] = value;
		}
		return true;
	};

	// The check for empty values is part of the substitution. Options without tokens are copied as
	// they are, empty ones included.
	if(config.m_options_subst && !config.m_options.empty())
	{
		if(!subst_values(config.m_options, "option", true, params.m_options))
		{
			return false;
		}
	}
	else
	{
		params.m_options = config.m_options;
	}

	if(config.m_tags_subst && !config.m_tags.empty())
	{
		// The result can be ignored because with empty_stops false the helper always returns true.
		subst_values(config.m_tags, "tag", false, params.m_tags);
	}
	else
	{
		params.m_tags = config.m_tags;
	}
	return true;
}

// Appends targets to procs. For process rules the first matching rule settles the outcome, and
// true means that one target was added. For host rules each matching rule may add a target and the
// call still returns false, so such targets show up only in procs.
bool prometheus_conf::match_and_fill(thread_analyzer_info *tinfo, thread_analyzer_info *mtinfo,
                                     const trovi_container_info *container,
                                     const infrastructure_state_iface *infra,
                                     std::vector<prom_process> &procs, bool use_host_filter) const
{
	const std::vector<filter_rule> &rules = use_host_filter ? m_host_rules : m_rules;
	if(!m_enabled || rules.empty())
	{
		return false;
	}
	for(size_t i = 0; i < rules.size(); ++i)
	{
		// Created anew for each rule, so values left by a rule that failed halfway cannot leak
		// into the next target.
		prom_params_t params;
		const auto on_match = [&](const filter_rule &rule)
		{ return get_rule_params(rule, tinfo, container, infra, use_host_filter, params); };
		const std::pair<bool, bool> result =
		    match_rule(rules[i], i, tinfo, mtinfo, container, infra, on_match, nullptr);
		if(!result.first)
		{
			continue;
		}
		// A process rule that matches but excludes, or that finds no port to scan, ends the
		// search, and later rules are not tried. A host rule in the same position is just skipped.
		if(!result.second)
		{
			if(use_host_filter)
			{
				continue;
			}
			return false;
		}

		std::unordered_map<std::string, std::string> infra_tags;
		const int64_t pid = tinfo != nullptr ? tinfo->m_pid : 0;
		if(prom_helper::c_use_promreap.get_value() && container != nullptr)
		{
			const entity_t entity = entity_of(container);
			if(infra != nullptr)
			{
				infra->iterate_parent_tags(
				    entity,
				    [infra, &infra_tags](
				        const std::pair<std::string, std::string> &tag, bool &)
				    {
					    std::string name;
					    // Only tags that match_name accepts are kept, under the name it returns.
					    // If two tags map to the same name, the later one wins.
					    if(!infra->match_name(tag.first, &name))
					    {
						    return 0;
					    }
					    infra_tags[name] = tag.second;
					    return 1;
				    });
			}
			// An explicit host or url option takes precedence over a derived address.
			if(params.m_options.count("host") == 0 &&
			   params.m_options.count("url") == 0)
			{
				fill_host_option(container, infra, entity, pid, params.m_ports,
				                 params.m_options);
			}
		}
		if(tinfo != nullptr)
		{
			// Set after the parent tags, so the process and host entries replace collected tags of
			// the same names.
			infra_tags["process"] = tinfo->get_comm();
		}
		infra_tags["host"] = trovi_gethostname();

		prom_process target;
		if(tinfo != nullptr)
		{
			target.m_name = tinfo->get_comm();
			target.m_pid = static_cast<int32_t>(tinfo->m_pid);
			target.m_vpid = static_cast<int32_t>(tinfo->m_vpid);
			target.m_container_id = tinfo->m_container_id;
		}
		// The fields can be moved out because params belongs to this iteration and is not read
		// again.
		target.m_ports = std::move(params.m_ports);
		target.m_path = std::move(params.m_path);
		target.m_options = std::move(params.m_options);
		target.m_tags = std::move(params.m_tags);
		target.m_infra_tags = std::move(infra_tags);
		procs.push_back(std::move(target));
		if(mtinfo != nullptr)
		{
			mtinfo->m_prom_matched = true;
		}
		if(!use_host_filter)
		{
			return true;
		}
	}
	return false;
}

// Picks the address to scrape in falling preference: the parent's IP address, the host address of
// a fitting port mapping, then the container's own address. The container must not be null. If
// none of them is usable, options stays without a "host" entry.
void prometheus_conf::fill_host_option(const trovi_container_info *container,
                                       const infrastructure_state_iface *infra,
                                       const entity_t &entity, int64_t pid,
                                       const std::set<uint16_t> &ports,
                                       std::map<std::string, std::string> &options) const
{
	const std::string parent_ip = infra != nullptr ? infra->get_parent_ip_address(entity) : "";
	if(!parent_ip.empty())
	{
		options["host"] = parent_ip;
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Prometheus: Found IP address %s for pid %" PRId64, parent_ip.c_str(),
		          pid);
	}
	else
	{
		for(const auto &mapping : container->m_port_mappings)
		{
			// A mapping fits if it has a nonzero host address and its host port is among the
			// target's ports; with no ports given, the address alone decides.
			if(mapping.m_host_ip == 0 ||
			   (!ports.empty() && ports.count(mapping.m_host_port) == 0))
			{
				continue;
			}
			std::string text;
			if(dotted(mapping.m_host_ip, text))
			{
				options["host"] = text;
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "Found host IP address %s for pid %" PRId64
				          " in container portmap",
				          text.c_str(), pid);
			}
			else
			{
				s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
				          "Failed to convert host IP address %08x",
				          mapping.m_host_ip);
			}
			// Only the first fitting mapping is tried, even if its address could not be rendered;
			// the container address below is then the fallback.
			break;
		}
	}
	if(options.count("host") == 0 && container->m_container_ip != 0)
	{
		std::string text;
		if(dotted(container->m_container_ip, text))
		{
			options["host"] = text;
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Using container IP address %s for pid %" PRId64
			          " (no host IP found in portmap)",
			          text.c_str(), pid);
		}
		else
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "Failed to convert container IP address %08x",
			          container->m_container_ip);
		}
	}
}

// Works in three steps: collect the ports that already have unexpired metrics, take those and
// contested ports away from the targets, then remove targets left without ports. Ports are
// compared per container, because the same number in two containers means two different endpoints;
// processes with an empty container id form one group.
void prometheus_conf::filter_prom_procs(std::vector<prom_process> &procs,
                                        const threadinfo_map_t &threads,
                                        const app_check_results_t &results, uint64_t flush_ns)
{
	// Whole seconds, to compare with expiration_ts. A flush at 5,999,999,999 ns gives 5, so a
	// check that expires at 5 is already expired and one that expires at 6 still counts.
	const uint64_t now_s = flush_ns / 1000000000ull;
	std::set<std::pair<std::string, uint16_t>> current;
	for(const auto &process : results)
	{
		bool unexpired = false;
		for(const auto &check : process.second)
		{
			if(check.second != nullptr &&
			   check.second->type() == app_check_data::PROMETHEUS &&
			   check.second->expiration_ts() > now_s)
			{
				unexpired = true;
				break;
			}
		}
		if(!unexpired)
		{
			continue;
		}
		thread_analyzer_info *thread = analyzer_thread(threads, process.first);
		if(thread == nullptr)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Prometheus: Couldn't get thread info for pid %d", process.first);
			continue;
		}
		std::string port_text;
		for(uint16_t port : listening_ports(thread))
		{
			// One unexpired Prometheus check covers all listening ports of its process, not just a
			// single port.
			current.emplace(thread->m_container_id, port);
			port_text += " " + std::to_string(port);
		}
		s_log.log(Poco::Message::PRIO_TRACE, __LINE__,
		          "Prometheus filter: container %s, pid %d, unexpired metrics for ports %s",
		          thread->m_container_id.c_str(), process.first, port_text.c_str());
	}
	if(procs.size() <= 1 && current.empty())
	{
		return;
	}

	// Per container, which target owns each port (an index into procs).
	std::unordered_map<std::string, std::map<uint16_t, size_t>> owners;
	// owners stores positions in procs, so no element may be erased before this loop has finished.
	for(size_t i = 0; i < procs.size(); ++i)
	{
		prom_process &target = procs[i];
		const thread_analyzer_info *thread = analyzer_thread(threads, target.m_pid);
		if(thread == nullptr)
		{
			s_log.log(
			    Poco::Message::PRIO_INFORMATION, __LINE__,
			    "Prometheus filter: Couldn't get thread info for pid %d, skipping port "
			    "uniqueness filter",
			    target.m_pid);
			// Without a thread record there is no container id or start time to compare, so the
			// target keeps its ports and does not become an owner.
			continue;
		}
		const std::string &container_id = thread->m_container_id;
		for(auto it = target.m_ports.begin(); it != target.m_ports.end();)
		{
			if(current.count({container_id, *it}) == 0)
			{
				++it;
				continue;
			}
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Prometheus filter: removing scan for port %d (pid %ld) because "
			          "metrics "
			          "already exist",
			          *it, static_cast<long>(target.m_pid));
			it = target.m_ports.erase(it);
		}
		auto entry = owners.find(container_id);
		if(entry == owners.end())
		{
			if(!target.m_ports.empty())
			{
				// The first target with ports left in a container has no rival yet and takes all
				// its ports unchallenged.
				std::map<uint16_t, size_t> &ports = owners[container_id];
				for(uint16_t port : target.m_ports)
				{
					ports[port] = i;
				}
			}
			continue;
		}
		const char *where = container_id.empty() ? "on host" : "in container ";
		// A copy, because the loop below may erase from target.m_ports while walking the ports.
		const std::set<uint16_t> ports = target.m_ports;
		for(uint16_t port : ports)
		{
			const auto owned = entry->second.find(port);
			if(owned == entry->second.end())
			{
				continue;
			}
			prom_process &owner = procs[owned->second];
			const thread_analyzer_info *owner_thread =
			    analyzer_thread(threads, owner.m_pid);
			if(owner_thread == nullptr)
			{
				s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
				          "Prometheus: Couldn't get thread info for pid %d, can't "
				          "compare with %d",
				          owner.m_pid, target.m_pid);
				continue;
			}
			// The older process keeps the port, and on equal timestamps the earlier target does.
			// If the owner was cloned at 200 and this target at 100, both listening on 9090, the
			// owner loses 9090.
			const bool owner_younger = owner_thread->m_clone_ts > thread->m_clone_ts;
			s_log.log(
			    Poco::Message::PRIO_DEBUG, __LINE__,
			    "Prometheus: both pids %d and %d are listening to %d %s%s, %d is older",
			    owner.m_pid, target.m_pid, port, where, container_id.c_str(),
			    owner_younger ? target.m_pid : owner.m_pid);
			if(owner_younger)
			{
				owner.m_ports.erase(port);
			}
			else
			{
				target.m_ports.erase(port);
			}
		}
		// What the target still holds is either uncontested or won from a younger owner, so it is
		// now recorded as the owner for later comparisons.
		for(uint16_t port : target.m_ports)
		{
			entry->second[port] = i;
		}
	}

	for(auto it = procs.begin(); it != procs.end();)
	{
		if(!it->m_ports.empty())
		{
			++it;
			continue;
		}
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Prometheus: no ports left to scan in pid %d", it->m_pid);
		it = procs.erase(it);
	}
}

// Both lists have to be passed by name, as the base method registers only one list per call and
// would default to m_rules.
void prometheus_conf::register_annotations(const std::function<void(const std::string &)> &fn) const
{
	conf::register_annotations(fn, &m_rules);
	conf::register_annotations(fn, &m_host_rules);
}

// Call this after the rules and scrape settings are filled in, as it judges them together and may
// change m_enabled and the interval.
void prometheus_conf::validate_config(const std::string &root_dir)
{
	if(m_enabled)
	{
		s_log.log(
		    Poco::Message::PRIO_INFORMATION, __LINE__,
		    "Prometheus: %d process_filter rules found, %d remote_services rules found.",
		    static_cast<int>(m_rules.size()), static_cast<int>(m_host_rules.size()));
		// Either list alone is enough to keep the feature on.
		if(m_rules.empty() && m_host_rules.empty())
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "Prometheus enabled, but no rules found for process_filter or "
			          "remote_services, disabling");
			m_enabled = false;
		}
		if(m_promreap_conf.m_ingest_raw && m_promreap_conf.m_ingest_calculated)
		{
			s_log.log(
			    Poco::Message::PRIO_INFORMATION, __LINE__,
			    "Prometheus: both ingest_raw and ingest_calculated are enabled. Some "
			    "timeseries will be reported twice");
		}
		else if(!m_promreap_conf.m_ingest_raw && !m_promreap_conf.m_ingest_calculated)
		{
			s_log.log(
			    Poco::Message::PRIO_WARNING, __LINE__,
			    "Prometheus enabled, but neither ingest_raw or ingest_calculated are "
			    "selected, disabling");
			m_enabled = false;
		}
		// An unregistered setting reads as off.
		if(prom_helper::flush_10s_enabled() && m_promreap_conf.m_interval <= 9)
		{
			if(m_promreap_conf.m_ingest_calculated)
			{
				s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
				          "Prometheus: ingest_calculated is enabled with 10s flush "
				          "and scrape "
				          "interval is less than 10s which is not supported. "
				          "Setting interval "
				          "to 10s");
				// With calculated metrics on and a 10s flush, an interval of 5 is raised to 10.
				// With raw metrics only, the 5 is kept and merely logged.
				m_promreap_conf.m_interval = 10;
			}
			else
			{
				s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
				          "Prometheus: 10s flush is enabled and scrape interval is "
				          "less than "
				          "10s. You're scraping more often than is useful");
			}
		}
	}
	// Runs last and also when disabled, so the helper sees the final enabled state and the
	// corrected interval.
	prom_helper::validate_config(m_enabled, m_promreap_conf, root_dir);
}

void prometheus_conf::to_json(Json::Value &object) const
{
	// The interval and both limits are written only when above zero, so a reader must expect these
	// keys to be absent.
	if(m_promreap_conf.m_interval > 0)
	{
		object["interval"] = m_promreap_conf.m_interval;
	}
	object["histograms"] = m_promreap_conf.m_histograms;
	object["ingest_raw"] = m_promreap_conf.m_ingest_raw;
	object["ingest_calculated"] = m_promreap_conf.m_ingest_calculated;
	object["log_errors"] = m_log_errors;
	if(m_max_metrics_per_process > 0)
	{
		object["max_metrics"] = m_max_metrics_per_process;
	}
	if(m_max_tags_per_metric > 0)
	{
		object["max_tags"] = m_max_tags_per_metric;
	}
}

void prometheus_conf::init_command_line()
{
	command_line_manager *manager = command_line_manager::instance();
	manager->register_folder("prometheus", promreap_stats::c_prometheus_folder_description);
	manager->register_folder("prometheus config",
	                         "Commands to manage Prometheus configuration.");
	command_line_manager::command_info info;
	info.permissions = {AGENT_STATUS};
	info.short_description = "Displays Agent Prometheus configuration information";
	m_command_target.m_self = std::make_shared<const prometheus_conf *>(this);
	// The handler holds only a weak pointer, so the registered command does not keep the target
	// alive. Once the shared pointer is released, lock yields null and the command answers with a
	// message instead of using a dangling configuration.
	std::weak_ptr<const prometheus_conf *> target = m_command_target.m_self;
	info.handler = [target](const command_line_manager::argument_list &)
	{
		const auto self = target.lock();
		if(!self)
		{
			return std::string("Prometheus configuration is not available");
		}
		std::string output;
		(*self)->show_config(output);
		return output;
	};
	manager->register_command("prometheus config show", info);
}

void prometheus_conf::show_config(std::string &output) const
{
	const bool discovery = m_promreap_conf.m_prom_service_discovery;
	text_table table({"Configuration", "Value"});
	table.set_frameless(true);
	table.add_row({"Enabled", bool_text(m_enabled)});
	table.add_row({"Target discovery", discovery ? "Prometheus service discovery"
	                                             : "Agent process_filter and remote_services"});
	table.add_row({"Scraper", prom_helper::c_use_promreap.get_value()
	                              ? (discovery ? "Promreap v2" : "Promreap v1")
	                              : "Legacy Python scraper"});
	table.add_row({"Ingest raw", bool_text(m_promreap_conf.m_ingest_raw)});
	table.add_row({"Ingest calculated", bool_text(m_promreap_conf.m_ingest_calculated)});
	table.add_row({"Metric limit",
	               std::to_string(static_cast<unsigned>(
	                   metric_forwarding_configuration::s_instance.get_prometheus_limit()))});
	// These rows describe the agent's own rule-based discovery and are left out when Prometheus
	// service discovery finds the targets.
	if(!discovery)
	{
		table.add_row({"Scrape interval", std::to_string(m_promreap_conf.m_interval)});
		table.add_row({"Per process limit", std::to_string(m_max_metrics_per_process)});
		table.add_row({"Process filter rules", std::to_string(m_rules.size())});
		table.add_row({"Remote service rules", std::to_string(m_host_rules.size())});
	}
	output += table.to_string() + "\n";
}
