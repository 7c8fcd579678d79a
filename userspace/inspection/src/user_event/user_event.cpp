#include "user_event/user_event.h"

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
	s_callback->log(event, sev);
}

void user_event_logger::register_callback(std::shared_ptr<callback> cb)
{
	s_callback = cb ? std::move(cb) : std::make_shared<null_callback>();
}

const user_event_logger::callback &user_event_logger::get_callback()
{
	return *s_callback;
}
