/*
 * Appends integers and doubles to a byte buffer in a fixed byte order and reads them back from a
 * raw pointer. Shifts do the work, so the result does not depend on the byte order of the host.
 * The get functions check no bounds: the caller must make sure that the full width is readable.
 */
#pragma once

#include "rtmp/Bytes.h"

#include <bit>
#include <cstdint>
#include <cstring>

// Byte-order helpers of the wire formats: RTMP and AMF0 are big-endian, except the
// message stream id of a type 0 chunk header, which is little-endian.
namespace rtmp::detail {

inline void putU8(Bytes& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
}

inline void putU16(Bytes& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Keeps the low 24 bits; a caller must deal with larger values beforehand.
inline void putU24(Bytes& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

inline void putU32(Bytes& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Lowest byte first: 1 becomes 01 00 00 00.
inline void putU32Le(Bytes& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 24));
}

inline void putDouble(Bytes& out, double v)
{
    // The bit pattern is sent high half first, so 1.0 becomes 3F F0 and six zero bytes.
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    putU32(out, static_cast<uint32_t>(bits >> 32));
    putU32(out, static_cast<uint32_t>(bits));
}

inline uint32_t getU16(const uint8_t* p)
{
    return (uint32_t(p[0]) << 8) | p[1];
}

inline uint32_t getU24(const uint8_t* p)
{
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

inline uint32_t getU32(const uint8_t* p)
{
    // Without the casts the bytes would promote to signed int, and a first byte of 0x80 or more
    // would reach the sign bit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline uint32_t getU32Le(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline double getDouble(const uint8_t* p)
{
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined.
    const uint64_t bits = (uint64_t(getU32(p)) << 32) | getU32(p + 4);
    return std::bit_cast<double>(bits);
}

} // namespace rtmp::detail
