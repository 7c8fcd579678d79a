#include "users/trovi_user_ref.h"

#include <cstdio>
#include <utility>

namespace
{
constexpr const char *NOT_AVAILABLE = "<NA>";

// The entry every id the table does not know shares.
const std::shared_ptr<const morv_userinfo> &unknown_user()
{
	static const std::shared_ptr<const morv_userinfo> entry = []
	{
		auto user = std::make_shared<morv_userinfo>(morv_userinfo{});
		snprintf(user->name, sizeof(user->name), "%s", NOT_AVAILABLE);
		snprintf(user->homedir, sizeof(user->homedir), "%s", NOT_AVAILABLE);
		snprintf(user->shell, sizeof(user->shell), "%s", NOT_AVAILABLE);
		return std::shared_ptr<const morv_userinfo>(std::move(user));
	}();
	return entry;
}

const std::shared_ptr<const morv_groupinfo> &unknown_group()
{
	static const std::shared_ptr<const morv_groupinfo> entry = []
	{
		auto group = std::make_shared<morv_groupinfo>(morv_groupinfo{});
		snprintf(group->name, sizeof(group->name), "%s", NOT_AVAILABLE);
		return std::shared_ptr<const morv_groupinfo>(std::move(group));
	}();
	return entry;
}
} // namespace

const morv_userinfo trovi_user_ref::s_none{};
const morv_groupinfo trovi_group_ref::s_none{};

trovi_user_ref::trovi_user_ref(uint32_t uid, uint32_t gid,
                               std::shared_ptr<const morv_userinfo> entry)
    : m_uid(uid), m_gid(gid), m_entry(entry != nullptr ? std::move(entry) : unknown_user())
{
}

trovi_group_ref::trovi_group_ref(uint32_t gid, std::shared_ptr<const morv_groupinfo> entry)
    : m_gid(gid), m_entry(entry != nullptr ? std::move(entry) : unknown_group())
{
}
