// Text and JSON renderings of event parameters.
#include "event/trovi_buffer_text.h"
#include "event/trovi_evt.h"
#include "events/zek_event_info.h"
#include "fd/trovi_fdinfo.h"
#include "fd/trovi_socket_text.h"
#include "inspector/trovi.h"
#include "inspector/trovi_library_objects.h"
#include "threads/trovi_threadinfo.h"
#include "users/trovi_usergroup_manager.h"
#include "utils/trovi_names.h"
#include "utils/trovi_paths.h"

#include <arpa/inet.h>
#include <json/value.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace
{
// Linux's AT_FDCWD. It is negative like an errno return, so code that handles negative descriptors
// has to test for it first.
constexpr int64_t AT_FDCWD_MARKER = -100;
// Lengths follow from a packed layout: one family byte, then address and port. IPv4 is 1 + 4 + 2 =
// 7 and IPv6 is 1 + 16 + 2 = 19; a tuple repeats address and port, giving 1 + 2 * 6 = 13 and 1 + 2
// * 18 = 37.
constexpr uint32_t SOCKADDR_IPV4_LEN = 7;
constexpr uint32_t SOCKADDR_IPV6_LEN = 19;
constexpr uint32_t SOCKTUPLE_IPV4_LEN = 13;
constexpr uint32_t SOCKTUPLE_IPV6_LEN = 37;
// An eight-byte descriptor followed by two bytes of flags, with no padding.
constexpr uint32_t FDLIST_ENTRY_LEN = 10;
// The family byte of a recorded address; on Linux these equal AF_UNIX, AF_INET and AF_INET6.
constexpr uint8_t UNIX_FAMILY = 1;
constexpr uint8_t IPV4_FAMILY = 2;
constexpr uint8_t IPV6_FAMILY = 10;
constexpr const char *INVALID_DYNAMIC = "INVALID DYNAMIC PARAMETER";

// Copies through memcpy because packed values sit at odd offsets such as 1 or 5, where
// dereferencing a cast pointer would be undefined. The caller must already know that sizeof(T)
// bytes are present.
template <typename T> T read_as(const char *p)
{
	T v;
	memcpy(&v, p, sizeof(v));
	return v;
}

// The integer of a parameter widened to 64 bits, signed types sign-extended.
int64_t integer_value(uint32_t type, const char *p)
{
	switch(type)
	{
	case ZEK_PT_INT8:
		return read_as<int8_t>(p);
	case ZEK_PT_INT16:
		return read_as<int16_t>(p);
	case ZEK_PT_INT32:
		return read_as<int32_t>(p);
	case ZEK_PT_UINT8:
	case ZEK_PT_FLAGS8:
	case ZEK_PT_ENUMFLAGS8:
		return read_as<uint8_t>(p);
	case ZEK_PT_UINT16:
	case ZEK_PT_FLAGS16:
	case ZEK_PT_ENUMFLAGS16:
		return read_as<uint16_t>(p);
	case ZEK_PT_UINT32:
	case ZEK_PT_FLAGS32:
	case ZEK_PT_ENUMFLAGS32:
	case ZEK_PT_UID:
	case ZEK_PT_GID:
	case ZEK_PT_MODE:
		return read_as<uint32_t>(p);
	// Eight bytes are read for every type not listed above, so narrower types must not reach this
	// branch. An unsigned 64-bit value above INT64_MAX comes back negative with the same bits.
	default:
		return read_as<int64_t>(p);
	}
}

// Bytes that a fixed-width value occupies. Strings and other variable-length types also fall into
// the default of 8, so the result means something only once the type is known to be fixed-width.
uint32_t value_width(uint32_t type)
{
	switch(type)
	{
	case ZEK_PT_INT8:
	case ZEK_PT_UINT8:
	case ZEK_PT_FLAGS8:
	case ZEK_PT_ENUMFLAGS8:
	case ZEK_PT_SIGTYPE:
		return 1;
	case ZEK_PT_INT16:
	case ZEK_PT_UINT16:
	case ZEK_PT_FLAGS16:
	case ZEK_PT_ENUMFLAGS16:
	case ZEK_PT_SYSCALLID:
		return 2;
	case ZEK_PT_INT32:
	case ZEK_PT_UINT32:
	case ZEK_PT_FLAGS32:
	case ZEK_PT_ENUMFLAGS32:
	case ZEK_PT_UID:
	case ZEK_PT_GID:
	case ZEK_PT_MODE:
	case ZEK_PT_SIGSET:
		return 4;
	default:
		return 8;
	}
}

// The integer's printf format by print format, width and whether its
// decimal forms are signed.
const char *integer_format(uint32_t print_format, bool wide, bool signed_value)
{
	switch(print_format)
	{
	case ZEK_PF_HEX:
		// The l modifier matches int64_t where long has 64 bits, as on 64-bit Linux.
		return wide ? "%lX" : "%X";
	case ZEK_PF_10_PADDED_DEC:
		return wide ? (signed_value ? "%09ld" : "%09lu") : (signed_value ? "%09d" : "%09u");
	case ZEK_PF_OCT:
		// The # flag adds a leading zero, so 420 prints as 0644.
		return wide ? "%#lo" : "%#o";
	default:
		return wide ? (signed_value ? "%ld" : "%lu") : (signed_value ? "%d" : "%u");
	}
}

// printf into buf, cut at its size.
void print_into(std::vector<char> &buf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The buffer keeps its size and address here, so pointers into it stay valid, unlike with
// assign_grown. It must hold at least one byte for the terminator to fit.
void print_into(std::vector<char> &buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vsnprintf(buf.data(), buf.size(), fmt, args);
	va_end(args);
}

// The integer types print their decimal forms signed, whatever their own
// signedness (an unsigned 32-bit all-ones is "-1"); user and group ids and
// modes print unsigned.
void print_integer(std::vector<char> &buf, uint32_t print_format, uint32_t type, int64_t value,
                   bool signed_value = true)
{
	const bool wide = value_width(type) == 8;
	const char *fmt = integer_format(print_format, wide, signed_value);
	// The argument's width has to match the chosen format, since a variadic call does no
	// conversion of its own; hence the separate casts for the narrow forms.
	if(wide)
	{
		print_into(buf, fmt, value);
	}
	else if(signed_value)
	{
		print_into(buf, fmt, static_cast<int32_t>(value));
	}
	else
	{
		print_into(buf, fmt, static_cast<uint32_t>(value));
	}
}

// text in full, the buffer grown to fit.
void assign_grown(std::vector<char> &buf, const std::string &text)
{
	// The extra byte is for the terminator. Growing may move the storage, so a data() pointer
	// taken before this call must be fetched again.
	if(buf.size() < text.size() + 1)
	{
		buf.resize(text.size() + 1);
	}
	memcpy(buf.data(), text.c_str(), text.size() + 1);
}

// The names of the value-name list whose values make up value.
std::vector<const char *> flag_names(const zek_name_value *names, uint32_t type, uint32_t value)
{
	std::vector<const char *> out;
	if(names == nullptr)
	{
		return out;
	}
	const bool enumerated =
	    type == ZEK_PT_ENUMFLAGS8 || type == ZEK_PT_ENUMFLAGS16 || type == ZEK_PT_ENUMFLAGS32;
	uint32_t remaining = value;
	// The list ends at the entry whose name is null. With entries 1 = A and 4 = B, a value of 5
	// gives A, leaves 4 remaining, then gives B. Bits without an entry add no name.
	for(const zek_name_value *e = names; e->name != nullptr; ++e)
	{
		// An exact match ends the walk. This is also how a value of zero gets its name, since the
		// bit test below passes over zero entries.
		if(e->value == value)
		{
			out.push_back(e->name);
			break;
		}
		if(e->value != 0 && (remaining & e->value) == e->value)
		{
			out.push_back(e->name);
			if(enumerated)
			{
				break;
			}
			// Clearing the matched bits keeps a later entry that needs them from being reported as
			// well.
			remaining &= ~e->value;
		}
	}
	return out;
}

// No names give an empty string, which leaves the resolved text blank for values without a match.
std::string join(const std::vector<const char *> &names, const char *separator)
{
	std::string out;
	for(const char *n : names)
	{
		if(!out.empty())
		{
			out += separator;
		}
		out += n;
	}
	return out;
}

// Keeps the bits that belong to the type: a width of 2 gives (1 << 16) - 1 = 0xFFFF. Widths of 4
// and 8 return all ones directly, because shifting a 32-bit value by 32 is undefined.
uint32_t width_mask(uint32_t type)
{
	const uint32_t w = value_width(type);
	return w >= 4 ? UINT32_MAX : (1u << (8 * w)) - 1;
}

// The NUL-separated strings of an array parameter, within its length.
std::vector<std::string> string_list(const trovi_evt_param &param)
{
	std::vector<std::string> out;
	uint32_t start = 0;
	for(uint32_t j = 0; j < param.m_len; ++j)
	{
		if(param.m_val[j] == 0)
		{
			out.emplace_back(param.m_val + start, j - start);
			start = j + 1;
		}
	}
	// The last string may lack its terminator: the three bytes a, NUL, b give two strings, just as
	// a, NUL, b, NUL do.
	if(start < param.m_len)
	{
		out.emplace_back(param.m_val + start, param.m_len - start);
	}
	return out;
}

// Strings alternate between key and value, so k1, v1, k2, v2 become k1:v1,k2:v2. An odd count
// cannot be paired and gives an empty text.
std::string pairs_text(const trovi_evt_param &param)
{
	const std::vector<std::string> items = string_list(param);
	std::string out;
	if(items.size() % 2 != 0)
	{
		return out;
	}
	for(size_t i = 0; i < items.size(); i += 2)
	{
		out += (i == 0 ? "" : ",") + items[i] + ":" + items[i + 1];
	}
	return out;
}

// Stops at the first NUL or at len, whichever comes first, so the input need not be terminated.
std::string sanitized(const char *p, uint32_t len)
{
	std::string out(p, strnlen(p, len));
	sanitize_string(out);
	return out;
}

// A failed conversion gives an empty string, which get_param_as_json checks for.
std::string ipv6_text(const uint8_t *addr)
{
	char text[INET6_ADDRSTRLEN];
	return inet_ntop(AF_INET6, addr, text, sizeof(text)) != nullptr ? text : "";
}

// Takes the bytes in memory order, so an address stored in network order prints correctly on any
// host: bytes 10, 0, 0, 1 give 10.0.0.1. Sixteen characters hold the longest form and its
// terminator.
std::string dotted(uint32_t addr)
{
	const uint8_t *b = reinterpret_cast<const uint8_t *>(&addr);
	char text[16];
	snprintf(text, sizeof(text), "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
	return text;
}

// The last four of the sixteen bytes, kept in order for dotted(). It means something only for an
// IPv4-mapped address, so callers check that first.
uint32_t mapped_v4(const uint8_t *addr16)
{
	return read_as<uint32_t>(reinterpret_cast<const char *>(addr16) + 12);
}

// The address of a socket-address parameter's descriptor protocol.
uint8_t fd_l4proto(const trovi_fdinfo_t *fd)
{
	// An event can be rendered without a descriptor record; the protocol is then 0.
	return fd != nullptr ? fd->get_l4proto() : 0;
}

// Byte 0 selects the family, and the address starts at byte 1. IP lengths must match exactly
// before any field is read: the port sits at offset 5 for IPv4 and at 17 for IPv6.
std::string sockaddr_text(const trovi_evt_param &param, uint8_t l4proto, bool resolve)
{
	if(param.m_len == 0)
	{
		return "NULL";
	}
	const uint8_t family = static_cast<uint8_t>(param.m_val[0]);
	char text[32];
	switch(family)
	{
	case UNIX_FAMILY:
		return sanitized(param.m_val + 1, param.m_len - 1);
	case IPV4_FAMILY:
	{
		if(param.m_len != SOCKADDR_IPV4_LEN)
		{
			return "INVALID IPv4";
		}
		morv_ipv4_server srv = {read_as<uint32_t>(param.m_val + 1),
		                        read_as<uint16_t>(param.m_val + 5), l4proto};
		return ipv4serveraddr_to_string(&srv, resolve);
	}
	case IPV6_FAMILY:
	{
		if(param.m_len != SOCKADDR_IPV6_LEN)
		{
			return "INVALID IPv6";
		}
		morv_ipv6_server srv = {};
		memcpy(srv.ip, param.m_val + 1, 16);
		srv.port = read_as<uint16_t>(param.m_val + 17);
		srv.l4proto = l4proto;
		return ipv6serveraddr_to_string(&srv, resolve);
	}
	default:
		snprintf(text, sizeof(text), "family %d", family);
		return text;
	}
}

// The type letter of a record and, for sockets, its protocol letter.
std::string fd_tag(const trovi_fdinfo_t *fd)
{
	std::string tag(1, fd->get_typechar());
	switch(fd->m_type)
	{
	case MORV_FD_IPV4:
	case MORV_FD_IPV6:
	case MORV_FD_IPV4_SERVER:
	case MORV_FD_IPV6_SERVER:
		// A protocol outside these cases adds no letter, leaving just the type letter.
		switch(fd->get_l4proto())
		{
		case 2:
			tag += 't';
			break;
		case 3:
			tag += 'u';
			break;
		case 4:
			tag += 'i';
			break;
		case 5:
			tag += 'r';
			break;
		default:
			break;
		}
		break;
	default:
		break;
	}
	return tag;
}
} // namespace

// The number is the main text and the record's description the resolved one. For example, type
// letter f and text /tmp/a resolve to the letter in angle brackets followed by the path.
const char *trovi_evt::render_fd(int64_t fd, const char **resolved_str, param_fmt fmt)
{
	print_into(m_paramstr_storage, "%ld", fd);
	*resolved_str = m_resolved_paramstr_storage.data();
	trovi_threadinfo *tinfo = get_thread_info(false);
	// Without a thread there is no descriptor table. This return comes before the negative check,
	// so error names are left blank too.
	if(tinfo == nullptr)
	{
		return m_paramstr_storage.data();
	}
	// A negative descriptor is the result of a failed call, read as an errno, except for the
	// working-directory marker.
	if(fd < 0)
	{
		const char *name = fd == AT_FDCWD_MARKER
		                       ? "AT_FDCWD"
		                       : trovi_utils::errno_to_str(static_cast<int>(fd));
		print_into(m_resolved_paramstr_storage, "%s", name);
		return m_paramstr_storage.data();
	}
	const trovi_fdinfo_t *record = tinfo->get_fd(fd);
	if(record == nullptr)
	{
		return m_paramstr_storage.data();
	}
	const std::string tag = (fmt & PF_SIMPLE) != 0 ? "" : fd_tag(record);
	// Descriptions can be long, so the buffer may be reallocated here; the resolved pointer set at
	// the top is therefore taken again afterwards.
	assign_grown(m_resolved_paramstr_storage, "<" + tag + ">" + record->tostring_clean());
	*resolved_str = m_resolved_paramstr_storage.data();
	return m_paramstr_storage.data();
}

// The directory a path parameter is relative to. For a relative-path type the table holds the
// index of the parameter carrying the directory descriptor; when that parameter is missing, too
// short or not a descriptor, the working directory is used.
std::string trovi_evt::get_base_dir(uint32_t id, trovi_threadinfo *tinfo)
{
	const std::string cwd = tinfo->get_cwd();
	const zek_param_info *info = get_param_info(id);
	if(info->type != ZEK_PT_FSRELPATH)
	{
		return cwd;
	}
	const uint64_t dirfd_id = info->info.index;
	// The index comes from the table; the record may hold fewer parameters.
	if(dirfd_id >= m_info->nparams || dirfd_id >= m_params.size() ||
	   m_info->params[dirfd_id].type != ZEK_PT_FD || m_params[dirfd_id].m_len < sizeof(int64_t))
	{
		return cwd;
	}
	const int64_t dirfd = read_as<int64_t>(m_params[dirfd_id].m_val);
	if(dirfd == AT_FDCWD_MARKER)
	{
		return cwd;
	}
	std::string dir = tinfo->get_path_for_dir_fd(dirfd);
	sanitize_string(dir);
	// An empty directory stays empty, because adding the slash would turn an unknown directory
	// into the root.
	return dir.empty() ? dir : dir + "/";
}

// Renders one parameter into the event's two buffers: the raw form is returned and the readable
// form goes through resolved_str. Both pointers lead into those buffers, so the next rendering on
// the same event overwrites the text. An id past the decoded parameters throws from at().
const char *trovi_evt::get_param_as_str(uint32_t id, const char **resolved_str, param_fmt fmt)
{
	// Both buffers are cleared first, since many cases write just one of them and would otherwise
	// leave the previous parameter's text in the other. Both must already be non-empty.
	m_resolved_paramstr_storage[0] = 0;
	m_paramstr_storage[0] = 0;
	*resolved_str = m_resolved_paramstr_storage.data();
	ensure_params();
	// A copy, because the dynamic case below moves m_val and m_len and the stored parameter must
	// stay as decoded.
	trovi_evt_param param = m_params.at(id);
	const zek_param_info *info = get_param_info(id);
	uint32_t type = info->type;
	const uint32_t print_format = info->fmt;
	const zek_param_info *names_of = info;
	// The first byte of a dynamic value picks its real type from the table, and the value follows.
	// With nine bytes and a first byte of 1, the type is choices[1] and eight bytes remain. A
	// choice out of range or itself dynamic is refused.
	if(type == ZEK_PT_DYNAMIC)
	{
		const zek_param_info *choices = static_cast<const zek_param_info *>(info->info.ptr);
		const uint8_t choice = param.m_len > 0 ? static_cast<uint8_t>(param.m_val[0]) : 0;
		if(choices == nullptr || param.m_len == 0 || choice >= info->ninfo ||
		   choices[choice].type == ZEK_PT_DYNAMIC)
		{
			print_into(m_paramstr_storage, "%s", INVALID_DYNAMIC);
			return m_paramstr_storage.data();
		}
		type = choices[choice].type;
		++param.m_val;
		--param.m_len;
	}
	const bool resolve =
	    m_inspector != nullptr && m_inspector->m_hostname_and_port_resolution_mode;
	std::vector<char> &out = m_paramstr_storage;
	std::vector<char> &res = m_resolved_paramstr_storage;
	// Fixed-width values shorter than their type are not read.
	if(value_width(type) > param.m_len &&
	   (type <= ZEK_PT_UINT64 || type == ZEK_PT_ERRNO || type == ZEK_PT_FD ||
	    type == ZEK_PT_PID || type == ZEK_PT_SYSCALLID || type == ZEK_PT_SIGTYPE ||
	    type == ZEK_PT_RELTIME || (type >= ZEK_PT_FLAGS8 && type <= ZEK_PT_GID) ||
	    type == ZEK_PT_SIGSET || type == ZEK_PT_MODE ||
	    (type >= ZEK_PT_ENUMFLAGS8 && type <= ZEK_PT_ENUMFLAGS32)))
	{
		print_into(out, "%s", "(n.a.)");
		return out.data();
	}

	switch(type)
	{
	case ZEK_PT_INT8:
	case ZEK_PT_INT16:
	case ZEK_PT_INT32:
	case ZEK_PT_INT64:
	case ZEK_PT_UINT8:
	case ZEK_PT_UINT16:
	case ZEK_PT_UINT32:
	case ZEK_PT_UINT64:
		print_integer(out, print_format, type, integer_value(type, param.m_val));
		break;
	case ZEK_PT_CHARBUF:
		if(out.size() < param.m_len + 1)
		{
			out.resize(param.m_len + 1);
		}
		// The value may lack a terminator, so the copy is bounded by its length and the terminator
		// is written separately.
		memcpy(out.data(), param.m_val, strnlen(param.m_val, param.m_len));
		out[strnlen(param.m_val, param.m_len)] = 0;
		break;
	case ZEK_PT_BYTEBUF:
	{
		uint32_t n;
		// A result that fills the buffer may have been cut, so the buffer is doubled and the whole
		// rendering repeated until there is room to spare. With 1024 bytes, a result of 1023 or
		// more causes another round.
		while((n = binary_buffer_to_string(out.data(), param.m_val,
		                                   static_cast<uint32_t>(out.size() - 1),
		                                   param.m_len, fmt)) >= out.size() - 1)
		{
			out.resize(out.size() * 2);
		}
		const uint32_t max_len =
		    m_inspector != nullptr ? m_inspector->m_max_evt_output_len : 0;
		// The inspector's limit applies to the normal format, and 0 means no limit. With a limit
		// of 80 and 200 characters, positions 77 to 79 become dots and the terminator goes to 80;
		// a limit of 3 or less cuts without dots.
		if(fmt == PF_NORMAL && max_len != 0 && max_len < n)
		{
			n = max_len;
			if(n > 3)
			{
				memcpy(out.data() + n - 3, "...", 3);
			}
			out[n] = 0;
		}
		m_rendered_buf_len = n;
		break;
	}
	case ZEK_PT_ERRNO:
	{
		const int64_t value = read_as<int64_t>(param.m_val);
		print_into(out, "%ld", value);
		const char *name =
		    value < 0 ? trovi_utils::errno_to_str(static_cast<int>(value)) : "";
		print_into(res, "%s", name);
		break;
	}
	case ZEK_PT_SOCKADDR:
		assign_grown(out, sockaddr_text(param, fd_l4proto(m_fdinfo), resolve));
		break;
	case ZEK_PT_SOCKTUPLE:
		assign_grown(out, socktuple_to_string(param.m_val, param.m_len,
		                                      fd_l4proto(m_fdinfo), resolve));
		break;
	case ZEK_PT_FD:
		// Returns directly, since render_fd sets the resolved pointer itself.
		return render_fd(read_as<int64_t>(param.m_val), resolved_str, fmt);
	case ZEK_PT_PID:
	{
		const int64_t pid = read_as<int64_t>(param.m_val);
		print_into(out, "%ld", pid);
		// The resolved text is the thread's command name, left blank when the thread is not found.
		if(m_inspector != nullptr)
		{
			std::shared_ptr<trovi_threadinfo> t =
			    m_inspector->get_thread_ref(pid, false, true, false);
			if(t != nullptr)
			{
				assign_grown(res, t->m_comm);
			}
		}
		break;
	}
	case ZEK_PT_FDLIST:
	{
		trovi_threadinfo *tinfo = get_thread_info(false);
		if(tinfo == nullptr || param.m_len < 2)
		{
			break;
		}
		// The leading count is capped by the entries that fit in the data: 22 bytes hold (22 - 2)
		// / 10 = 2 entries, even if the count says 5.
		const uint32_t count = std::min<uint32_t>(read_as<uint16_t>(param.m_val),
		                                          (param.m_len - 2) / FDLIST_ENTRY_LEN);
		size_t pos = 0;
		for(uint32_t j = 0; j < count && pos < out.size(); ++j)
		{
			const char *entry = param.m_val + 2 + j * FDLIST_ENTRY_LEN;
			const int64_t fd = read_as<int64_t>(entry);
			const uint16_t flags = read_as<uint16_t>(entry + 8);
			const trovi_fdinfo_t *record = fd < 0 ? nullptr : tinfo->get_fd(fd);
			// Each entry reads as descriptor, colon, type letter and hex flags, so descriptor 5 of
			// type f with flags 1 is 5:f1. snprintf returns the length it wanted, so pos can pass
			// the end; the loop condition then stops before the remaining size would wrap.
			const int r = snprintf(out.data() + pos, out.size() - pos, "%lu:%c%x%s",
			                       static_cast<uint64_t>(fd),
			                       record != nullptr ? record->get_typechar() : '?',
			                       flags, j + 1 < count ? " " : "");
			pos += r > 0 ? static_cast<size_t>(r) : 0;
		}
		break;
	}
	case ZEK_PT_FSPATH:
	case ZEK_PT_FSRELPATH:
	{
		strncpy_sanitized(out.data(), param.m_val, param.m_len,
		                  static_cast<uint32_t>(out.size()));
		trovi_threadinfo *tinfo = get_thread_info(false);
		const std::string path(param.m_val, strnlen(param.m_val, param.m_len));
		// An empty path, or one starting with the NA placeholder, names no location to join with a
		// directory, so the resolved text stays blank.
		if(tinfo == nullptr || path.empty() || path.compare(0, 4, "<NA>") == 0)
		{
			break;
		}
		const std::string base = get_base_dir(id, tinfo);
		const size_t need = base.size() + path.size() + 1;
		if(res.size() < need)
		{
			res.resize(need);
		}
		if(!trovi_utils::concatenate_paths(res.data(), static_cast<uint32_t>(res.size()),
		                                   base.c_str(), static_cast<uint32_t>(base.size()),
		                                   path.c_str(),
		                                   static_cast<uint32_t>(path.size())))
		{
			// A failed join must not leave a partial path behind as the resolved text.
			res[0] = 0;
		}
		break;
	}
	case ZEK_PT_SYSCALLID:
	{
		const uint16_t sc = read_as<uint16_t>(param.m_val);
		print_into(out, "%u", sc);
		// The bound keeps an unknown number from indexing past the system call table.
		print_into(res, "%s",
		           sc < ZEK_SYSCALL_MAX ? g_infotables.m_syscall_info_table[sc].name
		                                : "<unknown syscall>");
		break;
	}
	case ZEK_PT_SIGTYPE:
	{
		const uint8_t sig = read_as<uint8_t>(param.m_val);
		print_into(out, "%u", sig);
		const char *name = trovi_utils::signal_to_str(sig);
		print_into(res, "%s", name != nullptr ? name : "");
		break;
	}
	case ZEK_PT_RELTIME:
	{
		const uint64_t ns = read_as<uint64_t>(param.m_val);
		// All ones means no time was given, and the resolved text stays blank. Otherwise
		// nanoseconds are also shown as seconds: 1500000000 resolves to 1.5s.
		if(ns == UINT64_MAX)
		{
			print_into(out, "%s", "none");
		}
		else
		{
			print_into(out, "%lu", ns);
			print_into(res, "%lgs", static_cast<double>(ns) / 1e9);
		}
		break;
	}
	case ZEK_PT_FLAGS8:
	case ZEK_PT_FLAGS16:
	case ZEK_PT_FLAGS32:
	case ZEK_PT_ENUMFLAGS8:
	case ZEK_PT_ENUMFLAGS16:
	case ZEK_PT_ENUMFLAGS32:
	case ZEK_PT_MODE:
	{
		const uint32_t value = static_cast<uint32_t>(integer_value(type, param.m_val));
		if(type == ZEK_PT_MODE)
		{
			// Passed as an unsigned 32-bit integer so that the table's print format, such as
			// octal, is honoured.
			print_integer(out, print_format, ZEK_PT_UINT32, value, false);
		}
		else
		{
			print_into(out, "%u", value);
		}
		const auto *names = static_cast<const zek_name_value *>(names_of->info.ptr);
		assign_grown(res, join(flag_names(names, type, value & width_mask(type)), "|"));
		break;
	}
	case ZEK_PT_UID:
	case ZEK_PT_GID:
	{
		const uint32_t value = read_as<uint32_t>(param.m_val);
		// All ones is the unset id, -1 in a signed reading, so no lookup is made for it.
		if(value == UINT32_MAX)
		{
			print_into(out, "%s", "-1");
			print_into(res, "%s", "<NONE>");
			break;
		}
		print_integer(out, print_format, ZEK_PT_UINT32, value, false);
		trovi_threadinfo *tinfo = get_thread_info(false);
		const char *name = nullptr;
		if(tinfo != nullptr && m_inspector != nullptr && m_inspector->m_usergroup_manager)
		{
			trovi_usergroup_manager &ug = *m_inspector->m_usergroup_manager;
			if(type == ZEK_PT_UID)
			{
				// The same number can belong to different users in different containers, so the
				// lookup takes the thread's container id.
				const morv_userinfo *u = ug.get_user(tinfo->m_container_id, value);
				name = u != nullptr ? u->name : nullptr;
			}
			else
			{
				const morv_groupinfo *g =
				    ug.get_group(tinfo->m_container_id, value);
				name = g != nullptr ? g->name : nullptr;
			}
		}
		if(name == nullptr)
		{
			print_into(res, "%s", "<NA>");
		}
		else
		{
			strcpy_sanitized(res.data(), name, static_cast<uint32_t>(res.size()));
		}
		break;
	}
	case ZEK_PT_SIGSET:
	{
		const uint32_t set = read_as<uint32_t>(param.m_val);
		std::string text;
		// Bit n stands for signal n + 1, as signals count from 1: a set of 0x102 has bits 1 and 8,
		// so signals 2 and 9 are named.
		for(uint32_t bit = 0; bit < 32; ++bit)
		{
			const char *name = (set & (1u << bit)) != 0
			                       ? trovi_utils::signal_to_str(bit + 1)
			                       : nullptr;
			if(name != nullptr)
			{
				text += (text.empty() ? "" : " ") + std::string(name);
			}
		}
		print_into(out, "%s", text.c_str());
		break;
	}
	case ZEK_PT_CHARBUFARRAY:
	{
		std::string text;
		for(const std::string &s : string_list(param))
		{
			// Strings are joined with dots here, while get_param_as_json joins them with commas.
			text += (text.empty() ? "" : ".") + s;
		}
		assign_grown(out, text);
		break;
	}
	case ZEK_PT_CHARBUF_PAIR_ARRAY:
		assign_grown(out, pairs_text(param));
		break;
	case ZEK_PT_ABSTIME:
		print_into(out, "%s", INVALID_DYNAMIC);
		break;
	default:
		print_into(out, "%s", "(n.a.)");
		break;
	}
	*resolved_str = res.data();
	// The pointers are taken after the switch because a case may have resized, and so moved,
	// either buffer.
	return out.data();
}

// Returns the first parameter with this name. A name that is not found gives null for both texts,
// which differs from a parameter that renders as blank.
const char *trovi_evt::get_param_value_str(const char *name, const char **resolved_str,
                                           param_fmt fmt)
{
	ensure_params();
	// Bounded by both counts, as the record and the table may disagree on how many parameters
	// there are.
	for(uint32_t i = 0; i < m_params.size() && i < m_info->nparams; ++i)
	{
		if(strcmp(name, get_param_name(i)) == 0)
		{
			return get_param_as_str(i, resolved_str, fmt);
		}
	}
	*resolved_str = nullptr;
	return nullptr;
}

// Prefers the resolved text when it is asked for and not blank, otherwise the raw one. The result
// is a copy, so it outlives the next rendering.
std::string trovi_evt::get_param_value_str(uint32_t id, bool resolved)
{
	const char *res = nullptr;
	const char *main = get_param_as_str(id, &res, PF_NORMAL);
	return resolved && res != nullptr && res[0] != 0 ? res : main;
}

std::string trovi_evt::get_param_value_str(const char *name, bool resolved)
{
	const char *res = nullptr;
	const char *main = get_param_value_str(name, &res, PF_NORMAL);
	// Unlike the pointer form, this one cannot tell a missing name from an empty value: both give
	// an empty string.
	if(main == nullptr)
	{
		return "";
	}
	return resolved && res != nullptr && res[0] != 0 ? res : main;
}

std::string trovi_evt::get_param_value_str(const std::string &name, bool resolved)
{
	return get_param_value_str(name.c_str(), resolved);
}

// Adds what is known about the descriptor to an object the caller has created; the caller adds the
// number itself. With no thread or no record nothing is added, and the resolved text is not
// written here.
void trovi_evt::render_fd_json(Json::Value *value, int64_t fd, const char **resolved_str,
                               param_fmt fmt)
{
	*resolved_str = m_resolved_paramstr_storage.data();
	trovi_threadinfo *tinfo = get_thread_info(false);
	if(tinfo == nullptr)
	{
		return;
	}
	if(fd < 0)
	{
		if(fd == AT_FDCWD_MARKER)
		{
			(*value)["name"] = "AT_FDCWD";
		}
		else
		{
			(*value)["error"] = trovi_utils::errno_to_str(static_cast<int>(fd));
		}
		return;
	}
	const trovi_fdinfo_t *record = tinfo->get_fd(fd);
	if(record != nullptr)
	{
		(*value)["typechar"] = (fmt & PF_SIMPLE) != 0 ? "" : fd_tag(record);
		(*value)["name"] = record->tostring_clean();
	}
}

namespace
{
Json::Value endpoint(const std::string &addr, uint16_t port)
{
	Json::Value v(Json::objectValue);
	v["addr"] = addr;
	v["port"] = port;
	return v;
}

Json::Value names_array(const std::vector<const char *> &names)
{
	// Created as an array so that no names gives an empty array rather than null.
	Json::Value v(Json::arrayValue);
	for(const char *n : names)
	{
		v.append(n);
	}
	return v;
}
} // namespace

// The JSON counterpart of get_param_as_str, sharing its two buffers and the same dynamic
// selection. Where a type has no JSON form here, the result is null and a text is left in
// m_paramstr_storage instead.
Json::Value trovi_evt::get_param_as_json(uint32_t id, const char **resolved_str, param_fmt fmt)
{
	m_resolved_paramstr_storage[0] = 0;
	m_paramstr_storage[0] = 0;
	*resolved_str = m_resolved_paramstr_storage.data();
	ensure_params();
	trovi_evt_param param = m_params.at(id);
	const zek_param_info *info = get_param_info(id);
	uint32_t type = info->type;
	if(type == ZEK_PT_DYNAMIC)
	{
		const zek_param_info *choices = static_cast<const zek_param_info *>(info->info.ptr);
		const uint8_t choice = param.m_len > 0 ? static_cast<uint8_t>(param.m_val[0]) : 0;
		if(choices == nullptr || param.m_len == 0 || choice >= info->ninfo ||
		   choices[choice].type == ZEK_PT_DYNAMIC)
		{
			print_into(m_paramstr_storage, "%s", INVALID_DYNAMIC);
			return Json::Value();
		}
		type = choices[choice].type;
		++param.m_val;
		--param.m_len;
	}
	std::vector<char> &out = m_paramstr_storage;
	std::vector<char> &res = m_resolved_paramstr_storage;
	// Signal sets are not listed because their case goes through get_param_as_str, which checks
	// the length itself.
	const bool fixed = type <= ZEK_PT_UINT64 || type == ZEK_PT_ERRNO || type == ZEK_PT_FD ||
	                   type == ZEK_PT_PID || type == ZEK_PT_SYSCALLID ||
	                   type == ZEK_PT_SIGTYPE || type == ZEK_PT_RELTIME ||
	                   (type >= ZEK_PT_FLAGS8 && type <= ZEK_PT_GID) || type == ZEK_PT_MODE ||
	                   (type >= ZEK_PT_ENUMFLAGS8 && type <= ZEK_PT_ENUMFLAGS32);
	if(fixed && value_width(type) > param.m_len)
	{
		print_into(out, "%s", "(n.a.)");
		return Json::Value();
	}
	switch(type)
	{
	case ZEK_PT_INT8:
	case ZEK_PT_INT16:
	case ZEK_PT_INT32:
	case ZEK_PT_INT64:
		return Json::Value(static_cast<Json::Int64>(integer_value(type, param.m_val)));
	case ZEK_PT_UINT8:
	case ZEK_PT_UINT16:
	case ZEK_PT_UINT32:
		// Stays unsigned, so a 32-bit all-ones gives 4294967295 here where the text form prints
		// -1.
		return Json::Value(static_cast<Json::UInt64>(integer_value(type, param.m_val)));
	case ZEK_PT_UINT64:
		return Json::Value(static_cast<Json::UInt64>(read_as<uint64_t>(param.m_val)));
	case ZEK_PT_CHARBUF:
	case ZEK_PT_BYTEBUF:
	case ZEK_PT_FDLIST:
	case ZEK_PT_FSPATH:
	case ZEK_PT_FSRELPATH:
	case ZEK_PT_SIGSET:
	{
		// Passes the id rather than the adjusted copy, so for a dynamic parameter the type byte is
		// read again from the untouched record.
		const char *text = get_param_as_str(id, resolved_str, fmt);
		return Json::Value(text);
	}
	case ZEK_PT_ERRNO:
	{
		const int64_t value = read_as<int64_t>(param.m_val);
		print_into(res, "%s",
		           value < 0 ? trovi_utils::errno_to_str(static_cast<int>(value)) : "");
		return Json::Value(static_cast<Json::Int64>(value));
	}
	case ZEK_PT_SOCKADDR:
	{
		if(param.m_len == 0)
		{
			return Json::Value();
		}
		const uint8_t family = static_cast<uint8_t>(param.m_val[0]);
		if(family == UNIX_FAMILY)
		{
			return Json::Value(sanitized(param.m_val + 1, param.m_len - 1));
		}
		if(family == IPV4_FAMILY)
		{
			if(param.m_len != SOCKADDR_IPV4_LEN)
			{
				return Json::Value("INVALID IPv4");
			}
			// The address is given in numbers; the host name resolution setting of the text form
			// is not consulted.
			return endpoint(dotted(read_as<uint32_t>(param.m_val + 1)),
			                read_as<uint16_t>(param.m_val + 5));
		}
		Json::Value v(Json::objectValue);
		v["family"] = family;
		return v;
	}
	case ZEK_PT_SOCKTUPLE:
	{
		if(param.m_len == 0)
		{
			return Json::Value();
		}
		const uint8_t family = static_cast<uint8_t>(param.m_val[0]);
		Json::Value v(Json::objectValue);
		if(family == IPV4_FAMILY)
		{
			if(param.m_len != SOCKTUPLE_IPV4_LEN)
			{
				return Json::Value("INVALID IPv4");
			}
			// Source address at 1 and port at 5, destination address at 7 and port at 11, which
			// ends at the 13 bytes checked above. The IPv6 offsets below are 1, 17, 19 and 35,
			// ending at 37.
			v["src"] = endpoint(dotted(read_as<uint32_t>(param.m_val + 1)),
			                    read_as<uint16_t>(param.m_val + 5));
			v["dst"] = endpoint(dotted(read_as<uint32_t>(param.m_val + 7)),
			                    read_as<uint16_t>(param.m_val + 11));
			return v;
		}
		if(family == IPV6_FAMILY)
		{
			if(param.m_len != SOCKTUPLE_IPV6_LEN)
			{
				return Json::Value("INVALID IPv6");
			}
			const uint8_t *sip = reinterpret_cast<const uint8_t *>(param.m_val + 1);
			const uint8_t *dip = reinterpret_cast<const uint8_t *>(param.m_val + 19);
			// Both ends must be IPv4-mapped to be shown in dotted form; a mixed pair keeps IPv6
			// notation on both sides.
			const bool mapped = trovi_utils::is_ipv4_mapped_ipv6(sip) &&
			                    trovi_utils::is_ipv4_mapped_ipv6(dip);
			const std::string s = mapped ? dotted(mapped_v4(sip)) : ipv6_text(sip);
			const std::string d = mapped ? dotted(mapped_v4(dip)) : ipv6_text(dip);
			if(s.empty() || d.empty())
			{
				return Json::Value("INVALID IPv6");
			}
			v["src"] = endpoint(s, read_as<uint16_t>(param.m_val + 17));
			v["dst"] = endpoint(d, read_as<uint16_t>(param.m_val + 35));
			return v;
		}
		if(family == UNIX_FAMILY)
		{
			// A Unix tuple has no address and port pairs to fill in, so it is left as text and the
			// value is null.
			assign_grown(out, socktuple_to_string(param.m_val, param.m_len, 0, false));
			return Json::Value();
		}
		v["family"] = family;
		return v;
	}
	case ZEK_PT_FD:
	{
		const int64_t fd = read_as<int64_t>(param.m_val);
		Json::Value v(Json::objectValue);
		render_fd_json(&v, fd, resolved_str, fmt);
		// Set whatever render_fd_json found, so an unknown descriptor still reports its number.
		v["num"] = static_cast<Json::Int64>(fd);
		return v;
	}
	case ZEK_PT_PID:
	{
		const int64_t pid = read_as<int64_t>(param.m_val);
		if(m_inspector != nullptr)
		{
			std::shared_ptr<trovi_threadinfo> t =
			    m_inspector->get_thread_ref(pid, false, true, false);
			if(t != nullptr)
			{
				assign_grown(res, t->m_comm);
			}
		}
		return Json::Value(static_cast<Json::Int64>(pid));
	}
	case ZEK_PT_SYSCALLID:
	case ZEK_PT_SIGTYPE:
	{
		// Called for its effect on the buffers, which receive the number and its name; the
		// returned text is not needed.
		const char *text = get_param_as_str(id, resolved_str, fmt);
		(void)text;
		// integer_value has no case for these two types and would read eight bytes, so each is
		// passed as the unsigned type of its real width, two bytes or one.
		return Json::Value(static_cast<Json::UInt>(integer_value(
		    type == ZEK_PT_SYSCALLID ? ZEK_PT_UINT16 : ZEK_PT_UINT8, param.m_val)));
	}
	case ZEK_PT_RELTIME:
	{
		const int64_t ns = read_as<int64_t>(param.m_val);
		print_into(res, "%lgs", static_cast<double>(ns) / 1e9);
		return Json::Value(static_cast<Json::Int64>(ns));
	}
	case ZEK_PT_UID:
	case ZEK_PT_GID:
	{
		const uint32_t value = read_as<uint32_t>(param.m_val);
		// The unset id becomes -1. No name is looked up here, so the resolved text stays blank.
		return value == UINT32_MAX ? Json::Value(-1) : Json::Value(value);
	}
	case ZEK_PT_FLAGS8:
	case ZEK_PT_FLAGS16:
	case ZEK_PT_FLAGS32:
	case ZEK_PT_ENUMFLAGS8:
	case ZEK_PT_ENUMFLAGS16:
	case ZEK_PT_ENUMFLAGS32:
	case ZEK_PT_MODE:
	{
		const uint32_t value =
		    static_cast<uint32_t>(integer_value(type, param.m_val)) & width_mask(type);
		const auto *names = static_cast<const zek_name_value *>(info->info.ptr);
		Json::Value v(Json::objectValue);
		v["val"] = value;
		// The names sit in an array beside the number: a value of 5 with entries 1 = A and 4 = B
		// gives val 5 and the names A and B. A mode uses its own key.
		v[type == ZEK_PT_MODE ? "mode" : "flags"] =
		    names_array(flag_names(names, type, value));
		return v;
	}
	case ZEK_PT_CHARBUFARRAY:
	{
		std::string text;
		for(const std::string &s : string_list(param))
		{
			text += (text.empty() ? "" : ",") + s;
		}
		assign_grown(out, text);
		// The joined text is in the buffer, not in the returned value; pair arrays below do the
		// same.
		return Json::Value();
	}
	case ZEK_PT_CHARBUF_PAIR_ARRAY:
		assign_grown(out, pairs_text(param));
		return Json::Value();
	default:
		print_into(out, "%s", "(n.a.)");
		return Json::Value();
	}
}
