/*
 * Formats error texts into caller buffers or the handle's last-error text, and turns errno values
 * into text held in the handle's own buffer.
 */
#include "proc/morv_scan_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
void vformat(char *buf, const char *fmt, va_list args)
{
	if(buf == nullptr)
	{
		return;
	}
	// Longer texts are cut to fit. The copy below writes the full MORV_LASTERR_LEN bytes whatever
	// the text's length, so buf must have that much room.
	char scratch[MORV_LASTERR_LEN];
	vsnprintf(scratch, sizeof(scratch), fmt, args);
	memcpy(buf, scratch, sizeof(scratch));
}
} // namespace

void morv_errorf(char *buf, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vformat(buf, fmt, args);
	va_end(args);
}

void morv_lasterrf(morv_scan_state *handle, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vformat(handle->m_lasterr, fmt, args);
	va_end(args);
}

const char *morv_strerror(morv_scan_state *handle, int err)
{
	// The XSI variant fills the buffer; the GNU one may return a static text.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
	const char *text = strerror_r(err, handle->m_strerror_buf, sizeof(handle->m_strerror_buf));
	if(text == nullptr)
	{
		snprintf(handle->m_strerror_buf, sizeof(handle->m_strerror_buf), "Errno %d", err);
		return handle->m_strerror_buf;
	}
	// A static text is copied over, so the result is in the handle's buffer on every path.
	if(text != handle->m_strerror_buf)
	{
		snprintf(handle->m_strerror_buf, sizeof(handle->m_strerror_buf), "%s", text);
	}
#else
	if(strerror_r(err, handle->m_strerror_buf, sizeof(handle->m_strerror_buf)) != 0)
	{
		snprintf(handle->m_strerror_buf, sizeof(handle->m_strerror_buf), "Errno %d", err);
	}
#endif
	return handle->m_strerror_buf;
}
