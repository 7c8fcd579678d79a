// The driver's measured client of this project: the inspection library's
// Kubernetes client set up as the analyzer sets it up (no blocking sockets,
// no capture, no Kubernetes events, the extensions replica sets, daemon sets
// and deployments), polled once per step, made again after a step that threw,
// as the analyzer does. It speaks the protocol of measured_client.h; its
// state is complete when every kind holds at least the expected records.
#pragma once

#include <string>
#include <vector>

namespace tvx_bench::k8s_cluster
{

struct our_client_options
{
	std::string url;
	std::string ca;
	std::string token_file;
	std::string log;
	// Records of nodes, namespaces, pods, replication controllers, services,
	// replica sets, daemon sets and deployments, in this order.
	std::vector<size_t> expected;
	long step_ms = 1000; // the analyzer's flush interval
};

// Runs until its standard input ends; the exit code.
int run_our_client(const our_client_options &options);

} // namespace tvx_bench::k8s_cluster
