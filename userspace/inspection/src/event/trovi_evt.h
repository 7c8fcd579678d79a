// One captured event as the rest of the library sees it: the capture
// library's record, its parameters decoded on first use, and the thread and
// descriptor records the parser linked to it. The inspector owns one object
// and rebinds it for every event; producers of synthetic events make their
// own with the unbound constructor. Pointers handed out (parameters,
// rendering buffers) stay valid until the next bind.
#pragma once

#include "events/morv_event.h"
#include "fd/trovi_fdinfo.h"
#include "filter/gen_event.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Json
{
class Value;
}

class trovi;
class trovi_threadinfo;

// One parameter: its bytes inside the record.
struct trovi_evt_param
{
	const char *m_val;
	uint32_t m_len;
};

class trovi_evt : public gen_event
{
public:
	// Rendering formats of parameters, a bit set.
	enum param_fmt : uint32_t
	{
		PF_NORMAL = 1 << 0,
		PF_JSON = 1 << 1,
		PF_SIMPLE = 1 << 2,
		PF_HEX = 1 << 3,
		PF_HEXASCII = 1 << 4,
		PF_EOLS = 1 << 5,
		PF_EOLS_COMPACT = 1 << 6,
		PF_BASE64 = 1 << 7,
		PF_JSONEOLS = 1 << 8,
		PF_JSONHEX = 1 << 9,
		PF_JSONHEXASCII = 1 << 10,
		PF_JSONBASE64 = 1 << 11,
	};

	enum flags : uint32_t
	{
		TROVI_EF_NONE = 0,
		TROVI_EF_PARAMS_LOADED = 1,
		TROVI_EF_IS_TRACER = 2,
	};

	// Flags a capture-file writer stores with an event.
	enum dump_flags : uint32_t
	{
		DF_NONE = 0,
		DF_STATE_ONLY = 1,
		DF_TRACER = 2,
		DF_LARGE = 4,
	};

	enum subcategory : uint32_t
	{
		SC_UNKNOWN = 0, // an I/O event without a usable descriptor record
		SC_NONE = 1,    // not an I/O event
		SC_OTHER = 2,
		SC_FILE = 3,
		SC_NET = 4,
		SC_IPC = 5,
	};

	struct category
	{
		uint32_t m_category; // the event table's, flag bits included
		uint32_t m_subcategory;
	};

	static constexpr int64_t NO_FD_NUM = -100000;

	trovi_evt();
	explicit trovi_evt(trovi *inspector);
	~trovi_evt() override;
	trovi_evt(const trovi_evt &) = delete;
	trovi_evt &operator=(const trovi_evt &) = delete;

	// Points the object at record and forgets everything about the previous
	// event. The record must have been validated (type inside the table).
	void bind(zek_evt_hdr *record, int16_t cpuid, uint64_t evtnum)
	{
		m_pevt = record;
		m_cpuid = cpuid;
		m_evtnum = evtnum;
		m_flags = TROVI_EF_NONE;
		m_info = m_event_info_table + get_type();
		m_tinfo_ref.reset();
		m_tinfo = nullptr;
		m_fdinfo = nullptr;
		m_fd_name_changed = false;
		m_iosize = 0;
		m_aux_evt = nullptr;
	}
	// The part of bind() the parser's step does not do itself: for the
	// inspector's loop, which hands every record it reads to the step.
	void bind_for_step(zek_evt_hdr *record, int16_t cpuid)
	{
		m_pevt = record;
		m_cpuid = cpuid;
		m_aux_evt = nullptr;
		// Mostly empty: a test is cheaper than a reset.
		if(m_tinfo_ref != nullptr)
		{
			m_tinfo_ref.reset();
		}
	}
	// The same for a record this object keeps and frees.
	void bind_owned(std::unique_ptr<uint8_t[]> record, int16_t cpuid, uint64_t evtnum);

	// Header fields, read in place: every stage of the pipeline asks for
	// them, several times per event.
	uint64_t get_ts() const final { return header_field<uint64_t>(offsetof(zek_evt_hdr, ts)); }
	uint16_t get_source() const override { return 1; }
	uint16_t get_type() const final
	{
		return header_field<uint16_t>(offsetof(zek_evt_hdr, type));
	}
	uint64_t get_tid() const { return header_field<uint64_t>(offsetof(zek_evt_hdr, tid)); }
	const char *get_name() const;
	// 0 for an enter event, 1 for an exit event.
	uint16_t get_direction() const { return get_type() & 1; }

	void set_iosize(uint32_t size) { m_iosize = size; }
	uint32_t get_iosize() const { return m_iosize; }
	bool is_filtered_out() const { return m_filtered_out; }

	// The thread the parser resolved (the shared record it attached is
	// cached on first use); null when it resolved none.
	trovi_threadinfo *get_thread_info(bool query_os_if_not_found = false)
	{
		// Inline: every field of a thread asks for it, once per check.
		return m_tinfo != nullptr ? m_tinfo : resolve_thread_info(query_os_if_not_found);
	}
	// The descriptor number the parser recorded for this event on its
	// thread; NO_FD_NUM without a descriptor record.
	int64_t get_fd_num() const;
	// The thread's last event time; the thread must be resolved.
	uint64_t get_lastevent_ts() const;

	// Decodes every parameter; find_param and get_param decode only up to
	// the one asked for.
	uint32_t get_num_params();
	// Throws std::out_of_range for id not below the count.
	const trovi_evt_param *get_param(uint32_t id);
	// Parameter id, or null when the record holds fewer.
	const trovi_evt_param *find_param(uint32_t id)
	{
		if((m_flags & TROVI_EF_PARAMS_LOADED) != 0 && id < m_params.size())
		{
			return &m_params[id];
		}
		decode_through(id);
		return id < m_params.size() ? &m_params[id] : nullptr;
	}
	// Parameter id read straight from the record's length array, decoding
	// and keeping nothing: what find_param would give, false where it gives
	// null. For a reader that needs one value once; inline, so that a
	// constant id leaves no loop.
	bool peek_param(uint32_t id, trovi_evt_param *out) const
	{
		const uint16_t type = get_type();
		if(type >= ZEK_EVENT_MAX)
		{
			return false;
		}
		return peek_param(g_event_info[type], id, out);
	}
	// The same, info being the table's row of the record's type, which the
	// caller has at hand.
	bool peek_param(const zek_event_info &info, uint32_t id, trovi_evt_param *out) const
	{
		const uint32_t count = header_field<uint32_t>(offsetof(zek_evt_hdr, nparams));
		if(id >= count || id >= info.nparams)
		{
			return false;
		}
		const bool wide = (info.flags & ZEK_EF_LARGE_PAYLOAD) != 0;
		const uint64_t end = header_field<uint32_t>(offsetof(zek_evt_hdr, len));
		uint64_t at = ZEK_EVT_HDR_LEN + uint64_t{count} * (wide ? 4 : 2);
		if(at > end)
		{
			return false;
		}
		// The same stop rule as decode_through: a parameter before id, or id
		// itself, reaching past the record hides id.
		const auto *base = reinterpret_cast<const char *>(m_pevt);
		for(uint32_t i = 0;; ++i)
		{
			const uint32_t len = param_length(base, wide, i);
			if(len > end - at)
			{
				return false;
			}
			if(i == id)
			{
				*out = {base + at, len};
				return true;
			}
			at += len;
		}
	}
	// Parameters 0 to last read in place in one walk into out (room for
	// last + 1), each as find_param would give it; returns how many it
	// gave, and what out holds past them means nothing. For a reader of
	// several parameters once.
	uint32_t peek_params(uint32_t last, trovi_evt_param *out) const
	{
		const uint16_t type = get_type();
		if(type >= ZEK_EVENT_MAX)
		{
			return 0;
		}
		const zek_event_info &info = g_event_info[type];
		const uint32_t count = header_field<uint32_t>(offsetof(zek_evt_hdr, nparams));
		uint32_t limit = count < info.nparams ? count : info.nparams;
		limit = last < limit ? last + 1 : limit;
		const bool wide = (info.flags & ZEK_EF_LARGE_PAYLOAD) != 0;
		const uint64_t end = header_field<uint32_t>(offsetof(zek_evt_hdr, len));
		const uint64_t start = ZEK_EVT_HDR_LEN + uint64_t{count} * (wide ? 4 : 2);
		if(start > end)
		{
			return 0;
		}
		// The walk checks no length: the parameters end within the record
		// exactly when their sum does (lengths are 32-bit and few, so the
		// sum cannot wrap). A record that ends short is walked again with
		// the stop rule of decode_through and peek_param: a parameter
		// reaching past the record hides it and every one after it.
		const auto *base = reinterpret_cast<const char *>(m_pevt);
		uint64_t at = wide ? lay_out<uint32_t>(base, start, limit, out)
		                   : lay_out<uint16_t>(base, start, limit, out);
		if(at <= end)
		{
			return limit;
		}
		at = start;
		for(uint32_t i = 0; i < limit; ++i)
		{
			if(out[i].m_len > end - at)
			{
				return i;
			}
			at += out[i].m_len;
		}
		return limit;
	}
	// Unchecked: id must be below the table's parameter count.
	const char *get_param_name(uint32_t id) const;
	const zek_param_info *get_param_info(uint32_t id) const;
	// The first parameter called name, or null.
	const trovi_evt_param *get_param_value_raw(const char *name);

	// Renders parameter id as text into the event's buffers (valid until the
	// next rendering); *resolved_str gets what the value means ("" when the
	// value has no resolved form). Throws std::out_of_range for id not
	// below the count.
	const char *get_param_as_str(uint32_t id, const char **resolved_str,
	                             param_fmt fmt = PF_NORMAL);
	// The parameter as a JSON value; texts that have no JSON form go to the
	// main buffer and leave the value null.
	Json::Value get_param_as_json(uint32_t id, const char **resolved_str,
	                              param_fmt fmt = PF_NORMAL);
	// The first parameter called name; null (and a null *resolved_str) when
	// there is none.
	const char *get_param_value_str(const char *name, const char **resolved_str,
	                                param_fmt fmt = PF_NORMAL);
	// The resolved text when asked for and not empty, else the main text;
	// "" for an unknown name.
	std::string get_param_value_str(uint32_t id, bool resolved = true);
	std::string get_param_value_str(const char *name, bool resolved = true);
	std::string get_param_value_str(const std::string &name, bool resolved = true);
	// The directory a relative path parameter is taken against.
	std::string get_base_dir(uint32_t id, trovi_threadinfo *tinfo);

	// Fills cat; a generic system-call event whose id is past the system-call
	// table leaves it alone. Throws std::out_of_range for a generic event
	// without parameters. Asked of every event by the analyzer: inline but
	// for generic events and descriptors.
	void get_category(category *cat)
	{
		if(is_generic(get_type()))
		{
			get_generic_category(cat);
			return;
		}
		cat->m_category = m_info->category;
		cat->m_subcategory =
		    (m_info->category & ZEK_EC_IO_BASE) == 0 ? SC_NONE : io_subcategory(m_fdinfo);
	}
	// Asked of every event by the analyzer: inline.
	bool is_syscall_error() const
	{
		return m_errorcode != 0 && m_errorcode != EAGAIN && m_errorcode != ETIMEDOUT &&
		       m_errorcode != EINPROGRESS;
	}
	bool is_file_open_error() const;
	bool is_file_error() const;
	bool is_network_error() const;
	// Whether an event is of use to a consumer that keeps only the main
	// state; false for generic events of an unknown system call.
	bool simple_consumer_consider();
	// The capture library's flags of the last event it returned. Inline,
	// in trovi.h, where the capture is known: the parser asks for them
	// after every event read from a file.
	inline uint32_t get_dump_flags() const;
	// The flags to write this event with, and whether to leave it out.
	uint32_t get_dump_flags(bool *should_drop) const;

	trovi *m_inspector;
	zek_evt_hdr *m_pevt;
	zek_evt_hdr *m_aux_evt;
	std::unique_ptr<uint8_t[]> m_record_storage;
	int16_t m_cpuid;
	uint64_t m_evtnum;
	uint32_t m_flags;
	const zek_event_info *m_info;
	std::vector<trovi_evt_param> m_params;
	std::vector<char> m_paramstr_storage;
	std::vector<char> m_resolved_paramstr_storage;
	std::shared_ptr<trovi_threadinfo> m_tinfo_ref;
	trovi_threadinfo *m_tinfo;
	trovi_fdinfo_t *m_fdinfo;
	// The first parameter of the exit being parsed, as the parser's
	// preparation read it for the error code, so that the handler does not
	// walk the record again; a null m_val where it read none.
	trovi_evt_param m_result{};
	bool m_fd_name_changed;
	uint32_t m_iosize;
	int32_t m_errorcode;
	uint32_t m_rendered_buf_len;
	bool m_filtered_out;
	const zek_event_info *m_event_info_table;

private:
	trovi_evt(trovi *inspector, size_t paramstr_size);
	// get_thread_info for an event whose thread is not cached yet.
	trovi_threadinfo *resolve_thread_info(bool query_os_if_not_found);
	const char *render_fd(int64_t fd, const char **resolved_str, param_fmt fmt);
	void render_fd_json(Json::Value *value, int64_t fd, const char **resolved_str,
	                    param_fmt fmt);
	// Entry i of the length array of the record at base.
	static uint32_t param_length(const char *base, bool wide, uint32_t i)
	{
		if(wide)
		{
			uint32_t len = 0;
			memcpy(&len, base + ZEK_EVT_HDR_LEN + 4 * i, sizeof(len));
			return len;
		}
		uint16_t narrow = 0;
		memcpy(&narrow, base + ZEK_EVT_HDR_LEN + 2 * i, sizeof(narrow));
		return narrow;
	}
	// The first limit parameters of the record at base, their bytes from
	// offset at on, by the length array of entries of len_t; returns where
	// the last ends. Checks nothing (see peek_params).
	template <typename len_t>
	static uint64_t lay_out(const char *base, uint64_t at, uint32_t limit, trovi_evt_param *out)
	{
		const char *lengths = base + ZEK_EVT_HDR_LEN;
		// Unrolled: the loop's own steps cost as much as a parameter's.
		_Pragma("GCC unroll 4") for(uint32_t i = 0; i < limit; ++i)
		{
			len_t len;
			memcpy(&len, lengths + sizeof(len_t) * i, sizeof(len));
			out[i] = {base + at, len};
			at += len;
		}
		return at;
	}
	template <typename T> T header_field(size_t offset) const
	{
		// The record may sit at any alignment.
		T value;
		memcpy(&value, reinterpret_cast<const char *>(m_pevt) + offset, sizeof(value));
		return value;
	}
	// Parameters are decoded in order, as far as a reader needs: m_params
	// holds those decoded so far, m_param_at is where the next one's bytes
	// start, m_param_limit how many the record can hold at most. Decodes
	// up to parameter id, or as far as the record goes.
	void decode_through(uint32_t id);
	void ensure_params() { decode_through(UINT32_MAX); }
	uint64_t m_param_at = 0;
	uint32_t m_param_end = 0;
	uint32_t m_param_limit = 0;
	bool m_param_wide = false;
	// The system-call id of a generic event (its first parameter).
	uint16_t generic_syscall_id();
	// Events of system calls without their own event type, the call's id
	// in their first parameter.
	static bool is_generic(uint16_t type)
	{
		return type == GENERIC_ENTER || type == GENERIC_EXIT;
	}
	static constexpr uint16_t GENERIC_ENTER = 0;
	static constexpr uint16_t GENERIC_EXIT = 1;
	void get_generic_category(category *cat);
	// The kind of descriptor an I/O event works on. Inline, as get_category.
	static uint32_t io_subcategory(const trovi_fdinfo_t *fdinfo)
	{
		if(fdinfo == nullptr)
		{
			return SC_UNKNOWN;
		}
		switch(fdinfo->m_type)
		{
		case MORV_FD_UNKNOWN:
		case MORV_FD_UNSUPPORTED:
		case MORV_FD_EVENTPOLL:
		case MORV_FD_TIMERFD:
		case MORV_FD_NETLINK:
			return SC_OTHER;
		case MORV_FD_FILE:
		case MORV_FD_DIRECTORY:
		case MORV_FD_FILE_V2:
			return SC_FILE;
		case MORV_FD_IPV4:
		case MORV_FD_IPV6:
		case MORV_FD_IPV4_SERVER:
		case MORV_FD_IPV6_SERVER:
			return SC_NET;
		case MORV_FD_PIPE:
		case MORV_FD_UNIX:
		case MORV_FD_EVENT:
		case MORV_FD_SIGNALFD:
		case MORV_FD_INOTIFY:
			return SC_IPC;
		default:
			return SC_UNKNOWN;
		}
	}
};
