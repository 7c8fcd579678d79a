// One real control plane for every case of the program, a client of the
// inspection library on it (by token or by client certificate) and the
// objects the cases make over the REST API. Each case works in namespaces of
// its own, so the cases share the cluster without seeing each other's pods.
#pragma once

#include "k8s/api/k8s.h"
#include "k8s/api/k8s_handler.h"
#include "kube_cluster.h"
#include "kube_reader_login.h"
#include "trovi_log_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tvx_test::kube
{

// The kinds most cases watch.
inline const k8s_component::type_map c_core_kinds = {{k8s_component::K8S_NODE, "nodes"},
                                                     {k8s_component::K8S_NAMESPACE, "namespaces"},
                                                     {k8s_component::K8S_POD, "pods"},
                                                     {k8s_component::K8S_SERVICE, "services"}};

class real_kube_test : public ::testing::Test
{
public:
	// Watches end after 5 to 10 s, as they do after 30 to 60 minutes by default.
	static void SetUpTestSuite() { start({"--min-request-timeout=5"}); }
	static void start(const std::vector<std::string> &extra_args)
	{
		s_refusal = refusal();
		if(s_refusal.empty() && !s_cluster)
		{
			s_cluster = std::make_unique<kube_cluster>(extra_args);
		}
	}
	static void TearDownTestSuite() { s_cluster.reset(); }

protected:
	// The client asks the server to end each watch after 5 to 10 s, as it
	// asks after 5 to 10 minutes by default.
	real_kube_test() : m_saved_limits(k8s_handler::get_limits())
	{
		k8s::m_components.clear();
		k8s_handler::limits limits = m_saved_limits;
		limits.watch_timeout_s = 5;
		k8s_handler::set_limits(limits);
	}
	~real_kube_test() override
	{
		k8s::m_components.clear();
		k8s_handler::set_limits(m_saved_limits);
	}

	void SetUp() override
	{
		if(!s_refusal.empty())
		{
			GTEST_SKIP() << s_refusal;
		}
	}

	static kube_cluster &cluster() { return *s_cluster; }

	// A client as the reader, by token (or by certificate), watching the
	// given kinds (the process-wide list every client shares).
	std::unique_ptr<k8s> make_client(const k8s_component::type_map &kinds, bool by_token = true,
	                                 bool blocking = false)
	{
		k8s::m_components = kinds;
		const reader_login login = login_of_reader(cluster(), by_token);
		return std::make_unique<k8s>(cluster().url(), false, login.ssl, login.token,
		                             blocking);
	}

	// Polls until done holds or the time is up; counts what watch() threw.
	bool pump(k8s &client, const std::function<bool()> &done,
	          std::chrono::seconds limit = std::chrono::seconds(60))
	{
		const auto end = std::chrono::steady_clock::now() + limit;
		while(std::chrono::steady_clock::now() < end)
		{
			try
			{
				client.watch();
			}
			catch(const std::exception &e)
			{
				m_thrown++;
				m_last_thrown = e.what();
			}
			if(done())
			{
				return true;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return false;
	}

	// The names of the client's records of a table in one namespace.
	template <typename T>
	static std::set<std::string> names_in(const T &table, const std::string &ns)
	{
		std::set<std::string> names;
		for(const auto &record : table)
		{
			if(record.m_namespace == ns)
			{
				names.insert(record.m_name);
			}
		}
		return names;
	}

	static void make_namespace(const std::string &ns)
	{
		cluster().must("POST", "/api/v1/namespaces",
		               R"({"apiVersion":"v1","kind":"Namespace","metadata":{"name":")" +
		                   ns + R"("}})");
	}
	// A running pod with one container (its status written as a kubelet would).
	// The container's spec may be extended (",ports:[...]"); app is its label.
	static void make_pod(const std::string &ns, const std::string &name,
	                     const std::string &extra_spec = "", const std::string &app = "")
	{
		cluster().must("POST", "/api/v1/namespaces/" + ns + "/pods",
		               R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":")" + name +
		                   R"(","labels":{"app":")" + (app.empty() ? name : app) +
		                   R"("}},"spec":{"containers":[{"name":"c","image":"busybox")" +
		                   extra_spec + R"(}]}})");
		cluster().must("PATCH", "/api/v1/namespaces/" + ns + "/pods/" + name + "/status",
		               R"({"status":{"phase":"Running","podIP":"10.1.0.7"}})");
	}
	static void remove(const std::string &path)
	{
		cluster().must("DELETE", path + "?gracePeriodSeconds=0");
	}
	// Selects the pods labelled app=web.
	static void make_service(const std::string &ns, const std::string &name,
	                         const std::string &target_port = "8080")
	{
		cluster().must("POST", "/api/v1/namespaces/" + ns + "/services",
		               R"({"apiVersion":"v1","kind":"Service","metadata":{"name":")" +
		                   name +
		                   R"("},"spec":{"selector":{"app":"web"},)"
		                   R"("ports":[{"port":80,"targetPort":)" +
		                   target_port + "}]}}");
	}

	// The logged lines holding either text, for a failure's message.
	std::string lines_about(const std::string &one, const std::string &other) const
	{
		std::string text;
		for(const auto &line : m_log.all())
		{
			if(line.first.find(one) != std::string::npos ||
			   line.first.find(other) != std::string::npos)
			{
				text += "\n" + line.first.substr(0, 300);
			}
		}
		return text;
	}

	const k8s_handler::limits m_saved_limits;
	trovi_log_lines m_log;
	size_t m_thrown = 0;
	std::string m_last_thrown;

	static inline std::unique_ptr<kube_cluster> s_cluster;
	static inline std::string s_refusal;
};

} // namespace tvx_test::kube
