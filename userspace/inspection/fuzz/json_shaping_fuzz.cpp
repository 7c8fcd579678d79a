// libFuzzer target of the handlers' one read of a document and their native
// shaping (build and run with run_json_shaping_fuzz.sh), against libjq on the
// same text: whatever the strict reader takes, whole or as far as a form
// wants, must be what libjq reads, and every form's output what libjq's run
// of the form's program text gives.
#include "http/json_native_filter.h"
#include "http/json_query.h"
#include "http/json_strict_reader.h"
#include "k8s/api/k8s_filter_forms.h"
#include "k8s/api/k8s_handler.h"
#include "k8s/api/k8s_node_handler.h"
#include "k8s/k8s_pod_handler.h"
#include "k8s/k8s_service_handler.h"

#include <json/value.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
const std::vector<std::string> &programs()
{
	static const std::vector<std::string> s_programs = {
	    k8s_pod_handler::STATE_FILTER,  k8s_pod_handler::EVENT_FILTER,
	    k8s_node_handler::STATE_FILTER, k8s_service_handler::NULL_FILTER,
	    k8s_handler::ERROR_FILTER,      k8s_handler::WATCH_ERROR_FILTER,
	    k8s_handler::BOOKMARK_FILTER};
	return s_programs;
}

void check_program(const std::string &text, const std::string &program, json_query &query)
{
	const json_native_filter &form = *json_native_filter::find(program);
	json_wanted wants;
	json_wanted body;
	form.wants(wants, body);
	wants.merge(body);
	Json::Value read;
	if(!json_strict_reader::read(text, read, &wants))
	{
		return;
	}
	Json::Value expected;
	const bool jq_output = query.process(text, program) && query.result_into(expected);
	Json::Value shaped;
	switch(form.apply(read, shaped))
	{
	case json_native_filter::outcome::shaped:
		if(!jq_output || !(expected == shaped))
		{
			abort();
		}
		break;
	case json_native_filter::outcome::none:
		if(jq_output)
		{
			abort();
		}
		break;
	case json_native_filter::outcome::defer:
		break;
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	k8s_filter_forms::file_all();
	const std::string text(reinterpret_cast<const char *>(data), size);
	Json::Value read;
	if(json_strict_reader::read(text, read))
	{
		json_query identity;
		Json::Value expected;
		if(!identity.process(text, ".") || !identity.result_into(expected) ||
		   !(expected == read))
		{
			abort();
		}
	}
	static std::vector<json_query> queries(programs().size());
	for(size_t i = 0; i < programs().size(); ++i)
	{
		check_program(text, programs()[i], queries[i]);
	}
	return 0;
}
