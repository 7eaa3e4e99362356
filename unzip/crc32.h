// CRC-32 of member data, as the zip format takes it.
#pragma once

#include <stdint.h>

const uint32_t* crc32_table();
uint32_t crc32_update(uint32_t crc, const uint8_t* buffer, uint32_t length);
