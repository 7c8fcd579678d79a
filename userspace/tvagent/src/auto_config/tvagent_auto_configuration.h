#pragma once

#include <Poco/DigestEngine.h>
#include <Poco/SHA1Engine.h>

#include <string>

class tvagent_configuration;

/**
 * One configuration file the backend may push. Remembers the SHA-1 digest of
 * the file's bytes on disk; on a push it compares digests, validates the new
 * content, stores it behind a fixed header (or removes the file for empty
 * content) and applies it. A failed store leaves the old file and digest in
 * place, so the same push is attempted again.
 *
 * Not thread-safe: the owning configuration object serialises the calls.
 */
class tvagent_auto_configuration
{
public:
	tvagent_auto_configuration(const std::string &file_name,
	                           const std::string &config_directory,
	                           const std::string &file_header);
	virtual ~tvagent_auto_configuration();

	tvagent_auto_configuration(const tvagent_auto_configuration &) = delete;
	tvagent_auto_configuration &operator=(const tvagent_auto_configuration &) = delete;

	/** The directory joined with the file name, one "/" between them. */
	std::string config_path() const;

	/** The current digest as 40 lower-case hexadecimal characters. */
	std::string digest() const;

	/** Recomputes the digest from the file on disk (of empty input when absent). */
	void init_digest();

	void set_config_directory(const std::string &config_directory);

	/**
	 * Stores and applies pushed content: 1 when stored (or removed) and
	 * applied, 0 when it equals the current file, -1 when refused or not
	 * stored, with errstr saying why.
	 */
	[[nodiscard]] int save(tvagent_configuration &config, const std::string &data,
	                       std::string &errstr);

	virtual bool validate(const std::string &data, std::string &errstr) = 0;
	virtual void apply(tvagent_configuration &config) = 0;

	const std::string &file_name() const { return m_file_name; }
	const std::string &file_header() const { return m_file_header; }

private:
	bool store(const std::string &data, std::string &errstr);
	bool remove_file(std::string &errstr);

	std::string m_file_name;
	std::string m_config_directory;
	std::string m_file_header;
	Poco::SHA1Engine m_sha1_engine;
	Poco::DigestEngine::Digest m_digest;
};
