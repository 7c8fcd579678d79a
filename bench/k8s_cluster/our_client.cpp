/*
 * Polls a Kubernetes client once per step and reports on standard output when its state holds the
 * expected records, and when a named pod's label has taken a given value. The rest of each step
 * waits for lines on standard input, which name that pod and value. Both reports come right after
 * a watch(), so they are as fine as the step. Their CPU figures are differences: one from before
 * the client was made, the other from the arrival of the churn line.
 */
#include "our_client.h"

#include "fresh_process_memory.h"
#include "http/trovi_bearer_token.h"
#include "http/trovi_ssl.h"
#include "k8s/api/k8s.h"
#include "k8s/k8s_component.h"
#include "k8s/k8s_state.h"
#include "logger/trovi_logger.h"
#include "utils/trovi_strings.h"

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

namespace tvx_bench::k8s_cluster
{
namespace
{
// Paired by index with our_client_options::expected; a change of order here needs the same change
// there.
const std::array<k8s_component::type, 8> c_kinds = {
    k8s_component::K8S_NODE,      k8s_component::K8S_NAMESPACE,
    k8s_component::K8S_POD,       k8s_component::K8S_REPLICATIONCONTROLLER,
    k8s_component::K8S_SERVICE,   k8s_component::K8S_REPLICASET,
    k8s_component::K8S_DAEMONSET, k8s_component::K8S_DEPLOYMENT};

// User and system time of the whole process. The microseconds are added before the division, so
// 1.9 s and 0.2 s give 1000 + 1100 = 2100 ms.
long cpu_ms()
{
	rusage usage{};
	getrusage(RUSAGE_SELF, &usage);
	return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
	       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// More records than expected are fine, and kinds without a count are not looked at; an empty list
// is complete at once.
bool complete(k8s &client, const std::vector<size_t> &expected)
{
	for(size_t i = 0; i < c_kinds.size() && i < expected.size(); i++)
	{
		if(client.count(c_kinds[i]) < expected[i])
		{
			return false;
		}
	}
	return true;
}

bool has_label(k8s &client, const std::string &uid, const std::string &key,
               const std::string &value)
{
	const k8s_component *record = client.get_state().get_component(uid);
	// The state may not hold the pod, for one right after a reset; that is "not yet", and the next
	// step asks again.
	if(record == nullptr)
	{
		return false;
	}
	for(const auto &label : record->m_labels)
	{
		if(label.first == key && label.second == value)
		{
			return true;
		}
	}
	return false;
}

void say(const std::string &line)
{
	printf("%s\n", line.c_str());
	// Standard output is a pipe here and so fully buffered; without the flush the driver would
	// wait for a line that sits in this process.
	fflush(stdout);
}
} // namespace

int run_our_client(const our_client_options &options)
{
	// The agent's log: information and above, into a file.
	g_logger.add_file_log(options.log);
	g_logger.set_severity(trovi_logger::SEV_INFO);

	// Taken before the TLS and token objects, so their cost counts. It is not taken again after a
	// reset: the CPU of dropped clients stays in the figure.
	const long start = cpu_ms();
	const auto ssl = std::make_shared<trovi_ssl>("", "", "", options.ca, true, "PEM");
	const auto token = std::make_shared<trovi_bearer_token>(options.token_file);
	const auto extensions = std::make_shared<k8s::ext_list_t>(
	    k8s::ext_list_t{"daemonsets", "deployments", "replicasets"});
	const auto make = [&]
	{
		return std::make_unique<k8s>(options.url, false, ssl, token, false, nullptr,
		                             extensions, false, "");
	};
	std::unique_ptr<k8s> client = make();

	// These outlive a client that is dropped, so "synced" is said once and a running churn goes on
	// with the new one.
	bool synced = false;
	long resets = 0;
	// The churn's last update: its pod's uid, the label's value and the CPU at its start.
	std::string churn_uid;
	std::string churn_value;
	long churn_from = 0;
	std::string input;
	auto next = std::chrono::steady_clock::now();
	while(true)
	{
		try
		{
			client->watch();
		}
		catch(const std::exception &e)
		{
			// The analyzer drops a client that threw and makes a new one.
			fprintf(stderr, "watch threw: %s\n",
			        trovi_utils::escape_control(e.what(), 300).c_str());
			resets++;
			client = make();
		}
		if(!synced && complete(*client, options.expected))
		{
			synced = true;
			say("synced cpu_ms=" + std::to_string(cpu_ms() - start) + " rss_kb=" +
			    std::to_string(peak_kb()) + " resets=" + std::to_string(resets));
		}
		if(!churn_uid.empty() && has_label(*client, churn_uid, "churn", churn_value))
		{
			// An empty uid means no churn is awaited, so each churn line is answered once.
			churn_uid.clear();
			say("churned cpu_ms=" + std::to_string(cpu_ms() - churn_from) +
			    " events=-1");
		}

		// Until the next step, the driver's lines (the pod is found by its uid).
		next += std::chrono::milliseconds(options.step_ms);
		while(true)
		{
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			    next - std::chrono::steady_clock::now());
			pollfd readable{0, POLLIN, 0};
			if(left.count() <= 0 ||
			   poll(&readable, 1, static_cast<int>(left.count())) <= 0)
			{
				break;
			}
			char buffer[1024];
			const ssize_t n = read(0, buffer, sizeof(buffer));
			if(n <= 0)
			{
				// The driver closed its end, or the read failed: the one regular way out of the
				// loop.
				return 0;
			}
			input.append(buffer, static_cast<size_t>(n));
			for(size_t end = input.find('\n'); end != std::string::npos;
			    end = input.find('\n'))
			{
				std::istringstream fields(input.substr(0, end));
				input.erase(0, end + 1);
				std::string word;
				std::string ns;
				std::string pod;
				std::string uid;
				std::string value;
				// The namespace and the pod's name are read only to get to the uid and the value
				// behind them.
				if(fields >> word >> ns >> pod >> uid >> value && word == "churn")
				{
					churn_uid = uid;
					churn_value = value;
					churn_from = cpu_ms();
				}
			}
		}
		if(next < std::chrono::steady_clock::now())
		{
			// With 1,000 ms steps a watch() of 3,500 ms leaves next 2,500 ms in the past. Moving
			// it to now drops the missed steps, which would otherwise run back to back.
			next = std::chrono::steady_clock::now();
		}
	}
}

} // namespace tvx_bench::k8s_cluster
