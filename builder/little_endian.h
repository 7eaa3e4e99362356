// Little-endian fields of the formats sfxpack writes and reads (zip records, the sealed
// payload's header), byte by byte, whatever the host's order.
#pragma once

#include <stdint.h>

inline void store_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

inline void store_le64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}

inline uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

inline uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline uint64_t le64(const uint8_t* p) { return le32(p) | (uint64_t)le32(p + 4) << 32; }
