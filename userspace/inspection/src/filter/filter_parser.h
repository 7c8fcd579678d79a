// Parses one filter text into a syntax tree (filter_ast.h). Fields are any
// dotted names and values stay text: the compiler gives them meaning. Every
// error throws trovi_exception with the message alone; get_pos tells where
// it was found.
#pragma once

#include "filter/filter_ast.h"

#include <cstdint>
#include <string>
#include <vector>

namespace libtrovi
{
namespace filter
{
class parser
{
public:
	struct pos_info
	{
		uint32_t idx = 0;  // byte offset into the input
		uint32_t line = 1; // from 1
		uint32_t col = 1;  // from 1

		std::string as_string() const;
	};

	// Most values of one "(...)" list: a check's value positions are 16 bits wide.
	static constexpr uint32_t MAX_LIST_VALUES = 65536;

	explicit parser(const std::string &input);

	void set_parse_partial(bool partial) { m_parse_partial = partial; }
	void set_max_depth(uint32_t depth) { m_max_depth = depth; }

	// The whole input as one tree, owned by the caller.
	ast::expr *parse();

	pos_info get_pos() const { return m_pos; }
	void get_pos(pos_info &pos) const { pos = m_pos; }

	// The list operators with list_only, else every operator in the order
	// they are tried, without trailing blanks.
	static std::vector<std::string> supported_operators(bool list_only = false);
	// Decodes a quoted token (both quotes included).
	static std::string escape_str(const std::string &str);

private:
	using expr_ptr = std::unique_ptr<ast::expr>;

	expr_ptr parse_or();
	expr_ptr parse_and();
	expr_ptr parse_not();
	expr_ptr parse_check();
	expr_ptr parse_embedded_remainder();
	expr_ptr parse_list_value();
	expr_ptr parse_str_value();
	expr_ptr parse_num_value();

	// Both kinds of junction: or and and share one grammar.
	template <typename node_t>
	expr_ptr parse_junction(const char *keyword, expr_ptr (parser::*operand)(),
	                        const char *error);

	bool lex_blank();
	// A token of the length the matcher finds at the position (0: none).
	bool lex_token(size_t (*length)(const std::string &, size_t));
	bool lex_helper_str(const std::string &str);
	bool lex_helper_str_list(const std::vector<std::string> &list);
	// A quoted string at the position, decoded into the last token; false
	// (position unchanged) when it has no closing quote.
	bool lex_quoted_str();
	void advance(size_t len);
	void depth_push();
	void depth_pop();
	[[noreturn]] void fail(const std::string &message) const;

	std::string m_input;
	pos_info m_pos;
	std::string m_last_token;
	uint32_t m_depth = 0;
	uint32_t m_max_depth = 100;
	bool m_parse_partial = false;
};
} // namespace filter
} // namespace libtrovi
