#pragma once

#include <json/value.h>

#include <memory>

/**
 * A long list of Marathon apps held as compact texts, one run of apps each,
 * deflated, beside the element's "apps" list: as a tree, millions of small apps cost
 * twice what the state keeps of them, and the whole tree would be built
 * before the first app is read. The reader packs each run of kept apps; the
 * state's readers parse one run at a time and drop it once read.
 */
class marathon_app_runs
{
public:
	/** The member holding the runs; Marathon names none of its members so. */
	static const char *const c_member;

	/** Adds apps (an array) to element's runs, as one deflated text. */
	static void pack(Json::Value &element, const Json::Value &apps);
	/** A copy of element and its child groups with their runs back in their apps lists. */
	static Json::Value unpacked(const Json::Value &element);

	/** The apps of an element: its "apps" list (array or object), then its runs. */
	class cursor
	{
	public:
		cursor() = default;
		/**
		 * element outlives the cursor. free_runs: each run's text goes once
		 * parsed, element being its reader's alone.
		 */
		cursor(const Json::Value &element, bool free_runs);

		/** The next app, valid until the next call; null once every app was handed out. */
		const Json::Value *next();

	private:
		Json::Value::const_iterator m_at;
		Json::Value::const_iterator m_end;
		const Json::Value *m_runs = nullptr;
		Json::ArrayIndex m_run = 0;
		// Held apart so that a cursor moved keeps its iterators valid.
		std::unique_ptr<Json::Value> m_parsed;
		bool m_free_runs = false;
	};
};
