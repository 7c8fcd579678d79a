// Not a family: a converter that renders a value its owner points it at as
// readable text, numbers scaled with unit suffixes and relative times such
// as 10.30ms. Families own one for their human-readable fields.
#pragma once

#include "filter/trovi_filter_check.h"

#include <cstdint>

class trovi_filter_check_reference : public trovi_filter_check
{
public:
	trovi_filter_check_reference();
	~trovi_filter_check_reference() override;

	// Never names a field.
	int32_t parse_field_name(const char *str, bool alloc_state,
	                         bool needed_for_filtering) override;
	// Not a family: nothing to allocate.
	trovi_filter_check *allocate_new() override;
	using trovi_filter_check::extract;
	uint8_t *extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings = true) override;

	/**
	 * The value as text, right-aligned to width; a time delta other than 0
	 * (ns) makes integers and times rates per second of it. Null without a
	 * value; valid until the next rendering.
	 */
	char *tostring_nice(trovi_evt *evt, uint32_t str_len, uint64_t time_delta);
	using trovi_filter_check::tojson;
	// The same as JSON: "" without a value, times as text, doubles as numbers.
	Json::Value tojson(trovi_evt *evt, uint32_t str_len, uint64_t time_delta);

	void set_val(zek_param_type type, uint8_t *val, uint32_t len, double cnt,
	             zek_print_format print_format)
	{
		m_finfo.m_type = type;
		m_val = val;
		m_len = len;
		m_cnt = cnt;
		m_print_format = print_format;
	}

private:
	char *format_time(uint64_t val, uint32_t str_len);
	char *print_double(const uint8_t *rawval, uint32_t str_len);
	char *print_int(const uint8_t *rawval, uint32_t str_len);
	// Scaled by powers of 1024 with a unit letter, into the text buffer.
	char *print_scaled(double value, uint32_t str_len, const char *plain_fmt, const char *fmt);
	bool integer_type() const;
	uint64_t divided(uint64_t value) const;

	filtercheck_field_info m_finfo;
	uint8_t *m_val = nullptr;
	uint32_t m_len = 0;
	double m_cnt = 1;
	zek_print_format m_print_format = ZEK_PF_DEC;
};
