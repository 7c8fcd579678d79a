#include "analyzer/trovi_analyzer.h"

#include "inspector/statsd_metric.h"

void trovi_analyzer::add_grivet_metric(statsd_metric *) {}

void trovi_analyzer::send_compliance_statsd(const google::protobuf::RepeatedPtrField<std::string> &)
{
}

void trovi_analyzer::set_statsd_iofds(const std::pair<FILE *, FILE *> &, bool) {}

void trovi_analyzer::inject_statsd_metric(const std::string &, bool, const char *, uint32_t) {}

void trovi_analyzer::add_to_agent_statsd_cache(const std::string &) {}

void trovi_analyzer::inject_cached_agent_statsd_metrics() {}

void trovi_analyzer::add_grivet_dirs() {}

void trovi_analyzer::add_grivet(const trovi_grivet_details &) {}

void trovi_analyzer::add_grivet(trovi_grivet *) {}

void trovi_analyzer::grivets_on_capture_start() {}

void trovi_analyzer::grivets_on_capture_end() {}

void trovi_analyzer::emit_grivet_metrics() {}
