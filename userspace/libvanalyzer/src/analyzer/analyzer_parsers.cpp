#include "analyzer/analyzer_parsers.h"

#include "tavrix.pb.h"

trovi_analyzer_parsers::trovi_analyzer_parsers(trovi_analyzer *analyzer) : m_analyzer(analyzer) {}

bool trovi_analyzer_parsers::process_event(trovi_evt *)
{
	return true;
}

void trovi_analyzer_parsers::parse_accept_exit(trovi_evt *) {}

void trovi_analyzer_parsers::parse_select_poll_epollwait_exit(trovi_evt *) {}

void trovi_analyzer_parsers::parse_clone_exit(trovi_evt *) {}

bool trovi_analyzer_parsers::parse_drop(trovi_evt *)
{
	return false;
}

void trovi_analyzer_parsers::parse_execve_exit(trovi_evt *) {}

void trovi_analyzer_parsers::lookup_k8s_probes(trovi_threadinfo *) {}

tavrixproto::command_category
trovi_analyzer_parsers::convert_category(trovi_threadinfo::command_category &)
{
	return tavrixproto::CAT_NONE;
}
