// Debian's docker-registry on a free loopback port, storing under the
// sandbox: real manifest digests for images pushed to it. Docker and podman
// treat 127.0.0.1 registries as plain HTTP ones.
#pragma once

#include <cstdint>
#include <string>

namespace tvx_test::runtimes
{

class loopback_registry
{
public:
	// Started at the first call, once per program.
	static loopback_registry &shared();

	bool ready() const { return m_error.empty(); }
	const std::string &error() const { return m_error; }
	// "127.0.0.1:<port>", the prefix of the repositories it holds.
	const std::string &address() const { return m_address; }
	// The registry's own digest of repository:tag, as its API names it; empty
	// when it holds none.
	std::string digest_of(const std::string &repository, const std::string &tag) const;

private:
	loopback_registry();
	std::string m_error;
	std::string m_address;
};

} // namespace tvx_test::runtimes
