#pragma once
// The process-wide feature manager locks what it switches, so a forced switch in
// one test would hold for every later one. This scope sets a feature directly
// and puts back its earlier value and lock when it ends.

#include "features/feature_base.h"
#include "features/feature_manager.h"

#include <stdexcept>

namespace tvx_test
{

class feature_switch
{
public:
	feature_switch(feature_name name, bool enabled)
	    : m_feature(const_cast<feature_base *>(feature_manager::instance().get_feature(name)))
	{
		if(m_feature == nullptr)
		{
			throw std::runtime_error("feature not registered");
		}
		m_was_enabled = m_feature->get_enabled();
		m_was_locked = m_feature->locked();
		m_feature->set_unlocked();
		m_feature->set_enabled(enabled);
	}

	~feature_switch()
	{
		m_feature->set_enabled(m_was_enabled);
		if(m_was_locked)
		{
			m_feature->set_locked();
		}
		else
		{
			m_feature->set_unlocked();
		}
	}

	feature_switch(const feature_switch &) = delete;
	feature_switch &operator=(const feature_switch &) = delete;

private:
	feature_base *m_feature;
	bool m_was_enabled = false;
	bool m_was_locked = false;
};

} // namespace tvx_test
