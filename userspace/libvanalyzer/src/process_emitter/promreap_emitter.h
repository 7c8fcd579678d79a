// Write the Prometheus metrics of a program into its message: the
// first-generation scrape client's and the second-generation manager's.
#pragma once

class promreap_emitter
{
public:
	promreap_emitter();
};

class promreap_v2_emitter
{
public:
	promreap_v2_emitter();
};
