// The syntax tree of a filter text. The parser builds it and knows nothing
// of fields; the filter compiler walks it with an expr_visitor. Every node
// owns the nodes below it.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace libtrovi
{
namespace filter
{
namespace ast
{
class expr_visitor;

class expr
{
public:
	expr() = default;
	virtual ~expr() = default;
	expr(const expr &) = delete;
	expr &operator=(const expr &) = delete;

	virtual void accept(expr_visitor *visitor) = 0;
	// Same node kinds with byte-wise equal texts, all the way down.
	virtual bool is_equal(const expr *other) const = 0;
};

class and_expr : public expr
{
public:
	and_expr() = default;
	explicit and_expr(std::vector<std::unique_ptr<expr>> children)
	    : children(std::move(children))
	{
	}
	void accept(expr_visitor *visitor) override;
	bool is_equal(const expr *other) const override;

	std::vector<std::unique_ptr<expr>> children;
};

class or_expr : public expr
{
public:
	or_expr() = default;
	explicit or_expr(std::vector<std::unique_ptr<expr>> children)
	    : children(std::move(children))
	{
	}
	void accept(expr_visitor *visitor) override;
	bool is_equal(const expr *other) const override;

	std::vector<std::unique_ptr<expr>> children;
};

class not_expr : public expr
{
public:
	explicit not_expr(std::unique_ptr<expr> child) : child(std::move(child)) {}
	void accept(expr_visitor *visitor) override;
	bool is_equal(const expr *other) const override;

	std::unique_ptr<expr> child;
};

// A single value, or an identifier where a check or a list was expected.
class value_expr : public expr
{
public:
	explicit value_expr(std::string value) : value(std::move(value)) {}
	void accept(expr_visitor *visitor) override;
	bool is_equal(const expr *other) const override;

	std::string value;
};

class list_expr : public expr
{
public:
	explicit list_expr(std::vector<std::string> values) : values(std::move(values)) {}
	void accept(expr_visitor *visitor) override;
	bool is_equal(const expr *other) const override;

	std::vector<std::string> values;
};

// A check that takes no value ("exists").
class unary_check_expr : public expr
{
public:
	unary_check_expr(std::string field, std::string arg, std::string op)
	    : field(std::move(field)), arg(std::move(arg)), op(std::move(op))
	{
	}
	void accept(expr_visitor *visitor) override;
	bool is_equal(const expr *other) const override;

	std::string field;
	std::string arg;
	std::string op;
};

// A check of a field against a value_expr or a list_expr.
class binary_check_expr : public expr
{
public:
	binary_check_expr(std::string field, std::string arg, std::string op,
	                  std::unique_ptr<expr> value)
	    : field(std::move(field)), arg(std::move(arg)), op(std::move(op)),
	      value(std::move(value))
	{
	}
	void accept(expr_visitor *visitor) override;
	bool is_equal(const expr *other) const override;

	std::string field;
	std::string arg;
	std::string op;
	std::unique_ptr<expr> value;
};

class expr_visitor
{
public:
	virtual ~expr_visitor() = default;
	virtual void visit(and_expr *e) = 0;
	virtual void visit(or_expr *e) = 0;
	virtual void visit(not_expr *e) = 0;
	virtual void visit(value_expr *e) = 0;
	virtual void visit(list_expr *e) = 0;
	virtual void visit(unary_check_expr *e) = 0;
	virtual void visit(binary_check_expr *e) = 0;
};
} // namespace ast
} // namespace filter
} // namespace libtrovi
