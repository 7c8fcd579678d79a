/*
 * Answers whether an address belongs to a host name, and which name an address belongs to, from a
 * cache that a background thread keeps fresh. A lookup takes the active generation under a short
 * lock and reads it after the lock is released; an unknown name is resolved in the calling thread
 * and put into both generations. The refresh thread, started by the first lookup, builds a
 * successor for each name still in use in the shadow generation and then swaps it in. Lookups
 * stamp use times on otherwise constant entries, and those stamps decide what the next pass keeps.
 */
#include "net/trovi_dns_manager.h"

#include "logger/trovi_logger.h"
#include "platform/trovi_platform.h"
#include "utils/trovi_utils.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <tbb/concurrent_unordered_map.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace
{
constexpr uint64_t NS_PER_S = 1000000000ull;
constexpr uint64_t GOLDEN = 0x9e3779b97f4a7c15ull;
constexpr int REFRESH_ATTEMPTS = 3;

using v6_key = std::pair<uint64_t, uint64_t>;

template <int AF> struct af_traits;
template <> struct af_traits<AF_INET>
{
	using key = uint32_t;
	static key from(const void *addr)
	{
		// Copied bytewise because addr may be unaligned; the key keeps network byte order, as
		// inet_ntop expects it.
		key k;
		memcpy(&k, addr, sizeof(k));
		return k;
	}
	static std::string text(const key &k)
	{
		char out[INET_ADDRSTRLEN];
		return inet_ntop(AF_INET, &k, out, sizeof(out)) != nullptr ? out : "";
	}
};
template <> struct af_traits<AF_INET6>
{
	using key = v6_key;
	static key from(const void *addr)
	{
		key k;
		memcpy(&k.first, addr, 8);
		memcpy(&k.second, static_cast<const uint8_t *>(addr) + 8, 8);
		return k;
	}
	static std::string text(const key &k)
	{
		uint8_t bytes[16];
		memcpy(bytes, &k.first, 8);
		memcpy(bytes + 8, &k.second, 8);
		char out[INET6_ADDRSTRLEN];
		return inet_ntop(AF_INET6, bytes, out, sizeof(out)) != nullptr ? out : "";
	}
};

template <int AF> struct af_hash_func;
template <> struct af_hash_func<AF_INET>
{
	size_t operator()(uint32_t a) const { return a; }
};
template <> struct af_hash_func<AF_INET6>
{
	size_t operator()(const v6_key &k) const
	{
		return (k.first * GOLDEN) ^ (k.second * GOLDEN);
	}
};

// A time written by one thread and read by another as a whole value.
struct shared_ts
{
	explicit shared_ts(uint64_t ts = 0) : m_ts(ts) {}
	// An atomic cannot be copied, yet a refresh copies whole address containers, so the copy takes
	// the current value.
	shared_ts(const shared_ts &other) : m_ts(other.get()) {}
	uint64_t get() const { return m_ts.load(std::memory_order_relaxed); }
	// Const on a mutable member, so that a lookup can stamp entries reached through a const
	// dns_info. Relaxed order is enough because no other data is published through the time.
	void set(uint64_t ts) const { m_ts.store(ts, std::memory_order_relaxed); }

private:
	mutable std::atomic<uint64_t> m_ts;
};

// Addresses of one name with the time each was last resolved or matched.
template <int AF>
class container
    : public std::unordered_map<typename af_traits<AF>::key, shared_ts, af_hash_func<AF>>
{
public:
	std::string to_string() const
	{
		std::string out;
		for(const auto &entry : *this)
		{
			if(!out.empty())
			{
				out += ", ";
			}
			out += af_traits<AF>::text(entry.first);
		}
		return out;
	}
};

bool debug_on()
{
	// Asked before address lists are turned into text, which would otherwise cost every lookup
	// even with nothing logged.
	return g_logger.get_severity() >= trovi_logger::SEV_DEBUG;
}

const char *yes_no(bool b)
{
	return b ? "true" : "false";
}

// One host name's resolution state; shared as const once built, only the
// use and last-seen times change afterwards.
class dns_info
{
public:
	dns_info(const std::string &name, uint64_t refresh_timeout, uint64_t max_refresh_timeout,
	         uint64_t ts, const trovi_dns_manager::resolver_fn &resolver)
	    : m_last_used_ts(ts), m_max_refresh_timeout(max_refresh_timeout),
	      m_refresh_timeout(refresh_timeout), m_last_resolve_ts(ts)
	{
		// One attempt only, since the thread that asked for the name waits for this.
		resolve(name, ts, 1, resolver);
		if(debug_on())
		{
			g_logger.format(trovi_logger::SEV_DEBUG,
			                "dns_info: create new %s, ipv4: [%s], ipv6: [%s]",
			                name.c_str(), m_v4.to_string().c_str(),
			                m_v6.to_string().c_str());
		}
	}

	// The refresh pass's successor of old: expired addresses left out,
	// re-resolved when due.
	dns_info(const std::string &name, const dns_info &old, uint64_t max, uint64_t erase,
	         uint64_t now, const trovi_dns_manager::resolver_fn &resolver)
	    : m_last_used_ts(old.m_last_used_ts.get()), m_max_refresh_timeout(max),
	      m_refresh_timeout(old.m_refresh_timeout), m_last_resolve_ts(old.m_last_resolve_ts),
	      m_v4(old.m_v4), m_v6(old.m_v6)
	{
		// Expiry comes before the interval is computed, because divisor() counts the addresses
		// that are left.
		expire(m_v4, erase, now);
		expire(m_v6, erase, now);
		const uint64_t interval = m_refresh_timeout / divisor();
		if(m_last_resolve_ts + interval < now)
		{
			// Set before the outcome is known, so a failing name also waits a full interval before
			// it is asked again.
			m_last_resolve_ts = now;
			const bool updated = resolve(name, now, REFRESH_ATTEMPTS, resolver);
			// No new address, a failure or an empty answer doubles the timeout: from 10 s through
			// 20, 40, 80 and 160 up to 320 s. A new address leaves it as it is and does not
			// shorten it.
			if(!updated && m_refresh_timeout < m_max_refresh_timeout)
			{
				m_refresh_timeout *= 2;
			}
			if(debug_on())
			{
				g_logger.format(trovi_logger::SEV_DEBUG,
				                "dns_info resolve: name: %s, updated: %s, next "
				                "refresh in: %llu "
				                "sec, ipv4: [%s], ipv6: [%s]",
				                name.c_str(), yes_no(updated),
				                static_cast<unsigned long long>(
				                    m_refresh_timeout / divisor() / NS_PER_S),
				                m_v4.to_string().c_str(), m_v6.to_string().c_str());
			}
		}
	}

	// Whether addr is one of the name's addresses; a hit records ts as the
	// address's and the name's last use.
	bool lookup(int af, const void *addr, uint64_t ts) const
	{
		// addr must point at 4 bytes for AF_INET; for any other family 16 bytes are read.
		return af == AF_INET ? lookup_in(m_v4, addr, ts) : lookup_in(m_v6, addr, ts);
	}
	void touch(uint64_t ts) const { m_last_used_ts.set(ts); }
	uint64_t last_used_ts() const { return m_last_used_ts.get(); }
	const container<AF_INET> &v4() const { return m_v4; }
	const container<AF_INET6> &v6() const { return m_v6; }

private:
	// A name with two or more addresses is refreshed ten times as often: a 10 s timeout means
	// every second, 320 s every 32 s.
	uint64_t divisor() const { return m_v4.size() + m_v6.size() < 2 ? 1 : 10; }

	template <int AF>
	bool lookup_in(const container<AF> &set, const void *addr, uint64_t ts) const
	{
		const typename af_traits<AF>::key key = af_traits<AF>::from(addr);
		const auto it = set.find(key);
		const bool found = it != set.end();
		if(found)
		{
			it->second.set(ts);
			touch(ts);
		}
		if(debug_on())
		{
			g_logger.format(trovi_logger::SEV_DEBUG,
			                "dns_info: lookup address: %s in: [%s]; found=%s",
			                af_traits<AF>::text(key).c_str(), set.to_string().c_str(),
			                yes_no(found));
		}
		return found;
	}

	template <int AF> static void expire(container<AF> &set, uint64_t erase, uint64_t now)
	{
		size_t removed = 0;
		for(auto it = set.begin(); it != set.end();)
		{
			// An address goes once it has been neither resolved nor matched for longer than erase:
			// with 3600 s, one last seen 3601 s ago is removed, one at exactly 3600 s stays.
			if(it->second.get() + erase < now)
			{
				it = set.erase(it);
				++removed;
			}
			else
			{
				++it;
			}
		}
		if(removed != 0)
		{
			g_logger.format(trovi_logger::SEV_DEBUG,
			                "dns_info gc: removed: %d remaining: %d",
			                static_cast<int>(removed), static_cast<int>(set.size()));
		}
	}

	template <int AF>
	static bool remember(container<AF> &set, const uint8_t *bytes, uint64_t ts)
	{
		const auto key = af_traits<AF>::from(bytes);
		auto it = set.find(key);
		if(it != set.end())
		{
			// A known address only has its time renewed and does not count as an update, which is
			// what lets the refresh timeout grow.
			it->second.set(ts);
			return false;
		}
		set.emplace(key, shared_ts(ts));
		return true;
	}

	bool resolve(const std::string &name, uint64_t ts, int attempts,
	             const trovi_dns_manager::resolver_fn &resolver)
	{
		std::vector<trovi_dns_manager::resolved_address> answers;
		const int rc = resolver(name, answers);
		if(rc != 0)
		{
			g_logger.format(trovi_logger::SEV_DEBUG,
			                "dns_info: unable to resolve name='%s', error=%d",
			                name.c_str(), rc);
			// A failed query leaves the known addresses in place, whereas a successful but empty
			// answer below clears them.
			return false;
		}
		if(answers.empty())
		{
			g_logger.format(trovi_logger::SEV_DEBUG,
			                "dns_info: empty resolve result for name='%s'",
			                name.c_str());
			m_v4.clear();
			m_v6.clear();
			return false;
		}
		bool added = false;
		for(const trovi_dns_manager::resolved_address &a : answers)
		{
			added |= a.family == AF_INET ? remember(m_v4, a.bytes, ts)
			                             : remember(m_v6, a.bytes, ts);
		}
		// Several entries may be just part of what the name resolves to, so the resolver is asked
		// again, up to three times in a refresh, and the answers are merged.
		if(answers.size() > 1 && attempts > 1)
		{
			added |= resolve(name, ts, attempts - 1, resolver);
		}
		return added;
	}

	shared_ts m_last_used_ts;
	uint64_t m_max_refresh_timeout;
	uint64_t m_refresh_timeout;
	uint64_t m_last_resolve_ts;
	container<AF_INET> m_v4;
	container<AF_INET6> m_v6;
};

template <int AF>
using dns_addr_map =
    tbb::concurrent_unordered_map<typename af_traits<AF>::key,
                                  std::pair<std::string, const dns_info *>, af_hash_func<AF>>;

// One generation of the cache; replaced as a whole, never erased from.
struct dns_af_cache
{
	void insert(const std::string &name, const std::shared_ptr<const dns_info> &info)
	{
		for(const auto &a : info->v4())
		{
			// An address shared by several names is kept for the one inserted last.
			m_v4[a.first] = std::make_pair(name, info.get());
		}
		for(const auto &a : info->v6())
		{
			m_v6[a.first] = std::make_pair(name, info.get());
		}
		m_names[name] = info;
	}

	// 2: unknown name; 0: addr is one of its addresses; 1: it is not.
	int match_by_name(int af, const std::string &name, const void *addr, uint64_t ts) const
	{
		const auto it = m_names.find(name);
		if(it == m_names.end())
		{
			return 2;
		}
		return it->second->lookup(af, addr, ts) ? 0 : 1;
	}

	// Owns the infos; the two address maps hold plain pointers to them and so depend on this map.
	tbb::concurrent_unordered_map<std::string, std::shared_ptr<const dns_info>> m_names;
	dns_addr_map<AF_INET> m_v4;
	dns_addr_map<AF_INET6> m_v6;
};

int getaddrinfo_resolver(const std::string &name,
                         std::vector<trovi_dns_manager::resolved_address> &out)
{
	const libtrovi::trovi_platform *p = libtrovi::get_platform();
	// Zeroed hints ask for either family and any socket type, so one address can come back several
	// times; remember() folds the repeats.
	addrinfo hints = {};
	addrinfo *result = nullptr;
	const int rc = p->getaddrinfo(name.c_str(), nullptr, &hints, &result);
	if(rc != 0)
	{
		return rc;
	}
	for(const addrinfo *ai = result; ai != nullptr; ai = ai->ai_next)
	{
		trovi_dns_manager::resolved_address a = {};
		a.family = ai->ai_family;
		if(ai->ai_family == AF_INET)
		{
			memcpy(a.bytes,
			       &reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr, 4);
		}
		else
		{
			memcpy(a.bytes,
			       &reinterpret_cast<const sockaddr_in6 *>(ai->ai_addr)->sin6_addr, 16);
		}
		out.push_back(a);
	}
	// The list exists only after a successful call, so the error return above has nothing to free.
	p->freeaddrinfo(result);
	return 0;
}

bool timed_wait(std::shared_future<void> &exit, uint64_t wait_ns)
{
	return exit.wait_for(std::chrono::nanoseconds(wait_ns)) == std::future_status::ready;
}
} // namespace

// The active cache (slot 0, read by lookups) and the shadow the next
// refresh pass fills; the mutex guards the slots, not their contents.
class trovi_dns_manager::dns_cache
{
public:
	dns_cache()
	    : m_active(std::make_shared<dns_af_cache>()), m_shadow(std::make_shared<dns_af_cache>())
	{
	}

	std::shared_ptr<dns_af_cache> create_shadow()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// Names left in the old shadow by insert_both can be dropped, as they went into the active
		// slot too.
		m_shadow = std::make_shared<dns_af_cache>();
		return m_shadow;
	}
	void clear()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_active = std::make_shared<dns_af_cache>();
		m_shadow = std::make_shared<dns_af_cache>();
	}
	std::shared_ptr<dns_af_cache> active()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// The returned copy keeps this generation alive for its reader even if a swap replaces it
		// meanwhile.
		return m_active;
	}
	void swap()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_active = m_shadow;
		// A new shadow is needed at once, or both slots would be the same object.
		m_shadow = std::make_shared<dns_af_cache>();
	}
	// Into both slots at once, so that a pass in progress keeps the name.
	void insert_both(const std::string &name, const std::shared_ptr<const dns_info> &info)
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		m_active->insert(name, info);
		m_shadow->insert(name, info);
	}

private:
	std::mutex m_mutex;
	std::shared_ptr<dns_af_cache> m_active;
	std::shared_ptr<dns_af_cache> m_shadow;
};

trovi_dns_manager &trovi_dns_manager::get()
{
	static trovi_dns_manager s_instance;
	return s_instance;
}

trovi_dns_manager::trovi_dns_manager(hooks injected)
    : m_hooks(std::move(injected)), m_cache(new dns_cache()), m_resolver_flag(false),
      m_erase_timeout(3600 * NS_PER_S), m_base_refresh_timeout(10 * NS_PER_S),
      m_max_refresh_timeout(320 * NS_PER_S)
{
	// Empty hooks get their defaults here, so the rest of the class calls them without checking.
	if(!m_hooks.resolve)
	{
		m_hooks.resolve = getaddrinfo_resolver;
	}
	if(!m_hooks.now_ns)
	{
		m_hooks.now_ns = trovi_utils::get_current_time_ns;
	}
	if(!m_hooks.wait)
	{
		m_hooks.wait = timed_wait;
	}
}

trovi_dns_manager::~trovi_dns_manager()
{
	cleanup();
}

void trovi_dns_manager::start_refresh_thread()
{
	bool idle = false;
	// The exchange lets only one of several concurrent callers start the thread; later calls find
	// the flag set and do nothing.
	if(m_resolver_flag.compare_exchange_strong(idle, true))
	{
		std::shared_future<void> exit = m_exit_signal.get_future().share();
		m_resolver = std::thread([this, exit] { refresh(exit); });
	}
}

bool trovi_dns_manager::match(const char *name, int af, const void *addr, uint64_t ts)
{
	start_refresh_thread();
	const std::string key(name);
	const int known = m_cache->active()->match_by_name(af, key, addr, ts);
	if(known != 2)
	{
		return known == 0;
	}
	// Resolving happens outside the cache's lock. A name that fails to resolve is cached as well,
	// without addresses, so repeated lookups do not query again; the refresh pass retries it.
	auto info = std::make_shared<const dns_info>(key, m_base_refresh_timeout,
	                                             m_max_refresh_timeout, ts, m_hooks.resolve);
	m_cache->insert_both(key, info);
	// Asked again through the cache so that a hit is stamped with ts; a name cleared in between
	// counts as no match.
	return m_cache->active()->match_by_name(af, key, addr, ts) == 0;
}

std::string trovi_dns_manager::name_of(int af, const void *addr, uint64_t ts)
{
	start_refresh_thread();
	// Held for the whole call, because the address maps' plain pointers rely on this generation's
	// m_names.
	std::shared_ptr<dns_af_cache> cache = m_cache->active();
	std::string result;
	std::string text;
	auto found = [&](const auto &map, const auto &key)
	{
		const auto it = map.find(key);
		if(it != map.end())
		{
			// Keeps the name from ageing out; the address's own time is left alone.
			it->second.second->touch(ts);
			result = it->second.first;
		}
	};
	if(af == AF_INET)
	{
		const auto key = af_traits<AF_INET>::from(addr);
		found(cache->m_v4, key);
		text = debug_on() ? af_traits<AF_INET>::text(key) : "";
	}
	else
	{
		const auto key = af_traits<AF_INET6>::from(addr);
		found(cache->m_v6, key);
		text = debug_on() ? af_traits<AF_INET6>::text(key) : "";
	}
	if(debug_on())
	{
		g_logger.format(trovi_logger::SEV_DEBUG, "dns_info name_of %s:'%s'", text.c_str(),
		                result.c_str());
	}
	return result;
}

void trovi_dns_manager::refresh_pass()
{
	// The new shadow is in place before the active names are walked, so a name added during the
	// pass lands in both and survives the swap.
	std::shared_ptr<dns_af_cache> shadow = m_cache->create_shadow();
	std::shared_ptr<dns_af_cache> active = m_cache->active();
	if(!active->m_names.empty())
	{
		const uint64_t now = m_hooks.now_ns();
		for(const auto &entry : active->m_names)
		{
			const uint64_t used = entry.second->last_used_ts();
			// Use times come from callers and may be ahead of now; without the first test the
			// unsigned subtraction would wrap and the name would be dropped as long unused.
			if(used >= now || now - used <= m_erase_timeout)
			{
				shadow->insert(entry.first,
				               std::make_shared<const dns_info>(
				                   entry.first, *entry.second,
				                   m_max_refresh_timeout, m_erase_timeout, now,
				                   m_hooks.resolve));
			}
		}
		m_cache->swap();
	}
	g_logger.format(trovi_logger::SEV_DEBUG, "trovi_dns_manager: refreshed");
}

void trovi_dns_manager::refresh(std::shared_future<void> exit)
{
	do
	{
		// The first pass runs at once, later ones after a tenth of the base timeout, 1 s, which
		// matches the shortest refresh interval. A true result from wait ends the loop.
		refresh_pass();
	} while(!m_hooks.wait(exit, m_base_refresh_timeout / 10));
}

void trovi_dns_manager::cleanup()
{
	bool running = true;
	// Only the caller that turns the flag off goes on, so each started thread is signalled and
	// joined once; with no thread running, nothing is done.
	if(!m_resolver_flag.compare_exchange_strong(running, false))
	{
		return;
	}
	m_cache->clear();
	m_exit_signal.set_value();
	m_resolver.join();
	m_resolver = std::thread();
	// A promise can be fulfilled only once and gives out one future, so a later start needs a new
	// one.
	m_exit_signal = std::promise<void>();
	g_logger.format(trovi_logger::SEV_DEBUG, "trovi_dns_manager::cleanup");
}

void trovi_dns_manager::clear_cache()
{
	g_logger.format(trovi_logger::SEV_DEBUG, "trovi_dns_manager::clear_cache");
	// The refresh thread keeps running; its passes leave an empty cache as it is until a lookup
	// adds a name.
	m_cache->clear();
}

uint64_t trovi_dns_manager::size() const
{
	// Counts names, including those cached without an address.
	return m_cache->active()->m_names.size();
}
