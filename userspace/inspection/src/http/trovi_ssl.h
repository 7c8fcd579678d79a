#pragma once

#include <string>

/**
 * Client-side TLS material of one orchestrator API client: certificate,
 * private key and its password, CA certificate, whether the server is
 * verified, and the file type handed to libcurl. Immutable once built and
 * shared read-only between the clients that present it.
 */
class trovi_ssl
{
public:
	trovi_ssl(const std::string &certificate, const std::string &private_key,
	          const std::string &key_password, const std::string &ca_certificate,
	          bool verify_server, const std::string &certificate_type);

	const std::string &cert_type() const { return m_certificate_type; }
	const std::string &cert() const { return m_certificate; }
	const std::string &key() const { return m_private_key; }
	const std::string &key_passphrase() const { return m_key_password; }
	const std::string &ca_cert() const { return m_ca_certificate; }
	bool verify_peer() const { return m_verify_server; }

	/**
	 * Copies a credential file into a new POSIX shared-memory object named
	 * after the file's base name with "~" appended (ca.crt gives /ca.crt~)
	 * and returns the path by which the copy opens. A stale object of that
	 * name is removed first and the new one is created exclusively, owned by
	 * this user with mode 0600, so no object made by someone else ever
	 * receives a key. On any failure the disk path itself is returned (after
	 * a warning); an empty path gives an empty result.
	 */
	static std::string memorize_file(const std::string &disk_file);
	/** Removes a copy made by memorize_file; a failure is logged only. */
	static void unmemorize_file(const std::string &mem_file);

private:
	std::string m_certificate_type;
	std::string m_certificate;
	std::string m_private_key;
	std::string m_key_password;
	std::string m_ca_certificate;
	bool m_verify_server;
};
