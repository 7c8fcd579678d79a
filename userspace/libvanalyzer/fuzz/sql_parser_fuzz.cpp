// libFuzzer target of the SQL statement scanner (build and run with
// run_sql_parser_fuzz.sh): any bytes parse without reading past the text,
// in time proportional to its length, and yield only names found in it.
#include "protocols/sql/str_slice.h"
#include "protocols/sql/trovi_sql_parser.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// A copy of exactly the input, so reading past it is caught.
	std::vector<char> text(data, data + size);
	trovi_sql_parser parser;
	parser.parse(text.data(), text.size());
	if(parser.m_statement_type > trovi_sql_parser::SOP_ALTER)
	{
		abort();
	}
	const std::string whole(text.begin(), text.end());
	for(const std::string &table : parser.m_tables)
	{
		if(table.empty() || whole.find(table) == std::string::npos)
		{
			abort();
		}
		for(char c : table)
		{
			if(!sql_is_name_char(static_cast<unsigned char>(c)))
			{
				abort();
			}
		}
	}
	return 0;
}
