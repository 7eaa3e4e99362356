// The sealed payload (sealed_format.h): the key derived from the password by Argon2id,
// every chunk's tag checked before its bytes are decrypted and written.
#pragma once

// True when the payload at payload_offset of own_path is a sealed one (its magic).
bool payload_is_sealed(const char* own_path, long payload_offset);

// decrypt_payload for a sealed payload, with its results (payload.h). The archive is
// written only from chunks whose tags hold, and kept only when every one of them holds:
// a wrong password ("Password is incorrect") and a damaged or modified payload leave
// no archive. The derivation's memory is freed and every key wiped before it returns.
int decrypt_sealed_payload(const char* own_path, char* archive_name, const char* password,
                           long payload_offset);
