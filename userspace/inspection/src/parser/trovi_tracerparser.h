// State of the application-tracer record parser kept per thread; the
// thread record owns it and deletes it with itself.
#pragma once

class trovi_tracerparser
{
public:
	virtual ~trovi_tracerparser() = default;
};
