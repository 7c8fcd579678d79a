#pragma once

#include "limits/user_configured_filter.h"

#include <atomic>
#include <climits>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

/**
 * An ordered include/exclude glob filter over names with a bounded decision
 * cache and a sampled decision log. The first matching rule decides; a name
 * no rule matches is included. Each family of filtered names (metrics,
 * Kubernetes tags, ...) is a subclass with its own log_flags instance.
 *
 * An object takes no lock: calls on one object must be serialised by its
 * owner. The family flags are relaxed atomics shared by every object of the
 * family and by the periodic window test.
 */
class user_configured_limits
{
public:
	/** Process-wide decision-log state of one filter family. */
	template <typename family> struct log_flags
	{
		/** A logging window is open now. */
		static inline std::atomic<bool> m_log{false};
		/** The user asked for the decision log; only ever switched on. */
		static inline std::atomic<bool> m_enable_log{false};
		/** Seconds at which the current or last window opened; 0 before the first. */
		static inline std::atomic<long> m_last{0};
		/** Seconds at which the current window opened. */
		static inline std::atomic<long> m_running{0};
	};

	/** Seconds between decision-log windows and the length of one window. */
	static constexpr unsigned int LOG_INTERVAL_SECONDS = 30;
	static constexpr unsigned int LOG_DURATION_SECONDS = 10;

	/**
	 * Takes over the filters; a list led by exclude "*" keeps only that
	 * rule. A capacity of 0 switches the cache off; expiry is in seconds.
	 */
	user_configured_limits(std::vector<user_configured_filter> &&filters, std::string target,
	                       std::atomic<bool> &log, std::atomic<bool> &enable_log,
	                       std::atomic<long> &last, std::atomic<long> &running,
	                       unsigned int capacity, unsigned long expiry);
	virtual ~user_configured_limits();

	/**
	 * Decides one name. filter receives the deciding pattern (empty when
	 * none matched). When pos is given it receives the rule's 1-based
	 * position (INT_MAX when none matched) and the decision is not logged,
	 * so the caller can combine several forms of one name and log itself.
	 * type names the caller's source in the log line.
	 */
	bool allow(const std::string &name, std::string &filter, int *pos, const std::string &type);

	/** Writes one decision line when log_enabled and information priority is on. */
	static void log(const std::string &name, const std::string &type, const std::string &target,
	                bool included, bool log_enabled, std::string &&filter);

	/**
	 * The window test: true while a window is open. A new window opens
	 * interval seconds after the previous one; the call that opens the very
	 * first window answers false.
	 */
	static bool _log_targets(bool enable, std::atomic<long> &last, std::atomic<long> &running,
	                         unsigned int interval, unsigned int duration);

	/** The window test on this family's flags; does not change m_log. */
	bool log_targets(unsigned int interval, unsigned int duration);

	/** Sets the family's m_log from the window test (30 s interval, 10 s window). */
	void check_log_required();

	/** A list that lets every name through: empty, or led by include "" or "*". */
	static bool allows_everything(const std::vector<user_configured_filter> &filters);

	/**
	 * A family's shared filter (made from the filters and the family's
	 * further constructor arguments), or null for a list that lets every
	 * name through. log switches the family's decision log on.
	 */
	template <typename family, typename... args_t>
	static std::shared_ptr<family> build_family(std::vector<user_configured_filter> filters,
	                                            bool log, args_t... args)
	{
		if(log)
		{
			log_flags<family>::m_enable_log.store(true, std::memory_order_relaxed);
		}
		if(allows_everything(filters))
		{
			return nullptr;
		}
		return std::make_shared<family>(std::move(filters), args...);
	}

	const std::vector<user_configured_filter> &filters() const { return m_filters; }
	unsigned int cache_capacity() const { return m_cache_max_entries; }
	size_t cached_entries() const { return m_cache.size(); }

protected:
	/** One cached decision. */
	struct entry
	{
		entry(bool included, const user_configured_filter &filter, int pos);

		bool m_included;
		user_configured_filter m_filter;
		/** 1-based position of the deciding rule, INT_MAX when none matched. */
		int m_pos;
		time_t m_last_access;
	};

	void insert(const std::string &name, const user_configured_filter &filter, bool included,
	            int pos);
	void purge_cache();

	std::vector<user_configured_filter> m_filters;
	std::unordered_map<std::string, entry> m_cache;
	unsigned int m_cache_max_entries;
	time_t m_last_purge_ts;
	unsigned long m_purge_seconds;
	std::string m_target;
	std::atomic<bool> &m_log;
	std::atomic<bool> &m_enable_log;
	std::atomic<long> &m_last;
	std::atomic<long> &m_running;

private:
	void log_decision(const std::string &name, const std::string &type, bool included,
	                  const std::string &pattern) const;
};
