#include "mesos/marathon_relisting.h"

#include "mesos/mesos_state.h"

void marathon_relisting::supersede(const marathon_group::ptr_t &group)
{
	m_superseded.emplace(group->get_id(), group);
}

void marathon_relisting::start(const marathon_group::ptr_t &built)
{
	if(m_superseded.empty())
	{
		return;
	}
	marathon_group::ptr_t old = mesos_state_t::find_group(m_superseded, built->get_id());
	if(!old || old->get_apps().empty())
	{
		return;
	}
	// A later group of the id replaced the one that took them before.
	auto earlier = m_taker.find(old.get());
	if(earlier != m_taker.end())
	{
		m_takings.erase(earlier->second);
	}
	m_taker[old.get()] = built.get();
	m_takings[built.get()] = {built, std::move(old), m_next_mark(), 0};
}

marathon_relisting::taking *marathon_relisting::of(const marathon_group &staged)
{
	if(m_takings.empty())
	{
		return nullptr;
	}
	auto found = m_takings.find(&staged);
	return found != m_takings.end() ? &found->second : nullptr;
}

const marathon_relisting::taking *marathon_relisting::of(const marathon_group &staged) const
{
	return const_cast<marathon_relisting *>(this)->of(staged);
}

marathon_app::ptr_t marathon_relisting::find(const marathon_group &staged,
                                             const std::string &app_id) const
{
	const taking *t = of(staged);
	if(t == nullptr)
	{
		return nullptr;
	}
	marathon_app::ptr_t app = t->old->get_app(app_id);
	return app && app->get_staging() == t->mark ? app : nullptr;
}

marathon_app::ptr_t marathon_relisting::take(const marathon_group &staged,
                                             const std::string &app_id, const Json::Value &labels)
{
	taking *t = of(staged);
	if(t == nullptr)
	{
		return nullptr;
	}
	marathon_app::ptr_t app = t->old->get_app(app_id);
	if(!app || app->get_staging() == t->mark || !app->get_tasks().empty() ||
	   !app->has_labels(labels))
	{
		return nullptr;
	}
	app->set_staging(t->mark);
	t->taken++;
	return app;
}

bool marathon_relisting::holds(const marathon_group &staged, const marathon_app &app) const
{
	const taking *t = of(staged);
	return t != nullptr && app.get_staging() == t->mark;
}

void marathon_relisting::copy_taken(const taking &t)
{
	marathon_group::app_map &own = t.staged->get_apps();
	for(const auto &app : t.old->get_apps())
	{
		// What the staged group holds of its own wins.
		if(app.second->get_staging() == t.mark && own.find(app.first) == own.end())
		{
			own[app.first] = app.second;
		}
	}
}

void marathon_relisting::move_taken(const taking &t)
{
	marathon_group::app_map &taken = t.old->get_apps();
	if(t.taken != taken.size())
	{
		for(auto at = taken.begin(); at != taken.end();)
		{
			if(at->second->get_staging() == t.mark)
			{
				++at;
			}
			else
			{
				at = taken.erase(at);
			}
		}
	}
	// The smaller map goes into the larger: a step of its size, not the group's.
	marathon_group::app_map &own = t.staged->get_apps();
	marathon_group::app_map &into = taken.size() > own.size() ? taken : own;
	marathon_group::app_map &from = taken.size() > own.size() ? own : taken;
	for(const auto &app : from)
	{
		if(&from == &own || into.find(app.first) == into.end())
		{
			into[app.first] = app.second;
		}
	}
	if(&into == &taken)
	{
		own.swap(taken);
	}
}

void marathon_relisting::commit()
{
	m_superseded.clear();
	for(auto &entry : m_takings)
	{
		const taking &t = entry.second;
		// Held by the state and here alone, the old group is read by no one once
		// replaced: its map may go. One held elsewhere too (a reader, what is staged
		// for it) stays whole, as replacing it leaves it.
		if(t.old.use_count() > 2)
		{
			copy_taken(t);
		}
		else
		{
			move_taken(t);
		}
		if(t.taken != 0)
		{
			m_renewals.push_back(
			    {t.staged, t.mark, {}, t.staged->get_apps().size(), false});
		}
	}
	m_takings.clear();
	m_taker.clear();
}

bool marathon_relisting::renew_one()
{
	while(!m_renewals.empty())
	{
		renewal &r = m_renewals.back();
		const marathon_group::app_map &apps = r.group->get_apps();
		if(!r.started)
		{
			r.at = apps.begin();
			r.started = true;
		}
		// A map changed since leaves the rest as they are: the walk would not be valid.
		if(r.at == apps.end() || apps.size() != r.size)
		{
			m_renewals.pop_back();
			continue;
		}
		const marathon_app::ptr_t old = r.at->second;
		if(old->get_staging() == r.mark)
		{
			marathon_app::ptr_t fresh = old->anew();
			for(const std::string &uid : old->get_tasks())
			{
				if(marathon_component::get_cached_app(uid) == old)
				{
					marathon_component::cache_task_app(uid, fresh);
				}
			}
			// In place: the walk stays valid.
			r.group->get_apps()[old->get_id()] = std::move(fresh);
		}
		++r.at;
		return true;
	}
	return false;
}
