// Containers of containerd and cri-o, known from cgroup paths and described
// by the runtime over its container runtime interface socket.
#pragma once

#include "containers/engines/container_engine_base.h"

#include <cstdint>
#include <memory>
#include <string>

namespace libtrovi
{
namespace cri
{
class cri_interface;
}
namespace container_engine
{
class cri_async_source;

class cri : public container_engine_base
{
public:
	/** Connects to the first candidate socket whose runtime passes the version check. */
	explicit cri(container_cache_interface &cache);
	~cri() override;

	bool resolve(trovi_threadinfo *tinfo, bool query_os_for_missing_info) override;
	bool ruled_out_by_cgroups(const trovi_threadinfo *tinfo) const override;
	void update_with_size(const std::string &container_id) override;
	void cleanup() override;

	static void set_cri_socket_path(const std::string &path);
	static void add_cri_socket_path(const std::string &path);
	/** The time-out includes the lookup delay in force now, so set the delay first. */
	static void set_cri_timeout(int64_t timeout_ms);
	static void set_extra_queries(bool extra_queries);
	static void set_async(bool async);
	static void set_cri_delay(uint64_t delay_ms);

	/** Whether a runtime answered; without one threads get their id only. */
	bool connected() const { return m_cri != nullptr; }

private:
	std::unique_ptr<cri_async_source> m_async_source;
	std::unique_ptr<libtrovi::cri::cri_interface> m_cri;
};
} // namespace container_engine
} // namespace libtrovi
