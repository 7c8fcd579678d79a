// Statement types and table lists of the SQL scanner, including sub-statements
// and text it has to tolerate.
#include "exact_text.h"
#include "protocols/sql/trovi_sql_parser.h"
#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct statement_case
{
	const char *m_name;
	const char *m_text;
	uint32_t m_type;
	const char *m_tables;
};

std::ostream &operator<<(std::ostream &out, const statement_case &c)
{
	return out << c.m_text;
}

std::string statement_name(const testing::TestParamInfo<statement_case> &info)
{
	return info.param.m_name;
}

class statement_test : public testing::TestWithParam<statement_case>
{
};

TEST_P(statement_test, type_and_tables)
{
	trovi_sql_parser parser;
	parse_exact(parser, GetParam().m_text);
	EXPECT_EQ(GetParam().m_type, parser.m_statement_type);
	EXPECT_EQ(GetParam().m_tables, parser.tables());
}

INSTANTIATE_TEST_SUITE_P(
    documented, statement_test,
    testing::Values(
        statement_case{"lower_case_select", "select * from users", 1, "users"},
        statement_case{"mixed_case_select", "SeLeCt * FrOm users", 1, "users"},
        statement_case{"two_tables_and_where", "SELECT a FROM t1, t2 WHERE x = 1", 1, "t1, t2"},
        statement_case{"two_tables_without_blank", "SELECT * FROM t1,t2", 1, "t1, t2"},
        statement_case{"join_with_database", "SELECT * FROM db.t1 JOIN t2 ON t1.id = t2.id", 1,
                       "db.t1, t2"},
        statement_case{"left_join_using", "SELECT * FROM t1 LEFT JOIN t2 USING (id)", 1, "t1, t2"},
        statement_case{"repeated_table_case_kept", "SELECT * FROM T1, t1, T1", 1, "T1, t1"},
        statement_case{"sub_select_in_columns", "SELECT a, (SELECT max(x) FROM t3) FROM t1", 1,
                       "t1, t3"},
        statement_case{"sub_select_as_table", "SELECT * FROM (SELECT a FROM t2) AS x", 1, "t2"},
        statement_case{"sub_select_in_where", "SELECT * FROM t1 WHERE a IN (SELECT b FROM t2)", 1,
                       "t1, t2"},
        statement_case{"sub_select_in_parenthesised_where",
                       "SELECT * FROM t1 WHERE (a IN (SELECT b FROM t2))", 1, "t1"},
        statement_case{"parenthesised_table_list", "SELECT * FROM (t1, t2)", 1, "t1, t2"},
        statement_case{"aliased_table_group", "SELECT * FROM a, (b, c) d WHERE x", 1, "a"},
        statement_case{"union", "SELECT * FROM t1 UNION SELECT * FROM t2", 1, "t1, t2"},
        statement_case{"insert_values", "INSERT INTO t1 (a, b) VALUES (1, 2)", 2, "t1"},
        statement_case{"insert_select", "INSERT INTO t1 SELECT * FROM t2", 2, "t1, t2"},
        statement_case{"insert_without_blanks", "INSERT INTO db.t5(a) VALUES(1)", 2, "db.t5"},
        statement_case{"replace", "REPLACE INTO t1 VALUES (1)", 7, "t1"},
        statement_case{"update", "UPDATE t1 SET a = 1", 8, "t1"},
        statement_case{"update_two_tables", "UPDATE t1, t2 SET t1.a = t2.b", 8, "t1, t2"},
        statement_case{"update_join", "UPDATE t1 JOIN t2 ON t1.id = t2.id SET t1.x = 1", 8,
                       "t1, t2"},
        statement_case{"delete", "DELETE FROM t1 WHERE id = 3", 5, "t1"},
        statement_case{"show", "SHOW TABLES", 10, ""}, statement_case{"begin", "BEGIN", 0, ""},
        statement_case{"explain", "explain select * from t", 1, "t"},
        statement_case{"misspelt_select", "SELECX * FROM t", 0, ""},
        statement_case{"misspelt_from", "SELECT * FROMX t", 1, ""},
        statement_case{"select_without_table", "SELECT 1", 1, ""}),
    statement_name);

INSTANTIATE_TEST_SUITE_P(
    further, statement_test,
    testing::Values(
        statement_case{"backquoted_table", "SELECT * FROM `orders` o", 1, "`orders`"},
        statement_case{"double_quoted_table", "SELECT * FROM \"orders\"", 1, ""},
        statement_case{"bracketed_table", "SELECT * FROM [orders]", 1, ""},
        statement_case{"leading_sub_select", "SELECT (SELECT a FROM t2) FROM t1", 1, "t1, t2"},
        statement_case{"union_all_and_except",
                       "SELECT * FROM a UNION ALL SELECT * FROM b EXCEPT SELECT * FROM c", 1,
                       "a, b, c"},
        statement_case{"join_sub_select", "SELECT * FROM t1 JOIN (SELECT a FROM t2) x ON 1", 1,
                       "t1, t2"},
        statement_case{"sub_select_in_having",
                       "SELECT * FROM t1 GROUP BY a HAVING (SELECT 1 FROM t9)", 1, "t1, t9"},
        statement_case{"delete_without_where", "DELETE FROM t1", 5, "t1"},
        statement_case{"update_without_set", "UPDATE t", 8, "t"},
        statement_case{"update_misspelt_set", "UPDATE t1 SETX", 8, "t1"},
        statement_case{"insert_without_into", "INSERT t1 VALUES (1)", 2, ""},
        statement_case{"insert_without_values", "INSERT INTO t1", 2, "t1"},
        statement_case{"create", "CREATE TABLE t (a int)", 4, ""},
        statement_case{"drop", "DROP TABLE t", 6, ""},
        statement_case{"set", "SET autocommit=1", 3, ""}, statement_case{"use", "USE db", 9, ""},
        statement_case{"lock", "LOCK TABLES t READ", 11, ""},
        statement_case{"unlock", "UNLOCK TABLES", 12, ""},
        statement_case{"alter", "ALTER TABLE t ADD c int", 13, ""},
        statement_case{"parenthesised_statement", "(SELECT * FROM t)", 0, ""},
        statement_case{"from_inside_a_string", "SELECT * FROM t WHERE x = 'FROM u'", 1, "t"},
        statement_case{"unbalanced_parentheses", "SELECT * FROM t1 ) WHERE (", 1, "t1"},
        statement_case{"empty", "", 0, ""}, statement_case{"blanks", "   ", 0, ""},
        statement_case{"select_alone", "SELECT", 1, ""},
        statement_case{"from_without_table", "SELECT * FROM", 1, ""},
        statement_case{"only_parentheses", ")((", 0, ""},
        statement_case{"closing_parenthesis_first", "SELECT ) FROM t", 1, ""},
        statement_case{"doubly_parenthesised_table", "SELECT * FROM ((t1))", 1, ""}),
    statement_name);

TEST(trovi_sql_parser, statement_types_are_the_protocols)
{
	const struct
	{
		const char *m_text;
		tavrixproto::sql_statement_type m_type;
	} cases[] = {{"SELECT 1", tavrixproto::SOP_SELECT},   {"INSERT x", tavrixproto::SOP_INSERT},
	             {"SET x", tavrixproto::SOP_SET},         {"CREATE x", tavrixproto::SOP_CREATE},
	             {"DELETE x", tavrixproto::SOP_DELETE},   {"DROP x", tavrixproto::SOP_DROP},
	             {"REPLACE x", tavrixproto::SOP_REPLACE}, {"UPDATE x", tavrixproto::SOP_UPDATE},
	             {"USE x", tavrixproto::SOP_USE},         {"SHOW x", tavrixproto::SOP_SHOW},
	             {"LOCK x", tavrixproto::SOP_LOCK},       {"UNLOCK x", tavrixproto::SOP_UNLOCK},
	             {"ALTER x", tavrixproto::SOP_ALTER},     {"COMMIT", tavrixproto::SOP_NONE}};
	trovi_sql_parser parser;
	for(const auto &c : cases)
	{
		parse_exact(parser, c.m_text);
		EXPECT_EQ(static_cast<uint32_t>(c.m_type), parser.m_statement_type) << c.m_text;
		if(c.m_type != tavrixproto::SOP_NONE)
		{
			const std::string keyword(c.m_text, std::string(c.m_text).find(' '));
			EXPECT_EQ(keyword, parser.get_statement_type_string());
		}
		else
		{
			EXPECT_STREQ("<NA>", parser.get_statement_type_string());
		}
	}
}

TEST(trovi_sql_parser, nested_statement_keeps_outer_type)
{
	trovi_sql_parser parser;
	parse_exact(parser, "DELETE FROM t1 WHERE id IN (SELECT id FROM t2)");
	EXPECT_EQ(trovi_sql_parser::SOP_DELETE, parser.m_statement_type);
	EXPECT_EQ("t1, t2", parser.tables());
}

TEST(trovi_sql_parser, reuse_starts_from_empty_result)
{
	trovi_sql_parser parser;
	parse_exact(parser, "UPDATE t1 SET a = 1");
	parse_exact(parser, "SELECT * FROM t2");
	EXPECT_EQ(trovi_sql_parser::SOP_SELECT, parser.m_statement_type);
	EXPECT_EQ("t2", parser.tables());
	parse_exact(parser, "BEGIN");
	EXPECT_EQ(trovi_sql_parser::SOP_NONE, parser.m_statement_type);
	EXPECT_TRUE(parser.m_tables.empty());
}

TEST(trovi_sql_parser, bytes_beyond_ascii_are_not_names)
{
	std::string text = "SELECT * FROM t";
	for(int c = 0x80; c <= 0xff; ++c)
	{
		text += static_cast<char>(c);
	}
	text += " , u";
	trovi_sql_parser parser;
	parse_exact(parser, text);
	EXPECT_EQ("t, u", parser.tables());

	std::string high;
	for(int c = 0xff; c >= 0x80; --c)
	{
		high += static_cast<char>(c);
	}
	parse_exact(parser, high);
	EXPECT_EQ(trovi_sql_parser::SOP_NONE, parser.m_statement_type);
}

TEST(trovi_sql_parser, deep_parentheses_are_tolerated)
{
	trovi_sql_parser parser;
	parse_exact(parser, "SELECT * FROM t WHERE " + std::string(100000, '('));
	EXPECT_EQ("t", parser.tables());
	parse_exact(parser,
	            std::string(100000, '(') + "SELECT * FROM t" + std::string(100000, ')'));
	EXPECT_EQ(trovi_sql_parser::SOP_NONE, parser.m_statement_type);
	parse_exact(parser, "SELECT * FROM " + std::string(100000, ')') + "t");
	EXPECT_TRUE(parser.m_tables.empty());
}

// A chain of sub-selects nested level by level: tables of the levels within
// the bound are found, deeper ones are skipped.
std::string nested_selects(uint32_t levels)
{
	std::string text;
	for(uint32_t i = 0; i < levels; ++i)
	{
		text += "SELECT a FROM t" + std::to_string(i) + " WHERE a IN (";
	}
	text += "SELECT 1";
	text += std::string(levels, ')');
	return text;
}

TEST(trovi_sql_parser, nesting_is_followed_to_the_bound)
{
	const uint32_t bound = trovi_sql_parser::MAX_NESTED_STATEMENT_DEPTH;
	trovi_sql_parser parser;
	parse_exact(parser, nested_selects(bound + 3));
	for(uint32_t i = 0; i <= bound + 2; ++i)
	{
		EXPECT_EQ(i <= bound ? 1u : 0u, parser.m_tables.count("t" + std::to_string(i)))
		    << i;
	}
}

TEST(trovi_sql_parser, very_deep_nesting_finishes)
{
	trovi_sql_parser parser;
	parse_exact(parser, nested_selects(20000));
	EXPECT_EQ(trovi_sql_parser::MAX_NESTED_STATEMENT_DEPTH + 1, parser.m_tables.size());
}

TEST(trovi_sql_parser, long_union_chain_needs_no_recursion)
{
	std::string text = "SELECT * FROM t0";
	for(int i = 1; i < 50000; ++i)
	{
		text += " UNION SELECT * FROM t" + std::to_string(i);
	}
	trovi_sql_parser parser;
	parse_exact(parser, text);
	EXPECT_EQ(50000u, parser.m_tables.size());
}

} // namespace
