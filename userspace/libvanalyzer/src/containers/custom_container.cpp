/*
 * Assigns threads to user-defined containers by searching cgroup paths and environment variables
 * with regular expressions and rendering templates from the captures. The path runs through
 * resolve: the cgroup rule, the environment rules on the thread and then its ancestors, the id,
 * the lookup in the container table, and last the metadata and limits. A match_map built per call
 * carries the captures from the matchers to the templates. A template error switches off that
 * template, or the whole resolver if it came from the id. Recording gathers results in a YAML tree
 * that dump_container_table prints.
 */
#include "containers/custom_container.h"

#include "config/type_config.h"
#include "containers/cgroup_limits.h"
#include "containers/trovi_container_info.h"
#include "containers/trovi_container_manager.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "threads/trovi_threadinfo.h"
#include "utils/trovi_utils.h"

#include <Poco/Exception.h>
#include <yaml-cpp/yaml.h>

#include <sys/utsname.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace
{
log_sink s_log(__FILE__, "");
}

namespace custom_container
{
type_config<std::string>
    c_substitute_container_label_value_char("_",
                                            "Substitution character for custom container "
                                            "label value",
                                            "substitute_container_label_value_char", "", "");

// Blank, both quotes, backslash and the vertical bar are absent, so sanitize_label replaces them.
// The substitution character has to come from this set too, otherwise sanitized text could hold a
// character outside it.
const std::string resolver::s_label_value_whitelist =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&()*+,./:;<=>?@[]^`{}~-_";

namespace
{
// Ten seconds in nanoseconds, counted from the first sight of a container; after that resolve
// leaves its metadata as it is.
constexpr uint64_t METADATA_WINDOW_NS = 10000000000ULL;

/**
 * Searches pattern in text from offset; an error of the expression library
 * (backtracking limit and the like) is logged and counts as no match. The
 * log names the rule, never the text: environment values may be secrets.
 */
bool search(const std::string &rule, const Poco::RegularExpression &pattern,
            const std::string &text, size_t offset, match &found)
{
	Poco::RegularExpression::MatchVec spans;
	try
	{
		if(pattern.match(text, offset, spans) <= 0)
		{
			return false;
		}
	}
	catch(const Poco::Exception &ex)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "Custom container rule for %s could not be searched: %s", rule.c_str(),
		          ex.displayText().c_str());
		return false;
	}
	// Keeps a copy of the text, because the spans are offsets into it and the environment list it
	// came from is gone by the time the templates render.
	found.m_str = text;
	found.m_matches.clear();
	for(const Poco::RegularExpression::Match &span : spans)
	{
		found.m_matches.emplace_back(span.offset, span.length);
	}
	return true;
}

/** strtol-style decimal read of a capture group; false without a digit or outside 32 bits. */
bool parse_group(const std::string &text, int &group)
{
	const char *start = text.c_str();
	char *end = nullptr;
	// strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
	// reject a good number.
	errno = 0;
	const long value = strtol(start, &end, 10);
	// Without digits end stays at start, as for an empty text after the colon. Reading stops at
	// the first character that is no digit, so 2x yields 2.
	if(end == start || errno == ERANGE || value < INT_MIN || value > INT_MAX)
	{
		return false;
	}
	group = static_cast<int>(value);
	return true;
}
} // namespace

void subst_token::render(std::string &out, const match_map &found,
                         const std::vector<std::string> &environ) const
{
	if(m_capture_group < 0)
	{
		out += m_text;
		return;
	}
	// A rule's match comes before the raw environment: with a rule for a variable, group 0 gives
	// the part that matched and not the whole value.
	auto it = found.find(m_text);
	if(it != found.end())
	{
		const match &m = it->second;
		// Valid groups run from 0 to size minus 1: with two spans, group 1 renders and group 2
		// throws, naming 1 as the maximum. The cast cannot wrap, since negative groups returned
		// above.
		if(static_cast<size_t>(m_capture_group) >= m.m_matches.size())
		{
			throw Poco::RuntimeException(
			    "Requested substitution of group " + std::to_string(m_capture_group) +
			    " while maximum is " +
			    std::to_string(static_cast<long>(m.m_matches.size()) - 1));
		}
		const auto &span = m.m_matches[m_capture_group];
		// A group that took no part in the match has no position: it renders as nothing.
		if(span.first < m.m_str.size())
		{
			out += m.m_str.substr(span.first, span.second);
		}
		return;
	}
	// Without a named match, group 0 can still fall back to an environment variable. The cgroup
	// and numbered groups exist only through a rule, so asking for one here is a configuration
	// error.
	if(m_text == "cgroup" || m_capture_group != 0)
	{
		throw Poco::RuntimeException(
		    "Could not find match named " + m_text +
		    ", if this is not a typo, please add it to custom_containers.environ_match");
	}
	// The equals sign belongs to the prefix so that HOME does not pick up HOMEPAGE=x. The first
	// entry found wins, and an unset variable appends nothing, which can leave the whole result
	// empty.
	const std::string prefix = m_text + "=";
	for(const std::string &entry : environ)
	{
		if(entry.compare(0, prefix.size(), prefix) == 0)
		{
			out += entry.substr(prefix.size());
			return;
		}
	}
}

// Cuts the text from left to right into literals and tags: web- followed by a tag cgroup:1 gives
// the tokens (web-, -1) and (cgroup, 1). Tokens go after those already present, and those made
// before a syntax error stay.
void subst_template::parse(const std::string &text)
{
	size_t pos = 0;
	while(pos < text.size())
	{
		const size_t open = text.find('<', pos);
		if(open == std::string::npos)
		{
			m_tokens.emplace_back(text.substr(pos), -1);
			return;
		}
		if(open > pos)
		{
			m_tokens.emplace_back(text.substr(pos, open - pos), -1);
		}
		const size_t close = text.find('>', open);
		if(close == std::string::npos)
		{
			throw Poco::RuntimeException("'<' without a matching '>'");
		}
		if(close == open + 1)
		{
			throw Poco::RuntimeException("Empty <> tag");
		}
		const std::string tag = text.substr(open + 1, close - open - 1);
		const size_t colon = tag.find(':');
		int group = 0;
		if(colon != std::string::npos)
		{
			const std::string group_text = tag.substr(colon + 1);
			if(!parse_group(group_text, group))
			{
				throw Poco::RuntimeException("Invalid capture group number " +
				                             group_text);
			}
		}
		// Without a colon, substr gets npos and takes the whole tag, and the group stays 0, the
		// whole match.
		m_tokens.emplace_back(tag.substr(0, colon), group);
		pos = close + 1;
	}
}

void subst_template::render(std::string &out, const match_map &found,
                            const std::vector<std::string> &environ) const
{
	for(const subst_token &token : m_tokens)
	{
		token.render(out, found, environ);
	}
}

// Both checks come before the assignment, so a throw leaves the earlier state. They look at the
// configuration of this moment, so the id template and the rules must be set before enabling;
// disabling passes unchecked.
void resolver::set_enabled(bool enabled)
{
	if(enabled && m_id_pattern.empty())
	{
		throw Poco::RuntimeException(
		    "Custom containers enabled without custom_containers.id template set");
	}
	if(enabled && !m_cgroup_match && m_environ_match.empty())
	{
		throw Poco::RuntimeException(
		    "Custom containers enabled with neither cgroup nor environ match set");
	}
	m_enabled = enabled;
}

std::string resolver::get_labels() const
{
	if(!m_enabled)
	{
		return "";
	}
	std::string labels;
	// The names follow the iteration order of an unordered_map, so callers cannot rely on their
	// order.
	for(const auto &entry : m_label_patterns)
	{
		if(!labels.empty())
		{
			labels += ",";
		}
		labels += entry.first;
	}
	return labels;
}

resolver::resolver() : m_dump(std::make_unique<YAML::Node>())
{
	std::string hostname = "localhost";
	struct utsname names;
	if(tvagent::get_agent_platform()->uname(&names) == 0)
	{
		hostname = names.nodename;
	}
	else
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "Cannot get hostname: %s",
		          strerror(errno));
	}
	const size_t dot = hostname.find('.');
	m_hostname_match.m_str = hostname;
	// Shaped like a rule's match, so templates can use it the same way: for node1.lab, group 0 is
	// the full name and group 1 spans (0, 5), node1. Without a dot both groups are the full name.
	m_hostname_match.m_matches = {{0, hostname.size()},
	                              {0, dot == std::string::npos ? hostname.size() : dot}};
	init_label_value_substitution_char();
}

// Defined here because the header only declares YAML::Node, and destroying the unique_ptr needs
// the complete type.
resolver::~resolver() = default;

void resolver::init_label_value_substitution_char()
{
	const type_config<std::string> &setting = c_substitute_container_label_value_char;
	// The default goes in first, so it stands when the configured value is refused: a dash is
	// accepted, while ab or a blank leaves the underscore.
	m_label_value_subst_char = setting.get_default()[0];
	const std::string &value = setting.get_value();
	if(value.size() == 1 && s_label_value_whitelist.find(value[0]) != std::string::npos)
	{
		m_label_value_subst_char = value[0];
		return;
	}
	s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
	          value.size() != 1
	              ? "Configuration value for %s must be a single character, defaulting to %c"
	              : "Configuration value for %s is not acceptable, defaulting to %c",
	          setting.get_key_string().c_str(), m_label_value_subst_char);
}

void resolver::sanitize_label(std::string &text) const
{
	// Works byte by byte and keeps the length, so a two-byte UTF-8 letter turns into two
	// substitution characters.
	for(char &c : text)
	{
		if(s_label_value_whitelist.find(c) == std::string::npos)
		{
			c = m_label_value_subst_char;
		}
	}
}

bool resolver::match_cgroup(trovi_threadinfo *thread, match_map &found) const
{
	// No rule puts no restriction on the thread, but it also adds no match, so a cgroup tag in a
	// template then throws.
	if(!m_cgroup_match)
	{
		return true;
	}
	// The first path that matches supplies the captures; later ones are not searched.
	for(const auto &entry : thread->m_cgroups)
	{
		match m;
		if(search("cgroup", *m_cgroup_match, entry.second, 0, m))
		{
			found.emplace("cgroup", std::move(m));
			return true;
		}
	}
	return false;
}

bool resolver::match_environ(trovi_threadinfo *thread, match_map &found) const
{
	const std::vector<std::string> environ = thread->get_env();
	// Counts the rules still open; with no rules at all, any thread matches. A variable that has a
	// rule but fails it ends the search at once.
	size_t left = m_environ_match.size();
	for(const std::string &entry : environ)
	{
		if(left == 0)
		{
			return true;
		}
		const size_t eq = entry.find('=');
		// An entry without an equals sign is its own name, and the search then starts at its end,
		// on an empty value.
		const std::string name = entry.substr(0, eq);
		auto rule = m_environ_match.find(name);
		if(rule == m_environ_match.end())
		{
			continue;
		}
		match m;
		// Searched in the value, but spans and anchors refer to the whole entry.
		const size_t start = eq == std::string::npos ? entry.size() : eq + 1;
		if(!search(name, *rule->second, entry, start, m))
		{
			return false;
		}
		found.emplace(name, std::move(m));
		--left;
	}
	// Covers a last rule met by the final entry, after which the loop does not test again, and an
	// empty environment.
	return left == 0;
}

// Tries the thread itself and then its ancestors, so a child with a changed environment can still
// join its parent's container. Returns the thread whose environment matched, because resolve
// renders with its variables, or null.
trovi_threadinfo *resolver::match_ancestry(trovi_threadinfo *thread, match_map &found) const
{
	if(match_environ(thread, found))
	{
		return thread;
	}
	trovi_threadinfo *matched = nullptr;
	thread->traverse_parent_state(
	    [&](trovi_threadinfo *parent)
	    {
		    if(match_environ(parent, found))
		    {
			    matched = parent;
			    return false;
		    }
		    return true;
	    });
	return matched;
}

// Fills what is still missing and returns true when no later attempt is needed. Values already set
// are kept, which lets resolve call it again on the same container as more threads arrive.
bool resolver::complete_metadata(trovi_container_info &info, const match_map &found,
                                 const std::vector<std::string> &environ)
{
	bool complete = false;
	if(m_name_pattern.empty())
	{
		info.m_name = info.m_id;
		complete = true;
	}
	else if(!info.m_name.empty())
	{
		complete = true;
	}
	else
	{
		try
		{
			m_name_pattern.render(info.m_name, found, environ);
			// An empty name leaves the record incomplete, so another thread of the container can
			// supply it within the metadata window.
			if(!info.m_name.empty())
			{
				sanitize_label(info.m_name);
				complete = true;
			}
		}
		catch(const Poco::RuntimeException &ex)
		{
			s_log.log(
			    Poco::Message::PRIO_WARNING, __LINE__,
			    "Disabling custom container name due to error in configuration: %s",
			    ex.message().c_str());
			// render may have appended part of a name before it threw, so the id overwrites it.
			// With the template emptied, later containers take their id as name without repeating
			// the error.
			m_name_pattern = subst_template();
			info.m_name = info.m_id;
			complete = true;
		}
	}

	if(info.m_image.empty())
	{
		try
		{
			m_image_pattern.render(info.m_image, found, environ);
			if(!info.m_image.empty())
			{
				sanitize_label(info.m_image);
			}
			else if(m_incremental_metadata)
			{
				// Incremental mode keeps the record open for an empty image; otherwise a missing
				// image does not count against completeness.
				complete = false;
			}
		}
		catch(const Poco::RuntimeException &ex)
		{
			s_log.log(
			    Poco::Message::PRIO_WARNING, __LINE__,
			    "Disabling custom container image due to error in configuration: %s",
			    ex.message().c_str());
			m_image_pattern = subst_template();
			// Drops whatever the template had appended before the error.
			info.m_image.clear();
		}
	}

	// erase returns the next entry, so the iterator is advanced by hand; an increment in the loop
	// header would skip the neighbour of a dropped label.
	for(auto it = m_label_patterns.begin(); it != m_label_patterns.end();)
	{
		if(info.m_labels.count(it->first) != 0)
		{
			++it;
			continue;
		}
		std::string value;
		try
		{
			it->second.render(value, found, environ);
		}
		catch(const Poco::RuntimeException &ex)
		{
			s_log.log(
			    Poco::Message::PRIO_WARNING, __LINE__,
			    "Disabling custom container label %s due to error in configuration: %s",
			    it->first.c_str(), ex.message().c_str());
			it = m_label_patterns.erase(it);
			continue;
		}
		if(value.empty())
		{
			// An empty label is left out of the record, and in incremental mode it keeps the
			// record open.
			complete = complete && !m_incremental_metadata;
		}
		else
		{
			sanitize_label(value);
			info.m_labels[it->first] = value;
		}
		++it;
	}
	return complete;
}

// The steps build on one another: captures before the id, the id before the lookup, and the lookup
// before the metadata, since a stored record decides which fields are still missing.
bool resolver::resolve(trovi_container_manager *manager, trovi_threadinfo *thread,
                       bool query_os_for_missing_info)
{
	match_map found;
	trovi_container_info info;
	info.m_type = CT_CUSTOM;
	if(!m_enabled || !match_cgroup(thread, found))
	{
		return false;
	}
	trovi_threadinfo *matched = match_ancestry(thread, found);
	if(matched == nullptr)
	{
		return false;
	}
	// emplace does not overwrite, so a matched environment variable called hostname takes
	// precedence over the machine's name.
	found.emplace("hostname", m_hostname_match);
	// Taken from the thread that satisfied the rules, perhaps an ancestor, so plain variable tags
	// see the same environment as the captures.
	const std::vector<std::string> environ = matched->get_env();

	try
	{
		m_id_pattern.render(info.m_id, found, environ);
	}
	catch(const Poco::RuntimeException &ex)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "Disabling custom container support due to error in configuration: %s",
		          ex.message().c_str());
		// Later calls return at the first check until set_enabled turns the resolver on again.
		m_enabled = false;
		return false;
	}
	if(info.m_id.empty())
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "Got empty container id for process %lu, possibly a configuration error",
		          static_cast<unsigned long>(thread->m_tid));
		return false;
	}
	// A negative limit turns the cut off. With 12, 0123456789abcdef becomes 0123456789ab, so ids
	// that share their first 12 characters fall into one container.
	if(m_max_id_length >= 0 && info.m_id.size() > static_cast<size_t>(m_max_id_length))
	{
		info.m_id.resize(m_max_id_length);
	}
	sanitize_label(info.m_id);

	YAML::Node &dump = *m_dump;
	// Recorded ahead of the limit check below, so the dump can also hold containers that were
	// refused. The main thread stands for its process, which gives one command line per process.
	if(m_recording && thread->is_main_thread())
	{
		std::string cmdline = thread->get_comm();
		for(const std::string &arg : thread->m_args)
		{
			cmdline += " " + arg;
		}
		dump[info.m_id]["processes"][thread->m_tid] = cmdline;
	}
	thread->m_container_id = info.m_id;

	const size_t count = manager->get_containers().size();
	const bool update = [&]
	{
		auto stored = manager->get_container(info.m_id);
		if(stored)
		{
			// The stored record is const, so work goes on in a copy; its name, image and labels
			// carry over and are not rendered again.
			info = *stored;
			return true;
		}
		return false;
	}();
	if(update)
	{
		m_limit_warning_given = false;
		// The deadline is 0 once the metadata is complete, so this returns early for finished
		// containers as well as for those past their window.
		if(info.m_metadata_deadline < trovi_utils::get_current_time_ns())
		{
			return true;
		}
	}
	else if(static_cast<uint64_t>(static_cast<int64_t>(m_max)) > count)
	{
		// The count excludes the new container: with a limit of 50 it is accepted at 49 and
		// refused at 50.
		m_limit_warning_given = false;
		info.m_metadata_deadline = trovi_utils::get_current_time_ns() + METADATA_WINDOW_NS;
	}
	else
	{
		// Warns once per run of refusals; the next known or accepted container rearms the warning.
		if(!m_limit_warning_given)
		{
			s_log.log(
			    Poco::Message::PRIO_WARNING, __LINE__,
			    "Custom container limit exceeded, ignoring new container %s of pid %lu",
			    thread->m_container_id.c_str(),
			    static_cast<unsigned long>(thread->m_tid));
			m_limit_warning_given = true;
		}
		return false;
	}

	const bool complete = complete_metadata(info, found, environ);
	if(m_recording)
	{
		dump[info.m_id]["name"] = info.m_name;
		if(!info.m_image.empty())
		{
			dump[info.m_id]["image"] = info.m_image;
		}
		if(!info.m_labels.empty())
		{
			dump[info.m_id]["labels"] = info.m_labels;
		}
	}
	if(complete)
	{
		// Zero lies before any current time, so later threads of this container stop at the
		// deadline check.
		info.m_metadata_deadline = 0;
	}
	if(update)
	{
		// Swaps in a new record, so holders of the earlier shared pointer keep an unchanged one.
		// Returning here leaves resource limits and the new-container notice to first sight.
		manager->replace_container(std::make_shared<const trovi_container_info>(info));
		return true;
	}

	if(query_os_for_missing_info)
	{
		libtrovi::cgroup_limits::cgroup_limits_key key;
		key.m_container_id = info.m_id;
		key.m_cpu_cgroup = thread->get_cgroup("cpu");
		key.m_mem_cgroup = thread->get_cgroup("memory");
		key.m_cpuset_cgroup = thread->get_cgroup("cpuset");
		libtrovi::cgroup_limits::cgroup_limits_value limits;
		libtrovi::cgroup_limits::get_cgroup_resource_limits(key, limits, false);
		info.m_cpu_shares = limits.m_cpu_shares;
		info.m_cpu_quota = limits.m_cpu_quota;
		info.m_cpu_period = limits.m_cpu_period;
		info.m_memory_limit = limits.m_memory_limit;
		info.m_cpuset_cpu_count = limits.m_cpuset_cpu_count;
		if(m_recording)
		{
			// A YAML::Node copy refers to the same node, so the values set through it land in the
			// dump.
			YAML::Node resources = dump[info.m_id]["resources"];
			resources["cpu_shares"] = limits.m_cpu_shares;
			resources["cpu_quota"] = limits.m_cpu_quota;
			resources["cpu_quota_period"] = limits.m_cpu_period;
			resources["memory_limit"] = limits.m_memory_limit;
			resources["cpuset_cpus"] = limits.m_cpuset_cpu_count;
		}
	}
	auto record = std::make_shared<const trovi_container_info>(info);
	// Added before the notice goes out, so the container is already in the table when others hear
	// of it.
	manager->add_container(record, thread);
	manager->notify_new_container(*record);
	return true;
}

void resolver::dump_container_table()
{
	// Widening through a signed type makes a negative limit huge, -1 becoming 2^64 - 1, so it
	// works as no limit.
	const uint64_t limit = static_cast<uint64_t>(static_cast<int64_t>(m_max));
	if(m_dump->size() > limit)
	{
		s_log.log(
		    Poco::Message::PRIO_WARNING, __LINE__,
		    "%lu custom containers present, while the limit is %d. Only a subset will be "
		    "reported",
		    static_cast<unsigned long>(m_dump->size()), m_max);
	}
	YAML::Emitter out;
	out << YAML::BeginMap << YAML::Key << "custom_containers" << YAML::Value << YAML::BeginMap;
	static const char *const keys[] = {"name", "image", "labels", "processes", "resources"};
	for(const auto &entry : *m_dump)
	{
		out << YAML::Key << entry.first << YAML::Value << YAML::BeginMap;
		for(const char *key : keys)
		{
			// entry.second is const, so looking up a missing key inserts nothing and tests false.
			if(entry.second[key])
			{
				out << YAML::Key << key << YAML::Value << entry.second[key];
			}
		}
		out << YAML::EndMap;
	}
	out << YAML::EndMap << YAML::EndMap;
	std::cerr << out.c_str() << "\n";
}
} // namespace custom_container
