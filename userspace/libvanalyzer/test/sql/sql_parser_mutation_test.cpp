// Mutated statements: the scanner must stay inside the text, terminate, and
// report only names that occur in it.
#include "exact_text.h"
#include "protocols/sql/str_slice.h"
#include "protocols/sql/trovi_sql_parser.h"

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

std::string mutate(std::mt19937 &random, std::string text)
{
	const int edits = 1 + static_cast<int>(random() % 8);
	for(int i = 0; i < edits; ++i)
	{
		const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
		switch(random() % 4)
		{
		case 0:
			text.insert(at, s_pieces[random() % s_pieces.size()]);
			break;
		case 1:
			if(!text.empty())
			{
				text.erase(std::min(at, text.size() - 1), 1 + random() % 6);
			}
			break;
		case 2:
			if(!text.empty())
			{
				text[std::min(at, text.size() - 1)] =
				    static_cast<char>(random() % 256);
			}
			break;
		default:
		{
			// Repeat a stretch, to build deep and long constructs.
			const size_t from = text.empty() ? 0 : random() % text.size();
			const std::string stretch = text.substr(from, 1 + random() % 24);
			for(int n = static_cast<int>(random() % 40); n > 0; --n)
			{
				text.insert(at, stretch);
			}
			break;
		}
		}
	}
	return text;
}

TEST(sql_parser_mutation, stays_in_the_text_and_reports_its_names)
{
	std::mt19937 random(20261216);
	trovi_sql_parser reused;
	for(int round = 0; round < 20000; ++round)
	{
		const std::string text = mutate(random, s_seeds[round % std::size(s_seeds)]);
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
