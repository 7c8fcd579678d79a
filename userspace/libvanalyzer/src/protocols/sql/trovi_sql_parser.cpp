#include "protocols/sql/trovi_sql_parser.h"

#include "protocols/sql/sql_statement_types.h"

#include <cstdint>

namespace
{

bool is_paren(char c)
{
	return c == '(' || c == ')';
}

// The run up to the next blank or parenthesis; the slice moves past it.
str_slice take_token(str_slice &text)
{
	const char *start = text.m_begin;
	while(!text.empty() && !sql_is_space(static_cast<unsigned char>(*text.m_begin)) &&
	      !is_paren(*text.m_begin))
	{
		++text.m_begin;
	}
	return {start, text.m_begin};
}

bool token_is(const str_slice &token, const char *keyword, size_t length)
{
	return token.size() == length && sql_keyword_equals(token.m_begin, keyword, length);
}

// Moves past blanks and whole parenthesised groups, to the next other
// character outside parentheses. visit sees the content of every group that
// closes back to depth 0. Returns whether a parenthesis was passed.
template <typename Visit> bool skip_blanks_and_groups(str_slice &text, Visit visit)
{
	int64_t depth = 0;
	const char *open = nullptr;
	bool passed_paren = false;
	for(; !text.empty(); ++text.m_begin)
	{
		const char c = *text.m_begin;
		if(c == '(')
		{
			passed_paren = true;
			if(depth++ == 0)
			{
				open = text.m_begin;
			}
		}
		else if(c == ')')
		{
			passed_paren = true;
			if(--depth == 0)
			{
				visit(str_slice{open + 1, text.m_begin});
			}
		}
		else if(depth == 0 && !sql_is_space(static_cast<unsigned char>(c)))
		{
			break;
		}
	}
	return passed_paren;
}

bool skip_blanks_and_groups(str_slice &text)
{
	return skip_blanks_and_groups(text, [](str_slice) {});
}

enum class select_clause
{
	none,
	ends_list,
	next_statement, // UNION and EXCEPT: another statement follows
};

select_clause select_clause_of(const str_slice &token)
{
	if(token_is(token, "UNION", 5) || token_is(token, "EXCEPT", 6))
	{
		return select_clause::next_statement;
	}
	for(const char *keyword : {"WHERE", "LIMIT", "GROUP", "ORDER"})
	{
		if(token_is(token, keyword, 5))
		{
			return select_clause::ends_list;
		}
	}
	return token_is(token, "HAVING", 6) ? select_clause::ends_list : select_clause::none;
}

} // namespace

void trovi_sql_parser::parse(const char *text, size_t length)
{
	m_tables.clear();
	m_statement_type = SOP_NONE;
	m_depth = 0;
	m_budget = length > SIZE_MAX / NESTED_TEXT_BUDGET_FACTOR
	               ? SIZE_MAX
	               : length * NESTED_TEXT_BUDGET_FACTOR;
	parse_statement(str_slice{text, text + length});
}

std::string trovi_sql_parser::tables() const
{
	std::string joined;
	for(const std::string &table : m_tables)
	{
		if(!joined.empty())
		{
			joined += ", ";
		}
		joined += table;
	}
	return joined;
}

const char *trovi_sql_parser::get_statement_type_string() const
{
	const char *keyword = sql_statement_keyword(m_statement_type);
	return keyword != nullptr ? keyword : "<NA>";
}

void trovi_sql_parser::parse_statement(str_slice &&text)
{
	// A statement may hand over to the one that follows it (after UNION, for
	// example): that one is parsed in this loop, not by recursion, so a long
	// chain costs no stack.
	for(;;)
	{
		uint32_t type = SOP_NONE;
		while(!text.empty())
		{
			const str_slice token = take_token(text);
			type = sql_statement_type_of(token.m_begin, token.size());
			if(type != SOP_NONE)
			{
				break;
			}
			skip_blanks_and_groups(text);
		}
		if(type == SOP_NONE)
		{
			return;
		}
		if(m_statement_type == SOP_NONE)
		{
			m_statement_type = static_cast<statement_type>(type);
		}
		bool next = false;
		switch(type)
		{
		case SOP_SELECT:
		case SOP_DELETE:
			next = find_select_from_clause(std::move(text));
			break;
		case SOP_INSERT:
		case SOP_REPLACE:
			next = find_insert_from_clause(std::move(text));
			break;
		case SOP_UPDATE:
			find_update_from_clause(std::move(text));
			break;
		default:
			break;
		}
		if(!next)
		{
			return;
		}
	}
}

bool trovi_sql_parser::find_select_from_clause(str_slice &&text)
{
	const char *from = find_keyword(text, "FROM", 4, true);
	if(from == nullptr)
	{
		return false;
	}
	text.m_begin = from + 4;
	const char *list_begin = text.m_begin;
	bool listed = false;
	while(!text.empty())
	{
		const char *token_begin = text.m_begin;
		const select_clause clause = select_clause_of(walk_token(text));
		if(clause == select_clause::none)
		{
			continue;
		}
		if(!listed)
		{
			parse_from_clause(str_slice{list_begin, text.m_begin}, true);
			listed = true;
		}
		if(clause == select_clause::next_statement)
		{
			text.m_begin = token_begin;
			return true;
		}
	}
	if(!listed)
	{
		parse_from_clause(str_slice{list_begin, text.m_end}, true);
	}
	return false;
}

bool trovi_sql_parser::find_insert_from_clause(str_slice &&text)
{
	const char *into = find_keyword(text, "INTO", 4, true);
	if(into == nullptr)
	{
		return false;
	}
	text.m_begin = into + 4;
	const char *list_begin = text.m_begin;
	while(!text.empty())
	{
		const char *token_begin = text.m_begin;
		const str_slice token = walk_token(text);
		const bool select = token_is(token, "SELECT", 6);
		if(select || token_is(token, "VALUES", 6))
		{
			parse_from_clause(str_slice{list_begin, text.m_begin}, true);
			if(select)
			{
				text.m_begin = token_begin;
			}
			return select;
		}
	}
	parse_from_clause(str_slice{list_begin, text.m_end}, true);
	return false;
}

void trovi_sql_parser::find_update_from_clause(str_slice &&text)
{
	if(text.size() < 4)
	{
		parse_from_clause(std::move(text), false);
		return;
	}
	const char *set = find_keyword(text, "SET", 3, true);
	parse_from_clause(str_slice{text.m_begin, set != nullptr ? set + 3 : text.m_end}, true);
}

void trovi_sql_parser::parse_from_clause(str_slice &&text, bool groups_parsed)
{
	int64_t depth = 0;
	const char *element = text.m_begin;
	for(const char *p = text.m_begin; p < text.m_end; ++p)
	{
		if(*p == '(')
		{
			++depth;
		}
		else if(*p == ')')
		{
			--depth;
		}
		else if(*p == ',' && depth == 0)
		{
			parse_table_element(str_slice{element, p + 1}, groups_parsed);
			element = p + 1;
		}
	}
	parse_table_element(str_slice{element, text.m_end}, groups_parsed);
}

void trovi_sql_parser::parse_table_element(str_slice element, bool groups_parsed)
{
	// An element that begins with a group is a derived table: no name of its own.
	if(!skip_blanks_and_groups(element))
	{
		element.m_begin = add_name(element.m_begin, element.m_end);
	}
	for(;;)
	{
		const char *join = find_keyword(element, "JOIN", 4, !groups_parsed);
		if(join == nullptr)
		{
			return;
		}
		element.m_begin = join + 4;
		while(!element.empty() &&
		      sql_is_space(static_cast<unsigned char>(*element.m_begin)))
		{
			++element.m_begin;
		}
		element.m_begin = add_name(element.m_begin, element.m_end);
	}
}

const char *trovi_sql_parser::find_keyword(str_slice text, const char *keyword, size_t length,
                                           bool parse_groups)
{
	int64_t depth = 0;
	bool after_name = false;
	const char *open = nullptr;
	for(const char *p = text.m_begin; p < text.m_end; ++p)
	{
		if(depth == 0 && !after_name && static_cast<size_t>(text.m_end - p) > length &&
		   sql_keyword_equals(p, keyword, length) &&
		   !sql_is_name_char(static_cast<unsigned char>(p[length])))
		{
			return p;
		}
		const char c = *p;
		if(c == '(')
		{
			if(depth++ == 0)
			{
				open = p;
			}
		}
		else if(c == ')' && --depth == 0 && parse_groups)
		{
			parse_nested_here(str_slice{open + 1, p});
		}
		after_name = sql_is_name_char(static_cast<unsigned char>(c));
	}
	return nullptr;
}

str_slice trovi_sql_parser::walk_token(str_slice &text)
{
	const str_slice token = take_token(text);
	// A group right after the clause keyword (no token before it) may be a
	// parenthesised table list rather than a sub-statement.
	skip_blanks_and_groups(text,
	                       [&](str_slice group) { parse_nested_alone(group, token.empty()); });
	return token;
}

bool trovi_sql_parser::enter_nested(str_slice group)
{
	if(m_depth >= MAX_NESTED_STATEMENT_DEPTH || group.size() > m_budget)
	{
		return false;
	}
	m_budget -= group.size();
	return true;
}

void trovi_sql_parser::parse_nested_here(str_slice group)
{
	if(!enter_nested(group))
	{
		return;
	}
	++m_depth;
	parse_statement(std::move(group));
	--m_depth;
}

void trovi_sql_parser::parse_nested_alone(str_slice group, bool as_table_list_too)
{
	if(!enter_nested(group))
	{
		return;
	}
	trovi_sql_parser nested(m_depth + 1, m_budget);
	nested.parse_statement(str_slice(group));
	m_budget = nested.m_budget;
	if(!nested.m_tables.empty())
	{
		m_tables.merge(nested.m_tables);
	}
	else if(as_table_list_too)
	{
		++m_depth;
		parse_from_clause(std::move(group), false);
		--m_depth;
	}
}

const char *trovi_sql_parser::add_name(const char *begin, const char *end)
{
	const char *p = begin;
	while(p < end && sql_is_name_char(static_cast<unsigned char>(*p)))
	{
		++p;
	}
	if(p != begin)
	{
		m_tables.emplace(begin, p);
	}
	return p;
}
