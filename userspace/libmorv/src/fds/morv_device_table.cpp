/*
 * Answers mount id lookups from a hash table in the scan state, reading mountinfo only on a miss
 * and keeping what it finds there until the entry is deleted.
 */
#include "fds/morv_device_table.h"

#include <cstdio>
#include <cstdlib>

// Major 8 with minor 0x123 gives 0x23 | 0x800 | 0x100000 = 0x100823; major bits above the low 12
// are dropped.
uint32_t morv_makedev(uint32_t major, uint32_t minor)
{
	return (minor & 0xffu) | ((major & 0xfffu) << 8) | ((minor & 0xfff00u) << 12);
}

uint32_t morv_get_device_by_mount_id(morv_scan_state *handle, const char *procdir,
                                     uint64_t mount_id)
{
	morv_mountinfo *cached = nullptr;
	HASH_FIND(hh, handle->m_dev_table, &mount_id, sizeof(mount_id), cached);
	if(cached != nullptr)
	{
		return cached->dev;
	}

	char path[4096];
	snprintf(path, sizeof(path), "%smountinfo", procdir);
	FILE *f = fopen(path, "re");
	if(f == nullptr)
	{
		return 0;
	}
	char line[1024];
	// Stays 0 for an unlisted mount, which is not cached, so a later call reads the file again.
	uint32_t dev = 0;
	while(fgets(line, sizeof(line), f) != nullptr)
	{
		unsigned int id, major, minor;
		// The second number is matched but not stored, so a full match counts 3: "36 35 98:0"
		// gives id 36 and device 0x6200.
		if(sscanf(line, "%u %*u %u:%u", &id, &major, &minor) != 3 || id != mount_id)
		{
			continue;
		}
		dev = morv_makedev(major, minor);
		morv_mountinfo *entry =
		    static_cast<morv_mountinfo *>(malloc(sizeof(morv_mountinfo)));
		// Without memory the answer is still right, only not cached.
		if(entry != nullptr)
		{
			entry->mount_id = mount_id;
			entry->dev = dev;
			// Cleared first, so that a set flag after HASH_ADD belongs to this add.
			g_morv_hash_oom = false;
			HASH_ADD(hh, handle->m_dev_table, mount_id, sizeof(entry->mount_id), entry);
			if(g_morv_hash_oom)
			{
				free(entry);
			}
		}
		break;
	}
	fclose(f);
	return dev;
}

void morv_dev_delete(morv_scan_state *handle, morv_mountinfo *dev)
{
	HASH_DEL(handle->m_dev_table, dev);
	free(dev);
}

void morv_free_device_table(morv_scan_state *handle)
{
	morv_mountinfo *entry;
	morv_mountinfo *tmp;
	HASH_ITER(hh, handle->m_dev_table, entry, tmp)
	{
		morv_dev_delete(handle, entry);
	}
}
