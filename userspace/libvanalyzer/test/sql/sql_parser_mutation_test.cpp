// Mutated statements: the scanner must stay inside the text, terminate, and
// report only names that occur in it.
#include "exact_text.h"
#include "protocols/sql/str_slice.h"
#include "protocols/sql/trovi_sql_parser.h"
#include "text_mutation.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{

const char *const s_seeds[] = {
    "SELECT a, (SELECT max(x) FROM t3) FROM t1 WHERE a IN (SELECT b FROM t2)",
    "SELECT * FROM (t1, t2) JOIN `t3` USING (id) UNION SELECT * FROM db.t4",
    "INSERT INTO t1 (a, b) SELECT * FROM t2 LEFT JOIN (SELECT c FROM t5) x ON 1",
    "UPDATE t1 JOIN t2 ON t1.id = t2.id SET t1.x = (SELECT y FROM t6)",
    "REPLACE INTO db.t5(a) VALUES(1), (2)",
    "DELETE FROM t1 WHERE id = 3 GROUP BY a HAVING (SELECT 1 FROM t7) EXCEPT SELECT 2",
};

const std::vector<std::string> s_pieces = {"(",      ")",       ",",       " ",     "\t",    "`",
                                           ".",      "SELECT ", "FROM ",   "JOIN ", "INTO ", "SET ",
                                           "UNION ", "WHERE ",  "VALUES ", "t9",    "\x80",  "\xff",
                                           "'",      "\"",      "x"};

// At most 8 edits, erasing up to 6 bytes, repeating a stretch of up to 24 bytes 40 times.
const tvx_test::mutation_limits c_limits{8, 6, 24, 40};

TEST(sql_parser_mutation, stays_in_the_text_and_reports_its_names)
{
	std::mt19937 random(20261216);
	trovi_sql_parser reused;
	for(int round = 0; round < 20000; ++round)
	{
		const std::string text = tvx_test::mutate_text(
		    random, s_seeds[round % std::size(s_seeds)], s_pieces, c_limits);
		trovi_sql_parser fresh;
		parse_exact(fresh, text);
		parse_exact(reused, text);
		ASSERT_LE(fresh.m_statement_type, trovi_sql_parser::SOP_ALTER) << text;
		ASSERT_EQ(fresh.m_statement_type, reused.m_statement_type) << text;
		ASSERT_EQ(fresh.m_tables, reused.m_tables) << text;
		for(const std::string &table : fresh.m_tables)
		{
			ASSERT_FALSE(table.empty()) << text;
			for(char c : table)
			{
				ASSERT_TRUE(sql_is_name_char(static_cast<unsigned char>(c)))
				    << text;
			}
			ASSERT_NE(std::string::npos, text.find(table)) << text;
		}
		if(fresh.m_statement_type == trovi_sql_parser::SOP_NONE)
		{
			ASSERT_TRUE(fresh.m_tables.empty()) << text;
		}
	}
}

} // namespace
