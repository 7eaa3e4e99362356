// Decryption of the encrypted stubs' payload into the temporary archive.
#pragma once

// Results of decrypt_payload.
constexpr int PAYLOAD_OK = 0;
constexpr int PAYLOAD_FILE_ERROR = 1;
constexpr int PAYLOAD_WRONG_PASSWORD = 3;
constexpr int PAYLOAD_CIPHER_ERROR = 5;
constexpr int PAYLOAD_DAMAGED = 6;   // a sealed payload that fails its checksum or a tag
constexpr int PAYLOAD_REFUSED = 7;   // a sealed payload this stub will not derive a key for

// Both steps read either payload: the first format as payload_format.h describes it, or
// the sealed one (sealed_format.h, sealed_payload.h), which they hand on.

// Checks password against the header at payload_offset of own_path and decrypts the
// body into the temporary archive (create_temporary_archive(archive_name), which may
// change the name), printing progress dots. Every failure is reported and answered by
// one key press before it returns. The key and cipher state are wiped on every path.
int decrypt_payload(const char* own_path, char* archive_name, const char* password,
                    long payload_offset);

// decrypt_payload for an extractor that reads the archive through filling_archive.h:
// where nothing can go differently (the own file holds the whole body, a second
// processor, room for the whole archive reserved up front), the body is decrypted on
// a thread of its own, and 0 means the archive is being written. Every other way it
// is decrypt_payload. end_payload_ahead() must follow before the run ends.
int decrypt_payload_ahead(const char* own_path, char* archive_name, const char* password,
                          long payload_offset);

// Waits for the decryption decrypt_payload_ahead left running and ends its thread; its
// key is wiped by then. The result of that decryption (a failure was reported, the
// archive left for the caller to remove), 0 when none ran.
int end_payload_ahead();
