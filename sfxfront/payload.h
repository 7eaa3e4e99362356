// The encrypted stubs' payload step: the password checked against the payload in the own
// file, and the view (archive_view.h) that decrypts the archive from it as it is read.
#pragma once

struct ArchiveView;

// Results of the payload steps.
constexpr int PAYLOAD_OK = 0;
constexpr int PAYLOAD_FILE_ERROR = 1;
constexpr int PAYLOAD_WRONG_PASSWORD = 3;
constexpr int PAYLOAD_CIPHER_ERROR = 5;
constexpr int PAYLOAD_DAMAGED = 6;   // a sealed payload that fails its checksum or a tag
constexpr int PAYLOAD_REFUSED = 7;   // a sealed payload this stub will not derive a key for

// Reads either payload at payload_offset of the own file, open as own (own_path is what
// messages call it): the first format as payload_format.h describes it, or the sealed
// one (sealed_format.h), which it hands on to open_sealed_payload. Checks the password
// and makes view show the archive under name, decrypted as it is read, up to helpers
// workers sharing the decryption. The first format's progress dots are printed at once:
// nothing is decrypted before the extractor reads. Every failure is reported and
// answered by one key press before it returns, nothing left held or unwiped.
int open_payload(int own, const char* own_path, const char* name, const char* password,
                 long payload_offset, int helpers, ArchiveView* view);

// Ends the view open_payload made: its helpers stopped, its key wiped.
void close_payload(ArchiveView* view);
