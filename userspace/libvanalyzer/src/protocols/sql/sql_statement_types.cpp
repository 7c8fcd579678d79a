#include "protocols/sql/sql_statement_types.h"

#include "protocols/sql/str_slice.h"
#include "protocols/sql/trovi_sql_parser.h"

#include <cstring>

namespace
{

struct statement_keyword
{
	const char *m_text;
	size_t m_length;
	uint32_t m_type;
};

#define KEYWORD(text, type)                                                                        \
	{                                                                                          \
		text, sizeof(text) - 1, trovi_sql_parser::type                                     \
	}
constexpr statement_keyword s_keywords[] = {
    KEYWORD("SELECT", SOP_SELECT),   KEYWORD("INSERT", SOP_INSERT), KEYWORD("SET", SOP_SET),
    KEYWORD("CREATE", SOP_CREATE),   KEYWORD("DELETE", SOP_DELETE), KEYWORD("DROP", SOP_DROP),
    KEYWORD("REPLACE", SOP_REPLACE), KEYWORD("UPDATE", SOP_UPDATE), KEYWORD("USE", SOP_USE),
    KEYWORD("SHOW", SOP_SHOW),       KEYWORD("LOCK", SOP_LOCK),     KEYWORD("UNLOCK", SOP_UNLOCK),
    KEYWORD("ALTER", SOP_ALTER),
};
#undef KEYWORD

} // namespace

uint32_t sql_statement_type_of(const char *text, size_t length)
{
	for(const statement_keyword &k : s_keywords)
	{
		if(k.m_length == length && sql_keyword_equals(text, k.m_text, length))
		{
			return k.m_type;
		}
	}
	return trovi_sql_parser::SOP_NONE;
}

const char *sql_statement_keyword(uint32_t type)
{
	for(const statement_keyword &k : s_keywords)
	{
		if(k.m_type == type)
		{
			return k.m_text;
		}
	}
	return nullptr;
}
