#include "security/baseline_tables.h"

#include "event/trovi_event_names.h"
#include "events/zek_event_info.h"
#include "profiling.pb.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <json/json.h>

namespace
{
// Each value's text is written into a string the caller gives: the
// fingerprint's strings are kept across reports and refilled in place.
void text_of(const std::string &value, std::string &out)
{
	out.assign(value);
}

void text_of(uint16_t port, std::string &out)
{
	char buf[8];
	out.assign(buf, static_cast<size_t>(snprintf(buf, sizeof(buf), "%d", port)));
}

void ipv4_text(uint32_t addr, std::string &out)
{
	char buf[INET_ADDRSTRLEN] = "";
	inet_ntop(AF_INET, &addr, buf, sizeof(buf));
	out.assign(buf);
}

// The JSON member of one non-empty set: {"d": {text: 1, ...}, "full": mark}.
template <typename T, typename text_fn>
void set_to_json(const char *name, const bl_bounded_set<T> &set, text_fn text, Json::Value &out)
{
	if(set.empty())
	{
		return;
	}
	Json::Value &member = out[name];
	Json::Value &d = member["d"];
	d = Json::Value(Json::objectValue);
	std::string key;
	for(const T &value : set.m_values)
	{
		text(value, key);
		d[key] = 1;
	}
	member["full"] = set.m_full;
}

template <typename T, typename text_fn>
void set_to_protobuf(const char *name, const bl_bounded_set<T> &set, text_fn text,
                     secure::profiling::sub_category_container *out)
{
	if(set.empty())
	{
		return;
	}
	secure::profiling::sub_category *sub = out->add_subcats();
	sub->set_name(name);
	for(const T &value : set.m_values)
	{
		text(value, *sub->add_d());
	}
	sub->set_full(set.m_full);
}

const auto s_plain = [](const auto &value, std::string &out) { text_of(value, out); };
const auto s_ipv4 = [](uint32_t addr, std::string &out) { ipv4_text(addr, out); };
const auto s_syscall = [](uint32_t key, std::string &out)
{ out.assign(syscallstable::key_name(key)); };

// Inserts unless the set is full; then removes the name from the sets it leaves.
void move_to(bl_bounded_set<std::string> &target, const std::string &name, uint32_t limit,
             std::initializer_list<bl_bounded_set<std::string> *> leaves)
{
	if(!target.insert(name, limit))
	{
		return;
	}
	for(bl_bounded_set<std::string> *set : leaves)
	{
		set->m_values.erase(name);
	}
}
} // namespace

uint32_t bl_c_subnet(uint32_t addr)
{
	uint8_t bytes[4];
	memcpy(bytes, &addr, sizeof(bytes));
	bytes[3] = 0;
	memcpy(&addr, bytes, sizeof(bytes));
	return addr;
}

std::string bl_directory_of(const std::string &path)
{
	const size_t slash = path.rfind('/');
	if(slash == std::string::npos || slash + 1 == path.size())
	{
		return "/";
	}
	return path.substr(0, slash + 1);
}

void blfiletable::add(const std::string &name, file_category cat)
{
	if(cat & FILE_CAT_FAILED)
	{
		m_failed.insert(name, m_limit);
	}
	else if(cat & FILE_CAT_WRITE)
	{
		move_to(m_rw, name, m_limit, {&m_uncategorized, &m_r});
	}
	else if(cat & FILE_CAT_READ)
	{
		move_to(m_r, name, m_limit, {&m_uncategorized});
	}
	else if(cat & FILE_CAT_UNCATEGORIZED)
	{
		m_uncategorized.insert(name, m_limit);
	}
	else
	{
		move_to(m_other, name, m_limit, {&m_uncategorized});
	}
}

bool blfiletable::empty() const
{
	return m_r.empty() && m_rw.empty() && m_other.empty() && m_uncategorized.empty() &&
	       m_failed.empty();
}

void blfiletable::serialize_json(Json::Value &out) const
{
	set_to_json("r", m_r, s_plain, out);
	set_to_json("rw", m_rw, s_plain, out);
	set_to_json("other", m_other, s_plain, out);
	set_to_json("uncategorized", m_uncategorized, s_plain, out);
	set_to_json("failed", m_failed, s_plain, out);
}

void blfiletable::serialize_protobuf(secure::profiling::sub_category_container *out) const
{
	set_to_protobuf("r", m_r, s_plain, out);
	set_to_protobuf("rw", m_rw, s_plain, out);
	set_to_protobuf("other", m_other, s_plain, out);
	set_to_protobuf("uncategorized", m_uncategorized, s_plain, out);
	set_to_protobuf("failed", m_failed, s_plain, out);
}

void blprogtable::serialize_json(Json::Value &out) const
{
	set_to_json("p", m_p, s_plain, out);
}

void blprogtable::serialize_protobuf(secure::profiling::sub_category_container *out) const
{
	set_to_protobuf("p", m_p, s_plain, out);
}

std::string syscallstable::key_name(uint32_t key)
{
	const uint16_t type = key & 0xffff;
	if(type != 0)
	{
		return trovi_utils::event_name_by_id(type);
	}
	const uint32_t id = key >> 16;
	if(id >= ZEK_SYSCALL_MAX || g_syscall_info_table[id].name == nullptr)
	{
		return "NA";
	}
	return g_syscall_info_table[id].name;
}

void syscallstable::serialize_json(Json::Value &out) const
{
	set_to_json("p", m_p, s_syscall, out);
}

void syscallstable::serialize_protobuf(secure::profiling::sub_category_container *out) const
{
	set_to_protobuf("p", m_p, s_syscall, out);
}

void binaries_table::serialize_json(Json::Value &out) const
{
	if(m_binaries.empty())
	{
		return;
	}
	Json::Value &member = out["binaries"];
	Json::Value &d = member["d"];
	d = Json::Value(Json::arrayValue);
	for(const std::string &path : m_binaries)
	{
		d.append(path);
	}
	member["full"] = true;
}

void binaries_table::serialize_protobuf(secure::profiling::sub_category_container *out) const
{
	if(m_binaries.empty())
	{
		return;
	}
	secure::profiling::sub_category *sub = out->add_subcats();
	sub->set_name("binaries");
	for(const std::string &path : m_binaries)
	{
		sub->add_d()->assign(path);
	}
	sub->set_full(true);
}

bool blporttable::empty() const
{
	return m_l_tcp.empty() && m_r_tcp.empty() && m_l_udp.empty() && m_r_udp.empty();
}

void blporttable::serialize_json(Json::Value &out) const
{
	set_to_json("l_tcp", m_l_tcp, s_plain, out);
	set_to_json("r_tcp", m_r_tcp, s_plain, out);
	set_to_json("l_udp", m_l_udp, s_plain, out);
	set_to_json("r_udp", m_r_udp, s_plain, out);
}

void blporttable::serialize_protobuf(secure::profiling::sub_category_container *out) const
{
	set_to_protobuf("l_tcp", m_l_tcp, s_plain, out);
	set_to_protobuf("r_tcp", m_r_tcp, s_plain, out);
	set_to_protobuf("l_udp", m_l_udp, s_plain, out);
	set_to_protobuf("r_udp", m_r_udp, s_plain, out);
}

bool bl_ip_endpoint_table::empty() const
{
	return m_c_tcp.empty() && m_s_tcp.empty() && m_udp.empty();
}

void bl_ip_endpoint_table::serialize_json(Json::Value &out) const
{
	set_to_json("c_tcp", m_c_tcp, s_ipv4, out);
	set_to_json("s_tcp", m_s_tcp, s_ipv4, out);
	set_to_json("udp", m_udp, s_ipv4, out);
}

void bl_ip_endpoint_table::serialize_protobuf(secure::profiling::sub_category_container *out) const
{
	set_to_protobuf("c_tcp", m_c_tcp, s_ipv4, out);
	set_to_protobuf("s_tcp", m_s_tcp, s_ipv4, out);
	set_to_protobuf("udp", m_udp, s_ipv4, out);
}

blprogram::blprogram(const std::string &comm, const std::string &exe,
                     const std::string &container_id, uint32_t user_id)
    : m_comm(comm), m_exe(exe), m_container_id(container_id), m_user_id(user_id)
{
}
