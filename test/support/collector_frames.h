/*
 * Lets a test build a frame from a payload, optionally compressed first, and take one apart again.
 * The payload is deflated before it is framed, because the length field counts the bytes as they
 * are sent. The readers take raw pointers and check no bounds, so the caller must have enough
 * bytes at hand. Failures in zlib surface as std::runtime_error.
 */
#pragma once
// Building and reading collector frames in tests, independent of the code
// under test: big-endian headers written byte by byte, zlib for compression.

#include "proto_wire_hex.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tvx_test
{

enum class stream_format
{
	gzip,
	zlib,
	none,
};

inline std::string deflate_bytes(const std::string &in, stream_format format)
{
	if(format == stream_format::none)
	{
		return in;
	}
	z_stream zs{};
	// 15 is the largest window, 32 kB; adding 16 makes zlib write a gzip header and trailer
	// instead of its own.
	const int window_bits = format == stream_format::gzip ? 15 + 16 : 15;
	if(deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8,
	                Z_DEFAULT_STRATEGY) != Z_OK)
	{
		throw std::runtime_error("deflateInit2 failed");
	}
	// The single deflate call below must finish the stream, so the buffer holds the worst case for
	// this size and is cut to total_out afterwards.
	std::string out(deflateBound(&zs, in.size()) + 32, '\0');
	zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
	zs.avail_in = static_cast<uInt>(in.size());
	zs.next_out = reinterpret_cast<Bytef *>(&out[0]);
	zs.avail_out = static_cast<uInt>(out.size());
	const int ret = deflate(&zs, Z_FINISH);
	deflateEnd(&zs);
	if(ret != Z_STREAM_END)
	{
		throw std::runtime_error("deflate failed");
	}
	out.resize(zs.total_out);
	return out;
}

// Inflates a gzip or zlib stream (told by its header); throws on bad input.
inline std::string inflate_bytes(const std::string &in)
{
	z_stream zs{};
	if(inflateInit2(&zs, 15 + 32) != Z_OK)
	{
		throw std::runtime_error("inflateInit2 failed");
	}
	zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
	zs.avail_in = static_cast<uInt>(in.size());
	std::string out;
	char chunk[16384];
	int ret = Z_OK;
	// Stops at the first end of stream; bytes after it are ignored.
	while(ret != Z_STREAM_END)
	{
		zs.next_out = reinterpret_cast<Bytef *>(chunk);
		zs.avail_out = sizeof(chunk);
		ret = inflate(&zs, Z_NO_FLUSH);
		if(ret != Z_OK && ret != Z_STREAM_END)
		{
			inflateEnd(&zs);
			throw std::runtime_error("inflate failed");
		}
		out.append(chunk, sizeof(chunk) - zs.avail_out);
		// Input is used up and the chunk still has room, so no output is pending and the end can't
		// come. A full chunk proves nothing yet and takes another round.
		if(ret == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)
		{
			inflateEnd(&zs);
			throw std::runtime_error("truncated stream");
		}
	}
	inflateEnd(&zs);
	return out;
}

inline void put_be32(std::string &out, uint32_t v)
{
	// The shift must be signed, or the loop would never end. 300 becomes 00 00 01 2c.
	for(int shift = 24; shift >= 0; shift -= 8)
	{
		out.push_back(static_cast<char>((v >> shift) & 0xff));
	}
}

inline void put_be64(std::string &out, uint64_t v)
{
	for(int shift = 56; shift >= 0; shift -= 8)
	{
		out.push_back(static_cast<char>((v >> shift) & 0xff));
	}
}

inline uint32_t get_be32(const uint8_t *p)
{
	return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) |
	       uint32_t(p[3]);
}

inline uint64_t get_be64(const uint8_t *p)
{
	// Widened first, since shifting a 32-bit value by 32 is undefined.
	return (uint64_t(get_be32(p)) << 32) | get_be32(p + 4);
}

inline uint32_t frame_header_len(uint8_t version)
{
	// Length 4, version 1 and type 1 make 6; version 5 adds two 8-byte numbers.
	return version == 5 ? 22 : 6;
}

// A whole frame; declared_len overrides the total length field when set.
inline std::string make_frame(uint8_t version, uint8_t type, const std::string &payload,
                              uint64_t generation = 0, uint64_t sequence = 0,
                              int64_t declared_len = -1)
{
	std::string out;
	const uint32_t total = static_cast<uint32_t>(payload.size() + frame_header_len(version));
	// The length includes the header: 10 payload bytes give 32 in version 5, else 16. A declared 0
	// is written as 0; only negative values mean computed.
	put_be32(out, declared_len >= 0 ? static_cast<uint32_t>(declared_len) : total);
	out.push_back(static_cast<char>(version));
	out.push_back(static_cast<char>(type));
	if(version == 5)
	{
		put_be64(out, generation);
		put_be64(out, sequence);
	}
	return out + payload;
}

inline std::string hex(const std::string &bytes)
{
	return to_hex(bytes);
}

} // namespace tvx_test
