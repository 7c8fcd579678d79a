#include "filter/gen_event_filter_expression.h"

#include "filter/gen_event.h"

namespace
{
constexpr int32_t NOT_BIT = BO_NOT;

boolop without_not(boolop op)
{
	return static_cast<boolop>(op & ~NOT_BIT);
}
} // namespace

gen_event_filter_expression::~gen_event_filter_expression()
{
	for(gen_event_filter_check *chk : m_checks)
	{
		delete chk;
	}
}

void gen_event_filter_expression::add_check(gen_event_filter_check *chk)
{
	m_checks.push_back(chk);
}

bool gen_event_filter_expression::compare(gen_event *evt)
{
	if(m_checks.empty())
	{
		return true;
	}
	gen_event_filter_check *const *it = m_checks.data();
	gen_event_filter_check *const *const end = it + m_checks.size();
	bool res = true;
	gen_event_filter_check *first = *it;
	if(first->m_boolop == BO_NONE)
	{
		res = compare_first(first, evt);
	}
	else if(first->m_boolop == BO_NOT)
	{
		res = !first->compare(evt);
	}
	for(++it; it != end; ++it)
	{
		gen_event_filter_check *chk = *it;
		const boolop op = chk->m_boolop;
		switch(op)
		{
		case BO_OR:
		case BO_ORNOT:
			if(res)
			{
				return true;
			}
			break;
		case BO_AND:
		case BO_ANDNOT:
			if(!res)
			{
				return false;
			}
			break;
		default:
			// A first-place operator further on joins nothing.
			continue;
		}
		res = chk->compare(evt) != ((op & NOT_BIT) != 0);
		if(res)
		{
			evt->set_check_id(chk->get_check_id());
		}
	}
	return res;
}

boolop gen_event_filter_expression::get_expr_boolop() const
{
	if(m_checks.size() < 2)
	{
		return m_boolop;
	}
	const boolop op = without_not(m_checks[1]->m_boolop);
	for(size_t j = 2; j < m_checks.size(); ++j)
	{
		if(without_not(m_checks[j]->m_boolop) != op)
		{
			return BO_INVALID;
		}
	}
	return op;
}
