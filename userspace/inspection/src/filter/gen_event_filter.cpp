#include "filter/gen_event_filter.h"

#include "filter/gen_event_filter_expression.h"
#include "trovi_exception.h"

gen_event_filter::gen_event_filter() : m_filter(new gen_event_filter_expression())
{
	m_curexpr = m_filter;
}

gen_event_filter::~gen_event_filter()
{
	delete m_filter;
}

gen_event_filter_expression *gen_event_filter::push_expression(boolop op)
{
	gen_event_filter_expression *expr = new gen_event_filter_expression();
	expr->m_boolop = op;
	expr->m_parent = m_curexpr;
	m_curexpr->add_check(expr);
	m_curexpr = expr;
	return expr;
}

gen_event_filter_expression *gen_event_filter::pop_expression()
{
	// Popping the root would leave no expression for the next check.
	if(m_curexpr->m_parent == nullptr)
	{
		throw trovi_exception("filter expression closed more often than opened");
	}
	if(m_curexpr->get_expr_boolop() == BO_INVALID)
	{
		throw trovi_exception("expression mixes 'and' and 'or' in an ambiguous way. "
		                      "Please use brackets.");
	}
	m_curexpr = m_curexpr->m_parent;
	return m_curexpr;
}

void gen_event_filter::add_check(gen_event_filter_check *chk)
{
	m_curexpr->add_check(chk);
}

bool gen_event_filter::run(gen_event *evt)
{
	// A filter of one top-level term (a single check, or the bracket a
	// conjunction or disjunction compiles to) is that term: evaluated
	// without walking the root.
	const std::vector<gen_event_filter_check *> &checks = m_filter->m_checks;
	if(checks.size() == 1 && checks[0]->m_boolop == BO_NONE)
	{
		return gen_event_filter_expression::compare_first(checks[0], evt);
	}
	return m_filter->compare(evt);
}
