// The "evtin" fields of any event that happens while spans are open: the
// id, tags and arguments of the most recent open span that relates to the
// event by its thread, the thread's parent process, or the machine.
// Parsing any of its names turns the inspector's span tracking on.
#pragma once

#include "filter/trovi_filter_check.h"

#include <cstdint>
#include <string>

class trovi_partial_tracer;

class trovi_filter_check_evtin : public trovi_filter_check
{
public:
	// Each group of fields relates spans to events in its own way; the
	// position within a group says which value of the span is taken.
	enum group
	{
		GROUP_THREAD = 0,
		GROUP_PARENT = 1,
		GROUP_SCRIPT = 2,
		GROUP_MACHINE = 3,
	};
	enum position
	{
		POS_ID = 0,
		POS_NTAGS = 1,
		POS_NARGS = 2,
		POS_TAGS = 3,
		POS_TAG = 4,
		POS_ARGS = 5,
		POS_ARG = 6,
	};
	static constexpr int32_t FIELDS_PER_GROUP = 7;

	trovi_filter_check_evtin();
	~trovi_filter_check_evtin() override;

	int32_t parse_field_name(const char *str, bool alloc_state,
	                         bool needed_for_filtering) override;
	trovi_filter_check *allocate_new() override;
	using trovi_filter_check::compare;
	bool compare(trovi_evt *evt) override;
	using trovi_filter_check::extract;
	uint8_t *extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings = true) override;

	// Reads the bracketed index or the dotted name after field_name in text;
	// the number of characters consumed.
	int32_t extract_arg(const std::string &field_name, const std::string &text);
	// The field's value for one span record; null when the span does not
	// relate to evt or lacks the value.
	uint8_t *extract_tracer(trovi_evt *evt, const trovi_partial_tracer *pae, uint32_t *len);

private:
	bool relates(trovi_evt *evt, const trovi_partial_tracer *pae);
	uint8_t *text_result(uint32_t *len);

	int32_t m_argid = 0;
	std::string m_argname;
	uint32_t m_u32val = 0;
	int64_t m_s64val = 0;
	std::string m_strstorage;
};
