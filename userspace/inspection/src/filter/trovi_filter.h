// A compiled filter for captured events: the generic expression tree, made
// for one inspector. Evaluation is the base's.
#pragma once

#include "filter/gen_event_filter.h"

class trovi;

class trovi_filter : public gen_event_filter
{
public:
	explicit trovi_filter(trovi *inspector) : m_inspector(inspector) {}

	trovi *m_inspector;
};
