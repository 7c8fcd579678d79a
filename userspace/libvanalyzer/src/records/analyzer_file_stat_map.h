// The interval's file statistics by file name or by device number, and
// their bounded emission into a sample's top_files or top_devices: past the
// limit, the entries kept are those within it by bytes, time, errors or
// opens.
#pragma once

#include "records/analyzer_file_stat.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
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

/**
 * A statistics map whose entry() finds a key through a small table of the
 * entries last used before it hashes it: the host's I/O goes to few files
 * and devices, each read and written many times an interval. slot_of mixes
 * a key into a slot number below 1 << bits. Entries leave the map only
 * through clear(), which forgets that table too.
 */
template <class K, size_t (*slot_of)(const K &), unsigned bits>
class analyzer_recent_stat_map : public analyzer_file_stat_map<K>
{
	using base = analyzer_file_stat_map<K>;

public:
	using base::base;
	using typename base::value_type;
	analyzer_recent_stat_map() = default;
	// A copy or a move starts without recent entries: they point into the
	// map they were taken from.
	analyzer_recent_stat_map(const analyzer_recent_stat_map &other) : base(other) {}
	analyzer_recent_stat_map(analyzer_recent_stat_map &&other) noexcept : base(std::move(other))
	{
		other.m_recent.reset();
	}
	analyzer_recent_stat_map &operator=(const analyzer_recent_stat_map &other)
	{
		base::operator=(other);
		m_recent.reset();
		return *this;
	}
	analyzer_recent_stat_map &operator=(analyzer_recent_stat_map &&other) noexcept
	{
		base::operator=(std::move(other));
		m_recent.reset();
		other.m_recent.reset();
		return *this;
	}

	// Single entries are never removed: a recent entry would outlive its node.
	template <class... A> void erase(A &&...) = delete;
	template <class... A> void extract(A &&...) = delete;
	template <class... A> void swap(A &&...) = delete;

	void clear() noexcept
	{
		base::clear();
		if(m_recent != nullptr)
		{
			m_recent->fill(nullptr);
		}
	}

	/** The statistics of key, made zero on first use, as operator[] gives them. */
	analyzer_file_stat &entry(const K &key)
	{
		if(m_recent != nullptr)
		{
			value_type *slot = (*m_recent)[slot_of(key)];
			if(slot != nullptr && slot->first == key)
			{
				return slot->second;
			}
		}
		return enter(key);
	}

private:
	using recent_entries = std::array<value_type *, size_t{1} << bits>;

	// A key that is not among the recent entries becomes one. Out of line: the
	// callers' path for a recent key stays short.
	[[gnu::noinline]] analyzer_file_stat &enter(const K &key)
	{
		if(m_recent == nullptr)
		{
			m_recent = std::make_unique<recent_entries>();
		}
		value_type *&slot = (*m_recent)[slot_of(key)];
		slot = &*this->try_emplace(key).first;
		return slot->second;
	}

	std::unique_ptr<recent_entries> m_recent;
};

namespace analyzer_stat_slots
{
constexpr uint64_t c_mix = 0x9e3779b97f4a7c15ULL;
constexpr unsigned c_file_bits = 8;
constexpr unsigned c_device_bits = 4;

// The name's length and last (up to) eight bytes, where the paths of one
// directory differ, mixed into a slot number.
inline size_t of_file(const std::string &name)
{
	const size_t len = name.size();
	uint64_t tail = 0;
	// Most paths are longer than a word: one load of a fixed size.
	if(len >= sizeof(tail))
	{
		memcpy(&tail, name.data() + len - sizeof(tail), sizeof(tail));
	}
	else
	{
		memcpy(&tail, name.data(), len);
	}
	return static_cast<size_t>(((tail ^ len) * c_mix) >> (64 - c_file_bits));
}

inline size_t of_device(const uint32_t &device)
{
	return static_cast<size_t>((device * c_mix) >> (64 - c_device_bits));
}
} // namespace analyzer_stat_slots

/** File statistics by file name. */
class analyzer_top_file_stat_map
    : public analyzer_recent_stat_map<std::string, analyzer_stat_slots::of_file,
                                      analyzer_stat_slots::c_file_bits>
{
public:
	using analyzer_recent_stat_map::analyzer_recent_stat_map;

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
class analyzer_top_device_stat_map
    : public analyzer_recent_stat_map<uint32_t, analyzer_stat_slots::of_device,
                                      analyzer_stat_slots::c_device_bits>
{
public:
	using analyzer_recent_stat_map::analyzer_recent_stat_map;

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
