/*
 * Copies a controller's selector and counts from an item into its record, leaving the old values
 * when the input is unusable.
 */
#include "k8s/api/k8s_controller_fields.h"

#include "k8s/api/k8s_handler.h"
#include "k8s/k8s_json.h"
#include "logger/trovi_logger.h"

#include <json/value.h>

void k8s_controller_fields::apply_selector(k8s_component &record, const Json::Value &item,
                                           const std::string &null_text)
{
	const Json::Value &selector = k8s_json::member(item, "selector");
	if(selector.isNull())
	{
		g_logger.log(null_text, trovi_logger::SEV_ERROR);
		return;
	}
	record.m_selectors = k8s_handler::extract_object(selector);
}

void k8s_controller_fields::apply_counts(const Json::Value &item, const char *first_name,
                                         const char *second_name, int32_t &first, int32_t &second)
{
	// Read into locals first, so a half-valid pair changes nothing: counts 3 and "x" leave both
	// outputs as they were.
	int32_t a = 0;
	int32_t b = 0;
	if(k8s_json::as_int32(k8s_json::member(item, first_name), a) &&
	   k8s_json::as_int32(k8s_json::member(item, second_name), b))
	{
		first = a;
		second = b;
	}
}
