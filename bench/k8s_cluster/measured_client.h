// One measured client as the driver sees it: a program of its own (this
// program in its client mode, or the client-go peer) that takes lines on its
// standard input and answers with lines of figures on its standard output:
//   synced cpu_ms=<n> rss_kb=<n>        its state is complete (its peak
//                                       resident set: VmHWM, its own image)
//   churn <namespace> <pod> <uid> <value>
//                                       (to it) the churn begins
//   churned cpu_ms=<n> events=<n>       that pod's label "churn" holds value
//                                       (events: -1 when it does not count them)
// It ends when its standard input ends; else the driver kills it by its pid.
// The driver ignores SIGPIPE, so that a client that ended cannot end it.
#pragma once

#include "test_child.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tvx_bench::k8s_cluster
{

class measured_client
{
public:
	// Starts argv with its standard error into errors; throws when it cannot.
	measured_client(const std::vector<std::string> &argv, const std::string &errors);
	~measured_client();
	measured_client(const measured_client &) = delete;
	measured_client &operator=(const measured_client &) = delete;

	// The figures of the next line that begins with word, within the time;
	// none when the time ran out or the program ended first.
	std::optional<std::map<std::string, long>> figures(const std::string &word,
	                                                   std::chrono::seconds limit);
	void send(const std::string &line);
	// What the running program spent so far, from /proc: CPU seconds (from
	// its start) and its peak resident set in kB; none once it ended.
	std::optional<std::pair<double, long>> spent() const;
	// Closes its input and gives it 5 s to end; then kills it.
	void finish();

private:
	tvx_test::test_child m_child;
	int m_input = -1;
	int m_output = -1;
	std::string m_pending;
};

} // namespace tvx_bench::k8s_cluster
