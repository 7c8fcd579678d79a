#include "user_event/user_event.h"

#include "logger/trovi_logger.h"
#include "utils/epoch_time.h"
#include "utils/trovi_strings.h"

#include <regex.h>
#include <strings.h>

#include <map>
#include <sstream>

trovi_user_event::trovi_user_event(uint64_t epoch_time, std::string &&name,
                                   std::string &&description, std::string &&scope,
                                   std::unordered_map<std::string, std::string> &&tags,
                                   uint32_t severity)
    : m_epoch_time(epoch_time), m_name(std::move(name)), m_description(std::move(description)),
      m_severity(severity), m_scope(std::move(scope)), m_tags(std::move(tags))
{
}

std::string trovi_user_event::to_string() const
{
	std::ostringstream os;
	os << "timestamp: " << m_epoch_time << '\n'
	   << "name: " << m_name << '\n'
	   << "description: " << m_description << "\"\n"
	   << "scope: " << m_scope << "\"\n";
	if(m_severity != UNKNOWN_SEVERITY)
	{
		os << "priority: " << m_severity << '\n';
	}
	if(!m_tags.empty())
	{
		os << "tags:";
		// Map order, so the text does not depend on hashing.
		const std::map<std::string, std::string> sorted(m_tags.begin(), m_tags.end());
		for(const auto &tag : sorted)
		{
			os << "\n  " << tag.first << ": " << tag.second;
		}
	}
	return os.str();
}

void trovi_user_event::emit_event_overflow(const std::string &component,
                                           const std::string &machine_id, const std::string &source)
{
	const event_scope scope("host.mac", machine_id);
	trovi_user_event event(get_epoch_utc_seconds_now(), component + " Event Limit Exceeded",
	                       component + " event limit (" + std::to_string(100) +
	                           " per second) exceeded. Excess events were discarded.",
	                       std::string(scope.get()), {{"source", source}},
	                       user_event_logger::SEV_EVT_ERROR);
	user_event_logger::log(event, user_event_logger::SEV_EVT_ERROR);
}

const std::string event_scope::SCOPE_OP_AND = "and";
// A value's trailing backslash would otherwise escape the closing quote.
const std::vector<std::string> event_scope::RESERVED_STRINGS = {"\\", "'"};
const std::vector<std::string> event_scope::REPLACEMENT_STRINGS = {"\\\\", "\\'"};
const std::string event_scope::KEY_FORMAT = "[a-zA-Z0-9_/\\.-]*";

namespace
{
// KEY_FORMAT compiled once; regexec on it is safe from any thread.
struct key_pattern
{
	key_pattern()
	{
		code = regcomp(&compiled, event_scope::KEY_FORMAT.c_str(), REG_EXTENDED);
		if(code != 0)
		{
			event_scope::regex_error("regcomp", code, &compiled,
			                         event_scope::KEY_FORMAT);
		}
	}
	~key_pattern()
	{
		if(code == 0)
		{
			regfree(&compiled);
		}
	}
	regex_t compiled;
	int code;
};
} // namespace

event_scope::event_scope(const std::string &key, const std::string &value)
{
	if(!key.empty() && !value.empty())
	{
		add(key, value, "");
	}
}

bool event_scope::add(const std::string &key, const std::string &value, const std::string &op)
{
	if(!check_key_format(key))
	{
		g_logger.log("Scope key is invalid: [" + key +
		                 "], entry will not be added to scope.",
		             trovi_logger::SEV_WARNING);
		return false;
	}
	std::string escaped = value;
	replace(escaped);
	// Tested before trimming: a value of blanks is kept, empty, between the quotes.
	if(escaped.empty())
	{
		return false;
	}
	if(!m_scope.empty() && !op.empty())
	{
		std::string trimmed_op = op;
		m_scope += ' ' + trim(trimmed_op) + ' ';
	}
	std::string trimmed_key = key;
	m_scope += trim(trimmed_key) + "='" + trim(escaped) + '\'';
	return true;
}

void event_scope::replace(std::string &value)
{
	for(size_t i = 0; i < RESERVED_STRINGS.size() && i < REPLACEMENT_STRINGS.size(); ++i)
	{
		replace_in_place(value, RESERVED_STRINGS[i], REPLACEMENT_STRINGS[i]);
	}
}

bool event_scope::check_key_format(const std::string &key)
{
	if(key.empty())
	{
		return false;
	}
	static const key_pattern s_pattern;
	if(s_pattern.code != 0)
	{
		return false;
	}
	regmatch_t match;
	const int code = regexec(&s_pattern.compiled, key.c_str(), 1, &match, 0);
	if(code != 0)
	{
		regex_error("regexec", code, const_cast<regex_t *>(&s_pattern.compiled), key);
		return false;
	}
	return match.rm_so == 0 && static_cast<size_t>(match.rm_eo) == key.size();
}

void event_scope::regex_error(const std::string &call, size_t code, re_pattern_buffer *preg,
                              const std::string &input)
{
	char message[256] = "";
	if(preg != nullptr && regerror(static_cast<int>(code), preg, message, sizeof(message)) > 0)
	{
		g_logger.log(call + "() error: " + message, trovi_logger::SEV_WARNING);
		return;
	}
	g_logger.log("Can't obtain " + call + "() [" + input + "] error.",
	             trovi_logger::SEV_WARNING);
}

const std::string user_event_meta_t::PERMIT_ALL = "all";

user_event_meta_t::user_event_meta_t(std::string &&kind, type_set &&types)
    : m_kind(std::move(kind)), m_types(std::move(types))
{
}

user_event_meta_t::user_event_meta_t(const std::string &kind, const type_set &types)
    : m_kind(kind), m_types(types)
{
}

bool user_event_meta_t::is_kind(const std::string &kind) const
{
	return strcasecmp(m_kind.c_str(), kind.c_str()) == 0;
}

bool user_event_meta_t::operator<(const user_event_meta_t &other) const
{
	return ci_compare()(m_kind, other.m_kind);
}

void user_event_filter_t::add(user_event_meta_t &&meta)
{
	if(meta.is_kind(user_event_meta_t::PERMIT_ALL))
	{
		m_entries.clear();
		m_entries.insert(std::move(meta));
		return;
	}
	auto same = get(meta.kind());
	if(same != m_entries.end() && same->has_type(user_event_meta_t::PERMIT_ALL))
	{
		m_entries.erase(same);
		m_entries.insert(std::move(meta));
		return;
	}
	if(get_meta(meta.kind()) != m_entries.end())
	{
		return;
	}
	m_entries.insert(std::move(meta));
}

void user_event_filter_t::add(const user_event_meta_t &meta)
{
	add(user_event_meta_t(meta));
}

void user_event_filter_t::remove(const user_event_meta_t &meta)
{
	remove(meta.kind());
}

void user_event_filter_t::remove(const std::string &kind)
{
	auto it = get(kind);
	if(it != m_entries.end())
	{
		m_entries.erase(it);
	}
}

user_event_filter_t::meta_set::const_iterator
user_event_filter_t::get(const std::string &kind) const
{
	return m_entries.find(user_event_meta_t(kind, user_event_meta_t::type_set()));
}

user_event_filter_t::meta_set::const_iterator
user_event_filter_t::get_meta(const std::string &kind) const
{
	for(auto it = m_entries.begin(); it != m_entries.end(); ++it)
	{
		if(it->is_kind(user_event_meta_t::PERMIT_ALL) || it->is_kind(kind))
		{
			return it;
		}
	}
	return m_entries.end();
}

bool user_event_filter_t::has(const std::string &kind, const std::string &type) const
{
	auto it = get(kind);
	return it != m_entries.end() && it->has_type(type);
}

bool user_event_filter_t::allows(const user_event_meta_t &meta) const
{
	auto it = get_meta(meta.kind());
	if(it == m_entries.end())
	{
		return false;
	}
	if(it->has_type(user_event_meta_t::PERMIT_ALL) || meta.types().empty())
	{
		return true;
	}
	for(const std::string &type : meta.types())
	{
		if(!it->has_type(type))
		{
			return false;
		}
	}
	return true;
}

bool user_event_filter_t::allows_all(const std::string &kind) const
{
	return allows(user_event_meta_t(kind, {user_event_meta_t::PERMIT_ALL}));
}

std::string user_event_filter_t::to_string() const
{
	std::string text;
	for(const user_event_meta_t &meta : m_entries)
	{
		if(meta.types().empty())
		{
			continue;
		}
		text += '\n' + meta.kind() + ':';
		for(const std::string &type : meta.types())
		{
			text += type + ", ";
		}
	}
	return text;
}

namespace
{
class null_callback : public user_event_logger::callback
{
public:
	void log(const trovi_user_event &, user_event_logger::severity) override {}
	bool is_null() const override { return true; }
};
} // namespace

std::shared_ptr<user_event_logger::callback> user_event_logger::s_callback =
    std::make_shared<null_callback>();

void user_event_logger::log(const trovi_user_event &event, severity sev)
{
	// A reference of our own keeps the consumer alive if it is replaced meanwhile.
	const std::shared_ptr<callback> consumer = std::atomic_load(&s_callback);
	consumer->log(event, sev);
}

void user_event_logger::register_callback(std::shared_ptr<callback> cb)
{
	std::shared_ptr<callback> consumer = cb ? std::move(cb) : std::make_shared<null_callback>();
	std::atomic_store(&s_callback, std::move(consumer));
}

std::shared_ptr<user_event_logger::callback> user_event_logger::get_callback()
{
	return std::atomic_load(&s_callback);
}
