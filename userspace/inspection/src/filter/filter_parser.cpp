/*
 * Turns a filter text into a syntax tree by recursive descent. parse starts at parse_or, which
 * reads its operands through parse_and, then parse_not and parse_check; a parenthesis leads back
 * to parse_or. The lexing helpers work at m_pos: a matched token moves it forward and is put in
 * m_last_token, which the next match overwrites. A depth counter bounds the recursion, and errors
 * leave by exception.
 */
#include "filter/filter_parser.h"

#include "trovi_exception.h"

namespace libtrovi
{
namespace filter
{
namespace
{
const std::vector<std::string> s_unary_ops = {"exists"};
// The first match in a list wins, so a longer operator comes before its own prefix: with "<"
// first, "<=5" would leave "=5" where a number is expected.
const std::vector<std::string> s_numeric_ops = {"<=", "<", ">=", ">"};
// The trailing blank is part of a word operator's match, so "contains" must be followed by a
// space.
const std::vector<std::string> s_string_ops = {
    "==",         "=",          "!=",          "glob ",        "contains ",
    "icontains ", "bcontains ", "startswith ", "bstartswith ", "endswith "};
// "intersects" precedes "in" because it begins with the same two letters.
const std::vector<std::string> s_list_ops = {"intersects", "in", "pmatch"};

// The token shapes, each matched by hand from the position on: a regular
// expression run per token would look at the whole rest of the text each time.
// A NUL byte ends every token, as it ended the text for the C library.
bool is_letter(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}
bool is_word(char c)
{
	return is_letter(c) || is_digit(c) || c == '_';
}
bool is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_bare_str(char c)
{
	return c != '\0' && !is_space(c) && c != '(' && c != ')' && c != '"' && c != '\'' &&
	       c != '=' && c != ',';
}
bool is_bare_arg(char c)
{
	return c != '\0' && !is_space(c) && c != '[' && c != ']' && c != '"' && c != '\'';
}

size_t run_of(const std::string &s, size_t at, bool (*accept)(char))
{
	size_t end = at;
	while(end < s.size() && accept(s[end]))
	{
		++end;
	}
	return end - at;
}

// [a-zA-Z][a-zA-Z0-9_]*
size_t identifier_len(const std::string &s, size_t at)
{
	if(at >= s.size() || !is_letter(s[at]))
	{
		return 0;
	}
	return 1 + run_of(s, at + 1, is_word);
}

// An identifier followed by one or more ".identifier".
size_t field_name_len(const std::string &s, size_t at)
{
	// "proc.name" gives 9, "proc" gives 0 so that parse_check can try it as a plain identifier,
	// and the last dot of "proc.name." isn't taken.
	size_t len = identifier_len(s, at);
	if(len == 0)
	{
		return 0;
	}
	bool dotted = false;
	while(at + len < s.size() && s[at + len] == '.')
	{
		const size_t part = identifier_len(s, at + len + 1);
		if(part == 0)
		{
			break;
		}
		len += 1 + part;
		dotted = true;
	}
	return dotted ? len : 0;
}

// 0[xX][0-9a-zA-Z]+
size_t hex_num_len(const std::string &s, size_t at)
{
	if(at + 2 >= s.size() || s[at] != '0' || (s[at + 1] != 'x' && s[at + 1] != 'X'))
	{
		return 0;
	}
	const size_t digits = run_of(s, at + 2, [](char c) { return is_letter(c) || is_digit(c); });
	return digits == 0 ? 0 : 2 + digits;
}

// [+-]?[0-9]+\.?[0-9]*([eE][+-][0-9]+)?
size_t num_len(const std::string &s, size_t at)
{
	size_t i = at;
	if(i < s.size() && (s[i] == '+' || s[i] == '-'))
	{
		++i;
	}
	const size_t whole = run_of(s, i, is_digit);
	if(whole == 0)
	{
		return 0;
	}
	i += whole;
	if(i < s.size() && s[i] == '.')
	{
		++i;
	}
	i += run_of(s, i, is_digit);
	// The exponent counts only with a sign and a digit: "12.5e+3" gives 7, while "3e+" gives 1 and
	// leaves "e+" unread.
	if(i + 1 < s.size() && (s[i] == 'e' || s[i] == 'E') && (s[i + 1] == '+' || s[i + 1] == '-'))
	{
		const size_t exponent = run_of(s, i + 2, is_digit);
		if(exponent > 0)
		{
			i += 2 + exponent;
		}
	}
	return i - at;
}

// not followed by blanks
size_t not_len(const std::string &s, size_t at)
{
	// The blank is required so that an identifier such as "nothing" isn't split; "not(" is left to
	// parse_not.
	if(s.compare(at, 3, "not") != 0)
	{
		return 0;
	}
	const size_t blanks = run_of(s, at + 3, is_space);
	return blanks == 0 ? 0 : 3 + blanks;
}

size_t bare_str_len(const std::string &s, size_t at)
{
	return run_of(s, at, is_bare_str);
}

size_t bare_arg_len(const std::string &s, size_t at)
{
	return run_of(s, at, is_bare_arg);
}

std::string trimmed(const std::string &op)
{
	const size_t end = op.find_last_not_of(' ');
	return end == std::string::npos ? "" : op.substr(0, end + 1);
}

std::string operator_list_text()
{
	std::string text;
	for(const std::string &op : parser::supported_operators(false))
	{
		if(!text.empty())
		{
			text += ", ";
		}
		text += "'" + op + "'";
	}
	return text;
}
} // namespace

std::string parser::pos_info::as_string() const
{
	return "index " + std::to_string(idx) + ", line " + std::to_string(line) + ", column " +
	       std::to_string(col);
}

parser::parser(const std::string &input) : m_input(input) {}

std::vector<std::string> parser::supported_operators(bool list_only)
{
	if(list_only)
	{
		return s_list_ops;
	}
	std::vector<std::string> all;
	for(const auto *list : {&s_unary_ops, &s_numeric_ops, &s_string_ops, &s_list_ops})
	{
		for(const std::string &op : *list)
		{
			all.push_back(trimmed(op));
		}
	}
	return all;
}

std::string parser::escape_str(const std::string &str)
{
	// Two characters are just the quotes, so the result is empty.
	if(str.size() <= 2)
	{
		return "";
	}
	// A quote may be escaped only inside its own kind of quotes, so the opening one is remembered.
	const char quote = str[0];
	std::string out;
	const size_t end = str.size() - 1;
	for(size_t j = 1; j < end; ++j)
	{
		const char c = str[j];
		if(c != '\\')
		{
			out += c;
			continue;
		}
		if(j + 1 >= end)
		{
			// A backslash right before the closing quote escapes nothing.
			break;
		}
		const char next = str[++j];
		switch(next)
		{
		case '\\':
		case ' ':
			out += '\\';
			break;
		case '"':
			if(quote != '"')
			{
				throw trovi_exception("invalid \\\" escape in '-quoted string");
			}
			out += '"';
			break;
		case '\'':
			if(quote != '\'')
			{
				throw trovi_exception("invalid \\' escape in \"-quoted string");
			}
			out += '\'';
			break;
		case '/':
			out += '/';
			break;
		case 'b':
			out += '\b';
			break;
		case 'f':
			out += '\f';
			break;
		case 'n':
			out += '\n';
			break;
		case 'r':
			out += '\r';
			break;
		case 't':
			out += '\t';
			break;
		default:
			throw trovi_exception(
			    std::string("unsupported string escape sequence: \\") + next);
		}
	}
	return out;
}

ast::expr *parser::parse()
{
	if(m_input.empty())
	{
		fail("filter input string is empty");
	}
	// State is reset here, so the same parser can run again, even after an error that left m_depth
	// raised.
	m_pos = pos_info();
	m_last_token.clear();
	m_depth = 0;
	expr_ptr res = parse_or();
	if(m_depth != 0)
	{
		fail("parser recursion is unbalanced");
	}
	// In partial mode the tree is returned although text remains, and get_pos tells where the rest
	// begins.
	if(m_parse_partial || m_pos.idx >= m_input.size())
	{
		return res.release();
	}
	fail("unexpected token after '" + m_last_token + "', expecting 'or', 'and'");
}

// Reads operands separated by keyword. parse_or uses parse_and as its operand, so "and" binds
// tighter: "a or b and c" becomes or(a, and(b, c)). Text that isn't this level's keyword ends the
// loop and is left for the caller.
template <typename node_t>
parser::expr_ptr parser::parse_junction(const char *keyword, expr_ptr (parser::*operand)(),
                                        const char *error)
{
	depth_push();
	std::vector<expr_ptr> children;
	lex_blank();
	children.push_back((this->*operand)());
	lex_blank();
	while(lex_helper_str(keyword))
	{
		// lex_helper_str doesn't test for a word end, so a blank or "(" must follow: "a order"
		// matches "or" and then fails here.
		if(lex_blank())
		{
			children.push_back((this->*operand)());
		}
		else if(lex_helper_str("("))
		{
			children.push_back(parse_embedded_remainder());
		}
		else
		{
			fail(error);
		}
		lex_blank();
	}
	depth_pop();
	// A lone operand is returned unwrapped, so a junction node built here has at least two
	// children.
	if(children.size() == 1)
	{
		return std::move(children[0]);
	}
	return std::make_unique<node_t>(std::move(children));
}

parser::expr_ptr parser::parse_or()
{
	return parse_junction<ast::or_expr>("or", &parser::parse_and,
	                                    "expected blank or '(' after 'or'");
}

parser::expr_ptr parser::parse_and()
{
	return parse_junction<ast::and_expr>("and", &parser::parse_not,
	                                     "expected blank or '(' after 'and'");
}

parser::expr_ptr parser::parse_not()
{
	depth_push();
	lex_blank();
	// Negations are counted rather than nested: "not not a" yields plain a, and "not not not(a)"
	// counts three and yields one not_expr.
	uint32_t negations = 0;
	while(lex_token(not_len))
	{
		++negations;
	}
	expr_ptr child;
	// Here no blank follows "not", so not_len didn't match. The token takes the parenthesis too,
	// as parse_embedded_remainder expects.
	if(lex_helper_str("not("))
	{
		++negations;
		child = parse_embedded_remainder();
	}
	else
	{
		child = parse_check();
	}
	depth_pop();
	if(negations % 2 == 1)
	{
		return std::make_unique<ast::not_expr>(std::move(child));
	}
	return child;
}

parser::expr_ptr parser::parse_embedded_remainder()
{
	// The caller has already consumed the "(", so only the inside and the ")" are read.
	depth_push();
	lex_blank();
	expr_ptr child = parse_or();
	lex_blank();
	if(!lex_helper_str(")"))
	{
		fail("expected a ')' token");
	}
	depth_pop();
	return child;
}

parser::expr_ptr parser::parse_check()
{
	depth_push();
	lex_blank();
	if(lex_helper_str("("))
	{
		expr_ptr res = parse_embedded_remainder();
		depth_pop();
		return res;
	}
	// The dotted form is tried before the plain identifier, which would match just "proc" of
	// "proc.name".
	if(lex_token(field_name_len))
	{
		// Copied at once, because matching "[" or the operator replaces m_last_token.
		const std::string field = m_last_token;
		std::string arg;
		if(lex_helper_str("["))
		{
			// lex_quoted_str needs a quote at the position, hence the tests before it. An unclosed
			// quote falls to bare_arg_len, which matches nothing at a quote, so fail is reached.
			const bool quoted =
			    m_pos.idx < m_input.size() &&
			    (m_input[m_pos.idx] == '"' || m_input[m_pos.idx] == '\'') &&
			    lex_quoted_str();
			if(!quoted && !lex_token(bare_arg_len))
			{
				fail("expected a valid field argument: a quoted string or a bare "
				     "string");
			}
			arg = m_last_token;
			if(!lex_helper_str("]"))
			{
				fail("expected a ']' token");
			}
		}
		lex_blank();
		if(lex_helper_str_list(s_unary_ops))
		{
			depth_pop();
			return std::make_unique<ast::unary_check_expr>(field, arg,
			                                               trimmed(m_last_token));
		}
		// The operator picks the grammar of the value: after "<" a number, after "=" a quoted or
		// bare string, after "in" a list or an identifier.
		expr_ptr (parser::*value_rule)() = nullptr;
		if(lex_helper_str_list(s_numeric_ops))
		{
			value_rule = &parser::parse_num_value;
		}
		else if(lex_helper_str_list(s_string_ops))
		{
			value_rule = &parser::parse_str_value;
		}
		else if(lex_helper_str_list(s_list_ops))
		{
			value_rule = &parser::parse_list_value;
		}
		else
		{
			fail("expected a valid check operator: one of " + operator_list_text());
		}
		// Taken before value_rule runs, which overwrites m_last_token with the value.
		const std::string op = trimmed(m_last_token);
		expr_ptr value = (this->*value_rule)();
		depth_pop();
		return std::make_unique<ast::binary_check_expr>(field, arg, op, std::move(value));
	}
	if(lex_token(identifier_len))
	{
		depth_pop();
		return std::make_unique<ast::value_expr>(m_last_token);
	}
	fail("expected a '(' token, a field check, or an identifier");
}

parser::expr_ptr parser::parse_num_value()
{
	depth_push();
	lex_blank();
	// Hex goes first, as num_len would take just the "0" of "0x1F".
	if(lex_token(hex_num_len) || lex_token(num_len))
	{
		depth_pop();
		return std::make_unique<ast::value_expr>(m_last_token);
	}
	fail("expected a number value");
}

parser::expr_ptr parser::parse_str_value()
{
	depth_push();
	lex_blank();
	const bool quoted = m_pos.idx < m_input.size() &&
	                    (m_input[m_pos.idx] == '"' || m_input[m_pos.idx] == '\'') &&
	                    lex_quoted_str();
	// A quoted empty string passes because lex_quoted_str succeeds; an empty bare string has
	// length 0 and fails.
	if(!quoted && !lex_token(bare_str_len))
	{
		fail("expected a string value");
	}
	depth_pop();
	return std::make_unique<ast::value_expr>(m_last_token);
}

parser::expr_ptr parser::parse_list_value()
{
	depth_push();
	lex_blank();
	if(lex_helper_str("("))
	{
		lex_blank();
		std::vector<std::string> values;
		bool first = true;
		// parse_str_value raises the depth before it throws, so the catch puts this one back;
		// otherwise parse would report unbalanced recursion for "()".
		const uint32_t depth = m_depth;
		try
		{
			values.push_back(static_cast<ast::value_expr &>(*parse_str_value()).value);
		}
		catch(const trovi_exception &)
		{
			// No first value: the list is empty and must close here.
			first = false;
			m_depth = depth;
		}
		if(first)
		{
			lex_blank();
			while(lex_helper_str(","))
			{
				// Refused while parsing: the checks would refuse it only after
				// the whole list had been read.
				if(values.size() >= MAX_LIST_VALUES)
				{
					fail("a list holds at most " +
					     std::to_string(MAX_LIST_VALUES) + " values");
				}
				// A comma demands another value, so "(a, )" throws. The cast holds because
				// parse_str_value builds only value_expr nodes.
				values.push_back(
				    static_cast<ast::value_expr &>(*parse_str_value()).value);
				lex_blank();
			}
		}
		if(!lex_helper_str(")"))
		{
			fail("expected a ')' token");
		}
		depth_pop();
		return std::make_unique<ast::list_expr>(std::move(values));
	}
	if(lex_token(identifier_len))
	{
		depth_pop();
		return std::make_unique<ast::value_expr>(m_last_token);
	}
	fail("expected a list or an identifier");
}

bool parser::lex_blank()
{
	bool skipped = false;
	while(m_pos.idx < m_input.size())
	{
		const char c = m_input[m_pos.idx];
		if(c == ' ' || c == '\t' || c == '\b')
		{
			m_pos.col++;
		}
		else if(c == '\n' || c == '\r')
		{
			m_pos.line++;
			m_pos.col = 1;
		}
		else
		{
			break;
		}
		m_pos.idx++;
		skipped = true;
	}
	return skipped;
}

bool parser::lex_token(size_t (*length)(const std::string &, size_t))
{
	const size_t len = length(m_input, m_pos.idx);
	// Without a match, position and m_last_token stay as they were, so callers can try
	// alternatives in turn.
	if(len == 0)
	{
		return false;
	}
	m_last_token = m_input.substr(m_pos.idx, len);
	advance(len);
	return true;
}

bool parser::lex_helper_str(const std::string &str)
{
	if(m_input.compare(m_pos.idx, str.size(), str) != 0)
	{
		return false;
	}
	m_last_token = str;
	advance(str.size());
	return true;
}

bool parser::lex_helper_str_list(const std::vector<std::string> &list)
{
	for(const std::string &str : list)
	{
		if(lex_helper_str(str))
		{
			return true;
		}
	}
	return false;
}

bool parser::lex_quoted_str()
{
	const char quote = m_input[m_pos.idx];
	size_t end = m_pos.idx + 1;
	// A quote after a backslash doesn't end the token.
	while(end < m_input.size() && !(m_input[end] == quote && m_input[end - 1] != '\\'))
	{
		++end;
	}
	if(end >= m_input.size())
	{
		return false;
	}
	const std::string token = m_input.substr(m_pos.idx, end + 1 - m_pos.idx);
	advance(token.size());
	m_last_token = escape_str(token);
	return true;
}

void parser::advance(size_t len)
{
	// The caller must have matched len bytes, as the end of the input isn't tested here.
	for(size_t j = 0; j < len; ++j)
	{
		const char c = m_input[m_pos.idx];
		if(c == '\n' || c == '\r')
		{
			m_pos.line++;
			m_pos.col = 1;
		}
		else
		{
			m_pos.col++;
		}
		m_pos.idx++;
	}
}

void parser::depth_push()
{
	// The push that reaches the limit throws, so 100 allows depth 99. A plain check takes four
	// levels (or, and, not, check), and one inside a pair of parentheses nine. Successful returns
	// must pop what they pushed.
	if(++m_depth >= m_max_depth)
	{
		fail("exceeded max depth limit of " + std::to_string(m_max_depth));
	}
}

void parser::depth_pop()
{
	--m_depth;
}

void parser::fail(const std::string &message) const
{
	throw trovi_exception(message);
}
} // namespace filter
} // namespace libtrovi
