// The base of every field family. A family owns one static field table and
// computes its fields from an event; the base finds the field a filter or a
// format names, keeps the filter's values in raw form, compares extracted
// values with them by type and operator (the common shapes by an operand
// parsed when the values are added, see compiled_operand), and renders values
// as text or JSON. One object per use of a field; used on the capture thread
// only.
#pragma once

#include "events/zek_event_info.h"
#include "filter/compiled_operand.h"
#include "filter/filter_parser.h"
#include "filter/gen_event_filter_check.h"
#include "filter/path_prefix_search.h"
#include "filter/raw_value_set.h"
#include "filter/trovi_filter_check_types.h"
#include "trovi_exception.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class trovi;
class trovi_evt;
namespace Json
{
class Value;
}

/**
 * A filter-only field named where a value is to be shown. Carries the text
 * the field was read from, so that a reader that handed the check only a
 * part of its text can report the whole.
 */
class filter_only_field : public trovi_exception
{
public:
	explicit filter_only_field(const std::string &text)
	    : trovi_exception(text + " is filter only and cannot be used as a display field")
	{
	}
};

class trovi_filter_check : public gen_event_filter_check
{
public:
	// Optional caches keyed by event number, shared by checks of one field;
	// not owned by the check.
	struct eval_cache
	{
		uint64_t m_evtnum = UINT64_MAX;
		bool m_result = false;
	};
	struct extract_cache
	{
		uint64_t m_evtnum = UINT64_MAX;
		std::vector<extract_value> m_values;
	};
	struct cache_metrics
	{
		uint64_t m_num_extract = 0;
		uint64_t m_num_extract_cache = 0;
		uint64_t m_num_eval = 0;
		uint64_t m_num_eval_cache = 0;
	};

	// A filter value position is 16 bits wide; the parser refuses longer lists.
	static constexpr uint32_t MAX_FILTER_VALUES = libtrovi::filter::parser::MAX_LIST_VALUES;
	static constexpr size_t TEXT_BUFFER_SIZE = 1024;
	static constexpr size_t VALUE_BUFFER_SIZE = 256;

	trovi_filter_check();
	~trovi_filter_check() override;

	/**
	 * Picks the row whose name is the longest prefix of str and returns its
	 * length, or -1 when no row matches. Throws filter_only_field for a
	 * filter-only row when the field is not needed for filtering.
	 */
	int32_t parse_field_name(const char *str, bool alloc_state,
	                         bool needed_for_filtering) override;
	// Stores the value at position i in raw form (throws for a value the
	// field's type refuses and past MAX_FILTER_VALUES positions).
	void add_filter_value(const char *str, uint32_t len, uint32_t i) override;
	bool compare(gen_event *evt) override;
	bool extract(gen_event *evt, std::vector<extract_value> &values,
	             bool sanitize_strings = true) override;

	// A new, empty check of the same family.
	virtual trovi_filter_check *allocate_new() = 0;
	virtual const filter_check_info *get_fields() const { return &m_info; }
	virtual size_t parse_filter_value(const char *str, uint32_t len, uint8_t *storage,
	                                  uint32_t storage_len);
	virtual const filtercheck_field_info *get_field_info() const;
	virtual bool extract(trovi_evt *evt, std::vector<extract_value> &values,
	                     bool sanitize_strings = true);
	virtual Json::Value extract_as_js(trovi_evt *evt, uint32_t *len);
	virtual bool compare(trovi_evt *evt);
	// The field as text (null when it has none); valid until the next call.
	virtual const char *tostring(trovi_evt *evt);
	// Appends what tostring() gives to out, false (out unchanged) when that
	// is null. Families that take their value from extract(evt, len) append
	// it without going through tostring()'s buffer.
	bool append_text(trovi_evt *evt, std::string &out);
	virtual Json::Value tojson(trovi_evt *evt);
	// The raw value of the field for evt and its length; null when absent.
	virtual uint8_t *extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings = true);

	void set_inspector(trovi *inspector) { m_inspector = inspector; }
	// Takes other's inspector, field (as the row of this family's own table)
	// and operators; no argument and no values.
	void copy_field_from(const trovi_filter_check &other);
	bool extract_cached(trovi_evt *evt, std::vector<extract_value> &values,
	                    bool sanitize_strings);
	// Text of a raw value in the check's text buffer, the value itself for
	// texts, or null.
	const char *rawval_to_string(const uint8_t *rawval, zek_param_type ptype,
	                             zek_print_format print_format, uint32_t len);
	Json::Value rawval_to_json(const uint8_t *rawval, zek_param_type ptype,
	                           zek_print_format print_format, uint32_t len);
	bool flt_compare(cmpop op, zek_param_type type, const void *operand1, uint32_t op1_len = 0,
	                 uint32_t op2_len = 0);
	bool flt_compare(cmpop op, zek_param_type type, std::vector<extract_value> &values,
	                 uint32_t op2_len = 0);

	trovi *m_inspector = nullptr;
	bool m_needs_state_tracking = false;
	eval_cache *m_eval_cache = nullptr;
	extract_cache *m_extract_cache = nullptr;
	cache_metrics *m_cache_metrics = nullptr;

protected:
	[[gnu::always_inline]] bool in_value_set(const uint8_t *ptr, uint32_t len) const
	{
		// The bitmap's values have one width, which its probe tests: the
		// length bounds only spare the tables a probe.
		const raw_value_set &set = m_val_storages_members;
		return (set.in_bitmap() ||
		        (len >= m_val_storages_min_size && len <= m_val_storages_max_size)) &&
		       set.contains(ptr, len);
	}
	// Whether bytes is one of the values ("in", "intersects") or under one
	// of their paths ("pmatch"); a text of length 0 is measured.
	[[gnu::always_inline]] bool in_values(cmpop op, zek_param_type type, const uint8_t *bytes,
	                                      uint32_t len) const
	{
		if(type == ZEK_PT_CHARBUF && len == 0)
		{
			len = static_cast<uint32_t>(strlen(reinterpret_cast<const char *>(bytes)));
		}
		if(op == CO_PMATCH)
		{
			return m_val_storages_paths.match(reinterpret_cast<const char *>(bytes),
			                                  len);
		}
		return in_value_set(bytes, len);
	}
	// Whether compare() reads the field's one value straight from
	// extract(evt, len) and compares it by the operand picked for it, not
	// through the vector of values, the caches and the generic comparison.
	bool reads_directly() const { return m_extracts_one_value && compares_by_operand(); }
	// Whether one extracted value is compared by the operand picked for it
	// (caches and counters keep the generic comparison).
	bool compares_by_operand() const
	{
		return m_extract_cache == nullptr && m_cache_metrics == nullptr &&
		       m_operand.get_shape() != compiled_operand::shape::generic &&
		       m_operand.get_op() == m_cmpop && m_operand_field == m_field;
	}
	const compiled_operand &operand() const { return m_operand; }
	// One value the field extracted, compared as flt_compare(m_cmpop, ...)
	// would compare it.
	bool compare_value(const uint8_t *value, uint32_t len, uint32_t op2_len)
	{
		if(!compares_by_operand())
		{
			return flt_compare(m_cmpop,
			                   m_field != nullptr ? m_field->m_type : ZEK_PT_NONE,
			                   value, len, op2_len);
		}
		return passes_operand(value, len);
	}

	// compare_value once compares_by_operand() holds. Inlined into each
	// compare, whose registers it then shares.
	[[gnu::always_inline]] bool passes_operand(const uint8_t *value, uint32_t len)
	{
		switch(m_operand.get_shape())
		{
		case compiled_operand::shape::exists:
			return true;
		case compiled_operand::shape::unsigned_number:
		case compiled_operand::shape::signed_number:
			return m_operand.number_passes(value);
		case compiled_operand::shape::value_set:
			return in_values(CO_IN, m_field->m_type, value, len);
		case compiled_operand::shape::path_prefix:
			return in_values(CO_PMATCH, m_field->m_type, value, len);
		default:
			return m_operand.text_passes(reinterpret_cast<const char *>(value));
		}
	}

	// compare(gen_event*) of a family F (the class itself, final) without
	// caches: F's compare(trovi_evt*) called directly, as the virtual call
	// would call it.
	template <typename F, typename E = trovi_evt> bool compare_family(gen_event *evt)
	{
		if(m_eval_cache != nullptr || m_cache_metrics != nullptr)
		{
			return trovi_filter_check::compare(evt);
		}
		return static_cast<F *>(this)->F::compare(static_cast<E *>(evt));
	}
	// The base compare(trovi_evt*) for a family F (final) that extracts its
	// one value through F::extract(evt, len), which gives what
	// F::extract_value(evt, len) gives: that called directly.
	template <typename F> bool compare_family_value(trovi_evt *evt)
	{
		if(!reads_directly())
		{
			return trovi_filter_check::compare(evt);
		}
		uint32_t len = 0;
		const uint8_t *value = static_cast<F *>(this)->extract_value(evt, &len);
		return value != nullptr && passes_operand(value, len);
	}

	// Whether every value of the family comes from extract(evt, len), as the
	// base's extraction into a list takes it. A family that overrides that
	// extraction clears it, so that compare() and append_text() go through
	// the override.
	bool m_extracts_one_value = true;

	char m_getpropertystr_storage[TEXT_BUFFER_SIZE];
	std::vector<std::vector<uint8_t>> m_val_storages;
	// Positions that received a value: the buffers past them are unused.
	uint32_t m_num_values = 0;
	raw_value_set m_val_storages_members;
	path_prefix_search m_val_storages_paths;
	uint32_t m_val_storages_min_size = UINT32_MAX;
	uint32_t m_val_storages_max_size = 0;
	const filtercheck_field_info *m_field = nullptr;
	filter_check_info m_info;
	int32_t m_field_id = -1;
	uint32_t m_val_storage_len = 0;
	std::vector<extract_value> m_extracted_values;
	// Bytes rendered for BYTEBUF values, apart from the filter values.
	std::vector<char> m_render_storage;

private:
	// compare(gen_event*) with the evaluation cache or the counters set; out of
	// line, or its frame would be set up before the plain compare's tail call.
	[[gnu::noinline]] bool compare_counted(trovi_evt *event);
	// compare(trovi_evt*) through the list of extracted values, out of line
	// so that the direct path saves no registers for it.
	[[gnu::noinline]] bool compare_listed(trovi_evt *evt);
	// Picks the operand's shape for the field, the operator and the first value.
	void choose_operand();
	// Appends one value of the field's type as rawval_to_string renders it;
	// false when that renders nothing.
	bool append_rawval(std::string &out, const uint8_t *rawval, uint32_t len);

	compiled_operand m_operand;
	// The field the operand was picked for.
	const filtercheck_field_info *m_operand_field = nullptr;
};
