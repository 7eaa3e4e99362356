// Decryption of the encrypted stubs' payload into the temporary archive.
#pragma once

// Results of decrypt_payload.
constexpr int PAYLOAD_OK = 0;
constexpr int PAYLOAD_FILE_ERROR = 1;
constexpr int PAYLOAD_WRONG_PASSWORD = 3;
constexpr int PAYLOAD_CIPHER_ERROR = 5;

// Checks password against the header at payload_offset of own_path and decrypts the
// body into the temporary archive (create_temporary_archive(archive_name), which may
// change the name), printing progress dots. Every failure is reported and answered by
// one key press before it returns. The key and cipher state are wiped on every path.
int decrypt_payload(const char* own_path, char* archive_name, const char* password,
                    long payload_offset);
