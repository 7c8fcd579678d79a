/*
 * Runs etcd and kube-apiserver as child processes of the shared runtime sandbox and drives the API
 * with curl. Construction goes in a fixed order, each step using what the one before left in the
 * cluster's folder or on its ports: certificates and tokens, etcd, the API server, then the
 * reader's role and binding. Later calls all pass through request(), which logs in with the
 * administrator's certificate, and must() turns a status outside 2xx into an exception. The API
 * server can be stopped and started alone, because the objects live in etcd.
 */
#include "kube_cluster.h"

#include "runtime_sandbox.h"
#include "test_files.h"
#include "test_peers.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace tvx_test::kube
{
namespace
{
const char *const c_reader = "tvx-reader";
const char *const c_reader_token = "tvx-reader-token-5b1f0c7e";

// A variable set to the empty string counts as unset, so the fallback applies to it too.
std::string env_or(const char *name, const std::string &fallback)
{
	const char *value = getenv(name);
	return value != nullptr && *value != '\0' ? value : fallback;
}

// Resolved from the inside out: with only HOME=/home/u set this gives
// /home/u/.cache/tvx-test-peers, while TVX_PEER_CACHE is taken whole, with nothing appended.
std::string peer_cache()
{
	const std::string home = env_or("HOME", "/root");
	return env_or("TVX_PEER_CACHE",
	              env_or("XDG_CACHE_HOME", home + "/.cache") + "/tvx-test-peers");
}

runtimes::runtime_sandbox &sandbox()
{
	return runtimes::runtime_sandbox::get();
}

void shell_or_throw(const std::string &what, const std::string &line)
{
	const runtimes::command_result result = sandbox().shell(line, std::chrono::seconds(120));
	if(result.status != 0)
	{
		throw std::runtime_error(what + " failed: " + result.err.substr(0, 2000));
	}
}

const char *const c_reader_role = R"({"apiVersion":"rbac.authorization.k8s.io/v1",
"kind":"ClusterRole","metadata":{"name":"tvx-reader"},
"rules":[{"apiGroups":["*"],"resources":["*"],"verbs":["get","list","watch"]}]})";
// The subject is matched by user name, so it must equal c_reader, which is both the common name of
// the reader's certificate and the user column of tokens.csv. That is how one binding covers both
// logins.
const char *const c_reader_binding = R"({"apiVersion":"rbac.authorization.k8s.io/v1",
"kind":"ClusterRoleBinding","metadata":{"name":"tvx-reader"},
"roleRef":{"apiGroup":"rbac.authorization.k8s.io","kind":"ClusterRole","name":"tvx-reader"},
"subjects":[{"apiGroup":"rbac.authorization.k8s.io","kind":"User","name":"tvx-reader"}]})";
// The collection's path: a POST here creates a binding, and a DELETE needs the binding's name
// appended.
const char *const c_bindings = "/apis/rbac.authorization.k8s.io/v1/clusterrolebindings";
} // namespace

std::string apiserver_binary()
{
	const std::string chosen = env_or("TVX_KUBE_APISERVER", "");
	if(!chosen.empty())
	{
		// A chosen path that cannot be executed gives empty and does not fall back to the cache,
		// so a mistyped variable shows up as a refusal.
		return access(chosen.c_str(), X_OK) == 0 ? chosen : "";
	}
	std::vector<std::string> found;
	// With the error code the iterator does not throw when the cache folder is missing; the loop
	// then has no entries and the result is empty.
	std::error_code error;
	for(const auto &entry : std::filesystem::directory_iterator(peer_cache(), error))
	{
		const std::string name = entry.path().filename().string();
		const std::string binary = entry.path().string() + "/kube-apiserver";
		if(name.rfind("kube-apiserver-", 0) == 0 && access(binary.c_str(), X_OK) == 0)
		{
			found.push_back(binary);
		}
	}
	std::sort(found.begin(), found.end());
	return found.empty() ? "" : found.back();
}

// The server binary is looked for first, so when etcd is missing as well only the binary is
// reported.
std::string refusal()
{
	if(apiserver_binary().empty())
	{
		return "no kube-apiserver in " + peer_cache() +
		       " (scripts/build-kube-apiserver.sh builds it; TVX_KUBE_APISERVER names "
		       "another)";
	}
	return runtimes::runtime_sandbox::missing_program("etcd", "etcd-server");
}

kube_cluster::kube_cluster(std::vector<std::string> extra_args)
    : m_extra_args(std::move(extra_args))
{
	// Numbers the clusters of this process (kube1, kube2), which keeps their folders and process
	// names apart when one test program makes several.
	static int s_made = 0;
	m_name = "kube" + std::to_string(++s_made);
	m_dir = sandbox().dir() + "/" + m_name;
	// Creates m_dir on the way, which the steps below write into.
	std::filesystem::create_directories(m_dir + "/certs");
	m_ca_cert = m_dir + "/ca.crt";
	m_admin_cert = m_dir + "/admin.crt";
	m_admin_key = m_dir + "/admin.key";
	m_reader_cert = m_dir + "/reader.crt";
	m_reader_key = m_dir + "/reader.key";
	m_reader_token_file = m_dir + "/reader.token";
	make_credentials();
	start_etcd();
	// Picked once here and not in start_apiserver, so url() stays valid across a stop and a start.
	m_port = free_port();
	start_apiserver();
	// Role and binding are made over REST, so they need the ready server. etcd keeps them, so
	// start_apiserver need not make them again.
	must("POST", "/apis/rbac.authorization.k8s.io/v1/clusterroles", c_reader_role);
	grant_reader();
}

kube_cluster::~kube_cluster()
{
	// The API server goes before the etcd it depends on, and the folder goes last, once neither
	// process uses it.
	stop_apiserver();
	if(m_etcd > 0)
	{
		sandbox().halt(m_etcd);
	}
	std::error_code ignored;
	std::filesystem::remove_all(m_dir, ignored);
}

std::string kube_cluster::url() const
{
	return "https://127.0.0.1:" + std::to_string(m_port);
}

void kube_cluster::make_credentials() const
{
	// One CA signs the server's certificate and both clients'; the group
	// system:masters makes the administrator.
	const std::string d = m_dir;
	// A shell function: $1 is the base name of the files, $2 the subject. It reads $1.ext for the
	// extensions, so that file must exist before the call, as must the CA's certificate and key.
	const std::string leaf = "leaf() { openssl req -new -newkey rsa:2048 -nodes -subj \"$2\" "
	                         "-keyout " +
	                         d + "/$1.key -out " + d +
	                         "/$1.csr && "
	                         "openssl x509 -req -sha256 -days 2 -in " +
	                         d + "/$1.csr -CA " + d + "/ca.crt -CAkey " + d +
	                         "/ca.key -CAcreateserial -extfile " + d + "/$1.ext -out " + d +
	                         "/$1.crt; }; ";
	shell_or_throw(
	    "making the cluster's certificates",
	    "set -e; exec 2>" + d +
	        "/openssl.log; "
	        "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj /CN=tvx-kube-ca "
	        "-keyout " +
	        d + "/ca.key -out " + d + "/ca.crt; " + leaf +
	        "printf "
	        "'subjectAltName=DNS:localhost,IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n' >" +
	        d +
	        "/server.ext; "
	        "printf 'extendedKeyUsage=clientAuth\\n' >" +
	        d + "/admin.ext; cp " + d + "/admin.ext " + d +
	        "/reader.ext; "
	        "leaf server /CN=localhost; leaf admin /O=system:masters/CN=tvx-admin; "
	        "leaf reader /CN=" +
	        c_reader +
	        "; "
	        "openssl genrsa -out " +
	        d + "/sa.key 2048; openssl rsa -in " + d + "/sa.key -pubout -out " + d + "/sa.pub");
	// Columns are token, user name and user id.
	write_file(m_dir + "/tokens.csv",
	           std::string(c_reader_token) + "," + c_reader + ",uid-tvx-reader\n");
	write_file(m_reader_token_file, std::string(c_reader_token) + "\n");
}

void kube_cluster::start_etcd()
{
	m_etcd_port = free_port();
	m_etcd_peer_port = free_port();
	const std::string client = "http://127.0.0.1:" + std::to_string(m_etcd_port);
	const std::string peer = "http://127.0.0.1:" + std::to_string(m_etcd_peer_port);
	// A cluster of one member: the name in --initial-cluster must equal --name, and its URL the
	// advertised peer URL, or etcd refuses to start.
	m_etcd = sandbox().start(m_name + "-etcd",
	                         {"etcd", "--name", "tvx", "--data-dir", m_dir + "/etcd",
	                          "--listen-client-urls", client, "--advertise-client-urls", client,
	                          "--listen-peer-urls", peer, "--initial-advertise-peer-urls", peer,
	                          "--initial-cluster", "tvx=" + peer});
	if(m_etcd <= 0)
	{
		throw std::runtime_error("etcd did not start");
	}
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	while(!port_accepts(m_etcd_port))
	{
		// Checking the process as well ends the wait at once when etcd exits, instead of after the
		// full 30 seconds.
		if(!sandbox().alive(m_etcd) || std::chrono::steady_clock::now() > deadline)
		{
			throw std::runtime_error("etcd is not serving: " + log_tails());
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
}

// Call it only while the server is stopped: it overwrites m_apiserver, and the pid of a server
// still running would be lost.
void kube_cluster::start_apiserver()
{
	const std::string d = m_dir;
	std::vector<std::string> argv = {
	    apiserver_binary(),
	    "--etcd-servers=http://127.0.0.1:" + std::to_string(m_etcd_port),
	    "--bind-address=127.0.0.1",
	    "--advertise-address=127.0.0.1",
	    "--secure-port=" + std::to_string(m_port),
	    "--insecure-port=0",
	    "--cert-dir=" + d + "/certs",
	    "--tls-cert-file=" + d + "/server.crt",
	    "--tls-private-key-file=" + d + "/server.key",
	    "--client-ca-file=" + m_ca_cert,
	    "--token-auth-file=" + d + "/tokens.csv",
	    "--authorization-mode=RBAC",
	    "--anonymous-auth=false",
	    "--service-account-issuer=https://kubernetes.default.svc",
	    "--service-account-key-file=" + d + "/sa.pub",
	    "--service-account-signing-key-file=" + d + "/sa.key",
	    "--service-cluster-ip-range=10.96.0.0/24",
	    // Pods would wait for a service account token that no controller makes.
	    "--disable-admission-plugins=ServiceAccount",
	    // The "kubernetes" service's endpoint may not be a loopback address.
	    "--endpoint-reconciler-type=none",
	    "--profiling=false",
	};
	// Extra arguments come last, so one that repeats a single-valued flag from above replaces its
	// value.
	argv.insert(argv.end(), m_extra_args.begin(), m_extra_args.end());
	m_apiserver = sandbox().start(m_name + "-apiserver", argv);
	if(m_apiserver <= 0)
	{
		throw std::runtime_error("kube-apiserver did not start");
	}
	wait_ready("kube-apiserver");
}

void kube_cluster::stop_apiserver()
{
	if(m_apiserver > 0)
	{
		sandbox().halt(m_apiserver);
		// Marks the server as stopped, so a second call, or the destructor after a test's own
		// stop, does nothing.
		m_apiserver = -1;
	}
}

void kube_cluster::wait_ready(const std::string &what) const
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
	// Asked with the administrator's certificate, as anonymous requests are turned off. While the
	// port is still closed the status is 0, which just means another round.
	while(request("GET", "/readyz").status != 200)
	{
		if(!sandbox().alive(m_apiserver) || std::chrono::steady_clock::now() > deadline)
		{
			throw std::runtime_error(what + " is not ready: " + log_tails());
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
	}
}

std::string kube_cluster::log_tails() const
{
	// The names must match those given to start() for the two processes.
	return "\netcd:\n" + sandbox().log_tail(m_name + "-etcd") + "kube-apiserver:\n" +
	       sandbox().log_tail(m_name + "-apiserver");
}

rest_result kube_cluster::request(const std::string &method, const std::string &path,
                                  const std::string &body) const
{
	// Both files have fixed names within the cluster's folder, so requests to one cluster must run
	// one after another.
	const std::string body_file = m_dir + "/request.json";
	const std::string answer_file = m_dir + "/answer.json";
	write_file(body_file, body);
	// curl writes the answer's body to the file and only the status code to standard output, so
	// the two need no parsing apart.
	std::vector<std::string> argv = {"curl",     "-sS",          "-X",         method,
	                                 "--cacert", m_ca_cert,      "--cert",     m_admin_cert,
	                                 "--key",    m_admin_key,    "-o",         answer_file,
	                                 "-w",       "%{http_code}", "--max-time", "30"};
	if(!body.empty())
	{
		argv.insert(argv.end(),
		            {"-H",
		             method == "PATCH" ? "Content-Type: application/merge-patch+json"
		                               : "Content-Type: application/json",
		             "--data-binary", "@" + body_file});
	}
	argv.push_back(url() + path);
	// Longer than curl's own 30 seconds, so curl gives up first and still reports.
	const runtimes::command_result result = sandbox().run(argv, std::chrono::seconds(40));
	rest_result out;
	// Without an answer curl prints 000, which becomes status 0.
	out.status = std::atoi(result.out.c_str());
	out.body = read_file(answer_file);
	std::error_code ignored;
	// Removed so that a later request that gets no answer cannot pick up this one's body.
	std::filesystem::remove(answer_file, ignored);
	return out;
}

std::string kube_cluster::must(const std::string &method, const std::string &path,
                               const std::string &body) const
{
	const rest_result result = request(method, path, body);
	if(result.status < 200 || result.status > 299)
	{
		throw std::runtime_error(method + " " + path + ": HTTP " +
		                         std::to_string(result.status) + ": " +
		                         result.body.substr(0, 1000));
	}
	return result.body;
}

// Deletes the binding only; the role stays. Revoking twice throws, as the second DELETE is
// answered with 404.
void kube_cluster::revoke_reader() const
{
	must("DELETE", std::string(c_bindings) + "/tvx-reader");
}

// Throws when the binding still stands, since creating an existing object is answered with 409;
// calls must alternate with revoke_reader.
void kube_cluster::grant_reader() const
{
	must("POST", c_bindings, c_reader_binding);
}

} // namespace tvx_test::kube
