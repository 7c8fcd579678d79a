// One fuzz input through the span-record parser or the syslog decoder, and
// the rules every result keeps. Shared by the libFuzzer targets and the
// generated-corpus test, so both drive the same path: each write comes from
// an allocation of exactly its size, and each step returns what it found
// wrong (empty when nothing).
#pragma once

#include "inspector/trovi.h"
#include "protodecoders/trovi_decoder_syslog.h"
#include "tracers/trovi_partial_tracer.h"
#include "tracers/trovi_tracerparser.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace tracer_fuzz
{
// Every pooled record is either free or open, and only once.
inline std::string check_pool(const trovi &inspector)
{
	const trovi_partial_tracer_pool *pool = inspector.m_partial_tracers_pool;
	if(pool == nullptr)
	{
		return "";
	}
	std::vector<const trovi_partial_tracer *> listed(pool->m_free.begin(), pool->m_free.end());
	listed.insert(listed.end(), inspector.m_partial_tracers.begin(),
	              inspector.m_partial_tracers.end());
	std::vector<const trovi_partial_tracer *> own;
	own.reserve(pool->m_all.size());
	for(const auto &pae : pool->m_all)
	{
		own.push_back(pae.get());
	}
	std::sort(listed.begin(), listed.end());
	std::sort(own.begin(), own.end());
	return listed == own ? "" : "the pool lost, gained or doubled records";
}

inline bool in_pool(const trovi &inspector, const trovi_partial_tracer *pae)
{
	const trovi_partial_tracer_pool *pool = inspector.m_partial_tracers_pool;
	return pool != nullptr && std::any_of(pool->m_all.begin(), pool->m_all.end(),
	                                      [pae](const auto &own) { return own.get() == pae; });
}

// The texts of a complete record: each NUL-terminated at its length, none
// overlapping another, all within the window bytes the record came in.
inline std::string check_texts(const trovi_tracerparser &parser, size_t window)
{
	if(parser.m_type_str == nullptr)
	{
		return "a complete record without a type";
	}
	if(parser.m_tags.size() != parser.m_taglens.size() ||
	   parser.m_argnames.size() != parser.m_argnamelens.size() ||
	   parser.m_argvals.size() != parser.m_argvallens.size() ||
	   parser.m_argnames.size() != parser.m_argvals.size())
	{
		return "texts and lengths do not pair up";
	}
	std::vector<std::pair<const char *, size_t>> texts;
	texts.emplace_back(parser.m_type_str, strnlen(parser.m_type_str, window));
	const std::pair<const std::vector<char *> *, const std::vector<uint32_t> *> kinds[] = {
	    {&parser.m_tags, &parser.m_taglens},
	    {&parser.m_argnames, &parser.m_argnamelens},
	    {&parser.m_argvals, &parser.m_argvallens}};
	const uint32_t totals[] = {parser.m_tot_taglens, parser.m_tot_argnamelens,
	                           parser.m_tot_argvallens};
	for(size_t k = 0; k < 3; ++k)
	{
		uint64_t sum = 0;
		for(size_t i = 0; i < kinds[k].first->size(); ++i)
		{
			texts.emplace_back((*kinds[k].first)[i], (*kinds[k].second)[i]);
			sum += (*kinds[k].second)[i];
		}
		if(sum != totals[k])
		{
			return "a total length differs from the sum of its texts";
		}
	}
	std::sort(texts.begin(), texts.end());
	for(size_t i = 0; i < texts.size(); ++i)
	{
		const char *text = texts[i].first;
		const size_t len = texts[i].second;
		// Within the window first, so that the terminator read stays inside.
		const auto offset =
		    reinterpret_cast<uintptr_t>(text) - reinterpret_cast<uintptr_t>(texts[0].first);
		if(offset + len >= window)
		{
			return "a text ends past the record";
		}
		if(text[len] != '\0')
		{
			return "a text without its terminator";
		}
		if(i + 1 < texts.size() && text + len >= texts[i + 1].first)
		{
			return "two texts overlap";
		}
	}
	return "";
}

// Consecutive writes of one thread to one parser. pending counts the bytes
// of the record being joined, and is reset once a record is complete or
// dropped: no text of a record lies outside that many bytes.
struct span_writer
{
	trovi *inspector;
	trovi_tracerparser *parser;
	uint64_t ts = 0;
	size_t pending = 0;

	std::string write(const std::string &part)
	{
		std::vector<char> copy(part.begin(), part.end());
		const uint32_t res = parser->process_event_data(
		    copy.data(), static_cast<uint32_t>(copy.size()), ++ts);
		pending += part.size();
		const size_t window = pending;
		if(res != parser->m_res)
		{
			return "the result differs from m_res";
		}
		if(res != trovi_tracerparser::RES_TRUNCATED)
		{
			pending = 0;
		}
		if(res == trovi_tracerparser::RES_FAILED ||
		   res == trovi_tracerparser::RES_TRUNCATED)
		{
			return check_pool(*inspector);
		}
		if(res != trovi_tracerparser::RES_OK)
		{
			return "a result other than the three: " + std::to_string(res);
		}
		std::string fault = check_texts(*parser, window);
		if(fault.empty() && inspector->m_track_tracers_state &&
		   parser->m_enter_pae != nullptr && !in_pool(*inspector, parser->m_enter_pae))
		{
			fault = "the enter record is not a pooled one";
		}
		if(fault.empty())
		{
			const trovi_partial_tracer *parent = parser->find_parent_enter_pae();
			const auto &open = inspector->m_partial_tracers;
			if(parent != nullptr &&
			   std::find(open.begin(), open.end(), parent) == open.end())
			{
				fault = "the parent is not an open record";
			}
		}
		return fault.empty() ? check_pool(*inspector) : fault;
	}

	// The input as two writes, cut at cut; the first fault of either.
	std::string write_split(const std::string &input, size_t cut)
	{
		cut = std::min(cut, input.size());
		std::string fault = write(input.substr(0, cut));
		return fault.empty() ? write(input.substr(cut)) : fault;
	}
};

// One write to the log socket: a valid message has a non-negative priority,
// facility and severity from it, and is the rest of the write after the
// priority's digits and their closing byte.
inline std::string run_syslog(trovi &inspector, trovi_decoder_syslog &decoder,
                              const std::string &input)
{
	std::vector<char> copy(input.begin(), input.end());
	decoder.on_write(nullptr, copy.data(), static_cast<uint32_t>(copy.size()));
	inspector.m_decoders_to_reset.clear();
	if(!decoder.is_data_valid())
	{
		return "";
	}
	if(decoder.m_priority < 0)
	{
		return "a negative priority";
	}
	const auto priority = static_cast<uint32_t>(decoder.m_priority);
	if(decoder.m_facility != priority >> 3 || decoder.m_severity != (priority & 7))
	{
		return "facility or severity not from the priority";
	}
	const size_t msg = decoder.m_msg.size();
	if(msg + 3 > input.size() || input.compare(input.size() - msg, msg, decoder.m_msg) != 0)
	{
		return "the message is not the end of the write";
	}
	const std::string digits = input.substr(1, input.size() - msg - 2);
	if(digits.size() > 15 || digits.find_first_not_of("0123456789") != std::string::npos ||
	   std::stoull(digits) != priority)
	{
		return "the priority is not the digits before the message";
	}
	char *line = nullptr;
	if(!decoder.get_info_line(&line) || line == nullptr)
	{
		return "a valid message without its info line";
	}
	return "";
}
} // namespace tracer_fuzz
