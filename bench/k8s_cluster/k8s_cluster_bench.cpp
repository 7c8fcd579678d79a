// This project's Kubernetes client beside client-go's shared informers
// (bench/k8s_cluster/informers, built by scripts/build-client-go-peer.sh),
// both against a real kube-apiserver with etcd on loopback (the real-server
// tests' cluster). For each pod count the cluster is filled as a real one
// (cluster_objects.h); then, in interleaved rounds, each client in a process
// of its own: the CPU until its state is complete and its peak resident set,
// then pods updated at a steady rate and its CPU per 1,000 watch events. One
// table at the end, the medians of the rounds. bench/k8s_cluster/run.sh builds
// everything and runs it:
//   k8s_cluster_bench --peer=<informers> [--rounds=3] [--churn=5000]
//       [--churn-rate=250] [--sync-timeout=300] [--step-ms=1000]
//       [--logs=<folder>] <pods>...
#include "cluster_fill.h"
#include "cluster_objects.h"
#include "kube_cluster.h"
#include "measured_client.h"
#include "our_client.h"
#include "rest_pool.h"
#include "runtime_sandbox.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvx_bench::k8s_cluster
{
namespace
{
// What the driver takes from its command line, with the defaults that usage() prints. driver_main
// sets no connections from a flag, so the pool keeps 48 workers. step_ms reaches our client alone;
// the peer is not given it.
struct options
{
	std::vector<int> pods;
	std::string peer;
	int rounds = 3;
	int churn = 5000;
	double churn_rate = 250;
	long sync_timeout_s = 300;
	long step_ms = 1000;
	size_t connections = 48;
	std::string logs; // the clients' logs; the sandbox's folder (removed at the end) when empty
};

// One client's figures of one round; a state never complete has none.
struct round_figures
{
	bool complete = false;
	double sync_cpu_s = 0; // what it spent in all when it never completed
	double peak_rss_mb = 0;
	// Below 0 while no churn was seen to its end; median() leaves such values out, so a measured 0
	// still counts.
	double churn_cpu_ms_per_1000 = -1;
};

// One row of the table. ours can be shorter than theirs, since measure() stops running our client
// at this size after a round it did not complete.
struct size_figures
{
	int pods = 0;
	double list_mb = 0;
	double pod_kb = 0;
	double fill_s = 0;
	std::vector<round_figures> ours;
	std::vector<round_figures> theirs;
};

// The driver starts this same program again as our client, so that the client's CPU and memory are
// those of a process of its own.
std::string self_path()
{
	char path[4096];
	// readlink writes no terminating NUL; the byte held back here is for the one set below.
	const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
	if(n <= 0)
	{
		throw std::runtime_error("no /proc/self/exe");
	}
	path[n] = '\0';
	return path;
}

// {3, 5, 40} becomes "3,5,40", the form client_main splits again for --expect. The order must stay
// as it came, because complete() matches counts to kinds by position.
std::string joined(const std::vector<size_t> &values)
{
	std::string out;
	for(const size_t v : values)
	{
		out += (out.empty() ? "" : ",") + std::to_string(v);
	}
	return out;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One pod count: a cluster filled once, then every round of both clients against it. Keeps a
// reference to the options, which must outlive it.
class cluster_run
{
public:
	cluster_run(const options &opts, int pods)
	    : m_opts(opts), m_shape(pods),
	      // Room for a service per ten pods.
	      m_cluster({"--service-cluster-ip-range=10.96.0.0/16"}),
	      m_pool(m_cluster.url(), m_cluster.ca_cert(), m_cluster.admin_cert(),
	             m_cluster.admin_key(), opts.connections),
	      m_logs(opts.logs.empty() ? tvx_test::runtimes::runtime_sandbox::get().dir()
	                               : opts.logs)
	{
	}

	// The counts are taken after the fill and before the first client starts, so they are what our
	// client must reach to be complete. Throws when a REST call or a client's start fails, and the
	// figures gathered for this size are then lost.
	size_figures measure()
	{
		size_figures out;
		out.pods = m_shape.pods;
		const auto start = std::chrono::steady_clock::now();
		fill_cluster(m_pool, m_shape);
		out.fill_s = seconds_since(start);
		m_expected = server_counts(m_pool);
		const size_t bytes = pod_list_bytes(m_pool);
		out.list_mb = static_cast<double>(bytes) / 1e6;
		// Decimal units: a list of 5,000,000 bytes for 1,000 pods is 5.0 MB and 5.0 KB a pod.
		out.pod_kb = static_cast<double>(bytes) / 1e3 / m_shape.pods;
		fprintf(stderr,
		        "k8s_cluster_bench: %d pods filled in %.1f s: pod list %.1f MB "
		        "(%.1f KB a pod); records %s\n",
		        m_shape.pods, out.fill_s, out.list_mb, out.pod_kb,
		        joined(m_expected).c_str());
		// The last pod is kept for the update that ends the churn. churn() spreads the others
		// modulo pods - 1, so with 100 pods they fall on 0 to 98 and pod 99 is left alone.
		m_target_pod = m_shape.pods - 1;
		// Pods go ten to an app: pod 99 is in app 9, whose namespace is asked for here. churn()
		// must divide in the same way, or its paths name pods that are not there.
		m_target_ns = m_shape.namespace_of_app(m_target_pod / 10);
		// Our client looks the pod up by its uid. Read once for all rounds, because a label patch
		// leaves the uid as it is.
		m_target_uid = uid_at(m_pool, "/api/v1/namespaces/" + m_target_ns + "/pods/" +
		                                  pod_name(m_target_pod));

		bool ours_never = false;
		// Round 1 goes through {true, false}, ours first; round 2 through {false, true}, the peer
		// first.
		for(int round = 1; round <= m_opts.rounds; round++)
		{
			// Interleaved, each first in every other round.
			for(const bool ours : {round % 2 == 1, round % 2 == 0})
			{
				if(ours && ours_never)
				{
					continue;
				}
				const round_figures figures = run_client(ours, round);
				(ours ? out.ours : out.theirs).push_back(figures);
				// Once ours was incomplete, the rounds left at this size run the peer alone, and
				// none of them waits out the time limit for ours again.
				ours_never = ours_never || (ours && !figures.complete);
			}
		}
		return out;
	}

private:
	// The program and its arguments. Both clients get the same server, CA and token; the expected
	// counts go to ours only, so the peer decides by itself when it is synced.
	std::vector<std::string> client_argv(bool ours, const std::string &tag) const
	{
		if(ours)
		{
			return {self_path(),
			        "--client",
			        "--server=" + m_cluster.url(),
			        "--ca=" + m_cluster.ca_cert(),
			        "--token-file=" + m_cluster.reader_token_file(),
			        "--expect=" + joined(m_expected),
			        "--step-ms=" + std::to_string(m_opts.step_ms),
			        "--log=" + m_logs + "/" + tag + ".agent.log"};
		}
		return {m_opts.peer, "--server=" + m_cluster.url(), "--ca=" + m_cluster.ca_cert(),
		        "--token-file=" + m_cluster.reader_token_file()};
	}

	// One client process from start to end: wait for "synced", announce the churn, make it, wait
	// for "churned". An early return or an exception leaves the ending to the client's destructor,
	// which calls finish().
	round_figures run_client(bool ours, int round)
	{
		const std::string name = ours ? "ours" : "client-go";
		const std::string tag =
		    "p" + std::to_string(m_shape.pods) + "-r" + std::to_string(round) + "-" + name;
		round_figures out;
		measured_client client(client_argv(ours, tag), m_logs + "/" + tag + ".err");
		const auto synced =
		    client.figures("synced", std::chrono::seconds(m_opts.sync_timeout_s));
		if(!synced)
		{
			// Asked while the client still runs, since its /proc entries go with it. For a client
			// that ended by itself both figures stay 0.
			if(const auto spent = client.spent())
			{
				out.sync_cpu_s = spent->first;
				// The kernel's kB are 1,024 bytes: 204,800 kB are shown as 200 MB.
				out.peak_rss_mb = static_cast<double>(spent->second) / 1024;
			}
			fprintf(stderr,
			        "k8s_cluster_bench: %s: state not complete after %ld s, %.2f s CPU "
			        "spent, "
			        "peak %.0f MB\n",
			        tag.c_str(), m_opts.sync_timeout_s, out.sync_cpu_s,
			        out.peak_rss_mb);
			return out;
		}
		out.complete = true;
		out.sync_cpu_s = static_cast<double>(synced->at("cpu_ms")) / 1000;
		out.peak_rss_mb = static_cast<double>(synced->at("rss_kb")) / 1024;

		// Sent before the first patch, because our client takes its CPU baseline when this line
		// arrives. The tag serves as the label's value: "p1000-r2-ours" differs for each round and
		// client, so a label left by an earlier round cannot end this churn.
		client.send("churn " + m_target_ns + " " + pod_name(m_target_pod) + " " +
		            m_target_uid + " " + tag);
		churn(tag);
		// The wait begins when the patches are already answered. With the defaults it is 60 + 5000
		// / 250 = 80 s.
		const auto churned = client.figures(
		    "churned",
		    std::chrono::seconds(60 + static_cast<long>(m_opts.churn / m_opts.churn_rate)));
		if(churned)
		{
			// Divided by the updates asked for, not by the events a client counted: 1,500 ms over
			// 5,000 updates are 300 ms per 1,000.
			out.churn_cpu_ms_per_1000 =
			    static_cast<double>(churned->at("cpu_ms")) * 1000 / m_opts.churn;
		}
		fprintf(stderr,
		        "k8s_cluster_bench: %s: complete at %.2f s CPU, peak %.0f MB; churn %s "
		        "(%ld events counted)\n",
		        tag.c_str(), out.sync_cpu_s, out.peak_rss_mb,
		        churned ? (std::to_string(churned->at("cpu_ms")) + " ms CPU").c_str()
		                : "not seen to its end",
		        churned ? churned->at("events") : -1);
		client.finish();
		return out;
	}

	// churn - 1 updates of spread pods at the steady rate, each to a value of
	// its own (an update that changes nothing makes no event), then the
	// target's to the round's value, which ends the churn for the client.
	void churn(const std::string &value)
	{
		// A merge patch that touches this one label. The label goes into the JSON unescaped, so it
		// must hold no quotes or backslashes; tags and numbers do not.
		const auto patch = [](const std::string &label)
		{ return R"({"metadata":{"labels":{"churn":")" + label + R"("}}})"; };
		std::vector<rest_call> calls;
		// For churn = 5000 this makes 4,999 calls; the target's patch is the 5,000th.
		for(int i = 0; i + 1 < m_opts.churn; i++)
		{
			// Steps through the pods by a prime, so each is reached once before any repeats,
			// unless pods - 1 is a multiple of 7919. With 1,000 pods, i = 0, 1, 2 give 0, 926,
			// 853. The product is taken as long because it leaves the range of int from i =
			// 271,182 on. Needs at least two pods, which driver_main sees to.
			const int pod =
			    static_cast<int>((static_cast<long>(i) * 7919) % (m_shape.pods - 1));
			calls.push_back({"PATCH",
			                 "/api/v1/namespaces/" +
			                     m_shape.namespace_of_app(pod / 10) + "/pods/" +
			                     pod_name(pod) + "?fieldManager=kubelet",
			                 patch(value + "-" + std::to_string(i)), false});
		}
		m_pool.must(calls, m_opts.churn_rate);
		// A batch of its own: must() returns once all the spread updates are answered, so no
		// worker can bring the target's patch in ahead of one of them.
		m_pool.must({{"PATCH",
		              "/api/v1/namespaces/" + m_target_ns + "/pods/" +
		                  pod_name(m_target_pod) + "?fieldManager=kubelet",
		              patch(value), false}});
	}

	const options &m_opts;
	cluster_shape m_shape;
	// Must stand before m_pool, whose constructor reads this cluster's URL and certificates.
	// Members are destroyed in reverse, so the pool's connections go before the cluster.
	tvx_test::kube::kube_cluster m_cluster;
	rest_pool m_pool;
	std::string m_logs;
	std::vector<size_t> m_expected;
	int m_target_pod = 0;
	std::string m_target_ns;
	std::string m_target_uid;
};

// Of the rounds that completed (or of those that did not).
std::optional<double> median(const std::vector<round_figures> &rounds, double round_figures::*field,
                             bool complete = true)
{
	std::vector<double> values;
	for(const round_figures &r : rounds)
	{
		if(r.complete == complete && r.*field >= 0)
		{
			values.push_back(r.*field);
		}
	}
	if(values.empty())
	{
		return std::nullopt;
	}
	std::sort(values.begin(), values.end());
	const size_t mid = values.size() / 2;
	// For an even number the mean of the middle two: 1, 2, 4, 8 give 3.
	return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The format must take exactly one double. A missing value becomes "-".
std::string shown(const std::optional<double> &value, const char *format)
{
	if(!value)
	{
		return "-";
	}
	char text[64];
	snprintf(text, sizeof(text), format, *value);
	return text;
}

// Ours over theirs, so below 1 ours is the cheaper: 1.5 and 2.0 give "0.75x". A missing figure, or
// 0 for theirs, gives "-" instead of a division.
std::string ratio(const std::optional<double> &ours, const std::optional<double> &theirs)
{
	return ours && theirs && *theirs > 0 ? shown(*ours / *theirs, "%.2fx") : "-";
}

void print_table(const std::vector<size_figures> &sizes, const options &opts)
{
	printf("| pods | pod list | CPU to a complete state, ours / client-go | ratio | "
	       "peak RSS, ours / client-go | CPU per 1,000 events, ours / client-go | ratio |\n");
	printf("|---|---|---|---|---|---|---|\n");
	for(const size_figures &s : sizes)
	{
		const auto sync_ours = median(s.ours, &round_figures::sync_cpu_s);
		const auto sync_theirs = median(s.theirs, &round_figures::sync_cpu_s);
		const auto rss_ours = median(s.ours, &round_figures::peak_rss_mb);
		const auto rss_theirs = median(s.theirs, &round_figures::peak_rss_mb);
		const auto churn_ours = median(s.ours, &round_figures::churn_cpu_ms_per_1000);
		const auto churn_theirs = median(s.theirs, &round_figures::churn_cpu_ms_per_1000);
		// Shown in place of our CPU when no round completed. measure() lets at most one incomplete
		// round of ours in, so this median is that round's value.
		const std::string never =
		    "never complete: " +
		    shown(median(s.ours, &round_figures::sync_cpu_s, false), "%.2f") +
		    " s CPU in " + std::to_string(opts.sync_timeout_s) + " s";
		// The strings behind these c_str() calls are temporaries that live until the whole printf
		// call is done; taken into pointers before it, they would dangle.
		printf(
		    "| %d | %.1f MB (%.1f KB a pod) | %s / %s s | %s | %s / %s MB | %s / %s ms "
		    "| %s |\n",
		    s.pods, s.list_mb, s.pod_kb,
		    sync_ours ? shown(sync_ours, "%.2f").c_str() : never.c_str(),
		    shown(sync_theirs, "%.2f").c_str(), ratio(sync_ours, sync_theirs).c_str(),
		    (rss_ours
		         ? shown(rss_ours, "%.0f")
		         : "(" + shown(median(s.ours, &round_figures::peak_rss_mb, false), "%.0f") +
		               ")")
		        .c_str(),
		    shown(rss_theirs, "%.0f").c_str(), shown(churn_ours, "%.0f").c_str(),
		    shown(churn_theirs, "%.0f").c_str(), ratio(churn_ours, churn_theirs).c_str());
	}
	printf("\n%d rounds, medians; a peak in parentheses is at the time-out of a client that "
	       "never completed; churn: %d pod updates at %.0f a second; our client polled every "
	       "%ld ms\n",
	       opts.rounds, opts.churn, opts.churn_rate, opts.step_ms);
}

// The value of --name=value, or none.
std::optional<std::string> flag(const std::string &arg, const std::string &name)
{
	// With the "=" in the prefix, "churn" does not match "--churn-rate=250".
	const std::string prefix = "--" + name + "=";
	if(arg.compare(0, prefix.size(), prefix) == 0)
	{
		return arg.substr(prefix.size());
	}
	return std::nullopt;
}

// The other end of client_argv(): reading starts at argv[2], after --client, and an unknown
// argument is passed over.
int client_main(int argc, char **argv)
{
	our_client_options opts;
	for(int i = 2; i < argc; i++)
	{
		const std::string arg = argv[i];
		if(auto v = flag(arg, "server"))
		{
			opts.url = *v;
		}
		else if(auto v = flag(arg, "ca"))
		{
			opts.ca = *v;
		}
		else if(auto v = flag(arg, "token-file"))
		{
			opts.token_file = *v;
		}
		else if(auto v = flag(arg, "log"))
		{
			opts.log = *v;
		}
		else if(auto v = flag(arg, "step-ms"))
		{
			opts.step_ms = std::atol(v->c_str());
		}
		else if(auto v = flag(arg, "expect"))
		{
			for(size_t at = 0; at < v->size();)
			{
				// No further comma gives npos, cut to the end of the text. "12,5": the comma at 2
				// yields 12, then the end at 4 yields 5, and at = 5 ends the loop.
				const size_t comma = std::min(v->find(',', at), v->size());
				opts.expected.push_back(std::stoul(v->substr(at, comma - at)));
				at = comma + 1;
			}
		}
	}
	return run_our_client(opts);
}

int usage()
{
	fprintf(stderr, "usage: k8s_cluster_bench --peer=<client-go informers> [--rounds=3] "
	                "[--churn=5000] [--churn-rate=250] [--sync-timeout=300] [--step-ms=1000] "
	                "[--logs=<folder>] <pods>...\n");
	return 2;
}

// Exit codes: 0 when every size was measured, 1 when no cluster can run here or a size failed, 2
// for wrong arguments.
int driver_main(int argc, char **argv)
{
	options opts;
	for(int i = 1; i < argc; i++)
	{
		const std::string arg = argv[i];
		if(auto v = flag(arg, "peer"))
		{
			opts.peer = *v;
		}
		else if(auto v = flag(arg, "rounds"))
		{
			opts.rounds = std::atoi(v->c_str());
		}
		else if(auto v = flag(arg, "churn"))
		{
			opts.churn = std::atoi(v->c_str());
		}
		else if(auto v = flag(arg, "churn-rate"))
		{
			opts.churn_rate = std::atof(v->c_str());
		}
		else if(auto v = flag(arg, "sync-timeout"))
		{
			opts.sync_timeout_s = std::atol(v->c_str());
		}
		else if(auto v = flag(arg, "step-ms"))
		{
			opts.step_ms = std::atol(v->c_str());
		}
		else if(auto v = flag(arg, "logs"))
		{
			opts.logs = *v;
		}
		else if(!arg.empty() && arg[0] != '-' && std::atoi(arg.c_str()) > 1)
		{
			// Only counts from 2 up get here, as churn() divides by pods - 1; "1" or a word ends
			// in usage().
			opts.pods.push_back(std::atoi(arg.c_str()));
		}
		else
		{
			return usage();
		}
	}
	// A churn needs one spread update and the target's. The rate is a divisor in run_client, and
	// rest_pool takes 0 as no pacing.
	if(opts.peer.empty() || opts.pods.empty() || opts.rounds < 1 || opts.churn < 2 ||
	   opts.churn_rate <= 0)
	{
		return usage();
	}
	const std::string refusal = tvx_test::kube::refusal();
	if(!refusal.empty())
	{
		fprintf(stderr, "k8s_cluster_bench: no cluster here: %s\n", refusal.c_str());
		return 1;
	}
	// A client that ended must not end the driver when it writes to it.
	signal(SIGPIPE, SIG_IGN);
	std::vector<size_figures> sizes;
	int status = 0;
	try
	{
		for(const int pods : opts.pods)
		{
			// Destroyed at the end of each pass, before the next size sets up its own cluster.
			cluster_run run(opts, pods);
			sizes.push_back(run.measure());
		}
	}
	catch(const std::exception &e)
	{
		// Sizes finished before the failure are still printed below; only the exit code tells that
		// some are missing.
		fprintf(stderr, "k8s_cluster_bench: %s\n", e.what());
		status = 1;
	}
	print_table(sizes, opts);
	// After the loop, when no cluster_run is left that could still use the sandbox's folder.
	tvx_test::runtimes::runtime_sandbox::get().stop();
	return status;
}
} // namespace
} // namespace tvx_bench::k8s_cluster

int main(int argc, char **argv)
{
	if(argc > 1 && std::string(argv[1]) == "--client")
	{
		return tvx_bench::k8s_cluster::client_main(argc, argv);
	}
	return tvx_bench::k8s_cluster::driver_main(argc, argv);
}
