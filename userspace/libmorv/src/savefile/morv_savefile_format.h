// Constants of the capture file: block types, the section header and the
// fixed sizes of the framing. A file is a sequence of blocks, each framed as
// type (4), total length (4), body, zero padding to a multiple of 4 and the
// total length again (4); integers in the writing machine's byte order.
#pragma once

#include <cstdint>
#include <cstring>

constexpr uint32_t MORV_SHB_BLOCK_TYPE = 0x0A0D0D0A;
constexpr uint32_t MORV_SHB_MAGIC = 0x1A2B3C4D;
constexpr uint16_t MORV_SHB_MAJOR = 1;
constexpr uint16_t MORV_SHB_MINOR = 2;
constexpr uint64_t MORV_SHB_SECTION_LEN_UNKNOWN = UINT64_MAX;
// Magic, major, minor and section length.
constexpr uint32_t MORV_SHB_BODY_LEN = 16;

constexpr uint32_t MORV_MI_BLOCK_TYPE = 0x201;
constexpr uint32_t MORV_MI_BLOCK_TYPE_INT = 0x8002ABCD;

constexpr uint32_t MORV_PL_BLOCK_TYPE_V1 = 0x202;
constexpr uint32_t MORV_PL_BLOCK_TYPE_V1_INT = 0x8000ABCD;
constexpr uint32_t MORV_PL_BLOCK_TYPE_V2 = 0x207;
constexpr uint32_t MORV_PL_BLOCK_TYPE_V2_INT = 0x8013ABCD;
constexpr uint32_t MORV_PL_BLOCK_TYPE_V3 = 0x209;
constexpr uint32_t MORV_PL_BLOCK_TYPE_V3_INT = 0x8014ABCD;
constexpr uint32_t MORV_PL_BLOCK_TYPE_V4 = 0x210;
constexpr uint32_t MORV_PL_BLOCK_TYPE_V5 = 0x211;
constexpr uint32_t MORV_PL_BLOCK_TYPE_V6 = 0x212;
constexpr uint32_t MORV_PL_BLOCK_TYPE_V7 = 0x213;
constexpr uint32_t MORV_PL_BLOCK_TYPE_V8 = 0x214;
constexpr uint32_t MORV_PL_BLOCK_TYPE_V9 = 0x215;

constexpr uint32_t MORV_FDL_BLOCK_TYPE = 0x203;
constexpr uint32_t MORV_FDL_BLOCK_TYPE_INT = 0x8001ABCD;
constexpr uint32_t MORV_FDL_BLOCK_TYPE_V2 = 0x218;

constexpr uint32_t MORV_IL_BLOCK_TYPE = 0x205;
constexpr uint32_t MORV_IL_BLOCK_TYPE_INT = 0x8011ABCD;
constexpr uint32_t MORV_IL_BLOCK_TYPE_V2 = 0x219;

constexpr uint32_t MORV_UL_BLOCK_TYPE = 0x206;
constexpr uint32_t MORV_UL_BLOCK_TYPE_INT = 0x8012ABCD;
constexpr uint32_t MORV_UL_BLOCK_TYPE_V2 = 0x220;

constexpr uint32_t MORV_EV_BLOCK_TYPE = 0x204;
constexpr uint32_t MORV_EV_BLOCK_TYPE_INT = 0x8010ABCD;
constexpr uint32_t MORV_EVF_BLOCK_TYPE = 0x208;
constexpr uint32_t MORV_EV_BLOCK_TYPE_V2 = 0x216;
constexpr uint32_t MORV_EVF_BLOCK_TYPE_V2 = 0x217;
constexpr uint32_t MORV_EV_BLOCK_TYPE_V2_LARGE = 0x221;
constexpr uint32_t MORV_EVF_BLOCK_TYPE_V2_LARGE = 0x222;

// Type and total length before the body, total length after it.
constexpr uint32_t MORV_BLOCK_HEADER_LEN = 8;
constexpr uint32_t MORV_BLOCK_FRAMING_LEN = 12;

// Header of a version-1 event record: no parameter count.
constexpr uint32_t MORV_EVT_V1_HDR_LEN = 22;
// Smallest event blocks the reader accepts (framing, CPU id, header).
constexpr uint32_t MORV_EV_V1_MIN_BLOCK_LEN = 34;
constexpr uint32_t MORV_EV_V2_MIN_BLOCK_LEN = 38;

// Read buffer of event blocks; only large-payload blocks may exceed it.
constexpr uint32_t MORV_READER_BUF_SIZE = 65536;

// Dump flag that selects the large-payload block types; not stored.
constexpr uint32_t MORV_DUMP_FLAG_LARGE_PAYLOAD = 4;

// Fixed part of a version-9 process-list entry (entry length included).
constexpr uint32_t MORV_PL_V9_FIXED_LEN = 153;

// Total length of a block whose body is body_len bytes.
constexpr uint32_t morv_block_total_len(uint64_t body_len)
{
	return static_cast<uint32_t>((body_len + 15) & ~static_cast<uint64_t>(3));
}

// The 16- or 32-bit integer at p, which need not be aligned.
inline uint16_t morv_load_u16(const uint8_t *p)
{
	uint16_t v;
	memcpy(&v, p, sizeof(v));
	return v;
}

inline uint32_t morv_load_u32(const uint8_t *p)
{
	uint32_t v;
	memcpy(&v, p, sizeof(v));
	return v;
}

// Zero bytes that bring n to a multiple of 4.
constexpr uint32_t morv_block_padding(uint64_t n)
{
	return static_cast<uint32_t>((4 - (n & 3)) & 3);
}
