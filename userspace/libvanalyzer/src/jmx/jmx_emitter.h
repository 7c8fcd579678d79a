// Writes the Java metrics of a program into its message.
#pragma once

class jmx_emitter
{
public:
	jmx_emitter();
};
