#include "filter/trovi_filter_compiler.h"

#include "filter/filter_parser.h"
#include "filter/flt_compare.h"
#include "filter/gen_event_filter_factory.h"
#include "filter/trovi_filter.h"
#include "filter/trovi_filter_check.h"
#include "trovi_exception.h"
#include "utils/trovi_strings.h"

namespace ast = libtrovi::filter::ast;

namespace
{
// Time fields that make sense for a thread table though their family does not.
const char *const s_ttable_time_fields[] = {"evt.rawtime", "evt.rawtime.s", "evt.rawtime.ns",
                                            "evt.time",    "evt.time.s",    "evt.datetime",
                                            "evt.reltime"};
} // namespace

trovi_filter_compiler::trovi_filter_compiler(std::shared_ptr<gen_event_filter_factory> factory,
                                             const std::string &fltstr, bool ttable_only)
    : m_ttable_only(ttable_only), m_internal_parsing(true), m_flt_str(fltstr), m_flt_ast(nullptr),
      m_factory(std::move(factory))
{
}

trovi_filter_compiler::trovi_filter_compiler(std::shared_ptr<gen_event_filter_factory> factory,
                                             ast::expr *fltast, bool ttable_only)
    : m_ttable_only(ttable_only), m_internal_parsing(false), m_flt_ast(fltast),
      m_factory(std::move(factory))
{
}

trovi_filter_compiler::~trovi_filter_compiler()
{
	if(m_internal_parsing)
	{
		delete m_flt_ast;
	}
}

trovi_filter *trovi_filter_compiler::compile()
{
	if(m_internal_parsing && m_flt_ast == nullptr)
	{
		libtrovi::filter::parser parser(m_flt_str);
		try
		{
			m_flt_ast = parser.parse();
		}
		catch(const trovi_exception &e)
		{
			throw trovi_exception("filter error at " + parser.get_pos().as_string() +
			                      ": " + e.what());
		}
	}
	gen_event_filter *made = m_factory->new_filter();
	auto *filter = dynamic_cast<trovi_filter *>(made);
	if(filter == nullptr)
	{
		delete made;
		throw trovi_exception("filter error: factory did not create a trovi_filter");
	}
	// Destroyed on every way out but success, whatever is thrown.
	std::unique_ptr<trovi_filter> owned(filter);
	m_last_boolop = BO_NONE;
	m_expect_values = false;
	m_filter = filter;
	try
	{
		m_flt_ast->accept(this);
	}
	catch(...)
	{
		m_filter = nullptr;
		throw;
	}
	m_filter = nullptr;
	return owned.release();
}

template <typename node_t> void trovi_filter_compiler::visit_junction(node_t *e, boolop op)
{
	const boolop outer = m_last_boolop;
	// A junction directly under one of its own kind joins the outer expression.
	const bool nested = outer != op;
	if(nested)
	{
		m_filter->push_expression(outer);
		m_last_boolop = BO_NONE;
	}
	for(const std::unique_ptr<ast::expr> &child : e->children)
	{
		child->accept(this);
		m_last_boolop = op;
	}
	if(nested)
	{
		m_filter->pop_expression();
	}
}

void trovi_filter_compiler::visit(ast::and_expr *e)
{
	visit_junction(e, BO_AND);
}

void trovi_filter_compiler::visit(ast::or_expr *e)
{
	visit_junction(e, BO_OR);
}

void trovi_filter_compiler::visit(ast::not_expr *e)
{
	m_filter->push_expression(static_cast<boolop>(m_last_boolop | BO_NOT));
	m_last_boolop = BO_NONE;
	e->child->accept(this);
	m_filter->pop_expression();
}

void trovi_filter_compiler::visit(ast::value_expr *e)
{
	if(!m_expect_values)
	{
		throw trovi_exception("filter error: unexpected identifier '" + e->value + "'");
	}
	m_field_values.assign(1, e->value);
}

void trovi_filter_compiler::visit(ast::list_expr *e)
{
	if(!m_expect_values)
	{
		throw trovi_exception("filter error: unexpected value list");
	}
	m_field_values = e->values;
}

void trovi_filter_compiler::visit(ast::unary_check_expr *e)
{
	add_check(e->field, e->arg, e->op);
}

void trovi_filter_compiler::visit(ast::binary_check_expr *e)
{
	gen_event_filter_check *check = add_check(e->field, e->arg, e->op);
	m_field_values.clear();
	m_expect_values = true;
	e->value->accept(this);
	m_expect_values = false;
	for(size_t i = 0; i < m_field_values.size(); ++i)
	{
		const std::string &value = m_field_values[i];
		if(check->m_cmpop == CO_BCONTAINS || check->m_cmpop == CO_BSTARTSWITH)
		{
			std::vector<char> bytes;
			if(!trovi_utils::unhex(std::vector<char>(value.begin(), value.end()),
			                       bytes))
			{
				throw trovi_exception("filter error: bcontains and bstartswith "
				                      "operator support hex strings only");
			}
			const auto count = static_cast<uint32_t>(bytes.size());
			// Terminated, for checks whose value parser measures texts.
			bytes.push_back('\0');
			check->add_filter_value(bytes.data(), count, static_cast<uint32_t>(i));
		}
		else
		{
			check->add_filter_value(value.c_str(), static_cast<uint32_t>(value.size()),
			                        static_cast<uint32_t>(i));
		}
	}
}

gen_event_filter_check *trovi_filter_compiler::add_check(const std::string &field,
                                                         const std::string &arg,
                                                         const std::string &op)
{
	const std::string name = create_filtercheck_name(field, arg);
	gen_event_filter_check *check = create_filtercheck(name);
	m_filter->add_check(check);
	check_ttable_only(name, check);
	check->m_cmpop = str_to_cmpop(op);
	check->m_boolop = m_last_boolop;
	check->parse_field_name(name.c_str(), true, true);
	check->set_check_id(m_check_id);
	return check;
}

std::string trovi_filter_compiler::create_filtercheck_name(const std::string &name,
                                                           const std::string &arg)
{
	return arg.empty() ? name : name + "[" + arg + "]";
}

gen_event_filter_check *trovi_filter_compiler::create_filtercheck(const std::string &field)
{
	gen_event_filter_check *check = m_factory->new_filtercheck(field.c_str());
	if(check == nullptr)
	{
		throw trovi_exception("filter_check called with nonexistent field " + field);
	}
	return check;
}

void trovi_filter_compiler::check_ttable_only(const std::string &fldname,
                                              gen_event_filter_check *check) const
{
	if(!m_ttable_only)
	{
		return;
	}
	const auto *tcheck = dynamic_cast<trovi_filter_check *>(check);
	if(tcheck == nullptr)
	{
		return;
	}
	if((tcheck->get_fields()->m_flags & filter_check_info::FL_WORKS_ON_THREAD_TABLE) != 0)
	{
		return;
	}
	for(const char *allowed : s_ttable_time_fields)
	{
		if(fldname == allowed)
		{
			return;
		}
	}
	throw trovi_exception("filter error: '" + fldname +
	                      "' is not supported for thread table filtering");
}

cmpop trovi_filter_compiler::str_to_cmpop(const std::string &str)
{
	if(str == "==")
	{
		return CO_EQ;
	}
	for(int32_t op = CO_EQ; op <= CO_BSTARTSWITH; ++op)
	{
		if(str == cmpop_to_str(static_cast<cmpop>(op)))
		{
			return static_cast<cmpop>(op);
		}
	}
	throw trovi_exception("filter error: unrecognized comparison operator '" + str + "'");
}
