#include "settings/env_hash_config.h"

void env_hash_config::add_environment_blacklist(const std::string &pattern)
{
	if(!m_env_blacklist)
	{
		m_env_blacklist = std::make_shared<pattern_list>();
	}
	// A pattern that does not compile throws before anything is added.
	m_env_blacklist->emplace_back(pattern);
}

const env_hash_config::pattern_list &env_hash_config::get_environment_blacklist() const
{
	static const pattern_list s_none;
	return m_env_blacklist ? *m_env_blacklist : s_none;
}
