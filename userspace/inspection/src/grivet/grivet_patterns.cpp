/*
 * Matches Lua patterns by recursive backtracking and charges the running call's budget as it goes.
 * The library functions at the end read their arguments, set up a match_state on the C stack and
 * call match at successive subject positions. match handles one pattern item at a time and calls
 * itself, directly or through the expand and capture helpers, wherever it may have to back out.
 * Captures live in the shared match_state, so a helper that fails must put them back as it found
 * them. Malformed patterns and a spent budget leave through Lua errors, which do not return.
 */
#include "grivet/grivet_patterns.h"

#include "grivet/grivet_lua_state.h"

#include <lua.hpp>

#include <cctype>
#include <cstddef>
#include <cstring>

// The matcher is the interpreter's own algorithm. Its frames hold nothing
// that needs destroying: errors leave them through the interpreter's unwind.
namespace
{
constexpr char c_escape = '%';
constexpr int c_max_captures = 32;
// Nesting of the recursive matcher, as the interpreter bounds it.
constexpr int c_max_depth = 200;
// Both markers are negative, so they cannot be mistaken for the length of a closed capture.
constexpr ptrdiff_t c_unfinished = -1;
constexpr ptrdiff_t c_position = -2;
// A plain find is charged one step for this many bytes it reads.
constexpr size_t c_plain_bytes_per_step = 64;

struct match_state
{
	// Start of the whole subject, not of the search: position captures and the frontier item "%f"
	// count from here or look back as far as this.
	const char *src_init;
	const char *src_end;
	lua_State *ls;
	grivet_lua_context *context;
	// Captures opened so far on the current path, closed ones included.
	int level;
	// Active frames of match, held to c_max_depth so that a pattern cannot exhaust the C stack.
	int depth;
	struct
	{
		const char *init;
		ptrdiff_t len;
	} capture[c_max_captures];
};

const char *match(match_state *ms, const char *s, const char *p);

void step(match_state *ms)
{
	grivet_charge(ms->ls, ms->context, 1);
}

// Turns the digit of a back reference into an index: '1' gives 0. "%0" gives -1 and is refused, as
// is a capture still open, such as the one in "(a%1)".
int check_capture(match_state *ms, int l)
{
	l -= '1';
	if(l < 0 || l >= ms->level || ms->capture[l].len == c_unfinished)
	{
		return luaL_error(ms->ls, "invalid capture index");
	}
	return l;
}

// Searches from the newest capture down, so that ")" closes the innermost open one. Position
// captures carry their own marker and are passed over.
int capture_to_close(match_state *ms)
{
	for(int level = ms->level - 1; level >= 0; level--)
	{
		if(ms->capture[level].len == c_unfinished)
		{
			return level;
		}
	}
	return luaL_error(ms->ls, "invalid pattern capture");
}

// Returns the position just after one single-character item, where a repetition mark may stand. It
// also checks the item's form, so the matching functions below can read the item without testing
// for its end.
const char *class_end(match_state *ms, const char *p)
{
	switch(*p++)
	{
	case c_escape:
		if(*p == '\0')
		{
			luaL_error(ms->ls, "malformed pattern (ends with '%%')");
		}
		return p + 1;
	case '[':
		if(*p == '^')
		{
			p++;
		}
		// The end test comes after the first character, so a "]" right after "[" or "[^" belongs
		// to the set: "[]]" is a set holding "]".
		do
		{
			if(*p == '\0')
			{
				luaL_error(ms->ls, "malformed pattern (missing ']')");
			}
			if(*(p++) == c_escape && *p != '\0')
			{
				p++;
			}
		} while(*p != ']');
		return p + 1;
	default:
		return p;
	}
}

bool match_class(int c, int cl)
{
	bool res;
	switch(tolower(cl))
	{
	case 'a':
		res = isalpha(c) != 0;
		break;
	case 'c':
		res = iscntrl(c) != 0;
		break;
	case 'd':
		res = isdigit(c) != 0;
		break;
	case 'l':
		res = islower(c) != 0;
		break;
	case 'p':
		res = ispunct(c) != 0;
		break;
	case 's':
		res = isspace(c) != 0;
		break;
	case 'u':
		res = isupper(c) != 0;
		break;
	case 'w':
		res = isalnum(c) != 0;
		break;
	case 'x':
		res = isxdigit(c) != 0;
		break;
	case 'z':
		res = c == 0;
		break;
	default:
		// An escaped character that names no class stands for itself: "%." matches just a dot.
		return cl == c;
	}
	// An upper-case letter is the complement of its class: "%D" matches what isdigit rejects.
	return isupper(cl) != 0 ? !res : res;
}

// p is at the "[" and ec at the closing "]". A hit returns sig, which "^" has turned to false;
// running out of set members returns the opposite.
bool match_bracket_class(int c, const char *p, const char *ec)
{
	bool sig = true;
	if(*(p + 1) == '^')
	{
		sig = false;
		p++;
	}
	while(++p < ec)
	{
		if(*p == c_escape)
		{
			p++;
			if(match_class(c, static_cast<unsigned char>(*p)))
			{
				return sig;
			}
		}
		else if(*(p + 1) == '-' && p + 2 < ec)
		{
			// Reached only with a character left after the "-" and before ec, so in "[a-]" the "-"
			// is an ordinary member. p moves to the upper bound, which the loop then steps past.
			p += 2;
			if(static_cast<unsigned char>(*(p - 2)) <= c &&
			   c <= static_cast<unsigned char>(*p))
			{
				return sig;
			}
		}
		else if(static_cast<unsigned char>(*p) == c)
		{
			return sig;
		}
	}
	return !sig;
}

bool single_match(int c, const char *p, const char *ep)
{
	switch(*p)
	{
	case '.':
		return true;
	case c_escape:
		return match_class(c, static_cast<unsigned char>(*(p + 1)));
	case '[':
		return match_bracket_class(c, p, ep - 1);
	default:
		return static_cast<unsigned char>(*p) == c;
	}
}

const char *match_balance(match_state *ms, const char *s, const char *p)
{
	if(*p == '\0' || *(p + 1) == '\0')
	{
		luaL_error(ms->ls, "unbalanced pattern");
	}
	if(s >= ms->src_end || *s != *p)
	{
		return nullptr;
	}
	const char b = *p;
	const char e = *(p + 1);
	int cont = 1;
	while(++s < ms->src_end)
	{
		step(ms);
		// The closing character is tested first, so "%b||" ends at the next "|" instead of
		// nesting. For "%b()" on "(a(b)c)", cont goes 1, 2, 1, 0 and the result lies just past the
		// last ")".
		if(*s == e)
		{
			if(--cont == 0)
			{
				return s + 1;
			}
		}
		else if(*s == b)
		{
			cont++;
		}
	}
	return nullptr;
}

// Greedy repetition: takes as many characters as fit, then gives them back one by one until the
// rest of the pattern matches. For "a*ab" on "aaab" it counts 3, fails there, and succeeds with 2.
const char *max_expand(match_state *ms, const char *s, const char *p, const char *ep)
{
	ptrdiff_t i = 0;
	while(s + i < ms->src_end && single_match(static_cast<unsigned char>(*(s + i)), p, ep))
	{
		// This scan does not pass through match, so it has to charge for itself.
		step(ms);
		i++;
	}
	for(; i >= 0; i--)
	{
		const char *res = match(ms, s + i, ep + 1);
		if(res != nullptr)
		{
			return res;
		}
	}
	return nullptr;
}

// Lazy repetition: tries the rest of the pattern first and takes one more character only after a
// failure. Each turn is charged inside match.
const char *min_expand(match_state *ms, const char *s, const char *p, const char *ep)
{
	for(;;)
	{
		const char *res = match(ms, s, ep + 1);
		if(res != nullptr)
		{
			return res;
		}
		if(s < ms->src_end && single_match(static_cast<unsigned char>(*s), p, ep))
		{
			s++;
		}
		else
		{
			return nullptr;
		}
	}
}

const char *start_capture(match_state *ms, const char *s, const char *p, ptrdiff_t what)
{
	const int level = ms->level;
	if(level >= c_max_captures)
	{
		luaL_error(ms->ls, "too many captures");
	}
	ms->capture[level].init = s;
	ms->capture[level].len = what;
	ms->level = level + 1;
	const char *res = match(ms, s, p);
	if(res == nullptr)
	{
		// Backtracking: the slot is released, so the next alternative sees the captures as they
		// were before this one.
		ms->level--;
	}
	return res;
}

const char *end_capture(match_state *ms, const char *s, const char *p)
{
	const int l = capture_to_close(ms);
	ms->capture[l].len = s - ms->capture[l].init;
	const char *res = match(ms, s, p);
	if(res == nullptr)
	{
		// Opened again, because the caller may retry the same ")" at another subject position.
		ms->capture[l].len = c_unfinished;
	}
	return res;
}

const char *match_capture(match_state *ms, const char *s, int l)
{
	l = check_capture(ms, l);
	const auto len = static_cast<size_t>(ms->capture[l].len);
	// The length is compared first, so that memcmp never reads past the subject. The marker of a
	// position capture becomes a huge size_t and therefore fails here.
	if(static_cast<size_t>(ms->src_end - s) >= len && memcmp(ms->capture[l].init, s, len) == 0)
	{
		return s + len;
	}
	return nullptr;
}

// The rest of match after one pattern item that is a single character class.
const char *match_default(match_state *ms, const char *s, const char *p, bool *again,
                          const char **next_p, const char **next_s)
{
	// A null result with *again set is not a failure: it tells match to go on at *next_p and
	// *next_s within the same frame.
	const char *ep = class_end(ms, p);
	const bool m = s < ms->src_end && single_match(static_cast<unsigned char>(*s), p, ep);
	switch(*ep)
	{
	case '?':
	{
		// Tries with the character first; if the rest then fails, the loop goes on as though the
		// item were absent.
		const char *res = m ? match(ms, s + 1, ep + 1) : nullptr;
		if(res != nullptr)
		{
			return res;
		}
		*next_p = ep + 1;
		*next_s = s;
		*again = true;
		return nullptr;
	}
	case '*':
		return max_expand(ms, s, p, ep);
	case '+':
		// One character is required, the others are optional: "+" is one match followed by "*".
		return m ? max_expand(ms, s + 1, p, ep) : nullptr;
	case '-':
		return min_expand(ms, s, p, ep);
	default:
		if(!m)
		{
			return nullptr;
		}
		*next_p = ep;
		*next_s = s + 1;
		*again = true;
		return nullptr;
	}
}

// Returns the end of the match in the subject, or null. Items that need no backtracking loop in
// this frame, so a long run of plain characters uses no extra depth; each pass costs one step.
const char *match(match_state *ms, const char *s, const char *p)
{
	if(++ms->depth > c_max_depth)
	{
		luaL_error(ms->ls, "pattern too complex");
	}
	const char *res = nullptr;
	for(;;)
	{
		step(ms);
		bool again = false;
		switch(*p)
		{
		case '(':
			res = *(p + 1) == ')' ? start_capture(ms, s, p + 2, c_position)
			                      : start_capture(ms, s, p + 1, c_unfinished);
			break;
		case ')':
			res = end_capture(ms, s, p + 1);
			break;
		case '\0':
			res = s;
			break;
		case '$':
			// "$" is an anchor only as the last pattern character; elsewhere it is matched as an
			// ordinary one.
			if(*(p + 1) == '\0')
			{
				res = s == ms->src_end ? s : nullptr;
				break;
			}
			res = match_default(ms, s, p, &again, &p, &s);
			break;
		case c_escape:
			if(*(p + 1) == 'b')
			{
				s = match_balance(ms, s, p + 2);
				if(s != nullptr)
				{
					// Skips "%b" and its two delimiters.
					p += 4;
					again = true;
				}
				res = nullptr;
				break;
			}
			if(*(p + 1) == 'f')
			{
				p += 2;
				if(*p != '[')
				{
					luaL_error(ms->ls, "missing '[' after '%%f' in pattern");
				}
				const char *ep = class_end(ms, p);
				// The subject's edges count as NUL, so "%f[%w]" matches before the first letter of
				// "the". The item consumes no subject text: p moves on and s stays.
				const char previous = s == ms->src_init ? '\0' : *(s - 1);
				const char current = s < ms->src_end ? *s : '\0';
				if(!match_bracket_class(static_cast<unsigned char>(previous), p,
				                        ep - 1) &&
				   match_bracket_class(static_cast<unsigned char>(current), p,
				                       ep - 1))
				{
					p = ep;
					again = true;
				}
				res = nullptr;
				break;
			}
			if(isdigit(static_cast<unsigned char>(*(p + 1))) != 0)
			{
				s = match_capture(ms, s, static_cast<unsigned char>(*(p + 1)));
				if(s != nullptr)
				{
					p += 2;
					again = true;
				}
				res = nullptr;
				break;
			}
			res = match_default(ms, s, p, &again, &p, &s);
			break;
		default:
			res = match_default(ms, s, p, &again, &p, &s);
			break;
		}
		if(!again)
		{
			break;
		}
	}
	ms->depth--;
	return res;
}

void init_state(match_state *ms, lua_State *ls, const char *s, size_t len)
{
	ms->src_init = s;
	ms->src_end = s + len;
	ms->ls = ls;
	ms->context = grivet_state_context(ls);
	ms->level = 0;
	ms->depth = 0;
}

void push_one_capture(match_state *ms, int i, const char *s, const char *e)
{
	// Without captures, index 0 stands for the whole match, which is why "%1" works in a
	// replacement for a pattern that has no parentheses.
	if(i >= ms->level)
	{
		if(i != 0)
		{
			luaL_error(ms->ls, "invalid capture index");
		}
		lua_pushlstring(ms->ls, s, static_cast<size_t>(e - s));
		return;
	}
	const ptrdiff_t l = ms->capture[i].len;
	if(l == c_unfinished)
	{
		luaL_error(ms->ls, "unfinished capture");
	}
	if(l == c_position)
	{
		// One-based, as scripts count: "()ll" on "hello" gives 3.
		lua_pushinteger(ms->ls, ms->capture[i].init - ms->src_init + 1);
	}
	else
	{
		lua_pushlstring(ms->ls, ms->capture[i].init, static_cast<size_t>(l));
	}
}

int push_captures(match_state *ms, const char *s, const char *e)
{
	// A null s suppresses the whole match; find passes it because it has already pushed the two
	// positions.
	const int levels = ms->level == 0 && s != nullptr ? 1 : ms->level;
	luaL_checkstack(ms->ls, levels, "too many captures");
	for(int i = 0; i < levels; i++)
	{
		push_one_capture(ms, i, s, e);
	}
	return levels;
}

bool has_specials(const char *p, size_t len)
{
	for(size_t i = 0; i < len; i++)
	{
		// strchr also finds the terminating NUL of its list, so a NUL byte in the pattern has to
		// be excluded separately.
		if(strchr("^$*+?.([%-", p[i]) != nullptr && p[i] != '\0')
		{
			return true;
		}
	}
	return false;
}

// The start offset of a search, as the interpreter reads it: negative from
// the end, clamped to the subject.
size_t start_of(lua_State *ls, int arg, size_t len)
{
	// Scripts count from 1, the result from 0. With a length of 5, -2 gives 3, 0 gives 0 and 9
	// gives 5.
	auto start = static_cast<ptrdiff_t>(luaL_optinteger(ls, arg, 1));
	if(start < 0)
	{
		start += static_cast<ptrdiff_t>(len);
	}
	else
	{
		start--;
	}
	if(start < 0)
	{
		start = 0;
	}
	return static_cast<size_t>(start) > len ? len : static_cast<size_t>(start);
}

int find_aux(lua_State *ls, bool find)
{
	size_t len = 0;
	size_t plen = 0;
	const char *s = luaL_checklstring(ls, 1, &len);
	const char *p = luaL_checklstring(ls, 2, &plen);
	const size_t init = start_of(ls, 3, len);
	if(find && (lua_toboolean(ls, 4) != 0 || !has_specials(p, plen)))
	{
		// memmem runs in linear time whatever the texts hold.
		grivet_charge(ls, grivet_state_context(ls),
		              1 + (len - init) / c_plain_bytes_per_step);
		// An empty text is found at the start offset itself, with an end one below its start:
		// searching "abc" from 2 returns 2 and 1.
		const void *q = plen == 0 ? s + init : memmem(s + init, len - init, p, plen);
		if(q != nullptr)
		{
			const auto at = static_cast<const char *>(q) - s;
			lua_pushinteger(ls, at + 1);
			lua_pushinteger(ls, at + static_cast<ptrdiff_t>(plen));
			return 2;
		}
		lua_pushnil(ls);
		return 1;
	}
	match_state ms;
	init_state(&ms, ls, s, len);
	const bool anchor = *p == '^';
	if(anchor)
	{
		p++;
	}
	const char *sp = s + init;
	do
	{
		ms.level = 0;
		ms.depth = 0;
		const char *e = match(&ms, sp, p);
		if(e != nullptr)
		{
			if(!find)
			{
				return push_captures(&ms, sp, e);
			}
			lua_pushinteger(ls, sp - s + 1);
			// The end is inclusive for scripts, so the exclusive zero-based offset serves
			// unchanged: "l+" in "hello" gives 3 and 4.
			lua_pushinteger(ls, e - s);
			return push_captures(&ms, nullptr, nullptr) + 2;
		}
	} while(sp++ < ms.src_end && !anchor);
	lua_pushnil(ls);
	return 1;
}

int str_find(lua_State *ls)
{
	return find_aux(ls, true);
}

int str_match(lua_State *ls)
{
	return find_aux(ls, false);
}

// Upvalues: the subject, the pattern and the offset to go on from. A script
// can change them through the debug library; they are checked at each call.
int gmatch_step(lua_State *ls)
{
	size_t len = 0;
	const char *s = lua_tolstring(ls, lua_upvalueindex(1), &len);
	const char *p = lua_tostring(ls, lua_upvalueindex(2));
	const lua_Integer at = lua_tointeger(ls, lua_upvalueindex(3));
	if(s == nullptr || p == nullptr || at < 0 || static_cast<size_t>(at) > len)
	{
		return 0;
	}
	match_state ms;
	init_state(&ms, ls, s, len);
	for(const char *src = s + at; src <= ms.src_end; src++)
	{
		ms.level = 0;
		ms.depth = 0;
		// A leading "^" is not stripped here as it is in find_aux, so match takes it as an
		// ordinary character.
		const char *e = match(&ms, src, p);
		if(e != nullptr)
		{
			lua_Integer next = e - s;
			if(e == src)
			{
				// An empty match moves on by one.
				next++;
			}
			lua_pushinteger(ls, next);
			lua_replace(ls, lua_upvalueindex(3));
			return push_captures(&ms, src, e);
		}
	}
	return 0;
}

int str_gmatch(lua_State *ls)
{
	luaL_checkstring(ls, 1);
	luaL_checkstring(ls, 2);
	// Drops extra arguments, so that the subject, the pattern and the offset pushed next become
	// the closure's three upvalues in that order.
	lua_settop(ls, 2);
	lua_pushinteger(ls, 0);
	lua_pushcclosure(ls, gmatch_step, 3);
	return 1;
}

void add_text_replacement(match_state *ms, luaL_Buffer *b, const char *s, const char *e)
{
	size_t len = 0;
	const char *news = lua_tolstring(ms->ls, 3, &len);
	for(size_t i = 0; i < len; i++)
	{
		if(news[i] != c_escape)
		{
			luaL_addchar(b, news[i]);
			continue;
		}
		// A "%" at the end stands for the text's terminating NUL.
		const char c = ++i < len ? news[i] : '\0';
		if(isdigit(static_cast<unsigned char>(c)) == 0)
		{
			luaL_addchar(b, c);
		}
		else if(c == '0')
		{
			luaL_addlstring(b, s, static_cast<size_t>(e - s));
		}
		else
		{
			// '1' becomes index 0. The capture is pushed and taken straight off again by
			// luaL_addvalue, as the buffer needs the stack balanced between additions.
			push_one_capture(ms, c - '1', s, e);
			luaL_addvalue(b);
		}
	}
}

void add_value(match_state *ms, luaL_Buffer *b, const char *s, const char *e)
{
	lua_State *ls = ms->ls;
	switch(lua_type(ls, 3))
	{
	case LUA_TNUMBER:
	case LUA_TSTRING:
		add_text_replacement(ms, b, s, e);
		return;
	case LUA_TFUNCTION:
	{
		lua_pushvalue(ls, 3);
		const int n = push_captures(ms, s, e);
		lua_call(ls, n, 1);
		break;
	}
	default:
		// A table is looked up by the first capture, or by the whole match if the pattern has
		// none.
		push_one_capture(ms, 0, s, e);
		lua_gettable(ls, 3);
		break;
	}
	// nil or false from the function or table keeps the matched text unchanged.
	if(lua_toboolean(ls, -1) == 0)
	{
		lua_pop(ls, 1);
		lua_pushlstring(ls, s, static_cast<size_t>(e - s));
	}
	else if(lua_isstring(ls, -1) == 0)
	{
		luaL_error(ls, "invalid replacement value (a %s)", luaL_typename(ls, -1));
	}
	luaL_addvalue(b);
}

int str_gsub(lua_State *ls)
{
	size_t len = 0;
	const char *src = luaL_checklstring(ls, 1, &len);
	const char *p = luaL_checkstring(ls, 2);
	const int type = lua_type(ls, 3);
	// The default allows one match at each position, the end included. Replacing "" by "-" in
	// "abc" makes four and gives "-a-b-c-".
	const lua_Integer max_s = luaL_optinteger(ls, 4, static_cast<lua_Integer>(len) + 1);
	luaL_argcheck(ls,
	              type == LUA_TNUMBER || type == LUA_TSTRING || type == LUA_TFUNCTION ||
	                  type == LUA_TTABLE,
	              3, "string/function/table expected");
	const bool anchor = *p == '^';
	if(anchor)
	{
		p++;
	}
	luaL_Buffer b;
	luaL_buffinit(ls, &b);
	match_state ms;
	init_state(&ms, ls, src, len);
	lua_Integer n = 0;
	while(n < max_s)
	{
		ms.level = 0;
		ms.depth = 0;
		const char *e = match(&ms, src, p);
		if(e != nullptr)
		{
			n++;
			add_value(&ms, &b, src, e);
		}
		if(e != nullptr && e > src)
		{
			src = e;
		}
		else if(src < ms.src_end)
		{
			// Nothing was consumed, by a failed or an empty match, so one character is copied to
			// keep the loop moving.
			luaL_addchar(&b, *src++);
		}
		else
		{
			break;
		}
		if(anchor)
		{
			break;
		}
	}
	// Copies what the loop did not reach: the text after an anchored attempt or after the last
	// permitted replacement.
	luaL_addlstring(&b, src, static_cast<size_t>(ms.src_end - src));
	luaL_pushresult(&b);
	lua_pushinteger(ls, n);
	return 2;
}
} // namespace

void grivet_open_patterns(lua_State *ls)
{
	static const luaL_Reg functions[] = {
	    {"find", str_find},
	    {"match", str_match},
	    {"gmatch", str_gmatch},
	    {"gsub", str_gsub},
	};
	// The existing table is changed in place, so method calls such as s:find(p), which look it up
	// through the string metatable, get these functions too.
	lua_getglobal(ls, "string");
	for(const luaL_Reg &f : functions)
	{
		lua_pushcfunction(ls, f.func);
		lua_setfield(ls, -2, f.name);
	}
	lua_pop(ls, 1);
}
