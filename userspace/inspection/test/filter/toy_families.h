// Stand-in field families for the filter tests: rows named as real fields
// are, whose values a test sets per event number, and beside them families
// that work on the thread table, are hidden, or (as the event family) do not
// work on the thread table.
#pragma once

#include "event/trovi_evt.h"
#include "filter/trovi_filter_check.h"
#include "filter/trovi_filter_check_list.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Values of the toy fields by (event number, field name). A field with an
// entry yields the entry's values (possibly none); without one, no value.
class toy_values
{
public:
	using bytes = std::vector<uint8_t>;

	void set(uint64_t evtnum, const std::string &field, std::vector<bytes> values)
	{
		m_values[{evtnum, field}] = std::move(values);
	}
	template <typename T> void set_scalar(uint64_t evtnum, const std::string &field, T value)
	{
		bytes raw(sizeof(T));
		memcpy(raw.data(), &value, sizeof(T));
		set(evtnum, field, {raw});
	}
	void set_text(uint64_t evtnum, const std::string &field, const std::string &text)
	{
		set(evtnum, field, {text_bytes(text)});
	}
	static bytes text_bytes(const std::string &text)
	{
		bytes raw(text.begin(), text.end());
		raw.push_back(0);
		return raw;
	}
	const std::vector<bytes> *find(uint64_t evtnum, const std::string &field) const
	{
		auto it = m_values.find({evtnum, field});
		return it == m_values.end() ? nullptr : &it->second;
	}
	// Calls of extract, to see what the caches spare.
	int m_extractions = 0;

private:
	std::map<std::pair<uint64_t, std::string>, std::vector<bytes>> m_values;
};

// A family over a static table whose values come from a toy_values store.
class toy_check : public trovi_filter_check
{
public:
	toy_check(const char *name, uint32_t flags, const filtercheck_field_info *fields,
	          int32_t nfields, toy_values *values, const char *shortdesc = "")
	    : m_values(values)
	{
		// Several values per field, through the list extraction.
		m_extracts_one_value = false;
		m_info.m_name = name;
		m_info.m_shortdesc = shortdesc;
		m_info.m_desc = std::string("toy family ") + name;
		m_info.m_fields = fields;
		m_info.m_nfields = nfields;
		m_info.m_flags = flags;
	}

	trovi_filter_check *allocate_new() override
	{
		return new toy_check(m_info.m_name.c_str(), m_info.m_flags, m_info.m_fields,
		                     m_info.m_nfields, m_values, m_info.m_shortdesc.c_str());
	}

	using trovi_filter_check::extract;
	bool extract(trovi_evt *evt, std::vector<extract_value> &values, bool sanitize) override
	{
		values.clear();
		m_values->m_extractions++;
		if(m_field == nullptr)
		{
			return false;
		}
		const auto *stored = m_values->find(evt->m_evtnum, m_field->m_name);
		if(stored == nullptr)
		{
			return false;
		}
		for(const auto &v : *stored)
		{
			// Texts are given by their length without the NUL, or 0.
			uint32_t len = static_cast<uint32_t>(v.size());
			if(m_field->m_type == ZEK_PT_CHARBUF || m_field->m_type == ZEK_PT_FSPATH)
			{
				len = static_cast<uint32_t>(
				    strlen(reinterpret_cast<const char *>(v.data())));
			}
			values.push_back({v.data(), len});
		}
		return (m_field->m_flags & EPF_IS_LIST) != 0 || !values.empty();
	}

	// The protected state the tests look at.
	uint32_t stored_value_count() const
	{
		return static_cast<uint32_t>(m_val_storages_members.size());
	}
	const std::vector<std::vector<uint8_t>> &value_buffers() const { return m_val_storages; }

private:
	toy_values *m_values;
};

namespace toy
{
// clang-format off
inline const filtercheck_field_info s_fields[] = {
    {ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "proc.name", "Name", "process name"},
    {ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fd.name", "FD Name", "descriptor name"},
    {ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fd.nameraw", "FD Name Raw", "raw descriptor name"},
    {ZEK_PT_FSPATH, EPF_NONE, ZEK_PF_NA, "fd.directory", "Directory", "a path"},
    {ZEK_PT_BYTEBUF, EPF_NONE, ZEK_PF_NA, "evt.buffer", "Buffer", "the I/O buffer"},
    {ZEK_PT_PORT, EPF_NONE, ZEK_PF_DEC, "fd.port", "Port", "a port"},
    {ZEK_PT_UINT64, EPF_NONE, ZEK_PF_DEC, "evt.num", "Number", "event number"},
    {ZEK_PT_IPNET, EPF_NONE, ZEK_PF_NA, "fd.net", "Net", "an address tested against networks"},
    {ZEK_PT_IPV6ADDR, EPF_NONE, ZEK_PF_NA, "fd.ip6", "IPv6", "an IPv6 address"},
    {ZEK_PT_DOUBLE, EPF_NONE, ZEK_PF_NA, "thread.cpu", "CPU", "a ratio"},
    {ZEK_PT_BOOL, EPF_NONE, ZEK_PF_NA, "evt.failed", "Failed", "a flag"},
    {ZEK_PT_INT32, EPF_NONE, ZEK_PF_HEX, "evt.hex32", "Hex", "a signed number shown in hex"},
    {ZEK_PT_UINT32, EPF_NONE, ZEK_PF_HEX, "evt.uhex32", "UHex", "an unsigned number, hex format"},
    {ZEK_PT_CHARBUF, EPF_IS_LIST, ZEK_PF_NA, "proc.args", "Args", "a list of texts"},
    {ZEK_PT_CHARBUF, EPF_FILTER_ONLY, ZEK_PF_NA, "proc.aname", "Ancestor", "filter only"},
    {ZEK_PT_ERRNO, EPF_NONE, ZEK_PF_DEC, "evt.res", "Result", "an error code"},
    {ZEK_PT_INT64, EPF_NONE, ZEK_PF_NA, "proc.pid", "PID", "a number without format"},
    {ZEK_PT_UINT64, EPF_NONE, ZEK_PF_NA, "evt.count", "Count", "a number without format"},
    {ZEK_PT_UINT32, EPF_TABLE_ONLY | EPF_ARG_ALLOWED, ZEK_PF_DEC, "evt.tabled", "T", "tabled"},
    {ZEK_PT_UINT32, EPF_PRINT_ONLY | EPF_ARG_REQUIRED, ZEK_PF_DEC, "evt.hidden", "H", "hidden"},
    {ZEK_PT_PID, EPF_NONE, ZEK_PF_ID, "proc.vpid", "VPID", "takes no filter values"},
};

inline const filtercheck_field_info s_event_fields[] = {
    {ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "evt.type", "Type", "event type"},
    {ZEK_PT_UINT64, EPF_NONE, ZEK_PF_DEC, "evt.time.s", "Seconds", "time in seconds"},
};

inline const filtercheck_field_info s_hidden_fields[] = {
    {ZEK_PT_UINT64, EPF_NONE, ZEK_PF_DEC, "util.cnt", "Count", "a counter"},
};

inline const filtercheck_field_info s_thread_fields[] = {
    {ZEK_PT_UINT64, EPF_NONE, ZEK_PF_DEC, "thread.tid", "TID", "thread id"},
    {ZEK_PT_CHARBUF, EPF_NONE, ZEK_PF_NA, "fd.name.x", "X", "longer than a field of another family"},
};
// clang-format on

constexpr int32_t count(const filtercheck_field_info *begin, size_t bytes)
{
	return static_cast<int32_t>(bytes / sizeof(filtercheck_field_info));
}

inline toy_check *fields(toy_values *values)
{
	return new toy_check("toy", filter_check_info::FL_WORKS_ON_THREAD_TABLE, s_fields,
	                     count(s_fields, sizeof(s_fields)), values);
}
inline toy_check *event_fields(toy_values *values)
{
	return new toy_check("evt", 0, s_event_fields,
	                     count(s_event_fields, sizeof(s_event_fields)), values,
	                     "Syscall events only");
}
inline toy_check *hidden_fields(toy_values *values)
{
	return new toy_check("util", filter_check_info::FL_HIDDEN, s_hidden_fields,
	                     count(s_hidden_fields, sizeof(s_hidden_fields)), values);
}
inline toy_check *thread_fields(toy_values *values)
{
	return new toy_check("thread", filter_check_info::FL_WORKS_ON_THREAD_TABLE, s_thread_fields,
	                     count(s_thread_fields, sizeof(s_thread_fields)), values);
}

// The event family first, as real lists ask it before the others.
inline void fill(filter_check_list &list, toy_values *values)
{
	list.add_filter_check(event_fields(values));
	list.add_filter_check(fields(values));
	list.add_filter_check(hidden_fields(values));
	list.add_filter_check(thread_fields(values));
}
} // namespace toy
