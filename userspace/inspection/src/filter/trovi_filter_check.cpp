/*
 * Matches a field name to a row of the family's table, turns filter values into raw bytes and
 * tests what an event yields against them. Set-up has an order: parse_field_name(), the operator,
 * then add_filter_value(), which fills the buffers, the value set, the length bounds and the
 * operand together. For an event, compare() either takes one value straight to the operand or goes
 * through compare_listed(), which gathers a list. The evaluation and extraction caches are
 * optional and recognise an event by its number alone.
 */
#include "filter/trovi_filter_check.h"

#include "event/trovi_evt.h"
#include "filter/flt_compare.h"
#include "filter/trovi_filter_value_parser.h"
#include "trovi_exception.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>

namespace
{
bool is_list_field(const filtercheck_field_info *field)
{
	return field != nullptr && (field->m_flags & EPF_IS_LIST) != 0;
}
} // namespace

trovi_filter_check::trovi_filter_check()
{
	m_getpropertystr_storage[0] = '\0';
	// One zeroed buffer exists from the start, so m_val_storages[0] can be read even for an
	// operator that was given no value.
	m_val_storages.emplace_back(VALUE_BUFFER_SIZE, 0);
}

trovi_filter_check::~trovi_filter_check() = default;

int32_t trovi_filter_check::parse_field_name(const char *str, bool alloc_state,
                                             bool needed_for_filtering)
{
	m_field_id = -1;
	m_field = nullptr;
	int32_t max_len = 0;
	for(int32_t j = 0; j < m_info.m_nfields; ++j)
	{
		const filtercheck_field_info *row = &m_info.m_fields[j];
		const size_t len = strlen(row->m_name);
		// The longest match wins whatever the row order: "container.image.id" matches
		// "container.image" (15) and "container.image.id" (18), and 18 is returned. Of equal names
		// the first row stays, and an empty name cannot match because the length must exceed 0.
		if(static_cast<int32_t>(len) > max_len && strncmp(str, row->m_name, len) == 0)
		{
			m_field_id = j;
			m_field = row;
			max_len = static_cast<int32_t>(len);
		}
	}
	if(m_field_id == -1)
	{
		return -1;
	}
	if(!needed_for_filtering && (m_field->m_flags & EPF_FILTER_ONLY) != 0)
	{
		throw filter_only_field(str);
	}
	return max_len;
}

void trovi_filter_check::copy_field_from(const trovi_filter_check &other)
{
	m_inspector = other.m_inspector;
	m_field_id = other.m_field_id;
	// The id is copied but the row is looked up again, so that m_field points into this check's
	// own table; an id outside that table leaves it null.
	m_field = nullptr;
	if(m_field_id >= 0 && m_field_id < m_info.m_nfields && m_info.m_fields != nullptr)
	{
		m_field = &m_info.m_fields[m_field_id];
	}
	m_boolop = other.m_boolop;
	m_cmpop = other.m_cmpop;
}

void trovi_filter_check::add_filter_value(const char *str, uint32_t len, uint32_t i)
{
	if(i >= MAX_FILTER_VALUES)
	{
		throw trovi_exception("filter check holds at most " +
		                      std::to_string(MAX_FILTER_VALUES) + " values");
	}
	while(i >= m_val_storages.size())
	{
		// Growing the outer vector moves the inner vectors but not their heap bytes, so pointers
		// the value set already holds stay good. An inner buffer must not be resized once its
		// value is inserted.
		m_val_storages.emplace_back(VALUE_BUFFER_SIZE, 0);
	}
	std::vector<uint8_t> &storage = m_val_storages[i];
	const auto parsed = static_cast<uint32_t>(
	    parse_filter_value(str, len, storage.data(), static_cast<uint32_t>(storage.size())));
	m_num_values = std::max(m_num_values, i + 1);
	m_val_storages_members.insert(storage.data(), parsed);
	// Two byte values of 3 and 5 bytes give the bounds 3 and 5, and in_value_set() then turns a
	// 6-byte candidate away without hashing it.
	m_val_storages_min_size = std::min(m_val_storages_min_size, parsed);
	m_val_storages_max_size = std::max(m_val_storages_max_size, parsed);
	// Paths are collected only if m_cmpop is already CO_PMATCH, so the operator has to be set
	// before the values.
	if(m_cmpop == CO_PMATCH)
	{
		m_val_storages_paths.add_search_path(reinterpret_cast<const char *>(storage.data()),
		                                     parsed);
	}
	choose_operand();
}

void trovi_filter_check::choose_operand()
{
	// Remembered so that compares_by_operand() notices a later change of m_field and falls back to
	// the generic comparison.
	m_operand_field = m_field;
	if(m_field == nullptr || is_list_field(m_field))
	{
		m_operand.clear();
		return;
	}
	m_operand.choose(m_cmpop, m_field->m_type,
	                 m_num_values > 0 ? m_val_storages[0].data() : nullptr);
}

size_t trovi_filter_check::parse_filter_value(const char *str, uint32_t len, uint8_t *storage,
                                              uint32_t storage_len)
{
	const zek_param_type type = m_field != nullptr ? m_field->m_type : ZEK_PT_NONE;
	if(type == ZEK_PT_BYTEBUF)
	{
		// The test is >= because a terminating 0 follows the bytes: a 256-byte buffer takes at
		// most 255 of them.
		if(len >= storage_len)
		{
			throw trovi_exception(std::string("filter parameter too long:") +
			                      std::string(str, len));
		}
		memcpy(storage, str, len);
		storage[len] = 0;
		m_val_storage_len = len;
		return len;
	}
	return trovi_filter_value_parser::string_to_rawval(str, len, storage, storage_len, type);
}

const filtercheck_field_info *trovi_filter_check::get_field_info() const
{
	if(m_info.m_fields == nullptr || m_field_id < 0 || m_field_id >= m_info.m_nfields)
	{
		return nullptr;
	}
	return &m_info.m_fields[m_field_id];
}

bool trovi_filter_check::compare(gen_event *evt)
{
	trovi_evt *event = static_cast<trovi_evt *>(evt);
	if(m_eval_cache == nullptr && m_cache_metrics == nullptr)
	{
		return compare(event);
	}
	return compare_counted(event);
}

bool trovi_filter_check::compare_counted(trovi_evt *event)
{
	if(m_cache_metrics != nullptr)
	{
		m_cache_metrics->m_num_eval++;
	}
	if(m_eval_cache == nullptr)
	{
		return compare(event);
	}
	// The result is stored under the event number only, so checks sharing a cache must have the
	// same field, operator and values. With counters set, three calls for one new event add 3 to
	// m_num_eval and 2 to m_num_eval_cache.
	if(event->m_evtnum == m_eval_cache->m_evtnum)
	{
		if(m_cache_metrics != nullptr)
		{
			m_cache_metrics->m_num_eval_cache++;
		}
		return m_eval_cache->m_result;
	}
	const bool result = compare(event);
	m_eval_cache->m_evtnum = event->m_evtnum;
	m_eval_cache->m_result = result;
	return result;
}

bool trovi_filter_check::extract(gen_event *evt, std::vector<extract_value> &values,
                                 bool sanitize_strings)
{
	return extract(static_cast<trovi_evt *>(evt), values, sanitize_strings);
}

bool trovi_filter_check::extract(trovi_evt *evt, std::vector<extract_value> &values,
                                 bool sanitize_strings)
{
	// Cleared before the attempt, so a failed extraction leaves an empty list; extract_cached()
	// reads emptiness as failure.
	values.clear();
	uint32_t len = 0;
	const uint8_t *ptr = extract(evt, &len, true);
	if(ptr == nullptr)
	{
		return false;
	}
	values.push_back({ptr, len});
	return true;
}

uint8_t *trovi_filter_check::extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings)
{
	return nullptr;
}

Json::Value trovi_filter_check::extract_as_js(trovi_evt *evt, uint32_t *len)
{
	return Json::nullValue;
}

bool trovi_filter_check::extract_cached(trovi_evt *evt, std::vector<extract_value> &values,
                                        bool sanitize_strings)
{
	if(m_cache_metrics != nullptr)
	{
		m_cache_metrics->m_num_extract++;
	}
	if(m_extract_cache == nullptr)
	{
		return extract(evt, values, sanitize_strings);
	}
	if(evt->m_evtnum == m_extract_cache->m_evtnum)
	{
		if(m_cache_metrics != nullptr)
		{
			m_cache_metrics->m_num_extract_cache++;
		}
	}
	else
	{
		m_extract_cache->m_evtnum = evt->m_evtnum;
		extract(evt, m_extract_cache->m_values, sanitize_strings);
	}
	// An event without a value is cached too, as an empty list. The copy carries pointers and
	// lengths, so the bytes they point to must still be in place.
	values = m_extract_cache->m_values;
	return !values.empty();
}

bool trovi_filter_check::compare(trovi_evt *evt)
{
	if(reads_directly())
	{
		uint32_t len = 0;
		const uint8_t *value = extract(evt, &len, true);
		// An absent value fails whatever the operator, an inequality included.
		return value != nullptr && passes_operand(value, len);
	}
	return compare_listed(evt);
}

bool trovi_filter_check::compare_listed(trovi_evt *evt)
{
	m_extracted_values.clear();
	// Without cache and counters extract_cached is the extraction itself.
	const bool extracted = m_extract_cache == nullptr && m_cache_metrics == nullptr
	                           ? extract(evt, m_extracted_values, false)
	                           : extract_cached(evt, m_extracted_values, false);
	if(!extracted)
	{
		return false;
	}
	// A family that extracts through the list of values still compares its
	// one value by the operand.
	if(m_extracted_values.size() == 1 && m_extracted_values[0].ptr != nullptr &&
	   !is_list_field(m_field) && compares_by_operand())
	{
		return passes_operand(m_extracted_values[0].ptr, m_extracted_values[0].len);
	}
	const zek_param_type type = m_field != nullptr ? m_field->m_type : ZEK_PT_NONE;
	return flt_compare(m_cmpop, type, m_extracted_values, m_val_storage_len);
}

bool trovi_filter_check::flt_compare(cmpop op, zek_param_type type,
                                     std::vector<extract_value> &values, uint32_t op2_len)
{
	if(!is_list_field(m_field))
	{
		if(values.size() > 1)
		{
			throw trovi_exception(
			    "non-list filter '" +
			    std::string(m_field != nullptr ? m_field->m_name : "") +
			    "' expected to extract a single value, but " +
			    std::to_string(values.size()) + " were found");
		}
		if(values.empty())
		{
			return flt_compare(op, type, nullptr, 0, op2_len);
		}
		return flt_compare(op, type, values[0].ptr, values[0].len, op2_len);
	}
	if(type != ZEK_PT_CHARBUF && type != ZEK_PT_UINT64)
	{
		throw trovi_exception(
		    "list filters are only supported for CHARBUF and UINT64 types");
	}
	// Against the filter values (22, 443), a field giving 22 and 80 fails "in" at 80 but passes
	// "intersects" at 22. An empty list passes "in" and fails "intersects".
	switch(op)
	{
	case CO_IN:
		for(const extract_value &v : values)
		{
			if(!in_value_set(v.ptr, v.len))
			{
				return false;
			}
		}
		return true;
	case CO_INTERSECTS:
		for(const extract_value &v : values)
		{
			if(in_value_set(v.ptr, v.len))
			{
				return true;
			}
		}
		return false;
	default:
		throw trovi_exception("list filter '" + std::string(m_field->m_name) +
		                      "' only supports operators 'in' and 'intersects'");
	}
}

bool trovi_filter_check::flt_compare(cmpop op, zek_param_type type, const void *operand1,
                                     uint32_t op1_len, uint32_t op2_len)
{
	if(op != CO_IN && op != CO_INTERSECTS && op != CO_PMATCH)
	{
		if(operand1 == nullptr)
		{
			// A single-value field that extracted nothing but said it did.
			return op == CO_EXISTS;
		}
		// The :: reaches the free function, which the member overloads of the same name hide. The
		// right-hand side is the first value only.
		return ::flt_compare(op, type, operand1, m_val_storages[0].data(), op1_len,
		                     op2_len);
	}
	if(operand1 == nullptr)
	{
		return false;
	}
	// These types skip the hash set: the values are tried with the type's own equality until one
	// matches. The bound is m_num_values, since the first buffer exists even when no value was
	// added.
	if(compiled_operand::compares_values_one_by_one(type))
	{
		for(uint32_t j = 0; j < m_num_values; ++j)
		{
			const std::vector<uint8_t> &storage = m_val_storages[j];
			if(::flt_compare(CO_EQ, type, operand1, storage.data(), op1_len,
			                 static_cast<uint32_t>(storage.size())))
			{
				return true;
			}
		}
		return false;
	}
	return in_values(op, type, static_cast<const uint8_t *>(operand1), op1_len);
}
