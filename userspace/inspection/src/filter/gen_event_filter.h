// A compiled filter: the root expression and the expression that receives
// new checks while the compiler walks brackets. Owns every check.
#pragma once

#include "filter/gen_event_filter_check.h"

class gen_event;
class gen_event_filter_expression;

class gen_event_filter
{
public:
	gen_event_filter();
	virtual ~gen_event_filter();
	gen_event_filter(const gen_event_filter &) = delete;
	gen_event_filter &operator=(const gen_event_filter &) = delete;

	// Opens a sub-expression joined to the current one by op and makes it current.
	gen_event_filter_expression *push_expression(boolop op);
	// Closes the current expression. Throws trovi_exception (and keeps the
	// current expression) when it mixes and with or, or when it is the root.
	gen_event_filter_expression *pop_expression();
	// Takes ownership of chk.
	void add_check(gen_event_filter_check *chk);
	bool run(gen_event *evt);

	gen_event_filter_expression *m_filter;
	gen_event_filter_expression *m_curexpr;
};
