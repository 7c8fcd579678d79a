// The process-wide cache of host names behind the filter fields that compare
// a connection's address with a host name or show an address's name. A name
// enters on its first match() and is resolved then, on the caller's thread;
// a refresh thread re-resolves cached names, backing off while the answers
// stay the same, forgets addresses unseen for an hour and drops names no
// event used for an hour. The inspector stops that thread through cleanup()
// when its last instance goes. Lookups and the refresh share the cache
// through concurrent maps and one short mutex over the two cache slots.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class trovi_dns_manager
{
public:
	// What a resolution yields: one entry per answer (the system resolver
	// gives one per socket type of each address), AF_INET ones with a
	// 4-byte and the others with a 16-byte address in network order.
	struct resolved_address
	{
		int family;
		uint8_t bytes[16];
	};
	// 0 and the answers, or the resolver's error code.
	using resolver_fn =
	    std::function<int(const std::string &name, std::vector<resolved_address> &)>;
	using clock_fn = std::function<uint64_t()>;
	// Waits up to wait_ns for the exit signal; true when it was given.
	using wait_fn = std::function<bool(std::shared_future<void> &exit, uint64_t wait_ns)>;

	// The defaults: getaddrinfo through the platform table, the platform's
	// wall clock, and a timed wait on the exit signal.
	struct hooks
	{
		resolver_fn resolve;
		clock_fn now_ns;
		wait_fn wait;
	};

	static trovi_dns_manager &get();

	// Empty hooks take their defaults.
	explicit trovi_dns_manager(hooks injected = hooks());
	// Stops a refresh thread still running.
	~trovi_dns_manager();
	trovi_dns_manager(const trovi_dns_manager &) = delete;
	trovi_dns_manager &operator=(const trovi_dns_manager &) = delete;

	// Whether addr (4 bytes for AF_INET, else 16 bytes of IPv6) is one of
	// name's addresses; ts is the event's time in ns.
	bool match(const char *name, int af, const void *addr, uint64_t ts);
	// The cached name of addr, empty when none; never resolves.
	std::string name_of(int af, const void *addr, uint64_t ts);
	// Stops the refresh thread and empties the caches; nothing without a thread.
	void cleanup();
	void clear_cache();
	// Names in the active cache.
	uint64_t size() const;

	// One refresh pass: successors of the names still in use, re-resolved
	// when due, become the active cache.
	void refresh_pass();

	class dns_cache;

private:
	void start_refresh_thread();
	void refresh(std::shared_future<void> exit);

	hooks m_hooks;
	std::unique_ptr<dns_cache> m_cache;
	std::promise<void> m_exit_signal;
	std::atomic<bool> m_resolver_flag;
	std::thread m_resolver;
	const uint64_t m_erase_timeout;
	const uint64_t m_base_refresh_timeout;
	const uint64_t m_max_refresh_timeout;
};
