#pragma once

#include "utils/ci_compare.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

struct re_pattern_buffer;

/** One human-readable notice about something around the captured events. */
class trovi_user_event
{
public:
	trovi_user_event() = default;
	trovi_user_event(uint64_t epoch_time, std::string &&name, std::string &&description,
	                 std::string &&scope, std::unordered_map<std::string, std::string> &&tags,
	                 uint32_t severity);

	trovi_user_event(trovi_user_event &&) = default;
	trovi_user_event &operator=(trovi_user_event &&) = default;

	/** Multi-line text: timestamp, name, description, scope, priority, tags. */
	std::string to_string() const;

	/**
	 * Logs, at error severity, that component dropped events over its limit
	 * of 100 per second; the scope names the machine when its id is known.
	 */
	static void emit_event_overflow(const std::string &component, const std::string &machine_id,
	                                const std::string &source);

	uint64_t epoch_time() const { return m_epoch_time; }
	const std::string &name() const { return m_name; }
	const std::string &description() const { return m_description; }
	uint32_t severity() const { return m_severity; }
	const std::string &scope() const { return m_scope; }
	const std::unordered_map<std::string, std::string> &tags() const { return m_tags; }

	static constexpr uint32_t UNKNOWN_SEVERITY = static_cast<uint32_t>(-1);

private:
	uint64_t m_epoch_time = 0;
	std::string m_name;
	std::string m_description;
	uint32_t m_severity = UNKNOWN_SEVERITY;
	std::string m_scope;
	std::unordered_map<std::string, std::string> m_tags;
};

/**
 * The scope text of a user event: clauses key='value' joined by an operator,
 * e.g. host.mac='02:42:ac:11:00:02' and container.id='0123456789ab'. Values
 * are escaped so that no value can end its quotes early.
 */
class event_scope
{
public:
	static const std::string SCOPE_OP_AND;
	/** Replaced pairwise, in order, inside values: backslash first, then apostrophe. */
	static const std::vector<std::string> RESERVED_STRINGS;
	static const std::vector<std::string> REPLACEMENT_STRINGS;
	/** Valid keys: letters, digits and _ / \ . - (a POSIX extended expression). */
	static const std::string KEY_FORMAT;

	/** Empty; with a key and a value, that first clause. */
	explicit event_scope(const std::string &key = "", const std::string &value = "");

	/**
	 * Appends key='value' (both trimmed, the value escaped), preceded by op
	 * when the scope is not empty. An invalid key is logged and skipped, an
	 * empty value skipped silently; both return false.
	 */
	bool add(const std::string &key, const std::string &value,
	         const std::string &op = SCOPE_OP_AND);

	const std::string &get() const { return m_scope; }
	void clear() { m_scope.clear(); }

	/** Escapes a value in place (see RESERVED_STRINGS). */
	static void replace(std::string &value);
	/** Whether key is non-empty and made only of KEY_FORMAT's characters. */
	static bool check_key_format(const std::string &key);
	/** Logs a regular-expression failure at warning severity. */
	static void regex_error(const std::string &call, size_t code, re_pattern_buffer *preg,
	                        const std::string &input);

private:
	std::string m_scope;
};

/**
 * One filter entry: a kind of event source (or "all") and the event names
 * allowed for it (possibly "all"), both compared case-insensitively.
 */
class user_event_meta_t
{
public:
	using type_set = std::set<std::string, ci_compare>;

	static const std::string PERMIT_ALL;

	user_event_meta_t(std::string &&kind, type_set &&types);
	user_event_meta_t(const std::string &kind, const type_set &types);

	const std::string &kind() const { return m_kind; }
	const type_set &types() const { return m_types; }
	bool has_type(const std::string &type) const { return m_types.count(type) != 0; }
	bool is_kind(const std::string &kind) const;

	/** Entries order by kind, case-insensitively. */
	bool operator<(const user_event_meta_t &other) const;

private:
	std::string m_kind;
	type_set m_types;
};

/**
 * Which orchestrator and container-runtime events are forwarded: at most one
 * entry per kind. Built from the configuration, then only read by producers
 * (on their own threads), so it takes no lock.
 */
class user_event_filter_t
{
public:
	using meta_set = std::set<user_event_meta_t>;

	user_event_filter_t() = default;
	explicit user_event_filter_t(meta_set &&entries) : m_entries(std::move(entries)) {}
	explicit user_event_filter_t(const meta_set &entries) : m_entries(entries) {}

	/**
	 * A wildcard kind replaces everything; an entry of the same kind that
	 * allows all is replaced; any other entry already covering the kind wins.
	 */
	void add(user_event_meta_t &&meta);
	void add(const user_event_meta_t &meta);
	void remove(const user_event_meta_t &meta);
	void remove(const std::string &kind);

	/** The entry of exactly that kind, or end(). */
	meta_set::const_iterator get(const std::string &kind) const;
	/** The first entry (kind order) of the wildcard kind or of that kind, or end(). */
	meta_set::const_iterator get_meta(const std::string &kind) const;
	bool has(const std::string &kind, const std::string &type) const;
	bool allows(const user_event_meta_t &meta) const;
	bool allows_all(const std::string &kind) const;
	/** For each entry with types: a newline, the kind, ":" and each type followed by ", ". */
	std::string to_string() const;

	meta_set::const_iterator end() const { return m_entries.end(); }
	const meta_set &entries() const { return m_entries; }

private:
	meta_set m_entries;
};

/** The process-wide sink through which producers hand user events to their consumer. */
class user_event_logger
{
public:
	enum severity
	{
		SEV_EVT_EMERGENCY = 0,
		SEV_EVT_ALERT = 1,
		SEV_EVT_CRITICAL = 2,
		SEV_EVT_ERROR = 3,
		SEV_EVT_WARNING = 4,
		SEV_EVT_NOTICE = 5,
		SEV_EVT_INFORMATION = 6,
		SEV_EVT_DEBUG = 7,
	};

	/**
	 * The consumer; called on the producer's thread, so it must allow
	 * concurrent calls. A consumer replaced while a producer calls it stays
	 * alive until that call returns.
	 */
	class callback
	{
	public:
		virtual ~callback() = default;
		virtual void log(const trovi_user_event &event, severity sev) = 0;
		virtual bool is_null() const { return false; }
	};

	static void log(const trovi_user_event &event, severity sev);
	/** A null pointer installs the silent consumer again; safe while producers log. */
	static void register_callback(std::shared_ptr<callback> cb);
	static std::shared_ptr<callback> get_callback();

private:
	static std::shared_ptr<callback> s_callback;
};
