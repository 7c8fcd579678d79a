// Scope matching of the infrastructure state: one container four levels
// below its namespace, a scope of four predicates whose last no group
// decides (so the walk reaches the top), matched without the cache and with
// it, beside std::hash of the scope's text, the least a cached answer costs;
// and the text form alone, which every call computes for its cache key.
#include "bench_logging.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "logging/common_logger.h"
#include "tavrix.pb.h"
#include "test_files.h"

#include <benchmark/benchmark.h>

namespace
{
const congroup_key c_container{"container", "c1"};

struct graph
{
	graph() : root("scopes_bench")
	{
		infrastructure_state::parameters params;
		params.root_dir = root.path();
		state = std::make_unique<infrastructure_state>(std::move(params), &inspector,
		                                               nullptr, nullptr, false);
		const congroup_key chain[] = {c_container,
		                              {"k8s_pod", "p1"},
		                              {"k8s_replicaset", "rs1"},
		                              {"k8s_deployment", "d1"},
		                              {"k8s_namespace", "n1"}};
		const std::pair<std::string, std::string> tags[] = {
		    {"container.name", "web"},
		    {"app", "shop"},
		    {"kubernetes.replicaSet.name", "web-5d"},
		    {"kubernetes.deployment.name", "web"},
		    {"kubernetes.namespace.name", "prod"}};
		for(size_t i = 0; i < 5; ++i)
		{
			auto group = state->store().add_or_get_write(chain[i]);
			(*group->mutable_tags())[tags[i].first] = tags[i].second;
			if(i + 1 < 5)
			{
				auto *parent = group->add_parents();
				parent->set_kind(chain[i + 1].first);
				parent->set_id(chain[i + 1].second);
			}
		}
		add("kubernetes.namespace.name", tavrixproto::EQ, "prod");
		add("kubernetes.deployment.name", tavrixproto::EQ, "web");
		add("app", tavrixproto::EQ, "shop");
		add("team", tavrixproto::NOT_IN_SET, "ops");
	}

	void add(const std::string &key, tavrixproto::scope_operator op, const std::string &value)
	{
		auto *predicate = scope.Add();
		predicate->set_key(key);
		predicate->set_op(op);
		predicate->add_values(value);
	}

	tvx_test::temp_dir root;
	trovi inspector;
	std::unique_ptr<infrastructure_state> state;
	scope_resolver_iface::scope_t scope;
};

graph &the_graph()
{
	static graph g;
	return g;
}

void match_scope_uncached(benchmark::State &s)
{
	auto &g = the_graph();
	for(auto _ : s)
	{
		g.state->clear_cached_result(c_container.second);
		benchmark::DoNotOptimize(g.state->match_scope(c_container, g.scope));
	}
	s.SetItemsProcessed(s.iterations());
}

void match_scope_cached(benchmark::State &s)
{
	auto &g = the_graph();
	g.state->match_scope(c_container, g.scope);
	for(auto _ : s)
	{
		benchmark::DoNotOptimize(g.state->match_scope(c_container, g.scope));
	}
	s.SetItemsProcessed(s.iterations());
}

void anchor_hash_of_scope_text(benchmark::State &s)
{
	const std::string text = infrastructure_state::as_string(the_graph().scope);
	for(auto _ : s)
	{
		benchmark::DoNotOptimize(std::hash<std::string>()(text));
	}
	s.SetItemsProcessed(s.iterations());
}

void scope_text_form(benchmark::State &s)
{
	auto &g = the_graph();
	for(auto _ : s)
	{
		benchmark::DoNotOptimize(infrastructure_state::as_string(g.scope));
	}
	s.SetItemsProcessed(s.iterations());
}

BENCHMARK(match_scope_uncached);
BENCHMARK(match_scope_cached);
BENCHMARK(scope_text_form);
BENCHMARK(anchor_hash_of_scope_text);
} // namespace

int main(int argc, char **argv)
{
	tvx_bench::quiet_log("scopes_bench");
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	the_graph().state.reset();
	g_log.reset();
	return 0;
}
