// A bracketed group of checks and sub-expressions evaluated left to right
// with short circuits; owns its members.
#pragma once

#include "filter/gen_event.h"
#include "filter/gen_event_filter_check.h"

#include <memory>
#include <vector>

class gen_event_filter_expression : public gen_event_filter_check
{
public:
	gen_event_filter_expression() = default;
	~gen_event_filter_expression() override;

	int32_t parse_field_name(const char *str, bool alloc_state,
	                         bool needed_for_filtering) override
	{
		return 0;
	}
	void add_filter_value(const char *str, uint32_t len, uint32_t i) override {}
	bool compare(gen_event *evt) override;
	// The verdict of a check in first place without negation; a match
	// records the check's id in the event.
	static bool compare_first(gen_event_filter_check *chk, gen_event *evt)
	{
		const bool res = chk->compare(evt);
		if(res)
		{
			evt->set_check_id(chk->get_check_id());
		}
		return res;
	}

	// Takes ownership of chk.
	void add_check(gen_event_filter_check *chk);
	// The single operator joining the checks after the first (negation
	// ignored), BO_INVALID when they differ; with fewer than two checks the
	// expression's own operator.
	boolop get_expr_boolop() const;

	gen_event_filter_expression *m_parent = nullptr;
	std::vector<gen_event_filter_check *> m_checks;
};
