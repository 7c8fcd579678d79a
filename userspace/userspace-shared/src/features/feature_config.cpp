#include "features/feature_config.h"

feature_config::feature_config(bool default_value, const std::string &description,
                               const std::string &key, const std::string &subkey)
    : m_enabled(default_value, description, key, subkey, ""),
      m_force(false, "", key, subkey + "_opt", "force"),
      m_weak(false, "", key, subkey + "_opt", "weak")
{
}

feature_config::feature_config(bool default_value, const std::string &description,
                               const std::string &key)
    : m_enabled(default_value, description, key, "", ""),
      m_force(false, "", key + "_opt", "force", ""), m_weak(false, "", key + "_opt", "weak", "")
{
}
