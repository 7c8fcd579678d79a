#pragma once

#include "features/feature_name.h"

#include <list>

namespace tavrixproto
{
class feature_status;
}
class feature_manager;

/**
 * The base of every feature object. A component declares a feature by
 * building one (usually as a static object or as one base of a singleton):
 * it registers itself with its manager, which switches it on or off at
 * start-up. Features are never deleted through this base, so it has no
 * virtual destructor.
 */
class feature_base
{
public:
	/** The feature-status record's setter of this feature's flag. */
	using flag_setter = void (tavrixproto::feature_status::*)(bool);

	/** Registers with the process-wide manager. */
	feature_base(feature_name name, flag_setter setter,
	             const std::list<feature_name> &dependencies);
	/** Registers with the given manager. */
	feature_base(feature_name name, flag_setter setter,
	             const std::list<feature_name> &dependencies, feature_manager &manager);

	feature_base(const feature_base &) = delete;
	feature_base &operator=(const feature_base &) = delete;

	/** Inline: a final feature's flag is read without a call. */
	virtual bool get_enabled() const { return m_enabled; }
	virtual void set_enabled(bool enabled);
	/** Whether every dependency is enabled in the manager; locks do not matter. */
	virtual bool verify_dependencies() const;
	/** The feature's own start-up step, run for enabled features only. */
	virtual bool initialize();

	void set_locked() { m_locked = true; }
	void set_unlocked() { m_locked = false; }
	bool locked() const { return m_locked; }
	feature_name get_name() const { return m_name; }
	const std::list<feature_name> &get_dependencies() const { return m_dependencies; }
	void emit_enabled(tavrixproto::feature_status &status) const;

protected:
	feature_manager &manager() const { return *m_manager; }

private:
	feature_name m_name;
	bool m_enabled = false;
	bool m_locked = false;
	flag_setter m_setter;
	std::list<feature_name> m_dependencies;
	feature_manager *m_manager;
};
