#include "fd/trovi_fdinfo.h"

#include "fd/trovi_socket_text.h"
#include "threads/trovi_threadinfo.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace
{
constexpr uint8_t L4_NOT_APPLICABLE = 1;

const char *const s_typestrings[] = {
    "<NA>",  "file", "directory", "ipv4",      "ipv6",    "ipv4",    "ipv6",    "pipe", "unix",
    "event", "<NA>", "signalfd",  "eventpoll", "inotify", "timerfd", "netlink", "file",
};
static_assert(sizeof(s_typestrings) / sizeof(s_typestrings[0]) == MORV_FD_TYPE_MAX + 1,
              "one name per descriptor type");

bool is_known_type(int32_t type)
{
	return type >= 0 && type <= MORV_FD_TYPE_MAX;
}

void remove_first(std::vector<trovi_protodecoder *> &list, trovi_protodecoder *decoder)
{
	auto it = std::find(list.begin(), list.end(), decoder);
	if(it != list.end())
	{
		list.erase(it);
	}
}
} // namespace

template <typename user_state>
trovi_fdinfo<user_state>::trovi_fdinfo()
    : m_type(MORV_FD_UNSET), m_openflags(0), m_flags(FLAGS_NONE), m_dev(0), m_mount_id(0),
      m_name_changed(false), m_ino(0)
{
	memset(&m_sockinfo, 0, sizeof(m_sockinfo));
}

// Built member by member, not assigned into a new record: a fork's
// borrowers take a copy of each record either side changes.
template <typename user_state>
trovi_fdinfo<user_state>::trovi_fdinfo(const trovi_fdinfo &other)
    : m_type(other.m_type), m_openflags(other.m_openflags), m_flags(other.m_flags),
      m_dev(other.m_dev), m_mount_id(other.m_mount_id), m_name_changed(other.m_name_changed),
      m_sockinfo(other.m_sockinfo),
      m_usrstate(other.m_usrstate ? new user_state(*other.m_usrstate) : nullptr),
      m_ino(other.m_ino),
      m_callbacks(other.m_callbacks ? new trovi_fd_callbacks(*other.m_callbacks) : nullptr),
      m_pending_name(other.m_pending_name), m_name(other.m_name),
      // The previous name is only read while a change is marked.
      m_prev_name(m_name_changed && other.m_prev_name ? new std::string(*other.m_prev_name)
                                                      : nullptr)
{
}

template <typename user_state>
trovi_fdinfo<user_state> &trovi_fdinfo<user_state>::operator=(const trovi_fdinfo &other)
{
	if(this != &other)
	{
		copy_from(other);
	}
	return *this;
}

template <typename user_state> trovi_fdinfo<user_state>::~trovi_fdinfo() = default;

template <typename user_state> void trovi_fdinfo<user_state>::copy_from(const trovi_fdinfo &other)
{
	m_type = other.m_type;
	m_openflags = other.m_openflags;
	m_sockinfo = other.m_sockinfo;
	m_usrstate.reset(other.m_usrstate ? new user_state(*other.m_usrstate) : nullptr);
	m_ino = other.m_ino;
	m_callbacks.reset(other.m_callbacks ? new trovi_fd_callbacks(*other.m_callbacks) : nullptr);
	m_flags = other.m_flags;
	m_dev = other.m_dev;
	m_mount_id = other.m_mount_id;
	m_name = other.m_name;
	m_pending_name = other.m_pending_name;
	// The previous name is only read while a change is marked.
	m_name_changed = other.m_name_changed;
	m_prev_name.reset(m_name_changed && other.m_prev_name ? new std::string(*other.m_prev_name)
	                                                      : nullptr);
}

template <typename user_state> bool trovi_fdinfo<user_state>::keeps_name(std::string_view name)
{
	if(m_pending_name)
	{
		render_pending_name();
	}
	if(m_name_changed)
	{
		return false;
	}
	if(name == m_name)
	{
		return true;
	}
	if(m_name.empty())
	{
		m_prev_name.reset();
	}
	else
	{
		m_prev_name = std::make_unique<std::string>(std::move(m_name));
	}
	m_name_changed = true;
	return false;
}

template <typename user_state> void trovi_fdinfo<user_state>::add_filename(std::string name)
{
	if(!keeps_name(name))
	{
		m_name = std::move(name);
	}
}

template <typename user_state>
void trovi_fdinfo<user_state>::add_filename(const char *name, size_t len)
{
	if(!keeps_name(std::string_view(name, len)))
	{
		// Made whole and moved in: an assignment over the old text would
		// take the general replacement's way.
		m_name = std::string(name, len);
	}
}

template <typename user_state> void trovi_fdinfo<user_state>::add_filename_from_tuple(bool resolve)
{
	// Resolved names depend on the services table when rendered: made now.
	if(m_type == MORV_FD_IPV4 && !resolve && changes_with_any_name())
	{
		name_later(std::make_shared<const trovi_unnamed_socket>(m_sockinfo.m_ipv4info));
		return;
	}
	char buf[MORV_FD_NAME_LEN] = "";
	trovi_utils::sockinfo_to_str(&m_sockinfo, static_cast<morv_fd_type>(m_type), buf,
	                             sizeof(buf), resolve);
	if(buf[0] != '\0')
	{
		add_filename(buf);
	}
}

template <typename user_state>
void trovi_fdinfo<user_state>::add_filename_from_socktuple(const char *tuple, uint32_t len)
{
	// The text is never empty.
	if(changes_with_any_name())
	{
		name_later(std::make_shared<const trovi_unnamed_socket>(tuple, len));
		return;
	}
	add_filename(socktuple_to_string(tuple, len, 0, false));
}

template <typename user_state>
void trovi_fdinfo<user_state>::name_later(std::shared_ptr<const trovi_unnamed_socket> pending)
{
	if(!m_name_changed)
	{
		m_prev_name.reset();
		m_name_changed = true;
	}
	m_pending_name = std::move(pending);
}

template <typename user_state> void trovi_fdinfo<user_state>::render_pending_name() const
{
	m_name = m_pending_name->name();
	m_pending_name.reset();
}

std::string trovi_unnamed_socket::name() const
{
	if(!m_tuple.empty())
	{
		return socktuple_to_string(m_tuple.data(), static_cast<uint32_t>(m_tuple.size()), 0,
		                           false);
	}
	if(m_ipv4.l4proto == MORV_L4_TCP || m_ipv4.l4proto == MORV_L4_UDP)
	{
		// What sockinfo_to_str writes for these, without its buffer.
		return ipv4tuple_to_string(&m_ipv4, false);
	}
	trovi_sockinfo info;
	memset(&info, 0, sizeof(info));
	info.m_ipv4info = m_ipv4;
	char buf[MORV_FD_NAME_LEN] = "";
	trovi_utils::sockinfo_to_str(&info, MORV_FD_IPV4, buf, sizeof(buf), false);
	return buf;
}

bool trovi_unnamed_socket::names(const std::string &text) const
{
	if(m_tuple.empty() && (m_ipv4.l4proto == MORV_L4_TCP || m_ipv4.l4proto == MORV_L4_UDP))
	{
		char buf[IPV4_TUPLE_TEXT_MAX];
		const char *end = put_ipv4_tuple(buf, &m_ipv4);
		return text.size() == static_cast<size_t>(end - buf) &&
		       memcmp(text.data(), buf, text.size()) == 0;
	}
	return name() == text;
}

template <typename user_state> void trovi_fdinfo<user_state>::reset()
{
	m_type = MORV_FD_UNSET;
	m_flags = FLAGS_NONE;
	m_callbacks.reset();
	m_usrstate.reset();
}

template <typename user_state> std::string trovi_fdinfo<user_state>::tostring_clean() const
{
	std::string clean;
	const std::string &text = name();
	clean.reserve(text.size());
	for(char c : text)
	{
		if(std::isprint(static_cast<unsigned char>(c)))
		{
			clean.push_back(c);
		}
	}
	return clean;
}

template <typename user_state> char trovi_fdinfo<user_state>::get_typechar() const
{
	return is_known_type(m_type) ? MORV_FD_TYPE_CODES[m_type] : '?';
}

template <typename user_state> const char *trovi_fdinfo<user_state>::get_typestring() const
{
	return is_known_type(m_type) ? s_typestrings[m_type] : "<NA>";
}

template <typename user_state> uint8_t trovi_fdinfo<user_state>::get_l4proto() const
{
	uint8_t proto;
	switch(m_type)
	{
	case MORV_FD_IPV4:
		proto = m_sockinfo.m_ipv4info.l4proto;
		break;
	case MORV_FD_IPV6:
		proto = m_sockinfo.m_ipv6info.l4proto;
		break;
	case MORV_FD_IPV4_SERVER:
		return m_sockinfo.m_ipv4serverinfo.l4proto;
	case MORV_FD_IPV6_SERVER:
		return m_sockinfo.m_ipv6serverinfo.l4proto;
	default:
		return L4_NOT_APPLICABLE;
	}
	if(proto == MORV_L4_RAW || !is_role_none())
	{
		return proto;
	}
	return L4_NOT_APPLICABLE;
}

template <typename user_state>
void trovi_fdinfo<user_state>::register_event_callback(trovi_pd_callback_type type,
                                                       trovi_protodecoder *decoder)
{
	if(type != CT_READ && type != CT_WRITE)
	{
		return;
	}
	if(!m_callbacks)
	{
		m_callbacks.reset(new trovi_fd_callbacks());
	}
	(type == CT_READ ? m_callbacks->m_read_callbacks : m_callbacks->m_write_callbacks)
	    .push_back(decoder);
}

template <typename user_state>
void trovi_fdinfo<user_state>::unregister_event_callback(trovi_pd_callback_type type,
                                                         trovi_protodecoder *decoder)
{
	if(!m_callbacks || (type != CT_READ && type != CT_WRITE))
	{
		return;
	}
	remove_first(type == CT_READ ? m_callbacks->m_read_callbacks
	                             : m_callbacks->m_write_callbacks,
	             decoder);
}

template <typename user_state>
bool trovi_fdinfo<user_state>::set_net_role_by_guessing(trovi *inspector, trovi_threadinfo *tinfo,
                                                        trovi_fdinfo *fdinfo, bool incoming)
{
	const morv_ipv4_tuple &tuple = fdinfo->m_sockinfo.m_ipv4info;
	if(!tinfo->is_bound_to_port(tuple.dport))
	{
		fdinfo->m_flags |= FLAGS_ROLE_CLIENT;
	}
	else if(!tinfo->uses_client_port(tuple.sport))
	{
		fdinfo->m_flags |= FLAGS_ROLE_SERVER;
	}
	else if(fdinfo->is_role_none())
	{
		fdinfo->m_flags |= incoming ? FLAGS_ROLE_SERVER : FLAGS_ROLE_CLIENT;
	}
	return true;
}

template class trovi_fdinfo<trovi_partial_transaction>;
