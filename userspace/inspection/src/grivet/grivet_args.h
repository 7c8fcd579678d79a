// The arguments of grivets: the declarations a script makes in its "args"
// table, and the command-line style texts that carry argument values from a
// script's "exec" request to the script it starts.
#pragma once

#include <string>
#include <vector>

struct lua_State;
class grivet_desc;

// Reads the "args" table on top of the stack into desc; a value that is
// neither text nor a declaration table throws trovi_exception.
void parse_lua_grivet_args(lua_State *ls, grivet_desc *desc);
// Reads one declaration table on top of the stack and appends it.
void parse_lua_grivet_arg(lua_State *ls, grivet_desc *desc);

// Splits a trimmed text into words: blanks separate them, ' or ` quote
// blanks into a word. Appends to words; false when a quote stays open.
bool split_grivet_args(const std::string &text, std::vector<std::string> *words);
// The words as one text split_grivet_args reads back: a word with a blank
// is quoted with ', words are joined by one blank.
std::string join_grivet_args(const std::vector<std::string> &words);

// The key of the table entry below the value on top of the stack as text,
// without converting the key in place (that would break the traversal).
std::string grivet_lua_key_text(lua_State *ls);
