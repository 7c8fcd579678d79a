#include "http/json_query.h"

extern "C"
{
#include <jq.h>
}

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace
{
const char *const NULL_HANDLE = "json_query handle is null.";

// libjq prints a marker in place of anything nested deeper than this (the
// root counts one), so that the text does not parse.
const int s_printed_depth = 257;

// Integers below this magnitude are printed by libjq as plain digits.
const double s_plain_integers = 1e15;

void discard_message(void *, jv message)
{
	jv_free(message);
}

/** Compiled programs of the thread by text; the thread uses one state at a time. */
std::unordered_map<std::string, std::shared_ptr<jq_state>> &programs()
{
	static thread_local std::unordered_map<std::string, std::shared_ptr<jq_state>> s_programs;
	return s_programs;
}

std::string text_of(jv string)
{
	return std::string(jv_string_value(string),
	                   static_cast<size_t>(jv_string_length_bytes(jv_copy(string))));
}

// A number as JsonCpp reads the text that libjq prints for it.
Json::Value number_value(jv number)
{
	const double d = jv_number_value(number);
	if(d == std::floor(d) && std::fabs(d) < s_plain_integers)
	{
		if(d > Json::Value::maxInt)
		{
			return Json::Value(static_cast<Json::Value::LargestUInt>(d));
		}
		return Json::Value(static_cast<Json::Value::LargestInt>(d));
	}
	// Fractions, exponents, NaN and the largest integers: the printed text decides.
	jv printed = jv_dump_string(jv_copy(number), 0);
	Json::Value value;
	Json::Reader().parse(text_of(printed), value, false);
	jv_free(printed);
	return value;
}

// The members of object that value (an object) lacks leave it.
void drop_absent(jv value, Json::Value &object)
{
	for(const std::string &name : object.getMemberNames())
	{
		if(!jv_object_has(jv_copy(value),
		                  jv_string_sized(name.data(), static_cast<int>(name.size()))))
		{
			object.removeMember(name.data(), name.data() + name.size(), nullptr);
		}
	}
}

bool fill(jv value, Json::Value &out, int depth);

// A member of a libjq object: its key's bytes (the object holds them) and its place.
struct member_ref
{
	const char *name;
	size_t length;
	int at;
};

// JsonCpp's order of member names: by their bytes, a prefix first.
bool before(const char *a, size_t a_length, const char *b, size_t b_length)
{
	const int order = std::memcmp(a, b, std::min(a_length, b_length));
	return order < 0 || (order == 0 && a_length < b_length);
}

// The members of value (an object) into out (an object). They are taken in
// JsonCpp's order beside the members out holds, so that a member already there
// is found by a step rather than a lookup.
bool fill_members(jv value, Json::Value &out, int depth)
{
	// Most objects are small; a large one moves its list to the heap.
	constexpr int c_on_stack = 16;
	member_ref on_stack[c_on_stack];
	std::vector<member_ref> on_heap;
	int count = 0;
	for(int it = jv_object_iter(value); jv_object_iter_valid(value, it);
	    it = jv_object_iter_next(value, it))
	{
		// The length takes this copy of the key; the object still holds it.
		jv key = jv_object_iter_key(value, it);
		const member_ref ref{jv_string_value(key),
		                     static_cast<size_t>(jv_string_length_bytes(key)), it};
		if(count < c_on_stack)
		{
			on_stack[count] = ref;
		}
		else
		{
			if(on_heap.empty())
			{
				on_heap.assign(on_stack, on_stack + c_on_stack);
			}
			on_heap.push_back(ref);
		}
		count++;
	}
	member_ref *const refs = count <= c_on_stack ? on_stack : on_heap.data();
	std::sort(refs, refs + count,
	          [](const member_ref &a, const member_ref &b)
	          { return before(a.name, a.length, b.name, b.length); });
	auto held = out.begin();
	const auto last = out.end();
	for(int i = 0; i < count; i++)
	{
		const member_ref &ref = refs[i];
		Json::Value *slot = nullptr;
		while(held != last)
		{
			const char *end = nullptr;
			const char *name = held.memberName(&end);
			const auto held_length = static_cast<size_t>(end - name);
			if(before(name, held_length, ref.name, ref.length))
			{
				// A member the output lacks: dropped below.
				++held;
				continue;
			}
			if(!before(ref.name, ref.length, name, held_length))
			{
				slot = &*held;
				++held;
			}
			break;
		}
		if(slot == nullptr)
		{
			// Made from the key's bytes, without a text of its own.
			slot = out.demand(ref.name, ref.name + ref.length);
		}
		jv member = jv_object_iter_value(value, ref.at);
		const bool ok = fill(member, *slot, depth + 1);
		jv_free(member);
		if(!ok)
		{
			return false;
		}
	}
	if(out.size() != static_cast<Json::ArrayIndex>(count))
	{
		drop_absent(value, out);
	}
	return true;
}

// Fills out from value (not consumed); false where the printed text would not
// parse. What out holds is reused: a run of list items is shaped like the run
// before it, and a new JsonCpp member costs a node and a copy of its key.
bool fill(jv value, Json::Value &out, int depth)
{
	if(depth > s_printed_depth)
	{
		return false;
	}
	switch(jv_get_kind(value))
	{
	case JV_KIND_NULL:
		out = Json::Value();
		return true;
	case JV_KIND_TRUE:
		out = Json::Value(true);
		return true;
	case JV_KIND_FALSE:
		out = Json::Value(false);
		return true;
	case JV_KIND_NUMBER:
		out = number_value(value);
		return true;
	case JV_KIND_STRING:
	{
		const char *text = jv_string_value(value);
		const auto length = static_cast<size_t>(jv_string_length_bytes(jv_copy(value)));
		// Items of a list repeat many texts (namespace, node, phase): an equal
		// text is kept rather than copied anew.
		const char *held = nullptr;
		const char *held_end = nullptr;
		if(!out.isString() || !out.getString(&held, &held_end) ||
		   static_cast<size_t>(held_end - held) != length ||
		   std::memcmp(held, text, length) != 0)
		{
			out = Json::Value(text, text + length);
		}
		return true;
	}
	case JV_KIND_ARRAY:
	{
		if(!out.isArray())
		{
			out = Json::Value(Json::arrayValue);
		}
		const int length = jv_array_length(jv_copy(value));
		out.resize(static_cast<Json::ArrayIndex>(length));
		for(int i = 0; i < length; ++i)
		{
			jv element = jv_array_get(jv_copy(value), i);
			const bool ok =
			    fill(element, out[static_cast<Json::ArrayIndex>(i)], depth + 1);
			jv_free(element);
			if(!ok)
			{
				return false;
			}
		}
		return true;
	}
	case JV_KIND_OBJECT:
		if(!out.isObject())
		{
			out = Json::Value(Json::objectValue);
		}
		return fill_members(value, out, depth);
	default:
		return false;
	}
}
} // namespace

Json::Value json_query::number_value(const char *text, size_t length)
{
	jv number = jv_parse_sized(text, static_cast<int>(length));
	Json::Value value;
	if(jv_get_kind(number) == JV_KIND_NUMBER)
	{
		value = ::number_value(number);
	}
	jv_free(number);
	return value;
}

json_query::json_query(const std::string &json, const std::string &filter, bool dbg)
    : m_input(jv_null()), m_result(jv_null())
{
	process(json, filter, dbg);
}

json_query::~json_query()
{
	if(!m_released)
	{
		cleanup();
	}
}

void json_query::collect_message(void *self, jv message)
{
	auto *query = static_cast<json_query *>(self);
	if(jv_get_kind(message) == JV_KIND_STRING)
	{
		query->m_jq_messages += jv_string_value(message);
		query->m_jq_messages += '\n';
	}
	jv_free(message);
}

std::shared_ptr<jq_state> json_query::compiled(const std::string &filter)
{
	auto &pool = programs();
	auto found = pool.find(filter);
	if(found != pool.end())
	{
		return found->second;
	}
	std::shared_ptr<jq_state> program(jq_init(), [](jq_state *jq) { jq_teardown(&jq); });
	if(!program)
	{
		throw std::runtime_error(NULL_HANDLE);
	}
	jq_set_error_cb(program.get(), collect_message, this);
	const bool ok = jq_compile(program.get(), filter.c_str()) != 0;
	// Kept by the pool, the state must not call back into this query later.
	jq_set_error_cb(program.get(), discard_message, nullptr);
	if(!ok)
	{
		// A program that fails is compiled (and refused) again on its next use.
		return nullptr;
	}
	pool.emplace(filter, program);
	return program;
}

bool json_query::process(const std::string &json, const std::string &filter, bool dbg)
{
	if(m_released)
	{
		throw std::runtime_error(NULL_HANDLE);
	}
	cleanup(m_input, "");
	cleanup(m_result, "");
	clear();
	if(!m_jq || filter != m_compiled_filter)
	{
		m_jq_messages.clear();
		// The empty program (the identity) always compiles, and no input is no
		// JSON: the run a query is constructed with by default fails without
		// compiling libjq's builtin library for a program never used again.
		if(!m_jq && filter.empty() && json.empty())
		{
			m_error = "JSON parse error.";
			return false;
		}
		m_jq = compiled(filter);
		if(!m_jq)
		{
			m_error = "Filter parsing failed.";
			return false;
		}
		m_compiled_filter = filter;
	}
	m_input = jv_parse(json.c_str());
	if(!jv_is_valid(m_input))
	{
		cleanup(m_input, "JSON parse error.");
		return false;
	}
	jq_start(m_jq.get(), m_input, dbg ? 1 : 0);
	m_input = jv_null();
	m_result = jq_next(m_jq.get());
	// The shared state must not hold this input until the program's next run.
	jq_start(m_jq.get(), jv_null(), 0);
	if(!jv_is_valid(m_result))
	{
		cleanup(m_result, "json_query filtering result invalid.");
		return false;
	}
	m_processed = true;
	return true;
}

const std::string &json_query::result(int flags)
{
	static const std::string s_empty;
	if(!m_processed)
	{
		return m_filtered_json;
	}
	if(!m_error.empty())
	{
		return s_empty;
	}
	// Dumping into a string is about twice as fast as through a FILE stream.
	jv text = jv_dump_string(m_result, flags);
	m_result = jv_null();
	clear();
	m_filtered_json = text_of(text);
	jv_free(text);
	m_processed = false;
	return m_filtered_json;
}

bool json_query::result_value(Json::Value &value)
{
	Json::Value built;
	if(!result_into(built))
	{
		return false;
	}
	value.swap(built);
	return true;
}

bool json_query::result_into(Json::Value &value)
{
	if(!m_processed || !m_error.empty() || !fill(m_result, value, 1))
	{
		value = Json::Value();
		return false;
	}
	cleanup(m_result, "");
	clear();
	return true;
}

void json_query::clear()
{
	m_result = jv_null();
	m_input = jv_null();
	m_filtered_json.clear();
	m_error.clear();
	m_processed = false;
}

void json_query::cleanup()
{
	if(m_released)
	{
		throw std::runtime_error(NULL_HANDLE);
	}
	cleanup(m_input, "");
	cleanup(m_result, "");
	clear();
	m_jq.reset();
	m_released = true;
}

void json_query::cleanup(jv &value, const std::string &message)
{
	// Values without memory of their own (null, numbers) are left as they are by jv_free.
	jv_free(value);
	value = jv_null();
	m_error = message;
}
