// The interval's file statistics by file name or by device number, and
// their bounded emission into a sample's top_files or top_devices: past the
// limit, the entries kept are those within it by bytes, time, errors or
// opens.
#pragma once

#include "records/analyzer_file_stat.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrixproto
{
class file_stat;
}

template <class K> class analyzer_file_stat_map : public std::unordered_map<K, analyzer_file_stat>
{
public:
	using std::unordered_map<K, analyzer_file_stat>::unordered_map;

	/**
	 * Writes the chosen entries: new_entry appends a message for a key (or
	 * returns null to leave the key out), which the record then fills. A
	 * negative limit writes every entry.
	 */
	template <class F> void emit_impl(int32_t limit, F &&new_entry)
	{
		const auto wide_limit = static_cast<uint64_t>(static_cast<int64_t>(limit));
		if(wide_limit >= this->size())
		{
			for(auto &entry : *this)
			{
				write(entry.first, entry.second, new_entry);
			}
			return;
		}
		std::vector<std::pair<K, analyzer_file_stat *>> ranked;
		ranked.reserve(this->size());
		for(auto &entry : *this)
		{
			ranked.emplace_back(entry.first, &entry.second);
		}
		const auto middle = ranked.begin() + static_cast<std::ptrdiff_t>(wide_limit);
		for(auto cmp : {analyzer_file_stat::cmp_bytes, analyzer_file_stat::cmp_time,
		                analyzer_file_stat::cmp_errors, analyzer_file_stat::cmp_open_count})
		{
			std::partial_sort(ranked.begin(), middle, ranked.end(),
			                  [cmp](const auto &a, const auto &b)
			                  { return cmp(a.second, b.second); });
			for(auto it = ranked.begin(); it != middle; ++it)
			{
				it->second->m_marked = true;
			}
		}
		for(auto &entry : ranked)
		{
			if(entry.second->m_marked)
			{
				write(entry.first, *entry.second, new_entry);
			}
		}
	}

private:
	template <class F>
	static void write(const K &key, const analyzer_file_stat &stat, F &new_entry)
	{
		tavrixproto::file_stat *message = new_entry(key);
		if(message != nullptr)
		{
			stat.to_protobuf(message);
		}
	}
};

/** File statistics by file name. */
class analyzer_top_file_stat_map : public analyzer_file_stat_map<std::string>
{
public:
	using analyzer_file_stat_map<std::string>::analyzer_file_stat_map;

	/** Into message's top_files, named by the file. */
	template <class M> void emit(M *message, int32_t limit)
	{
		emit_impl(limit,
		          [message](const std::string &name)
		          {
			          auto *entry = message->add_top_files();
			          entry->set_name(name);
			          return entry;
		          });
	}
};

/** Block-device statistics by device number. */
class analyzer_top_device_stat_map : public analyzer_file_stat_map<uint32_t>
{
public:
	using analyzer_file_stat_map<uint32_t>::analyzer_file_stat_map;

	/**
	 * Into message's top_devices, named by the mount source of device_names
	 * (device number widened to 64 bits to name); unnamed devices are left out.
	 */
	template <class M, class N> void emit(M *message, const N &device_names, int32_t limit)
	{
		emit_impl(limit,
		          [message, &device_names](uint32_t device) -> tavrixproto::file_stat *
		          {
			          auto it = device_names.find(static_cast<uint64_t>(device));
			          if(it == device_names.end())
			          {
				          return nullptr;
			          }
			          auto *entry = message->add_top_devices();
			          entry->set_name(it->second);
			          return entry;
		          });
	}
};
