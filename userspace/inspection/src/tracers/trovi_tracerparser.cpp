/*
 * Turns written bytes into a type, an id, tags and arguments, and matches exits to enters when the
 * inspector tracks spans. process_event_data appends the bytes to any pending fragment in
 * m_storage and picks a parser by the first byte. Both parsers write terminators into that buffer,
 * so the fields are pointers into it and a truncated record has to be restored before more bytes
 * are added. Their verdict in m_res decides whether the fragment is kept and whether track_span
 * copies the fields into a pool record.
 */
#include "tracers/trovi_tracerparser.h"

#include "inspector/trovi.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_exception.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

namespace
{
constexpr uint64_t INT64_LIMIT = 9223372036854775807ull;

bool is_digit(char c)
{
	return c >= '0' && c <= '9';
}
} // namespace

trovi_tracerparser::trovi_tracerparser(trovi *inspector)
    : m_type_str(nullptr), m_id(0), m_tot_taglens(0), m_tot_argnamelens(0), m_tot_argvallens(0),
      m_enter_pae(nullptr), m_tinfo(nullptr), m_res(RES_OK), m_inspector(inspector),
      m_storage_size(0), m_fragment_size(0), m_storlen(0), m_end(nullptr)
{
}

trovi_tracerparser::~trovi_tracerparser() = default;

// Keeps the old bytes that fit, because a pending fragment sits at the front of the buffer. A
// failed allocation leaves the old buffer in place; after a successful one, pointers from an
// earlier parse are invalid.
void trovi_tracerparser::set_storage_size(uint32_t size)
{
	std::unique_ptr<char[]> grown(new(std::nothrow) char[size]);
	if(grown == nullptr)
	{
		throw trovi_exception(
		    "memory allocation error in trovi_tracerparser::process_event_data.");
	}
	if(m_storage != nullptr)
	{
		memcpy(grown.get(), m_storage.get(), std::min(m_storage_size, size));
	}
	m_storage = std::move(grown);
	m_storage_size = size;
}

// Both are cleared together: a non-empty m_fullfragment_storage tells the truncated case to
// restore from it and not from data.
void trovi_tracerparser::drop_fragment()
{
	m_fragment_size = 0;
	m_fullfragment_storage.clear();
}

uint32_t trovi_tracerparser::process_event_data(char *data, uint32_t len, uint64_t ts)
{
	const uint64_t storlen = static_cast<uint64_t>(m_fragment_size) + len;
	if(storlen + 1 > UINT32_MAX)
	{
		drop_fragment();
		m_res = RES_FAILED;
		return m_res;
	}
	m_storlen = static_cast<uint32_t>(storlen);
	if(m_storage_size < m_storlen + 1)
	{
		set_storage_size(m_storlen + 1);
	}
	if(len != 0)
	{
		memcpy(m_storage.get() + m_fragment_size, data, len);
	}
	m_storage[m_storlen] = '\0';
	if(m_fragment_size != 0)
	{
		// Once parsing starts to overwrite them, the joined bytes exist nowhere else, so an
		// untouched copy is taken; a first write can be restored from data.
		m_fullfragment_storage.assign(m_storage.get(), m_storlen);
	}
	if(m_storlen == 0)
	{
		m_res = RES_FAILED;
		drop_fragment();
		return m_res;
	}

	// The parsers append to the vectors and totals, so leftovers of the previous record would mix
	// into this one.
	m_res = RES_OK;
	m_type_str = nullptr;
	m_id = 0;
	m_tot_taglens = m_tot_argnamelens = m_tot_argvallens = 0;
	m_tags.clear();
	m_taglens.clear();
	m_argnames.clear();
	m_argnamelens.clear();
	m_argvals.clear();
	m_argvallens.clear();
	m_end = m_storage.get() + m_storlen;
	if(m_storage[0] == '>' || m_storage[0] == '<')
	{
		parse_simple(m_storage.get());
	}
	else
	{
		parse_json(m_storage.get());
	}

	switch(m_res)
	{
	case RES_FAILED:
		drop_fragment();
		break;
	case RES_TRUNCATED:
		if(m_fragment_size > MAX_FRAGMENT_SIZE)
		{
			drop_fragment();
			break;
		}
		// Parsing wrote into the buffer: the next call starts again from
		// the bytes as they came.
		if(m_fullfragment_storage.empty())
		{
			// Truncated means some bytes came, so data is not null here.
			memcpy(m_storage.get(), data, len);
			m_fragment_size += len;
		}
		else
		{
			memcpy(m_storage.get(), m_fullfragment_storage.data(),
			       m_fullfragment_storage.size());
			m_fragment_size = static_cast<uint32_t>(m_fullfragment_storage.size());
		}
		break;
	default:
		// The next call starts a new record, but m_storage itself is not touched, so the parsed
		// pointers stay usable.
		drop_fragment();
		if(m_inspector != nullptr && m_inspector->m_track_tracers_state)
		{
			track_span(ts);
		}
		break;
	}
	return m_res;
}

bool trovi_tracerparser::special_id(char **p, int64_t *id)
{
	char *s = *p;
	switch(*s)
	{
	case 'g':
		*id = 0;
		*p = s + 1;
		return true;
	case 't':
		*id = m_tinfo != nullptr ? m_tinfo->m_tid : 0;
		*p = s + 1;
		return true;
	case 'p':
		// A p in the last byte could still become pp, so the caller is told false and reports
		// truncated data.
		if(s + 1 >= m_end)
		{
			return false;
		}
		if(s[1] == 'p')
		{
			*id = m_tinfo != nullptr ? m_tinfo->m_ptid : 0;
			*p = s + 2;
		}
		else
		{
			*id = m_tinfo != nullptr ? m_tinfo->m_pid : 0;
			*p = s + 1;
		}
		return true;
	default:
		return false;
	}
}

// Needs one byte after the digits: digits that run to the end of the data are truncated, since 12
// may go on as 123. On success *p rests on that byte, which is also returned in *terminator.
bool trovi_tracerparser::parse_number(char **p, int64_t *id, char *terminator)
{
	char *s = *p;
	const bool negative = s < m_end && *s == '-';
	if(negative)
	{
		++s;
	}
	const uint64_t limit = negative ? INT64_LIMIT + 1 : INT64_LIMIT;
	uint64_t value = 0;
	for(;; ++s)
	{
		if(s >= m_end)
		{
			m_res = RES_TRUNCATED;
			return false;
		}
		if(!is_digit(*s))
		{
			break;
		}
		const uint64_t digit = static_cast<uint64_t>(*s - '0');
		// Tested before multiplying, so value cannot wrap. After 922337203685477580, a digit 8 is
		// too much for a positive id, where the quotient is 922337203685477579, but is accepted
		// for a negative one, whose limit is one higher and gives 922337203685477580.
		if(value > (limit - digit) / 10)
		{
			m_res = RES_FAILED;
			return false;
		}
		value = value * 10 + digit;
	}
	*id = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
	*terminator = *s;
	*p = s;
	return true;
}

// For >:12:mysql.query:q=x: this leaves type >, id 12, tags mysql and query with a total length of
// 10, and one argument q with value x. Each stage checks p against m_end before reading, so data
// that stops midway gives RES_TRUNCATED and is parsed again from its start with the next write.
void trovi_tracerparser::parse_simple(char *evtstr)
{
	const char last = m_end[-1];
	m_type_str = evtstr;
	char *p = evtstr + 1;
	if(p >= m_end)
	{
		m_res = RES_TRUNCATED;
		return;
	}
	if(*p != ':')
	{
		m_res = RES_FAILED;
		return;
	}
	*p++ = '\0';

	if(p >= m_end)
	{
		m_res = RES_TRUNCATED;
		return;
	}
	if(*p == ':')
	{
		m_id = 0;
		++p;
	}
	else if(*p == 'g' || *p == 't' || *p == 'p')
	{
		if(!special_id(&p, &m_id) || p >= m_end)
		{
			m_res = RES_TRUNCATED;
			return;
		}
		++p;
	}
	else
	{
		char term = 0;
		if(!parse_number(&p, &m_id, &term))
		{
			return;
		}
		if(term != ':')
		{
			m_res = RES_FAILED;
			return;
		}
		++p;
	}

	if(p >= m_end)
	{
		m_res = RES_TRUNCATED;
		return;
	}
	if(*p == ':')
	{
		++p;
	}
	else
	{
		char *tag = p;
		// w is where the next kept byte goes and falls one behind p for each backslash dropped, so
		// a\.b becomes the single tag a.b with length 3.
		char *w = p;
		for(;;)
		{
			if(p >= m_end)
			{
				m_res = RES_TRUNCATED;
				return;
			}
			const char c = *p;
			if(c == '\\')
			{
				if(++p >= m_end)
				{
					m_res = RES_TRUNCATED;
					return;
				}
				*w++ = *p++;
				continue;
			}
			if(c == '<' || c == '=' || c == '>' || c == '\n')
			{
				m_res = RES_FAILED;
				return;
			}
			if(c == '.' || c == ':')
			{
				*w = '\0';
				const uint32_t len = static_cast<uint32_t>(w - tag);
				m_tags.push_back(tag);
				m_taglens.push_back(len);
				m_tot_taglens += len;
				++p;
				if(c == ':')
				{
					break;
				}
				tag = w = p;
				continue;
			}
			*w++ = *p++;
		}
	}

	if(p >= m_end)
	{
		m_res = RES_TRUNCATED;
		return;
	}
	if(*p == ':')
	{
		return;
	}
	for(;;)
	{
		char *name = p;
		char *w = p;
		for(;;)
		{
			if(p >= m_end)
			{
				// No '=' was found for this name. If the data ended in ':', the record counts as
				// closed and more bytes would not help; otherwise the rest may still come.
				m_res = last == ':' ? RES_FAILED : RES_TRUNCATED;
				return;
			}
			const char c = *p;
			if(c == '\\')
			{
				if(++p >= m_end)
				{
					m_res = RES_TRUNCATED;
					return;
				}
				*w++ = *p++;
				continue;
			}
			if(c == '<' || c == '>' || c == '\n')
			{
				m_res = RES_FAILED;
				return;
			}
			if(c == '=')
			{
				break;
			}
			*w++ = *p++;
		}
		*w = '\0';
		const uint32_t namelen = static_cast<uint32_t>(w - name);
		++p;
		char *val = p;
		w = p;
		char c = 0;
		for(;;)
		{
			if(p >= m_end)
			{
				m_res = RES_TRUNCATED;
				return;
			}
			c = *p;
			if(c == '\\')
			{
				if(++p >= m_end)
				{
					m_res = RES_TRUNCATED;
					return;
				}
				*w++ = *p++;
				continue;
			}
			if(c == ':' || c == ',' || c == '=')
			{
				break;
			}
			*w++ = *p++;
		}
		*w = '\0';
		const uint32_t vallen = static_cast<uint32_t>(w - val);
		add_arg(name, namelen, val, vallen);
		++p;
		if(c == ':')
		{
			return;
		}
	}
}

void trovi_tracerparser::add_arg(char *name, uint32_t namelen, char *val, uint32_t vallen)
{
	m_argnames.push_back(name);
	m_argnamelens.push_back(namelen);
	m_tot_argnamelens += namelen;
	m_argvals.push_back(val);
	m_argvallens.push_back(vallen);
	m_tot_argvallens += vallen;
}

uint32_t trovi_tracerparser::parse_quoted(char **p, char **text, uint32_t *len)
{
	char *start = *p + 1;
	char *q = start;
	// A quote right behind a backslash belongs to the text, and the backslash stays, unlike in the
	// short form: "a\"b" yields a\"b with length 4. At the first byte q[-1] is the opening quote,
	// so the look back stays inside the buffer.
	while(q < m_end && !(*q == '"' && q[-1] != '\\'))
	{
		++q;
	}
	if(q >= m_end)
	{
		return RES_TRUNCATED;
	}
	*q = '\0';
	*text = start;
	*len = static_cast<uint32_t>(q - start);
	*p = q + 1;
	return RES_OK;
}

// Crosses from the end of the tag list to the first argument. For ], [{" it counts one comma, one
// square and one curly bracket and sets *delta to 5, the offset of the quote. With no arguments,
// as in ], []], it stops on the ] after the counted [, which is accepted in place of the curly
// bracket.
uint32_t trovi_tracerparser::skip_spaces_and_commas_and_all_brackets(char *p, uint32_t *delta)
{
	char *s = p;
	uint32_t commas = 0;
	uint32_t squares = 0;
	uint32_t curlies = 0;
	bool at_bracket = false;
	for(;; ++p)
	{
		if(p >= m_end)
		{
			return RES_TRUNCATED;
		}
		const char c = *p;
		if(c == ' ' || c == '}')
		{
			continue;
		}
		if(c == ',')
		{
			++commas;
			continue;
		}
		if(c == '[')
		{
			++squares;
			continue;
		}
		if(c == '{')
		{
			++curlies;
			continue;
		}
		if(c == ']' && squares == 0)
		{
			continue;
		}
		at_bracket = c == ']';
		break;
	}
	*delta = static_cast<uint32_t>(p - s);
	return squares == 1 && commas == 1 && (curlies == 1 || at_bracket) ? RES_OK : RES_FAILED;
}

// Crosses from one argument to the next, where }, {" gives *delta 4, or to the ] of the list,
// which needs no comma. A comma with no brace on either side fails, so {"a":"b","c":"d"} is
// rejected.
uint32_t trovi_tracerparser::skip_spaces_and_commas_and_cr_brackets(char *p, uint32_t *delta)
{
	char *s = p;
	uint32_t commas = 0;
	uint32_t opens = 0;
	uint32_t closes = 0;
	for(;; ++p)
	{
		if(p >= m_end)
		{
			return RES_TRUNCATED;
		}
		const char c = *p;
		if(c == ' ')
		{
			continue;
		}
		if(c == ',')
		{
			++commas;
			continue;
		}
		if(c == '{')
		{
			++opens;
			continue;
		}
		if(c == '}')
		{
			++closes;
			continue;
		}
		break;
	}
	*delta = static_cast<uint32_t>(p - s);
	if(commas == 1 && (opens == 1 || closes == 1))
	{
		return RES_OK;
	}
	return closes == 1 && *p == ']' ? RES_OK : RES_FAILED;
}

// Reads a record such as [">", 12, ["mysql", "query"], [{"q":"x"}]] from left to right into the
// same fields as the short form. The first step that leaves m_res other than RES_OK ends the
// parse.
void trovi_tracerparser::parse_json(char *evtstr)
{
	char *p = evtstr;
	while(p < m_end && *p == ' ')
	{
		++p;
	}
	if(p >= m_end)
	{
		m_res = RES_TRUNCATED;
		return;
	}
	if(*p != '[')
	{
		m_res = RES_FAILED;
		return;
	}
	++p;
	m_type_str = nullptr;
	if(p >= m_end || *p != '"')
	{
		m_res = p >= m_end ? RES_TRUNCATED : RES_FAILED;
		return;
	}
	uint32_t len = 0;
	if((m_res = parse_quoted(&p, &m_type_str, &len)) != RES_OK)
	{
		return;
	}

	// Spaces and commas with at least one comma; false when the record ends here.
	auto skip_separator = [this](char **q)
	{
		uint32_t commas = 0;
		while(*q < m_end && (**q == ' ' || **q == ','))
		{
			commas += **q == ',' ? 1 : 0;
			++*q;
		}
		if(*q >= m_end)
		{
			m_res = RES_TRUNCATED;
			return false;
		}
		if(commas == 0)
		{
			m_res = RES_FAILED;
			return false;
		}
		return true;
	};
	if(!skip_separator(&p))
	{
		return;
	}

	// Becomes false when the id's own terminator was the comma: then only spaces may follow, while
	// an id ended by a space still needs its comma.
	bool separator_follows = true;
	if(*p == '"')
	{
		++p;
		if(p >= m_end)
		{
			m_res = RES_TRUNCATED;
			return;
		}
		if(*p == ':')
		{
			m_id = 0;
			++p;
		}
		else if(*p == 'g' || *p == 't' || *p == 'p')
		{
			if(!special_id(&p, &m_id))
			{
				m_res = RES_TRUNCATED;
				return;
			}
		}
		else
		{
			m_res = RES_FAILED;
			return;
		}
		// The closing quote.
		if(p >= m_end)
		{
			m_res = RES_TRUNCATED;
			return;
		}
		++p;
	}
	else
	{
		char term = 0;
		if(!parse_number(&p, &m_id, &term))
		{
			return;
		}
		if(term != ',' && term != ' ')
		{
			m_res = RES_FAILED;
			return;
		}
		++p;
		separator_follows = term == ' ';
	}
	if(separator_follows)
	{
		if(!skip_separator(&p))
		{
			return;
		}
	}
	else
	{
		while(p < m_end && *p == ' ')
		{
			++p;
		}
	}

	uint32_t brackets = 0;
	while(p < m_end && (*p == ' ' || *p == '['))
	{
		brackets += *p == '[' ? 1 : 0;
		++p;
	}
	if(p >= m_end)
	{
		m_res = RES_TRUNCATED;
		return;
	}
	// An empty tag list passes too: it leaves p on its ], where the bracket scanner below starts,
	// and the tag loop is skipped.
	if(brackets != 1)
	{
		m_res = RES_FAILED;
		return;
	}
	if(*p == '"')
	{
		for(;;)
		{
			char *tag = nullptr;
			if((m_res = parse_quoted(&p, &tag, &len)) != RES_OK)
			{
				return;
			}
			m_tags.push_back(tag);
			m_taglens.push_back(len);
			m_tot_taglens += len;
			while(p < m_end && (*p == ' ' || *p == ','))
			{
				++p;
			}
			if(p >= m_end)
			{
				m_res = RES_TRUNCATED;
				return;
			}
			if(*p == ']')
			{
				break;
			}
			if(*p != '"')
			{
				m_res = RES_FAILED;
				return;
			}
		}
	}

	uint32_t delta = 0;
	if((m_res = skip_spaces_and_commas_and_all_brackets(p, &delta)) != RES_OK)
	{
		return;
	}
	p += delta;

	// One quoted name, one colon and one quoted value.
	auto parse_argument = [this, &len](char **q)
	{
		char *name = nullptr;
		if((m_res = parse_quoted(q, &name, &len)) != RES_OK)
		{
			return false;
		}
		const uint32_t namelen = len;
		uint32_t colons = 0;
		while(*q < m_end && (**q == ' ' || **q == ':'))
		{
			colons += **q == ':' ? 1 : 0;
			++*q;
		}
		if(*q >= m_end)
		{
			m_res = RES_TRUNCATED;
			return false;
		}
		if(colons != 1 || **q != '"')
		{
			m_res = RES_FAILED;
			return false;
		}
		char *val = nullptr;
		if((m_res = parse_quoted(q, &val, &len)) != RES_OK)
		{
			return false;
		}
		add_arg(name, namelen, val, len);
		return true;
	};
	// The closing brackets after the last argument, or after none.
	auto finish = [this](char *q)
	{
		while(q < m_end && *q == ' ')
		{
			++q;
		}
		m_res = q >= m_end ? RES_TRUNCATED : *q == ']' ? RES_OK : RES_FAILED;
	};

	if(*p != '"')
	{
		finish(p);
		return;
	}
	if(!parse_argument(&p))
	{
		return;
	}
	for(;;)
	{
		if((m_res = skip_spaces_and_commas_and_cr_brackets(p, &delta)) != RES_OK)
		{
			return;
		}
		p += delta;
		if(*p == ']')
		{
			// p is on the ] that closes the argument list, so finish looks behind it for the one
			// that closes the record.
			finish(p + 1);
			return;
		}
		if(*p != '"')
		{
			m_res = RES_FAILED;
			return;
		}
		if(!parse_argument(&p))
		{
			return;
		}
	}
}

// Copies the strings, since the parsed fields point into m_storage and the next call overwrites
// it. m_time is left to the caller.
void trovi_tracerparser::fill(trovi_partial_tracer *pae)
{
	pae->m_tid = m_tinfo != nullptr ? m_tinfo->m_tid : 0;
	pae->m_id = m_id;
	pae->m_tags_storage.copy(m_tags, m_taglens, m_tot_taglens, &pae->m_tags, &pae->m_taglens);
	pae->m_argnames_storage.copy(m_argnames, m_argnamelens, m_tot_argnamelens, &pae->m_argnames,
	                             &pae->m_argnamelens);
	pae->m_argvals_storage.copy(m_argvals, m_argvallens, m_tot_argvallens, &pae->m_argvals,
	                            &pae->m_argvallens);
	pae->m_ntags = static_cast<uint32_t>(m_tags.size());
	pae->m_nargs = static_cast<uint32_t>(m_argnames.size());
}

// An enter goes to the front of the open list, so an exit meets the newest span with its id and
// tags first. A type that does not start with > is handled as an exit.
void trovi_tracerparser::track_span(uint64_t ts)
{
	trovi_partial_tracer_pool *pool = m_inspector->m_partial_tracers_pool;
	if(pool == nullptr)
	{
		return;
	}
	std::list<trovi_partial_tracer *> &open = m_inspector->m_partial_tracers;
	if(m_type_str != nullptr && m_type_str[0] == '>')
	{
		if(pool->m_free.empty())
		{
			// Spans whose exits never came: start over. This enter is not
			// tracked, so it has no record either.
			pool->m_free.splice(pool->m_free.begin(), open);
			m_enter_pae = nullptr;
			return;
		}
		trovi_partial_tracer *pae = pool->m_free.front();
		pool->m_free.pop_front();
		fill(pae);
		pae->m_time = ts;
		open.push_front(pae);
		m_enter_pae = pae;
		return;
	}
	fill(&m_exit_pae);
	const trovi_tracer_storage &tags = m_exit_pae.m_tags_storage;
	for(auto it = open.begin(); it != open.end(); ++it)
	{
		trovi_partial_tracer *pae = *it;
		// The compared bytes include the terminators, so the tags ab, c and the tags a, bc stay
		// different although both take 6 bytes.
		if(pae->m_id == m_exit_pae.m_id && pae->m_tags_storage.m_len == tags.m_len &&
		   memcmp(pae->m_tags_storage.m_buf.data(), tags.m_buf.data(), tags.m_len) == 0)
		{
			m_exit_pae.m_time = ts;
			m_enter_pae = pae;
			// The record is free again but keeps its contents, so m_enter_pae can be read until an
			// enter record reuses it.
			pool->m_free.push_front(pae);
			open.erase(it);
			return;
		}
	}
	m_enter_pae = nullptr;
}

// Searches only spans that are still open. The result is the pool's own record, not a copy, so it
// is overwritten once its span has ended and the record is reused.
trovi_partial_tracer *trovi_tracerparser::find_parent_enter_pae()
{
	if(m_enter_pae == nullptr || m_inspector == nullptr)
	{
		return nullptr;
	}
	const trovi_tracer_storage &storage = m_enter_pae->m_tags_storage;
	if(storage.m_len == 0)
	{
		return nullptr;
	}
	const char *s = storage.m_buf.data();
	// Never past the used bytes, whatever the current record's tags add up to.
	uint32_t t = std::min(m_tot_taglens, storage.m_len - 1);
	if(t > 0 && s[t] == '\0')
	{
		--t;
	}
	uint32_t parent_len = 0;
	for(uint32_t i = t; i > 0; --i)
	{
		if(s[i] == '\0')
		{
			parent_len = i + 1;
			break;
		}
	}
	for(trovi_partial_tracer *pae : m_inspector->m_partial_tracers)
	{
		// The extra terminator at the end of the parent's buffer accounts for the + 1: mysql and
		// query take 12 bytes with their terminators, and m_len is 13.
		if(pae->m_id == m_enter_pae->m_id && pae->m_tags_storage.m_len == parent_len + 1 &&
		   memcmp(pae->m_tags_storage.m_buf.data(), s, parent_len) == 0)
		{
			return pae;
		}
	}
	return nullptr;
}

void trovi_tracerparser::test()
{
	// Can be passed in repeatedly, because parsing writes into m_storage and not into the caller's
	// bytes.
	static char sample[] = "[\">\",     12345, [\"mysql\", \"query\", \"init\"], "
	                       "[{\"argname1\":\"argval1\"}, {\"argname2\":\"argval2\"}, "
	                       "{\"argname3\":\"argval3\"}]]";
	std::unique_ptr<trovi_threadinfo> tinfo(new trovi_threadinfo(m_inspector));
	tinfo->m_tid = 33;
	tinfo->m_pid = 22;
	tinfo->m_ptid = 11;
	m_tinfo = tinfo.get();
	printf("1\n");
	const clock_t start = clock();
	const uint32_t len = static_cast<uint32_t>(sizeof(sample) - 1);
	for(uint32_t i = 0; i < 30000000; ++i)
	{
		if(process_event_data(sample, len, 10) != RES_OK)
		{
			printf("ERROR\n");
		}
		if(process_event_data(sample, len, 20) != RES_OK)
		{
			printf("ERROR\n");
		}
	}
	printf("time: %5.2f\n", static_cast<double>(clock() - start) / CLOCKS_PER_SEC);
	// tinfo is destroyed on return, so the parser must not keep pointing at it.
	m_tinfo = nullptr;
}
