// Formatters made once per format string and kept: the cache over the
// library's field families, the factory over a given list and a chosen
// output format.
#pragma once

#include "filter/gen_event_formatter.h"

#include <map>
#include <memory>
#include <string>

class trovi;
class trovi_evt;
class trovi_evt_formatter;
class filter_check_list;

class trovi_evt_formatter_cache
{
public:
	explicit trovi_evt_formatter_cache(trovi *inspector);
	virtual ~trovi_evt_formatter_cache();

	// Made on first use; throws trovi_exception for a malformed format.
	std::shared_ptr<trovi_evt_formatter> get_cached_formatter(const std::string &format);
	bool resolve_tokens(trovi_evt *evt, const std::string &format,
	                    std::map<std::string, std::string> &values);
	bool tostring(trovi_evt *evt, const std::string &format, std::string *res);

private:
	std::map<std::string, std::shared_ptr<trovi_evt_formatter>> m_formatters;
	trovi *m_inspector;
};

class trovi_evt_formatter_factory : public gen_event_formatter_factory
{
public:
	trovi_evt_formatter_factory(trovi *inspector, filter_check_list &available_checks);
	~trovi_evt_formatter_factory() override;

	// Formatters made so far stay with their holders; new ones use of.
	void set_output_format(gen_event_formatter::output_format of) override;
	std::shared_ptr<gen_event_formatter> create_formatter(const std::string &format) override;

private:
	trovi *m_inspector;
	filter_check_list &m_field_list;
	std::map<std::string, std::shared_ptr<gen_event_formatter>> m_formatters;
	gen_event_formatter::output_format m_output_format = gen_event_formatter::OF_NORMAL;
};
