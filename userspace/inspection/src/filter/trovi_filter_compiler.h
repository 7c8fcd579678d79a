// Turns a filter text (or a syntax tree) into a trovi_filter: the parser
// builds the tree, the compiler walks it and asks its factory for one check
// per field. Every error throws trovi_exception and destroys what was built.
#pragma once

#include "filter/filter_ast.h"
#include "filter/gen_event_filter_check.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class trovi;
class trovi_filter;
class gen_event_filter_factory;

class trovi_filter_compiler : private libtrovi::filter::ast::expr_visitor
{
public:
	// Over the library's family list; ttable_only accepts only fields that
	// work on the thread table.
	trovi_filter_compiler(trovi *inspector, const std::string &fltstr,
	                      bool ttable_only = false);
	trovi_filter_compiler(std::shared_ptr<gen_event_filter_factory> factory,
	                      const std::string &fltstr, bool ttable_only = false);
	// Compiles a tree the caller keeps owning.
	trovi_filter_compiler(std::shared_ptr<gen_event_filter_factory> factory,
	                      libtrovi::filter::ast::expr *fltast, bool ttable_only = false);
	~trovi_filter_compiler() override;
	trovi_filter_compiler(const trovi_filter_compiler &) = delete;
	trovi_filter_compiler &operator=(const trovi_filter_compiler &) = delete;

	// The id the next compile gives every check.
	void set_check_id(int32_t id) { m_check_id = id; }
	// A new filter owned by the caller.
	trovi_filter *compile();

private:
	void visit(libtrovi::filter::ast::and_expr *e) override;
	void visit(libtrovi::filter::ast::or_expr *e) override;
	void visit(libtrovi::filter::ast::not_expr *e) override;
	void visit(libtrovi::filter::ast::value_expr *e) override;
	void visit(libtrovi::filter::ast::list_expr *e) override;
	void visit(libtrovi::filter::ast::unary_check_expr *e) override;
	void visit(libtrovi::filter::ast::binary_check_expr *e) override;

	template <typename node_t> void visit_junction(node_t *e, boolop op);
	// Creates, joins and configures the check of a unary or binary node.
	gen_event_filter_check *add_check(const std::string &field, const std::string &arg,
	                                  const std::string &op);
	static std::string create_filtercheck_name(const std::string &name, const std::string &arg);
	gen_event_filter_check *create_filtercheck(const std::string &field);
	void check_ttable_only(const std::string &fldname, gen_event_filter_check *check) const;
	static cmpop str_to_cmpop(const std::string &str);

	int32_t m_check_id = 0;
	bool m_ttable_only;
	bool m_internal_parsing;
	boolop m_last_boolop = BO_NONE;
	bool m_expect_values = false;
	std::string m_flt_str;
	trovi_filter *m_filter = nullptr;
	std::vector<std::string> m_field_values;
	libtrovi::filter::ast::expr *m_flt_ast;
	std::shared_ptr<gen_event_filter_factory> m_factory;
};
