// What the grivet host throws after a script asked, through "end_capture",
// for the capture to stop; the code that drives the capture catches it.
#pragma once

#include "trovi_exception.h"

class trovi_capture_interrupt_exception : public trovi_exception
{
public:
	trovi_capture_interrupt_exception() : trovi_exception("capture interrupted") {}
	~trovi_capture_interrupt_exception() override = default;
};
