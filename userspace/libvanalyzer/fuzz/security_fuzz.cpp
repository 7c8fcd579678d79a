// libFuzzer targets of the security components, picked by
// SECURITY_FUZZ_TARGET (build and run with run_security_fuzz.sh):
// "k8s_audit" feeds JSON documents through the activity audit's Kubernetes
// sink with filters; "environment" feeds NUL-separated environment entries
// into the audit tap. A broken invariant aborts with its description.
#include "config/configuration_manager.h"
#include "config/yaml_configuration.h"
#include "inspector/trovi.h"
#include "records/analyzer_thread.h"
#include "security/audit_tap.h"
#include "security/secure_audit.h"
#include "settings/env_hash_config.h"

#include <nlohmann/json.hpp>
#include <secure.pb.h>
#include <tap.pb.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
void fail(const char *fault)
{
	fprintf(stderr, "%s\n", fault);
	abort();
}

void k8s_audit(const uint8_t *data, size_t size)
{
	static secure_audit s_audit(nullptr, nullptr);
	static secure_audit::k8s_filters s_filters = {
	    {"exec", {{"/objectRef/resource", "pods"}, {"/verb", "exec"}}},
	    {"odd", {{"/a~1b/0", "x"}}},
	    {"bad", {{"no-slash", "x"}}},
	};
	static std::vector<std::string> s_active = {"exec", "odd", "bad", "none"};
	const nlohmann::json event = nlohmann::json::parse(data, data + size, nullptr, false);
	if(event.is_discarded())
	{
		return;
	}
	const int before = s_audit.get_batch().k8s_audits_size();
	try
	{
		s_audit.filter_and_append_k8s_audit(event, s_active, s_filters);
	}
	catch(...)
	{
		fail("the Kubernetes sink threw");
	}
	const int after = s_audit.get_batch().k8s_audits_size();
	if(after > before)
	{
		const std::string &blob = s_audit.get_batch().k8s_audits(after - 1).blob();
		if(nlohmann::json::parse(blob, nullptr, false).is_discarded())
		{
			fail("the stored blob is no JSON document");
		}
	}
	if(after >= 200)
	{
		s_audit.clear();
	}
}

void environment(const uint8_t *data, size_t size)
{
	static trovi s_inspector;
	static env_hash_config s_config = []
	{
		env_hash_config config;
		config.m_envs_per_flush = 1000000;
		config.m_max_env_size = 256;
		config.m_track_environment = true;
		config.add_environment_blacklist("SECRET=.*");
		return config;
	}();
	static audit_tap s_tap(&s_config, "mac", false);
	thread_analyzer_info thread(&s_inspector, nullptr, 1);
	thread.init();
	thread.m_tid = thread.m_pid = 1;
	const std::string text(reinterpret_cast<const char *>(data), size);
	size_t start = 0;
	while(start <= text.size())
	{
		const size_t end = std::min(text.find('\0', start), text.size());
		thread.m_env.push_back(text.substr(start, end - start));
		start = end + 1;
	}
	s_tap.clear();
	if(!s_tap.emit_environment(nullptr, &thread))
	{
		fail("the environment was throttled below its limit");
	}
	const tap::AuditLog *batch = s_tap.get_events();
	if(batch == nullptr)
	{
		return; // sent recently: the same environment again
	}
	uint64_t total = 0;
	for(const std::string &variable : batch->environmentvariables(0).variables())
	{
		if(variable.empty() || variable[0] == '=' || variable.compare(0, 7, "SECRET=") == 0)
		{
			fail("an entry that is never sent was sent");
		}
		total += variable.size() + 1;
	}
	if(total > s_config.m_max_env_size)
	{
		fail("more environment bytes than the limit");
	}
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	configuration_manager::instance()->init_config(
	    yaml_configuration(std::string("secure_audit_streams:\n  k8s_audit: true\n")));
	secure_audit_feature.set_enabled(true);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const std::string target = SECURITY_FUZZ_TARGET;
	if(target == "k8s_audit")
	{
		k8s_audit(data, size);
	}
	else
	{
		environment(data, size);
	}
	return 0;
}
