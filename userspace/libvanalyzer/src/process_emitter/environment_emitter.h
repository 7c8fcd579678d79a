// Writes the environment of a program into its message.
#pragma once

class environment_emitter
{
public:
	environment_emitter();
};
