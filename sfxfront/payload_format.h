// The encrypted payload: a 512-byte header, then the archive in 16-byte blocks.
//
//   header  0..27  signature text and NUL  } four Twofish blocks, CBC from a zero chain
//          28..35  unused                   } value, under the password key
//          36..39  plain_size, unsigned LE  }  (so an archive is at most 4 GiB - 1)
//          40..63  unused                   }
//          64..511 not encrypted, not read
//   body   ceil(plain_size / 16) blocks, each decrypted on its own (no chaining); the
//          last block's bytes beyond plain_size are padding.
#pragma once

constexpr long PAYLOAD_HEADER_SIZE = 512;
constexpr int PAYLOAD_ENCRYPTED_HEADER_SIZE = 64;
constexpr int PAYLOAD_SIZE_FIELD = 36;
constexpr int PAYLOAD_BLOCK_SIZE = 16;

// 27 characters, followed by a NUL in the header.
constexpr char payload_signature[] = "cryptsfx-twofish-payload-v1";
static_assert(sizeof payload_signature == 28, "the signature is 27 characters and a NUL");

// Passwords that make a key: 5 to 16 bytes.
constexpr int PASSWORD_MIN_LENGTH = 5;
constexpr int PASSWORD_MAX_LENGTH = 16;
