/*
 * Checks that a mount's to_string joins source, destination, mode, a true/false flag and
 * propagation with colons, and keeps the separators when parts are empty, so a default mount gives
 * ":::false:".
 */
#include "containers/trovi_container_info.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct mount_case
{
	trovi_container_info::container_mount_info mount;
	std::string text;
};

TEST(container_mount_info, text_joins_the_five_parts_with_colons)
{
	const mount_case cases[] = {
	    {{"/var/lib/a", "/data", "rw", true, "rprivate"}, "/var/lib/a:/data:rw:true:rprivate"},
	    {{"/etc/hosts", "/etc/hosts", "ro", false, ""}, "/etc/hosts:/etc/hosts:ro:false:"},
	    {{}, ":::false:"},
	};
	for(const mount_case &c : cases)
	{
		EXPECT_EQ(c.text, c.mount.to_string());
	}
}
} // namespace
