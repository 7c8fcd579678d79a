// The registry of field families: one prototype check per family, asked in
// order whether it knows a field name. g_filterlist is the library-wide
// instance with the built-in families. Lookups write into the prototypes,
// so two lookups on one list must not run at once.
#pragma once

#include <string>
#include <vector>

class trovi;
class trovi_filter_check;
class filter_check_info;

class filter_check_list
{
public:
	filter_check_list() = default;
	~filter_check_list();
	filter_check_list(const filter_check_list &) = delete;
	filter_check_list &operator=(const filter_check_list &) = delete;

	// Takes ownership; a family already listed (same name and short
	// description) is not listed twice and the new check is destroyed.
	void add_filter_check(trovi_filter_check *check);
	/**
	 * A new check of the first family that knows name, its inspector set;
	 * null when none does. With exact set, the first family that knows a
	 * prefix of name must cover it whole, or the result is null.
	 */
	trovi_filter_check *new_filter_check_from_fldname(const std::string &name, trovi *inspector,
	                                                  bool exact);
	// A new check of other's family with its inspector, field and operators.
	trovi_filter_check *new_filter_check_from_another(trovi_filter_check *other);
	// Appends every family's description in list order.
	void get_all_fields(std::vector<const filter_check_info *> &list) const;
	size_t size() const { return m_check_list.size(); }

protected:
	std::vector<trovi_filter_check *> m_check_list;
};

// The list of built-in families in the order they are asked.
class trovi_filter_check_list : public filter_check_list
{
public:
	trovi_filter_check_list();
	virtual ~trovi_filter_check_list();
};

namespace trovi_utils
{
/** Appends the descriptions of the library's field families (g_filterlist) in order. */
void get_filtercheck_fields_info(std::vector<const filter_check_info *> &list);
} // namespace trovi_utils
