// A real Kubernetes control plane for tests: etcd and the distribution's
// kube-apiserver (built once per machine by scripts/build-kube-apiserver.sh)
// on free loopback ports, in a folder of the runtimes' sandbox, whose keeper
// stops both by pid also when the test program crashes. It has its own CA,
// serving and client certificates made by openssl, token and client
// certificate authentication and RBAC; the client under test is the user
// "tvx-reader" (by token or by certificate), which may read everything while
// its binding stands. Objects are made over the REST API as an administrator
// (curl, JSON); status through the status subresource, as no controller or
// kubelet runs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tvx_test::kube
{

// The kube-apiserver the tests run: $TVX_KUBE_APISERVER, else the newest one in
// the peer cache (${TVX_PEER_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tvx-test-peers}
// /kube-apiserver-<version>/kube-apiserver). Empty when there is none.
std::string apiserver_binary();

// Why a real cluster cannot run here (no binary, no etcd); empty when it can.
std::string refusal();

struct rest_result
{
	int status = 0; // the HTTP status; 0 when there was no answer
	std::string body;
};

class kube_cluster
{
public:
	// Starts etcd and the API server, waits until the server is ready and
	// binds the reader's role. Extra arguments go to the API server. Throws
	// std::runtime_error with the logs' last lines when either fails.
	explicit kube_cluster(std::vector<std::string> extra_args = {});
	~kube_cluster();
	kube_cluster(const kube_cluster &) = delete;
	kube_cluster &operator=(const kube_cluster &) = delete;

	// https://127.0.0.1:<port>
	std::string url() const;
	const std::string &ca_cert() const { return m_ca_cert; }
	// The administrator's client certificate and key (PEM files).
	const std::string &admin_cert() const { return m_admin_cert; }
	const std::string &admin_key() const { return m_admin_key; }
	const std::string &reader_token_file() const { return m_reader_token_file; }
	const std::string &reader_cert() const { return m_reader_cert; }
	const std::string &reader_key() const { return m_reader_key; }

	// A request as the administrator; body is JSON (merge patch for PATCH).
	rest_result request(const std::string &method, const std::string &path,
	                    const std::string &body = "") const;
	// request() that throws unless the server answered with a 2xx status.
	std::string must(const std::string &method, const std::string &path,
	                 const std::string &body = "") const;

	// Takes the reader's permission away and gives it back.
	void revoke_reader() const;
	void grant_reader() const;

	// Stops the API server (etcd keeps the objects) and starts it again on
	// the same port; start_apiserver waits until it is ready.
	void stop_apiserver();
	void start_apiserver();

private:
	void make_credentials() const;
	void start_etcd();
	void wait_ready(const std::string &what) const;
	std::string log_tails() const;

	std::string m_dir;
	std::string m_name;
	std::vector<std::string> m_extra_args;
	std::string m_ca_cert;
	std::string m_admin_cert;
	std::string m_admin_key;
	std::string m_reader_cert;
	std::string m_reader_key;
	std::string m_reader_token_file;
	uint16_t m_etcd_port = 0;
	uint16_t m_etcd_peer_port = 0;
	uint16_t m_port = 0;
	pid_t m_etcd = -1;
	pid_t m_apiserver = -1;
};

} // namespace tvx_test::kube
