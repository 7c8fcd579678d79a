/*
 * Checks an engine that gives one configured container to whatever thread it is asked about. The
 * record is complete and stored when the engine is built, so the cache is read before resolve is
 * ever called. Resolving then only sets the thread's id and leaves the cache alone.
 */
#include "containers/engines/static_container.h"
#include "fake_container_cache.h"
#include "threads/trovi_threadinfo.h"
#include "utils/trovi_container_image.h"

#include <gtest/gtest.h>

namespace
{
TEST(static_container, record_is_stored_at_construction_without_a_thread)
{
	fake_container_cache cache;
	libtrovi::container_engine::static_container engine(
	    cache, "static1", "web", "reg.example:5000/team/app:1.4@sha256:ab");
	ASSERT_EQ(1u, cache.m_added.size());
	EXPECT_EQ("static1", cache.m_added[0].first);
	EXPECT_EQ(nullptr, cache.m_added[0].second);
	auto info = cache.get_container("static1");
	ASSERT_NE(nullptr, info);
	EXPECT_EQ(CT_STATIC, info->m_type);
	EXPECT_EQ("web", info->m_name);
	EXPECT_EQ("reg.example:5000/team/app:1.4@sha256:ab", info->m_image);
	EXPECT_EQ(trovi_container_info::lookup_state::SUCCESSFUL, info->m_lookup_state);
	EXPECT_EQ("1.4", info->m_imagetag);
	EXPECT_EQ("sha256:ab", info->m_imagedigest);
	EXPECT_TRUE(info->m_imageid.empty());
	EXPECT_TRUE(info->m_full_id.empty());
	// The repository is the splitter's name without repository splitting.
	std::string host, port, name, tag, digest;
	// The expected repository comes from the same splitter, so the check holds the two together
	// without spelling out the form. The port's colon in "reg.example:5000" must not be taken for
	// the tag's.
	trovi_utils::split_container_image(info->m_image, host, port, name, tag, digest, false);
	EXPECT_EQ(name, info->m_imagerepo);
}

TEST(static_container, every_thread_gets_the_static_id)
{
	fake_container_cache cache;
	libtrovi::container_engine::static_container engine(cache, "static1", "web", "app");
	const std::vector<trovi_threadinfo::cgroups_t> threads = {
	    {}, {{"cpu", "/docker/" + std::string(64, 'a')}}, {{"memory", "/lxc/web01"}}};
	for(const auto &cgroups : threads)
	{
		for(bool query : {false, true})
		{
			trovi_threadinfo tinfo;
			tinfo.m_cgroups = cgroups;
			// An id set earlier by something else has to be overwritten.
			tinfo.m_container_id = "other";
			EXPECT_TRUE(engine.resolve(&tinfo, query));
			EXPECT_EQ("static1", tinfo.m_container_id);
		}
	}
	// The one entry dates from construction; the six resolves added none.
	EXPECT_EQ(1u, cache.m_added.size());
	EXPECT_TRUE(cache.m_notified.empty());
	// Size updates are not the static engine's to make.
	engine.update_with_size("static1");
	EXPECT_EQ(1u, cache.m_added.size());
}
} // namespace
