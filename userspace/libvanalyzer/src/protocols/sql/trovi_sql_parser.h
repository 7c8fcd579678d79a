#pragma once

#include "protocols/sql/str_slice.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

/**
 * Tolerant scanner of one SQL statement, embedded in the MySQL and
 * PostgreSQL request parsers: it finds the statement keyword and the tables
 * named after FROM, INTO, UPDATE and JOIN, and scans parenthesised
 * sub-statements as statements of their own. It never fails; text it does
 * not understand yields type SOP_NONE or no tables. The text is monitored
 * traffic, so sub-statements are followed only to a fixed depth and within
 * a scanning budget proportional to the text's length.
 */
class trovi_sql_parser
{
public:
	/** Numbered as the protocol's statement types, so holders store it as one. */
	enum statement_type : uint32_t
	{
		SOP_NONE = 0,
		SOP_SELECT = 1,
		SOP_INSERT = 2,
		SOP_SET = 3,
		SOP_CREATE = 4,
		SOP_DELETE = 5,
		SOP_DROP = 6,
		SOP_REPLACE = 7,
		SOP_UPDATE = 8,
		SOP_USE = 9,
		SOP_SHOW = 10,
		SOP_LOCK = 11,
		SOP_UNLOCK = 12,
		SOP_ALTER = 13,
	};

	/** Parenthesised sub-statements nested deeper than this are skipped, not scanned. */
	static constexpr uint32_t MAX_NESTED_STATEMENT_DEPTH = 16;
	/** Sub-statement text scanned in all, as a multiple of the statement's length. */
	static constexpr size_t NESTED_TEXT_BUDGET_FACTOR = 2 * MAX_NESTED_STATEMENT_DEPTH;

	trovi_sql_parser() = default;

	/** Parses text[0, length) afresh; the text needs no terminating NUL. */
	void parse(const char *text, size_t length);

	/** The table names in byte order joined by ", "; empty when there are none. */
	std::string tables() const;

	/** The statement keyword, or "<NA>" when none was found. */
	const char *get_statement_type_string() const;

	statement_type m_statement_type = SOP_NONE;
	/** Distinct table names as written (case and back-quotes kept). */
	std::set<std::string> m_tables;

private:
	trovi_sql_parser(uint32_t depth, size_t budget) : m_depth(depth), m_budget(budget) {}

	void parse_statement(str_slice &&text);
	// These return true when text has been moved to a following statement
	// (after UNION, EXCEPT or INSERT ... SELECT) that parse_statement goes on with.
	bool find_select_from_clause(str_slice &&text);
	bool find_insert_from_clause(str_slice &&text);
	void find_update_from_clause(str_slice &&text);
	/**
	 * A comma-separated table list with joins; groups_parsed tells that the
	 * caller has already parsed the list's groups as sub-statements.
	 */
	void parse_from_clause(str_slice &&text, bool groups_parsed);
	void parse_table_element(str_slice element, bool groups_parsed);

	/** The keyword outside parentheses, or null; groups closing on the way may be parsed here.
	 */
	const char *find_keyword(str_slice text, const char *keyword, size_t length,
	                         bool parse_groups);
	/** Takes a token and the blanks and groups after it, parsing those groups on their own. */
	str_slice walk_token(str_slice &text);
	/** Whether a group may be parsed, charging its length to the budget. */
	bool enter_nested(str_slice group);
	void parse_nested_here(str_slice group);
	void parse_nested_alone(str_slice group, bool as_table_list_too);
	/** Adds the name starting at begin, if any; returns where it ends. */
	const char *add_name(const char *begin, const char *end);

	uint32_t m_depth = 0;
	size_t m_budget = 0;
};
