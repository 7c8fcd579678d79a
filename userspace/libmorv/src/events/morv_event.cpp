#include "events/morv_event.h"

#include <cstdio>
#include <cstring>

#include "capture/morv_codes.h"

namespace
{

constexpr size_t k_len_offset = 16;
constexpr size_t k_type_offset = 20;
constexpr size_t k_nparams_offset = 22;

template <typename T> T load(const void *base, size_t offset)
{
	T value;
	memcpy(&value, static_cast<const uint8_t *>(base) + offset, sizeof(value));
	return value;
}

template <typename T> void store(void *base, size_t offset, T value)
{
	memcpy(static_cast<uint8_t *>(base) + offset, &value, sizeof(value));
}

bool is_large_type(uint32_t type)
{
	return type < ZEK_EVENT_MAX && (g_event_info[type].flags & ZEK_EF_LARGE_PAYLOAD) != 0;
}

uint64_t read_length(const void *event, bool large, uint32_t i)
{
	return large ? load<uint32_t>(event, ZEK_EVT_HDR_LEN + 4 * i)
	             : load<uint16_t>(event, ZEK_EVT_HDR_LEN + 2 * i);
}

// One argument of the encoder, taken off the list by its table type.
struct encoded_arg
{
	uint64_t value;    // fixed-width types
	double real;       // DOUBLE
	const void *bytes; // texts and buffers
	size_t len;
};

bool take_arg(uint32_t type, va_list *args, encoded_arg *out)
{
	int width = zek_param_type_width(type);
	if(width == -2)
	{
		return false;
	}
	*out = encoded_arg{};
	if(type == ZEK_PT_DOUBLE)
	{
		out->real = va_arg(*args, double);
		out->len = sizeof(double);
	}
	else if(type == ZEK_PT_CHARBUF || type == ZEK_PT_FSPATH || type == ZEK_PT_FSRELPATH)
	{
		// A null text travels as the empty text: the record stays well formed.
		const char *text = va_arg(*args, const char *);
		out->bytes = text != nullptr ? text : "";
		out->len = strlen(static_cast<const char *>(out->bytes)) + 1;
	}
	else if(width == -1)
	{
		out->bytes = va_arg(*args, const void *);
		out->len = va_arg(*args, size_t);
		// A null buffer has no bytes to copy, whatever length comes with it.
		if(out->bytes == nullptr)
		{
			out->bytes = "";
			out->len = 0;
		}
	}
	else if(width == 8)
	{
		out->value = va_arg(*args, uint64_t);
		out->len = 8;
	}
	else if(width > 0)
	{
		out->value = va_arg(*args, unsigned int);
		out->len = static_cast<size_t>(width);
	}
	return true;
}

// Walks the arguments once; with out set, writes the record into it.
int encode_pass(uint8_t *out, size_t *position_out, char *error, uint16_t type, uint32_t n,
                va_list *args)
{
	const zek_event_info &info = g_event_info[type];
	const bool large = (info.flags & ZEK_EF_LARGE_PAYLOAD) != 0;
	const size_t width = large ? 4 : 2;
	const uint64_t max_len = large ? UINT32_MAX : UINT16_MAX;
	size_t position = ZEK_EVT_HDR_LEN + n * width;
	for(uint32_t i = 0; i < n; i++)
	{
		uint32_t ptype = info.params[i].type;
		encoded_arg arg;
		if(ptype >= ZEK_PT_MAX || !take_arg(ptype, args, &arg))
		{
			snprintf(error, MORV_ERROR_BUF_LEN,
			         "event param %d (param type %d) is unsupported",
			         static_cast<int>(i), static_cast<int>(ptype));
			return MORV_FAILURE;
		}
		if(arg.len > max_len)
		{
			snprintf(error, MORV_ERROR_BUF_LEN,
			         "could not fit event param %d size %zu for event with type %d in "
			         "%zu bytes",
			         static_cast<int>(i), arg.len, static_cast<int>(type), width);
			return MORV_FAILURE;
		}
		if(out != nullptr)
		{
			if(large)
			{
				store<uint32_t>(out, ZEK_EVT_HDR_LEN + 4 * i,
				                static_cast<uint32_t>(arg.len));
			}
			else
			{
				store<uint16_t>(out, ZEK_EVT_HDR_LEN + 2 * i,
				                static_cast<uint16_t>(arg.len));
			}
			if(arg.bytes != nullptr)
			{
				if(arg.len > 0)
				{
					memcpy(out + position, arg.bytes, arg.len);
				}
			}
			else if(ptype == ZEK_PT_DOUBLE)
			{
				memcpy(out + position, &arg.real, sizeof(arg.real));
			}
			else
			{
				// Little-endian host: the low bytes are the value at its width.
				memcpy(out + position, &arg.value, arg.len);
			}
		}
		position += arg.len;
	}
	*position_out = position;
	return MORV_SUCCESS;
}

} // namespace

int zek_param_type_width(uint32_t type)
{
	switch(type)
	{
	case ZEK_PT_NONE:
		return 0;
	case ZEK_PT_INT8:
	case ZEK_PT_UINT8:
	case ZEK_PT_SIGTYPE:
	case ZEK_PT_L4PROTO:
	case ZEK_PT_SOCKFAMILY:
	case ZEK_PT_FLAGS8:
	case ZEK_PT_ENUMFLAGS8:
		return 1;
	case ZEK_PT_INT16:
	case ZEK_PT_UINT16:
	case ZEK_PT_SYSCALLID:
	case ZEK_PT_PORT:
	case ZEK_PT_FLAGS16:
	case ZEK_PT_ENUMFLAGS16:
		return 2;
	case ZEK_PT_INT32:
	case ZEK_PT_UINT32:
	case ZEK_PT_BOOL:
	case ZEK_PT_IPV4ADDR:
	case ZEK_PT_FLAGS32:
	case ZEK_PT_UID:
	case ZEK_PT_GID:
	case ZEK_PT_SIGSET:
	case ZEK_PT_MODE:
	case ZEK_PT_ENUMFLAGS32:
		return 4;
	case ZEK_PT_INT64:
	case ZEK_PT_UINT64:
	case ZEK_PT_ERRNO:
	case ZEK_PT_FD:
	case ZEK_PT_PID:
	case ZEK_PT_RELTIME:
	case ZEK_PT_ABSTIME:
	case ZEK_PT_DOUBLE:
		return 8;
	case ZEK_PT_CHARBUF:
	case ZEK_PT_BYTEBUF:
	case ZEK_PT_SOCKADDR:
	case ZEK_PT_SOCKTUPLE:
	case ZEK_PT_FDLIST:
	case ZEK_PT_FSPATH:
	case ZEK_PT_DYNAMIC:
	case ZEK_PT_CHARBUFARRAY:
	case ZEK_PT_CHARBUF_PAIR_ARRAY:
	case ZEK_PT_IPV4NET:
	case ZEK_PT_IPV6ADDR:
	case ZEK_PT_IPV6NET:
	case ZEK_PT_IPADDR:
	case ZEK_PT_IPNET:
	case ZEK_PT_FSRELPATH:
		return -1;
	default:
		return -2;
	}
}

void morv_event_set_ts(zek_evt_hdr *event, uint64_t ts)
{
	store<uint64_t>(event, 0, ts);
}

void morv_event_set_tid(zek_evt_hdr *event, uint64_t tid)
{
	store<uint64_t>(event, 8, tid);
}

const zek_event_info *morv_event_getinfo(const zek_evt_hdr *event)
{
	uint16_t type = morv_event_get_type(event);
	return type < ZEK_EVENT_MAX ? &g_event_info[type] : nullptr;
}

bool morv_event_has_large_payload(const zek_evt_hdr *event)
{
	return is_large_type(morv_event_get_type(event));
}

uint32_t morv_event_decode_params(const zek_evt_hdr *event, morv_param *pairs, uint32_t max)
{
	const zek_event_info *info = morv_event_getinfo(event);
	if(info == nullptr)
	{
		return 0;
	}
	const bool large = (info->flags & ZEK_EF_LARGE_PAYLOAD) != 0;
	const uint64_t total = morv_event_getlen(event);
	const uint64_t record_count = morv_event_get_nparams(event);
	uint64_t n = record_count < info->nparams ? record_count : info->nparams;
	n = n < max ? n : max;
	// The data starts after the record's own length array, even when the
	// table lists fewer parameters.
	uint64_t position = ZEK_EVT_HDR_LEN + record_count * (large ? 4 : 2);
	if(position > total)
	{
		return 0;
	}
	const uint8_t *base = reinterpret_cast<const uint8_t *>(event);
	uint32_t decoded = 0;
	for(; decoded < n; decoded++)
	{
		uint64_t len = read_length(event, large, decoded);
		if(len > total - position)
		{
			break;
		}
		pairs[decoded].buf = base + position;
		pairs[decoded].len = len;
		position += len;
	}
	return decoded;
}

void morv_event_set_param_length_regular(zek_evt_hdr *event, uint32_t i, uint16_t length)
{
	store<uint16_t>(event, ZEK_EVT_HDR_LEN + 2 * i, length);
}

void morv_event_set_param_length_large(zek_evt_hdr *event, uint32_t i, uint32_t length)
{
	store<uint32_t>(event, ZEK_EVT_HDR_LEN + 4 * i, length);
}

int morv_event_validate(const void *record, size_t available, char *error)
{
	if(available < ZEK_EVT_HDR_LEN)
	{
		snprintf(error, MORV_ERROR_BUF_LEN,
		         "event record truncated: %zu bytes, header needs %u", available,
		         ZEK_EVT_HDR_LEN);
		return MORV_FAILURE;
	}
	const zek_evt_hdr *event = static_cast<const zek_evt_hdr *>(record);
	const uint64_t total = morv_event_getlen(event);
	const uint16_t type = morv_event_get_type(event);
	const uint64_t nparams = morv_event_get_nparams(event);
	if(total < ZEK_EVT_HDR_LEN || total > available)
	{
		snprintf(error, MORV_ERROR_BUF_LEN, "event record length %llu outside [%u, %zu]",
		         static_cast<unsigned long long>(total), ZEK_EVT_HDR_LEN, available);
		return MORV_FAILURE;
	}
	if(type >= ZEK_EVENT_MAX)
	{
		snprintf(error, MORV_ERROR_BUF_LEN, "event record type %u unknown", type);
		return MORV_FAILURE;
	}
	const zek_event_info &info = g_event_info[type];
	const bool large = (info.flags & ZEK_EF_LARGE_PAYLOAD) != 0;
	uint64_t position = ZEK_EVT_HDR_LEN + nparams * (large ? 4 : 2);
	if(nparams > ZEK_MAX_EVENT_PARAMS || position > total)
	{
		snprintf(error, MORV_ERROR_BUF_LEN,
		         "event record of type %u: %llu parameter lengths do not fit %llu bytes",
		         type, static_cast<unsigned long long>(nparams),
		         static_cast<unsigned long long>(total));
		return MORV_FAILURE;
	}
	for(uint32_t i = 0; i < nparams; i++)
	{
		uint64_t len = read_length(event, large, i);
		if(len > total - position)
		{
			snprintf(error, MORV_ERROR_BUF_LEN,
			         "event record of type %u: parameter %u (%llu bytes) runs past the "
			         "record",
			         type, i, static_cast<unsigned long long>(len));
			return MORV_FAILURE;
		}
		int width = i < info.nparams ? zek_param_type_width(info.params[i].type) : -1;
		if(width > 0 && len < static_cast<uint64_t>(width))
		{
			snprintf(error, MORV_ERROR_BUF_LEN,
			         "event record of type %u: parameter %u has %llu bytes, its type "
			         "needs %d",
			         type, i, static_cast<unsigned long long>(len), width);
			return MORV_FAILURE;
		}
		position += len;
	}
	return MORV_SUCCESS;
}

int morv_event_encode_params_v(void *buffer, size_t buffer_size, size_t *encoded_size, char *error,
                               uint16_t type, uint32_t n, va_list args)
{
	if(type >= ZEK_EVENT_MAX)
	{
		snprintf(error, MORV_ERROR_BUF_LEN, "unknown event type %d",
		         static_cast<int>(type));
		return MORV_FAILURE;
	}
	const zek_event_info &info = g_event_info[type];
	if(n > info.nparams)
	{
		n = info.nparams;
	}
	size_t needed = 0;
	va_list sizing;
	va_copy(sizing, args);
	int rc = encode_pass(nullptr, &needed, error, type, n, &sizing);
	va_end(sizing);
	if(rc != MORV_SUCCESS)
	{
		return rc;
	}
	*encoded_size = needed;
	if(needed > buffer_size)
	{
		snprintf(error, MORV_ERROR_BUF_LEN,
		         "Could not encode event of size %zu into supplied buffer sized %zu.",
		         needed, buffer_size);
		return MORV_INPUT_TOO_SMALL;
	}
	uint8_t *out = static_cast<uint8_t *>(buffer);
	store<uint16_t>(out, k_type_offset, type);
	store<uint32_t>(out, k_nparams_offset, n);
	store<uint32_t>(out, k_len_offset, static_cast<uint32_t>(needed));
	size_t written = 0;
	va_list writing;
	va_copy(writing, args);
	rc = encode_pass(out, &written, error, type, n, &writing);
	va_end(writing);
	return rc;
}

int morv_event_encode_params(void *buffer, size_t buffer_size, size_t *encoded_size, char *error,
                             uint16_t type, uint32_t n, ...)
{
	va_list args;
	va_start(args, n);
	int rc =
	    morv_event_encode_params_v(buffer, buffer_size, encoded_size, error, type, n, args);
	va_end(args);
	return rc;
}
