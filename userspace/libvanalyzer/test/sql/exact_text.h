#pragma once

#include "protocols/sql/trovi_sql_parser.h"

#include <memory>
#include <string>

/**
 * Parses a copy of text in a heap buffer of exactly its length, without a
 * NUL, so the address sanitizer reports any read past the end.
 */
inline void parse_exact(trovi_sql_parser &parser, const std::string &text)
{
	std::unique_ptr<char[]> copy(new char[text.size()]);
	text.copy(copy.get(), text.size());
	parser.parse(copy.get(), text.size());
}
