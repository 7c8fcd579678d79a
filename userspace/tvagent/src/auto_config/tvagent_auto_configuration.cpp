#include "auto_config/tvagent_auto_configuration.h"

#include "config/type_config.h"
#include "logging/log_sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace
{

const log_sink s_log(__FILE__, "");

type_config<bool> c_restart_on_failed_config_update(true, "Restart on failed config update",
                                                    "restart_on_failed_config_update", "", "");

const size_t s_read_chunk = 4096;
const mode_t s_new_file_mode = 0644;

void describe_stream_failure(const std::ios &stream, const std::string &name, const char *operation,
                             int error, std::string &out)
{
	const std::ios::iostate state = stream.rdstate();
	const char *suffix = " failed, iostate=";
	if(state & std::ios::badbit)
	{
		suffix = " failed, bad_bit=1, iostate=";
	}
	else if(state & std::ios::failbit)
	{
		suffix = " failed, fail_bit=1, iostate=";
	}
	else if(state & std::ios::eofbit)
	{
		suffix = " failed, eof_bit=1, iostate=";
	}
	out = std::string("Stream ") + operation + suffix + std::to_string(static_cast<int>(state));
	if(s_log.is_enabled(Poco::Message::PRIO_WARNING))
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "Config file %s: %s, errno=%d",
		          name.c_str(), out.c_str(), error);
	}
}

void describe_system_failure(const std::string &name, const char *operation, int error,
                             std::string &out)
{
	out = std::string("Cannot ") + operation + " config file " + name + ": " + strerror(error);
	if(s_log.is_enabled(Poco::Message::PRIO_WARNING))
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__, "Config file %s: %s, errno=%d",
		          name.c_str(), out.c_str(), error);
	}
}

} // namespace

tvagent_auto_configuration::tvagent_auto_configuration(const std::string &file_name,
                                                       const std::string &config_directory,
                                                       const std::string &file_header)
    : m_file_name(file_name), m_config_directory(config_directory), m_file_header(file_header)
{
	init_digest();
}

tvagent_auto_configuration::~tvagent_auto_configuration() = default;

std::string tvagent_auto_configuration::config_path() const
{
	std::string directory = m_config_directory;
	while(!directory.empty() && directory.back() == '/')
	{
		directory.pop_back();
	}
	size_t name_start = 0;
	while(name_start < m_file_name.size() && m_file_name[name_start] == '/')
	{
		++name_start;
	}
	return directory + "/" + m_file_name.substr(name_start);
}

std::string tvagent_auto_configuration::digest() const
{
	return Poco::DigestEngine::digestToHex(m_digest);
}

void tvagent_auto_configuration::init_digest()
{
	const std::string path = config_path();
	m_sha1_engine.reset();

	struct stat info;
	const bool found = !path.empty() && stat(path.c_str(), &info) == 0;
	long count = 0;
	if(found && !S_ISREG(info.st_mode))
	{
		// A device or a pipe could be read forever (/dev/zero) or block; it
		// is never read, and a push refuses to replace it.
		if(s_log.is_enabled(Poco::Message::PRIO_WARNING))
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "Config file %s: not a regular file, not read", path.c_str());
		}
	}
	else if(found)
	{
		std::ifstream in(path, std::ios::in | std::ios::binary);
		std::vector<char> buffer(s_read_chunk);
		int error = 0;
		while(in.good())
		{
			in.read(buffer.data(), buffer.size());
			error = errno;
			const std::streamsize got = in.gcount();
			if(got > 0)
			{
				m_sha1_engine.update(buffer.data(), static_cast<unsigned>(got));
				count += got;
			}
			else
			{
				if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
				{
					s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
					          "Config file %s: read returned 0 after %ld bytes",
					          path.c_str(), count);
				}
				if(!in.eof())
				{
					if(s_log.is_enabled(Poco::Message::PRIO_WARNING))
					{
						s_log.log(
						    Poco::Message::PRIO_WARNING, __LINE__,
						    "Config file %s: read returned 0 WITHOUT EOF",
						    path.c_str());
					}
				}
			}
		}
		if(in.eof())
		{
			if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "Config file %s: EOF after %ld bytes, iost=%d",
				          path.c_str(), count, static_cast<int>(in.rdstate()));
			}
		}
		else
		{
			std::string ignored;
			describe_stream_failure(in, path, "read", error, ignored);
		}
	}

	m_digest = m_sha1_engine.digest();
	if(found)
	{
		if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Config file %s: total read %ld, calculated digest %s",
			          m_file_name.c_str(), count, digest().c_str());
		}
	}
	else
	{
		if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Config file %s: not found, using default digest %s",
			          m_file_name.c_str(), digest().c_str());
		}
	}
}

void tvagent_auto_configuration::set_config_directory(const std::string &config_directory)
{
	m_config_directory = config_directory;
	init_digest();
}

int tvagent_auto_configuration::save(tvagent_configuration &config, const std::string &data,
                                     std::string &errstr)
{
	// The content may hold credentials: only its size and digest are logged.
	m_sha1_engine.reset();
	if(!data.empty())
	{
		m_sha1_engine.update(m_file_header);
		m_sha1_engine.update(data);
	}
	const Poco::DigestEngine::Digest new_digest = m_sha1_engine.digest();
	const std::string new_hex = Poco::DigestEngine::digestToHex(new_digest);
	if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Received %s with %zu bytes, digest %s", m_file_name.c_str(), data.size(),
		          new_hex.c_str());
	}
	if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "New digest=%s old digest= %s",
		          new_hex.c_str(), digest().c_str());
	}

	if(new_digest == m_digest)
	{
		if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Auto config file is already up-to-date");
		}
		return 0;
	}
	if(!validate(data, errstr))
	{
		return -1;
	}

	const bool stored = data.empty() ? remove_file(errstr) : store(data, errstr);
	if(!stored)
	{
		// The old file and digest stay, so the same push is tried again.
		if(!c_restart_on_failed_config_update.get_value())
		{
			if(s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
			{
				s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
				          "Skipping restart after failed update of config file %s",
				          m_file_name.c_str());
			}
			return -1;
		}
		apply(config);
		return -1;
	}

	apply(config);
	m_digest = new_digest;
	return 1;
}

bool tvagent_auto_configuration::store(const std::string &data, std::string &errstr)
{
	// Written beside the target and renamed into place, so a failed write
	// never leaves a truncated file behind.
	std::string path = config_path();
	struct stat info;
	mode_t mode = s_new_file_mode;
	if(stat(path.c_str(), &info) == 0)
	{
		if(!S_ISREG(info.st_mode))
		{
			errstr = "Config file " + m_file_name + " is not a regular file";
			if(s_log.is_enabled(Poco::Message::PRIO_WARNING))
			{
				s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
				          "Config file %s: %s", m_file_name.c_str(),
				          errstr.c_str());
			}
			return false;
		}
		mode = info.st_mode & 07777;
		// Replace the file a link points to, not the link.
		char resolved[PATH_MAX];
		if(realpath(path.c_str(), resolved) != nullptr)
		{
			path = resolved;
		}
	}

	std::vector<char> temp_name(path.begin(), path.end());
	const std::string suffix = ".XXXXXX";
	temp_name.insert(temp_name.end(), suffix.begin(), suffix.end());
	temp_name.push_back('\0');
	const int fd = mkstemp(temp_name.data());
	if(fd < 0)
	{
		describe_system_failure(m_file_name, "create a temporary file for", errno, errstr);
		return false;
	}
	const std::string temp_path(temp_name.data());
	const bool mode_set = fchmod(fd, mode) == 0;
	const int mode_error = errno;
	close(fd);
	if(!mode_set)
	{
		describe_system_failure(m_file_name, "set the mode of", mode_error, errstr);
		unlink(temp_path.c_str());
		return false;
	}

	std::ofstream out(temp_path, std::ios::out | std::ios::trunc | std::ios::binary);
	out << m_file_header << data;
	bool ok = true;
	if(!out.good())
	{
		describe_stream_failure(out, m_file_name, "write", errno, errstr);
		ok = false;
	}
	else if(!out.flush().good())
	{
		describe_stream_failure(out, m_file_name, "flush", errno, errstr);
		ok = false;
	}
	else
	{
		out.close();
		if(out.fail())
		{
			describe_stream_failure(out, m_file_name, "close", errno, errstr);
			ok = false;
		}
	}
	if(ok && rename(temp_path.c_str(), path.c_str()) != 0)
	{
		describe_system_failure(m_file_name, "rename the new", errno, errstr);
		ok = false;
	}
	if(!ok)
	{
		out.close();
		unlink(temp_path.c_str());
	}
	return ok;
}

bool tvagent_auto_configuration::remove_file(std::string &errstr)
{
	const std::string path = config_path();
	// A file that is already gone is what an empty push asks for.
	if(unlink(path.c_str()) != 0 && errno != ENOENT)
	{
		describe_system_failure(m_file_name, "remove", errno, errstr);
		return false;
	}
	return true;
}
