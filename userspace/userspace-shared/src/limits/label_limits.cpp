#include "limits/label_limits.h"

#include <utility>

label_limits::label_limits(std::vector<user_configured_filter> &&filters, uint32_t cache_size,
                           uint64_t expiry_s)
    : user_configured_limits(std::move(filters), "Labels", log_flags<label_limits>::m_log,
                             log_flags<label_limits>::m_enable_log, log_flags<label_limits>::m_last,
                             log_flags<label_limits>::m_running, cache_size, expiry_s)
{
}

label_limits::~label_limits() = default;

label_limits::sptr_t label_limits::build(std::vector<user_configured_filter> filters, bool log,
                                         uint32_t cache_size, uint64_t expiry_s)
{
	return build_family<label_limits>(std::move(filters), log, cache_size, expiry_s);
}
