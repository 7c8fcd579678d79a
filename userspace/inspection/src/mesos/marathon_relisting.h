#pragma once

#include "mesos/marathon_component.h"

#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

/**
 * The apps of the state's groups that a staging replaces, taken again by the
 * staged groups built in their place. A second answer names mostly the apps
 * the first did, as they were: an app that would read the same is marked in
 * its old group and stands for its new one, rather than a new app and a
 * second map of them being built beside the old ones. At commit the old
 * group's map, with what the documents staged for its apps, goes to the
 * staged group, unless someone else still holds the old one; then, in steps,
 * each app taken again is renewed in place (a
 * new object, as a document read anew gives: two million of them would be a
 * long step). Until commit the old groups stay as readers see them. Owned by
 * one marathon_apply, on its thread.
 */
class marathon_relisting
{
public:
	/** Whether this staging marks apps; mark: a staging number of its own. */
	explicit marathon_relisting(uint32_t (*next_mark)()) : m_next_mark(next_mark) {}

	/** A top-level group of the state that the staged tree replaced. */
	void supersede(const marathon_group::ptr_t &group);
	/** A staged group built: it may take again the apps of a replaced group of its id. */
	void start(const marathon_group::ptr_t &built);
	/** The app of staged's old group, when taken again by staged. */
	marathon_app::ptr_t find(const marathon_group &staged, const std::string &app_id) const;
	/**
	 * The app of staged's old group, taken again when an app read with those
	 * labels would be as it is: no tasks, the same labels (what the documents
	 * add to it waits for commit, as for any app of the state).
	 */
	marathon_app::ptr_t take(const marathon_group &staged, const std::string &app_id,
	                         const Json::Value &labels);
	/** Whether app is one of staged's taken again: not to be put in its map. */
	bool holds(const marathon_group &staged, const marathon_app &app) const;
	/** Puts the apps taken again in their staged groups; the old groups may lose them. */
	void commit();
	/** Renews an app taken again, or passes one by; false once none is left. */
	bool renew_one();

private:
	struct taking
	{
		// Held here so that the keys stay valid.
		marathon_group::ptr_t staged;
		marathon_group::ptr_t old;
		uint32_t mark;
		size_t taken;
	};
	taking *of(const marathon_group &staged);
	/** Puts the apps taken again in the staged group, the old group left as it is: one step
	 * of its size. */
	void copy_taken(const taking &t);
	/** Moves the old group's map, with the apps taken again, to the staged group. */
	void move_taken(const taking &t);
	const taking *of(const marathon_group &staged) const;

	// A staged group whose apps taken again are renewed, where the walk is, and
	// the map's size when it started.
	struct renewal
	{
		marathon_group::ptr_t group;
		uint32_t mark;
		marathon_group::app_map::const_iterator at;
		size_t size;
		bool started;
	};

	uint32_t (*m_next_mark)();
	marathon_group::group_map m_superseded;
	// By staged group, and the staged group taking each old group's apps.
	std::unordered_map<const marathon_group *, taking> m_takings;
	std::unordered_map<const marathon_group *, const marathon_group *> m_taker;
	std::vector<renewal> m_renewals;
};
