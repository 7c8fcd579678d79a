// Builds eBPF probe objects for the loader's tests with libelf: the data
// sections by name, map definitions with their symbols, program sections
// and their REL sections of map references. Nothing here is ever loaded
// into a kernel.
#pragma once

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <map>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "bpf/morv_bpf_layout.h"

namespace probe_test
{

// Collects maps, symbols, data sections and programs in a builder and turns them into a
// relocatable little-endian BPF ELF file on disk; the free functions make the byte strings that go
// into it. Tests set the public fields and call the add methods, and write() then does the ELF
// work. Its order of sections is fixed, because later ones refer back by index: .symtab to
// .strtab, and each REL section to both .symtab and the program it patches.
typedef std::vector<uint8_t> bytes;

inline bytes text(const std::string &s)
{
	bytes b(s.begin(), s.end());
	b.push_back(0);
	return b;
}

// Copies the host's byte order, which agrees with the little-endian mark set in write() on a
// little-endian host.
inline bytes u64(uint64_t v)
{
	bytes b(8);
	memcpy(b.data(), &v, 8);
	return b;
}

// One 8-byte instruction.
inline bytes insn(uint8_t code, uint8_t regs = 0, int16_t off = 0, int32_t imm = 0)
{
	bytes b(8);
	b[0] = code;
	b[1] = regs;
	memcpy(&b[2], &off, 2);
	memcpy(&b[4], &imm, 4);
	return b;
}

// ld_imm64 r1, <map> (two slots), then exit.
inline bytes map_loading_program()
{
	bytes p = insn(0x18, 0x01);
	bytes second = insn(0, 0);
	bytes exit = insn(0x95);
	p.insert(p.end(), second.begin(), second.end());
	p.insert(p.end(), exit.begin(), exit.end());
	return p;
}

// insn counts 8-byte slots from the start of the program, so slot 2 becomes r_offset 16; ld_imm64
// takes two slots and is named by its first. A symbol that write() does not know falls back to
// symbol 0 instead of failing.
struct reloc
{
	uint32_t insn;
	std::string symbol;
};

class builder
{
public:
	std::string m_kernel_version = "6.1.0-sim";
	bool m_api = true;
	bool m_schema = true;
	bool m_symtab = true;
	std::string m_license = "GPL";
	uint64_t m_api_version = (1ull << 44);
	uint64_t m_schema_version = (1ull << 44) | (1ull << 24);

	// Map n: its symbol and its definition at offset 28 * n of "maps".
	void add_map(const std::string &name, morv_bpf_map_def def)
	{
		m_maps.push_back({name, def});
	}
	void add_program(const std::string &section, bytes code, std::vector<reloc> relocs = {})
	{
		m_programs.push_back({section, code, relocs});
	}
	void add_section(const std::string &name, bytes data) { m_extra.push_back({name, data}); }
	// A symbol outside the maps (value within no map definition's reach).
	void add_symbol(const std::string &name, uint64_t value)
	{
		m_symbols.push_back({name, value});
	}

	// The ten maps of a probe: perf array, 1 spare, routing, syscall table,
	// event info, fillers, two work areas, settings, local state; a program
	// array as map 10.
	void add_standard_maps()
	{
		// The position in this list is the map's index and fixes its offset, so inserting an entry
		// shifts all that follow: settings is map 8 and lies at 28 * 8 = 224.
		add_map("perf_map", {4, 4, 4, 1, 0, 0, 0});
		add_map("spare", {2, 4, 8, 1, 0, 0, 0});
		add_map("routing", {2, 4, 4, 512, 0, 0, 0});
		add_map("syscalls", {2, 4, 12, 512, 0, 0, 0});
		add_map("event_info", {2, 4, 1612, 368, 0, 0, 0});
		add_map("fillers", {2, 4, 58, 368, 0, 0, 0});
		add_map("frame_scratch", {6, 4, 4096, 1, 0, 0, 0});
		add_map("tmp_scratch", {6, 4, 4096, 1, 0, 0, 0});
		add_map("settings", {2, 4, 64, 1, 0, 0, 0});
		add_map("local_state", {2, 4, 96, 1, 0, 0, 0});
		add_map("tail_map", {3, 4, 4, 122, 0, 0, 0});
	}

	void write(const std::string &path)
	{
		if(elf_version(EV_CURRENT) == EV_NONE)
		{
			throw std::runtime_error("libelf");
		}
		int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		Elf *elf = elf_begin(fd, ELF_C_WRITE, nullptr);
		Elf64_Ehdr *ehdr = elf64_newehdr(elf);
		ehdr->e_ident[EI_DATA] = ELFDATA2LSB;
		ehdr->e_machine = 247; // BPF
		ehdr->e_type = ET_REL;
		ehdr->e_version = EV_CURRENT;

		// ELF names are offsets into a string table whose byte 0 is a nul, the empty name. After
		// it the first name, such as maps, gets offset 1 and the next one 1 + 5 = 6.
		std::string shstr(1, '\0');
		auto name_of = [&](const std::string &n)
		{
			size_t at = shstr.size();
			shstr += n;
			shstr.push_back('\0');
			return static_cast<uint32_t>(at);
		};
		m_keep.clear();
		m_keep.reserve(64);

		// Map definitions in order; their symbols listed backwards, so the
		// loader must order maps by symbol value.
		size_t maps_index = 0;
		std::string strtab(1, '\0');
		// Entry 0 is the null symbol that ELF reserves; the first real symbol gets index 1.
		std::vector<Elf64_Sym> syms(1);
		std::map<std::string, size_t> sym_index;
		if(!m_maps.empty())
		{
			bytes defs(28 * m_maps.size());
			for(size_t n = 0; n < m_maps.size(); n++)
			{
				memcpy(&defs[28 * n], &m_maps[n].def, 28);
			}
			maps_index = add(elf, name_of("maps"), SHT_PROGBITS, defs);
			// n is unsigned, so it is tested before the decrement and the loop ends after n = 0.
			// Three maps give the symbol values 56, 28, 0.
			for(size_t n = m_maps.size(); n-- > 0;)
			{
				Elf64_Sym s{};
				s.st_name = static_cast<uint32_t>(strtab.size());
				strtab += m_maps[n].name;
				strtab.push_back('\0');
				s.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_OBJECT);
				s.st_shndx = static_cast<uint16_t>(maps_index);
				s.st_value = 28 * n;
				s.st_size = 28;
				// If two maps share a name, relocations go to the one added first, since it is
				// listed last and overwrites the index.
				sym_index[m_maps[n].name] = syms.size();
				syms.push_back(s);
			}
		}
		for(const auto &extra : m_symbols)
		{
			Elf64_Sym s{};
			s.st_name = static_cast<uint32_t>(strtab.size());
			strtab += extra.first;
			strtab.push_back('\0');
			s.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_OBJECT);
			s.st_shndx = SHN_ABS;
			s.st_value = extra.second;
			sym_index[extra.first] = syms.size();
			syms.push_back(s);
		}
		auto data_section = [&](const char *name, const bytes &b)
		{ add(elf, name_of(name), SHT_PROGBITS, b); };
		data_section("kernel_version", text(m_kernel_version));
		if(m_api)
		{
			data_section("api_version", u64(m_api_version));
		}
		if(m_schema)
		{
			data_section("schema_version", u64(m_schema_version));
		}
		data_section("license", text(m_license));
		for(const auto &e : m_extra)
		{
			data_section(e.first.c_str(), e.second);
		}
		std::vector<size_t> program_index;
		for(const auto &p : m_programs)
		{
			program_index.push_back(add(elf, name_of(p.section), SHT_PROGBITS, p.code));
		}
		// add() copies the bytes, so every symbol name has to be in strtab by now.
		size_t strtab_index =
		    add(elf, name_of(".strtab"), SHT_STRTAB, bytes(strtab.begin(), strtab.end()));
		size_t symtab_index = 0;
		if(m_symtab)
		{
			bytes raw(syms.size() * sizeof(Elf64_Sym));
			memcpy(raw.data(), syms.data(), raw.size());
			symtab_index = add(elf, name_of(".symtab"), SHT_SYMTAB, raw, ELF_T_SYM,
			                   sizeof(Elf64_Sym), static_cast<uint32_t>(strtab_index));
		}
		for(size_t i = 0; i < m_programs.size(); i++)
		{
			if(m_programs[i].relocs.empty())
			{
				continue;
			}
			std::vector<Elf64_Rel> rels;
			for(const reloc &r : m_programs[i].relocs)
			{
				Elf64_Rel rel{};
				rel.r_offset = 8ull * r.insn;
				size_t s = sym_index.count(r.symbol) ? sym_index[r.symbol] : 0;
				// The symbol index goes into the upper 32 bits and the relocation type 1 into the
				// lower: symbol 3 gives 0x300000001.
				rel.r_info = ELF64_R_INFO(s, 1);
				rels.push_back(rel);
			}
			bytes raw(rels.size() * sizeof(Elf64_Rel));
			memcpy(raw.data(), rels.data(), raw.size());
			Elf_Scn *scn = nullptr;
			size_t idx = add(elf, name_of(".rel" + m_programs[i].section), SHT_REL, raw,
			                 ELF_T_REL, sizeof(Elf64_Rel),
			                 static_cast<uint32_t>(symtab_index), &scn);
			GElf_Shdr shdr;
			gelf_getshdr(scn, &shdr);
			// sh_info names the section these relocations patch; add() has no parameter for it, so
			// the header is changed afterwards through scn.
			shdr.sh_info = static_cast<uint32_t>(program_index[i]);
			gelf_update_shdr(scn, &shdr);
			(void)idx;
		}
		// Takes its offset before shstr is copied into the section; named any later, .shstrtab
		// would be missing from its own table.
		uint32_t shstr_name = name_of(".shstrtab");
		size_t shstr_index =
		    add(elf, shstr_name, SHT_STRTAB, bytes(shstr.begin(), shstr.end()));
		ehdr->e_shstrndx = static_cast<uint16_t>(shstr_index);
		if(elf_update(elf, ELF_C_WRITE) < 0)
		{
			throw std::runtime_error(elf_errmsg(-1));
		}
		elf_end(elf);
		close(fd);
	}

private:
	struct map_entry
	{
		std::string name;
		morv_bpf_map_def def;
	};
	struct program
	{
		std::string section;
		bytes code;
		std::vector<reloc> relocs;
	};
	std::vector<map_entry> m_maps;
	std::vector<program> m_programs;
	std::vector<std::pair<std::string, bytes>> m_extra;
	std::vector<std::pair<std::string, uint64_t>> m_symbols;
	std::vector<bytes> m_keep; // section bytes live until elf_update

	size_t add(Elf *elf, uint32_t name, uint32_t type, const bytes &b,
	           Elf_Type dtype = ELF_T_BYTE, uint64_t entsize = 0, uint32_t link = 0,
	           Elf_Scn **out = nullptr)
	{
		// libelf keeps only the pointer until elf_update() writes the file, while callers pass
		// temporaries, so the bytes are copied into m_keep and d_buf points at the copy.
		m_keep.push_back(b);
		Elf_Scn *scn = elf_newscn(elf);
		Elf_Data *d = elf_newdata(scn);
		d->d_buf = m_keep.back().data();
		d->d_size = m_keep.back().size();
		d->d_type = dtype;
		d->d_align = 8;
		d->d_version = EV_CURRENT;
		GElf_Shdr shdr;
		gelf_getshdr(scn, &shdr);
		shdr.sh_name = name;
		shdr.sh_type = type;
		shdr.sh_entsize = entsize;
		shdr.sh_link = link;
		shdr.sh_addralign = 8;
		gelf_update_shdr(scn, &shdr);
		if(out != nullptr)
		{
			*out = scn;
		}
		return elf_ndxscn(scn);
	}
};

} // namespace probe_test
