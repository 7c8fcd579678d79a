/*
 * Implements the two operations of the syntax tree nodes: double dispatch to a visitor and deep
 * comparison. accept passes the node with its concrete type, so overload resolution picks the
 * matching visit; it doesn't descend, which leaves walking the children to the visitor. is_equal
 * recurses through child nodes and stops at the first difference.
 */
#include "filter/filter_ast.h"

namespace libtrovi
{
namespace filter
{
namespace ast
{
namespace
{
bool children_equal(const std::vector<std::unique_ptr<expr>> &a,
                    const std::vector<std::unique_ptr<expr>> &b)
{
	// The sizes must match before the loop, which indexes b with a's range. Order counts: "a and
	// b" differs from "b and a". Null children aren't allowed, as a[j] is dereferenced.
	if(a.size() != b.size())
	{
		return false;
	}
	for(size_t j = 0; j < a.size(); ++j)
	{
		if(!a[j]->is_equal(b[j].get()))
		{
			return false;
		}
	}
	return true;
}
} // namespace

void and_expr::accept(expr_visitor *visitor)
{
	visitor->visit(this);
}

bool and_expr::is_equal(const expr *other) const
{
	// dynamic_cast gives null for another node kind and for a null other, so both compare unequal.
	const auto *o = dynamic_cast<const and_expr *>(other);
	return o != nullptr && children_equal(children, o->children);
}

void or_expr::accept(expr_visitor *visitor)
{
	visitor->visit(this);
}

bool or_expr::is_equal(const expr *other) const
{
	const auto *o = dynamic_cast<const or_expr *>(other);
	return o != nullptr && children_equal(children, o->children);
}

void not_expr::accept(expr_visitor *visitor)
{
	visitor->visit(this);
}

bool not_expr::is_equal(const expr *other) const
{
	const auto *o = dynamic_cast<const not_expr *>(other);
	return o != nullptr && child->is_equal(o->child.get());
}

void value_expr::accept(expr_visitor *visitor)
{
	visitor->visit(this);
}

bool value_expr::is_equal(const expr *other) const
{
	const auto *o = dynamic_cast<const value_expr *>(other);
	return o != nullptr && value == o->value;
}

void list_expr::accept(expr_visitor *visitor)
{
	visitor->visit(this);
}

bool list_expr::is_equal(const expr *other) const
{
	const auto *o = dynamic_cast<const list_expr *>(other);
	return o != nullptr && values == o->values;
}

void unary_check_expr::accept(expr_visitor *visitor)
{
	visitor->visit(this);
}

bool unary_check_expr::is_equal(const expr *other) const
{
	const auto *o = dynamic_cast<const unary_check_expr *>(other);
	return o != nullptr && field == o->field && arg == o->arg && op == o->op;
}

void binary_check_expr::accept(expr_visitor *visitor)
{
	visitor->visit(this);
}

bool binary_check_expr::is_equal(const expr *other) const
{
	const auto *o = dynamic_cast<const binary_check_expr *>(other);
	return o != nullptr && field == o->field && arg == o->arg && op == o->op &&
	       value->is_equal(o->value.get());
}
} // namespace ast
} // namespace filter
} // namespace libtrovi
