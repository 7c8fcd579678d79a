// Field checks of the built-in families over events that are either bound
// by hand or run through the parser: checks made by field name as the filter
// compiler makes them, and the texts and comparisons they give.
#pragma once

#include "../parser/parser_fixture.h"
#include "event/trovi_evt.h"
#include "filter/trovi_filter_check.h"
#include "filter/trovi_filter_check_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class field_fixture : public parser_fixture
{
protected:
	// exact_names: a family that knows a prefix of a name must cover it whole.
	explicit field_fixture(bool exact_names = true) : m_exact_names(exact_names) {}

	// A check of name, parsed; null when no family knows it.
	std::unique_ptr<trovi_filter_check> check_for(const std::string &name, bool alloc = true)
	{
		std::unique_ptr<trovi_filter_check> check(
		    m_list.new_filter_check_from_fldname(name, m_inspector.get(), m_exact_names));
		if(check != nullptr)
		{
			check->parse_field_name(name.c_str(), alloc, true);
		}
		return check;
	}

	// An event bound without the parser: only its thread is looked up.
	trovi_evt &bind(built_event rec)
	{
		m_records.push_back(std::move(rec.m_record));
		m_loose.emplace_back(new trovi_evt(m_inspector.get()));
		m_loose.back()->bind(reinterpret_cast<zek_evt_hdr *>(m_records.back().data()),
		                     static_cast<int16_t>(rec.m_cpu), ++m_evtnum);
		return *m_loose.back();
	}

	// "<no check>" for a field no family knows, "<no value>" without a value.
	std::string text_of(const std::string &name, trovi_evt &evt)
	{
		std::unique_ptr<trovi_filter_check> check = check_for(name);
		if(check == nullptr)
		{
			return "<no check>";
		}
		const char *text = check->tostring(&evt);
		return text == nullptr ? "<no value>" : text;
	}

	// Whether evt passes "name op values", the values numbered in order.
	bool passes(const std::string &name, cmpop op, const std::vector<std::string> &values,
	            trovi_evt &evt)
	{
		std::unique_ptr<trovi_filter_check> check = check_for(name);
		EXPECT_NE(check, nullptr) << name;
		if(check == nullptr)
		{
			return false;
		}
		check->m_cmpop = op;
		for(size_t j = 0; j < values.size(); ++j)
		{
			check->add_filter_value(values[j].c_str(),
			                        static_cast<uint32_t>(values[j].size()),
			                        static_cast<uint32_t>(j));
		}
		return check->compare(&evt);
	}
	bool passes(const std::string &name, cmpop op, const char *value, trovi_evt &evt)
	{
		return passes(name, op, std::vector<std::string>{value}, evt);
	}

	trovi_filter_check_list m_list;
	std::vector<std::unique_ptr<trovi_evt>> m_loose;

private:
	const bool m_exact_names;
};
