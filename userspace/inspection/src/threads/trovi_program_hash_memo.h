// The program hashes last computed, by the program and the argument list
// they came from: the threads, forks and execs of one program share one
// list (see trovi_list_memo) and carry the same program and container id,
// so their hash is a comparison of two short texts and an address instead
// of a hash of every argument. Slots chosen by the list's address and the
// program, each holding the last that fell into it; a slot keeps its list
// alive, so that no other list can take that address. Used by the capture thread only.
#pragma once

#include "threads/trovi_shared_list.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class trovi_program_hash_memo
{
public:
	using args_t = trovi_shared_list<std::string>;

	struct entry
	{
		bool holds(const args_t &args, const std::string &exe,
		           const std::string &container_id) const
		{
			return m_args.shares(args) && m_exe == exe &&
			       m_container_id == container_id;
		}
		void remember(const args_t &args, const std::string &exe,
		              const std::string &container_id, uint64_t hash, uint64_t hash_scripts)
		{
			m_args = args;
			m_exe = exe;
			m_container_id = container_id;
			m_hash = hash;
			m_hash_scripts = hash_scripts;
		}

		args_t m_args;
		std::string m_exe;
		std::string m_container_id;
		uint64_t m_hash = 0;
		// The scripts' hash before the interpreter rule, which the name decides.
		uint64_t m_hash_scripts = 0;
	};

	// The entry holding the hashes of args, which must hold a list (an
	// empty one has no address to tell it by), exe and container_id, or
	// null.
	const entry *find(const args_t &args, const std::string &exe,
	                  const std::string &container_id)
	{
		const size_t pair = pair_of(args, exe);
		for(size_t way = 0; way < 2; ++way)
		{
			if(m_entries[pair + way].holds(args, exe, container_id))
			{
				m_recent[pair / 2] = static_cast<uint8_t>(way);
				return &m_entries[pair + way];
			}
		}
		return nullptr;
	}
	// The entry to remember hashes of args and exe in: of the two they
	// may go in, the one not found or remembered last.
	entry &entry_for(const args_t &args, const std::string &exe)
	{
		const size_t pair = pair_of(args, exe);
		const uint8_t way = static_cast<uint8_t>(1 - m_recent[pair / 2]);
		m_recent[pair / 2] = way;
		return m_entries[pair + way];
	}

private:
	static constexpr size_t c_entries = 64;

	// The first of the two entries args and exe may go in. Many programs
	// are started with the same arguments, so the program's name chooses
	// too, by its length and last bytes (paths mostly differ at their end).
	static size_t pair_of(const args_t &args, const std::string &exe)
	{
		constexpr uint64_t c_mix = 0x9e3779b97f4a7c15ull;
		uint64_t tail = 0;
		const size_t n = exe.size() < sizeof(tail) ? exe.size() : sizeof(tail);
		memcpy(&tail, exe.data() + exe.size() - n, n);
		const uint64_t h =
		    (reinterpret_cast<uintptr_t>(args.identity()) ^ tail ^ exe.size()) * c_mix;
		return static_cast<size_t>((h >> 32) & (c_entries - 2));
	}

	std::array<entry, c_entries> m_entries;
	// Per pair of entries, the one found or remembered last.
	std::array<uint8_t, c_entries / 2> m_recent{};
};
