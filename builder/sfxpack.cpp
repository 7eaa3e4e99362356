// sfxpack: appends an archive to a stub, encrypting it for the encrypted stubs.
// The stub's size tells its kind: 65536 (plain zip), 73728 (encrypted zip) or 81920
// (encrypted cabinet), whether built for Linux or Windows.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sfxfront/payload_format.h"
#include "sfxfront/twofish.h"

namespace {

const char usage[] =
    "usage: sfxpack [--password-file FILE | --password-stdin] STUB ARCHIVE OUTPUT\n"
    "\n"
    "Writes OUTPUT: the self-extractor STUB followed by ARCHIVE.\n"
    "\n"
    "STUB is one of the stubs, for Linux or Windows; its size says which:\n"
    "  zipsfx        (65536 bytes)  ARCHIVE, a zip, is appended as it is\n"
    "  zipsfx-crypt  (73728 bytes)  ARCHIVE, a zip, is encrypted with a password\n"
    "  cabsfx-crypt  (81920 bytes)  ARCHIVE, a cabinet, is encrypted with a password\n"
    "\n"
    "The password (5 to 16 bytes; the stubs accept no other length) is never taken from\n"
    "the command line, where other users could see it. It comes from:\n"
    "  --password-file FILE  the first line of FILE\n"
    "  --password-stdin      the first line of standard input\n"
    "  otherwise             the terminal, typed twice without echo\n"
    "\n"
    "The archive must be smaller than 2 GiB. OUTPUT must not be STUB or ARCHIVE; it is\n"
    "written under a temporary name and renamed when complete, so a failure leaves no\n"
    "half-written file. OUTPUT is made executable.\n"
    "\n"
    "Exit status: 0 when OUTPUT was written, 1 on any error, 2 on a usage error.\n";

constexpr long PLAIN_STUB = 65536;
constexpr long ZIP_CRYPT_STUB = 73728;
constexpr long CAB_CRYPT_STUB = 81920;
// The limit itself is refused, so the largest archive is 2147483647 bytes, which still fits the
// int32_t that pack() casts the size to.
constexpr long long ARCHIVE_LIMIT = 2LL * 1024 * 1024 * 1024;

// Thrown by fail() and caught in main(). Travelling as an exception lets destructors run on the
// way, which is how Output gets to remove its temporary file.
struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

std::string errno_text() { return strerror(errno); }

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on
// from where it stopped until n reaches zero. A request for zero bytes does nothing, which the
// padding code relies on.
void random_bytes(uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("cannot get random bytes: " + errno_text());
        }
        p += got;
        n -= (size_t)got;
    }
}

// Drops one carriage return as well, so a password file with Windows line ends gives the same
// password: "secret\r\n" becomes "secret".
std::string strip_line_end(std::string line) {
    size_t end = line.find('\n');
    if (end != std::string::npos) line.resize(end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// A last line without a newline counts as a line. Empty input yields an empty string rather than
// an error; check_password then turns it down for its length. NUL bytes are kept in the string so
// that they can be noticed there.
std::string read_first_line(FILE* f, const std::string& what) {
    std::string text;
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n') text += (char)c;
    if (ferror(f)) fail("cannot read the password from " + what);
    return strip_line_end(text);
}

// Reads one line with echo off. When the terminal mode cannot be read there is nothing to put back
// later, so the mode is then left alone.
std::string ask_terminal(FILE* tty, const char* prompt) {
    fputs(prompt, stderr);
    struct termios saved, quiet;
    int fd = fileno(tty);
    bool restore = tcgetattr(fd, &saved) == 0;
    if (restore) {
        quiet = saved;
        quiet.c_lflag &= ~(tcflag_t)ECHO;
        // TCSAFLUSH also discards input typed before the change, so keys that were already echoed
        // do not become part of the password.
        tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::string line = read_first_line(tty, "the terminal");
    if (restore) tcsetattr(fd, TCSAFLUSH, &saved);
    // The Enter that ended the line was not echoed, so the cursor is moved on here.
    fputs("\n", stderr);
    return line;
}

std::string password_from_terminal() {
    // Opening the terminal by name, not using standard input, lets the prompt work while standard
    // input is redirected.
    FILE* tty = fopen("/dev/tty", "r");
    if (!tty) fail("no terminal to ask for the password; use --password-file or --password-stdin");
    std::string first = ask_terminal(tty, "password: ");
    std::string second = ask_terminal(tty, "password again: ");
    fclose(tty);
    if (first != second) fail("the two passwords differ");
    return first;
}

// Runs on the password from whichever source, before any output exists. A NUL has to be refused
// because make_key passes c_str(), where the text would end early: "abcde\0fgh" would count as
// nine bytes here but act as "abcde".
void check_password(const std::string& password) {
    if (password.find('\0') != std::string::npos || password.find('\r') != std::string::npos)
        fail("the password holds a byte that cannot be typed at the stub's prompt");
    if (password.size() < (size_t)PASSWORD_MIN_LENGTH || password.size() > (size_t)PASSWORD_MAX_LENGTH)
        fail("the password is " + std::to_string(password.size()) +
             " bytes long; the stubs accept only 5 to 16");
}

struct Options {
    std::string password_file;
    bool password_stdin = false;
    std::string stub, archive, output;
};

// Handles usage errors by itself, printing and exiting with status 2 instead of throwing, since
// main() turns a Failure into status 1. Options and file names may be mixed in any order; the file
// names are told apart by their position among themselves.
Options parse_options(int argc, char** argv) {
    Options options;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            fputs(usage, stdout);
            exit(0);
        } else if (arg == "--password-file" && i + 1 < argc) {
            options.password_file = argv[++i];
        } else if (arg == "--password-stdin") {
            options.password_stdin = true;
        } else if (arg.rfind("--password", 0) == 0 && arg != "--password-file") {
            // Catches whatever else begins with --password, such as --password=secret. The
            // argument is left out of the message, unlike in the branch for unknown options, so
            // that the password is not printed.
            fprintf(stderr, "sfxpack: passwords are not taken on the command line; "
                            "use --password-file or --password-stdin\n");
            exit(2);
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" does not come here: it counts as a file name.
            fprintf(stderr, "sfxpack: unknown option %s\n%s", arg.c_str(), usage);
            exit(2);
        } else {
            files.push_back(arg);
        }
    }
    // Exactly three file names are needed, and the two password sources exclude each other.
    if (files.size() != 3 || (options.password_stdin && !options.password_file.empty())) {
        fputs(usage, stderr);
        exit(2);
    }
    options.stub = files[0];
    options.archive = files[1];
    options.output = files[2];
    return options;
}

std::vector<uint8_t> read_whole(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) fail("cannot open " + path + ": " + errno_text());
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    // The error flag has to be fetched before fclose, after which the stream may no longer be
    // asked.
    bool bad = ferror(f);
    fclose(f);
    if (bad) fail("cannot read " + path);
    return bytes;
}

// Compares device and inode rather than names, so another spelling of the path, a symbolic link or
// a hard link is recognized too. An output that does not exist yet makes stat fail, which counts
// as a different file.
bool same_file(const struct stat& a, const std::string& path) {
    struct stat b;
    return stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Output written under a temporary name and renamed into place once complete.
class Output {
public:
    // The temporary stands in the same folder as the final name, because rename cannot move a file
    // across file systems. mkstemp writes the chosen name over the X's in temporary_, which
    // commit() and the destructor then use.
    explicit Output(const std::string& path) : path_(path), temporary_(path + ".sfxpack-XXXXXX") {
        int fd = mkstemp(&temporary_[0]);
        if (fd < 0) fail("cannot create " + path + ": " + errno_text());
        file_ = fdopen(fd, "wb");
    }
    // Without a completed commit() the temporary is deleted, whatever led here. After the rename
    // that name is gone, and done_ keeps the destructor from unlinking it.
    ~Output() {
        if (file_) fclose(file_);
        if (!done_) unlink(temporary_.c_str());
    }
    void write(const uint8_t* p, size_t n) {
        if (fwrite(p, 1, n, file_) != n) fail("cannot write " + path_ + ": " + errno_text());
    }
    // The order matters: fflush hands the buffered bytes to the system, fsync sends them to the
    // disk, and the rename comes last. An earlier rename could put an incomplete file under the
    // final name.
    void commit() {
        if (fchmod(fileno(file_), 0755) != 0 || fflush(file_) != 0 || fsync(fileno(file_)) != 0)
            fail("cannot write " + path_ + ": " + errno_text());
        FILE* f = file_;
        // Cleared before fclose, because a stream must not be closed twice even when closing
        // fails; the destructor would otherwise do so after the throw below.
        file_ = nullptr;
        if (fclose(f) != 0) fail("cannot write " + path_ + ": " + errno_text());
        if (rename(temporary_.c_str(), path_.c_str()) != 0)
            fail("cannot rename into " + path_ + ": " + errno_text());
        done_ = true;
    }

private:
    std::string path_, temporary_;
    FILE* file_ = nullptr;
    bool done_ = false;
};

// No starting value is given to cipherInit, as encrypt_piece sets the chaining value itself before
// each call.
void make_key(keyInstance* key, cipherInstance* cipher, const std::string& password) {
    if (make_password_key(key, password.c_str()) != TWOFISH_TRUE ||
        cipherInit(cipher, MODE_CBC, nullptr) != TWOFISH_TRUE)
        fail("cannot make a key from the password");
}

// Encrypts in place, as a unit of its own: the chaining value starts from zero each time.
// decrypt_piece in sfx_reader.cpp does the same, so a change to the reset or to the piece sizes
// must be made on both sides. Lengths are in bits.
void encrypt_piece(cipherInstance* cipher, keyInstance* key, uint8_t* data, int bytes) {
    memset(cipher->iv32, 0, sizeof cipher->iv32);
    if (blockEncrypt(cipher, key, data, 8 * bytes, data) != 8 * bytes) fail("encryption failed");
}

// Writes the header, then the archive in separately encrypted blocks. plain_size is the length
// before padding; the reader needs it to drop the padding again.
void write_encrypted(Output* out, FILE* archive, int32_t plain_size, const std::string& password) {
    keyInstance key;
    cipherInstance cipher;
    make_key(&key, &cipher, password);

    uint8_t header[PAYLOAD_HEADER_SIZE];
    // Must come before the signature and the size are put in, since it fills the whole header.
    // What those two leave uncovered stays random.
    random_bytes(header, sizeof header);
    memcpy(header, payload_signature, sizeof payload_signature);
    // Stored least significant byte first: 4096 becomes 00 10 00 00, which decrypt() in
    // sfx_reader.cpp puts together again.
    for (int i = 0; i < 4; i++) header[PAYLOAD_SIZE_FIELD + i] = (uint8_t)((uint32_t)plain_size >> (8 * i));
    encrypt_piece(&cipher, &key, header, PAYLOAD_ENCRYPTED_HEADER_SIZE);
    out->write(header, sizeof header);

    std::vector<uint8_t> chunk(1 << 20);
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), archive)) > 0) {
        // Rounds up to whole blocks: with blocks of 16, 100 bytes become 112 and 112 stay 112.
        // PAYLOAD_BLOCK_SIZE must divide the size of chunk, or the padding of a full chunk would
        // run past the buffer. fread falls short only at the end or on an error, so padding never
        // lands in the middle of the archive.
        size_t padded = (n + PAYLOAD_BLOCK_SIZE - 1) / PAYLOAD_BLOCK_SIZE * PAYLOAD_BLOCK_SIZE;
        random_bytes(chunk.data() + n, padded - n);
        for (size_t at = 0; at < padded; at += PAYLOAD_BLOCK_SIZE)
            encrypt_piece(&cipher, &key, chunk.data() + at, PAYLOAD_BLOCK_SIZE);
        out->write(chunk.data(), padded);
    }
    // fread returns 0 both at the end and on an error; only this test tells a complete archive
    // from a broken read.
    if (ferror(archive)) fail("cannot read the archive");
    memset(&key, 0, sizeof key);
}

void copy_plain(Output* out, FILE* archive) {
    std::vector<uint8_t> chunk(1 << 20);
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), archive)) > 0) out->write(chunk.data(), n);
    if (ferror(archive)) fail("cannot read the archive");
}

// Checks files and options first, then gets the password, and creates the output last, so a
// refusal up to that point leaves nothing to clean up.
void pack(const Options& options) {
    struct stat stub_status, archive_status;
    if (stat(options.stub.c_str(), &stub_status) != 0) fail("cannot open " + options.stub + ": " + errno_text());
    if (stat(options.archive.c_str(), &archive_status) != 0)
        fail("cannot open " + options.archive + ": " + errno_text());
    long stub_size = (long)stub_status.st_size;
    if (stub_size != PLAIN_STUB && stub_size != ZIP_CRYPT_STUB && stub_size != CAB_CRYPT_STUB)
        fail(options.stub + " is " + std::to_string(stub_size) +
             " bytes: not a stub (stubs are 65536, 73728 or 81920 bytes)");
    if (!S_ISREG(archive_status.st_mode)) fail(options.archive + " is not a regular file");
    if (archive_status.st_size >= ARCHIVE_LIMIT) fail(options.archive + " is 2 GiB or larger; the stubs cannot read it");
    // The final rename would replace the stub or the archive if the output were the same file.
    if (same_file(stub_status, options.output) || same_file(archive_status, options.output))
        fail("the output " + options.output + " is the stub or the archive itself");

    bool encrypted = stub_size != PLAIN_STUB;
    if (!encrypted && (options.password_stdin || !options.password_file.empty()))
        fail(options.stub + " is the plain stub: it takes no password");
    std::string password;
    if (encrypted) {
        if (options.password_stdin)
            password = read_first_line(stdin, "standard input");
        else if (!options.password_file.empty()) {
            FILE* f = fopen(options.password_file.c_str(), "rb");
            if (!f) fail("cannot open " + options.password_file + ": " + errno_text());
            password = read_first_line(f, options.password_file);
            fclose(f);
        } else
            password = password_from_terminal();
        check_password(password);
    }

    std::vector<uint8_t> stub = read_whole(options.stub);
    // The stub's length is also the offset of the payload, so even one byte more or less would put
    // the archive where it is not looked for.
    if ((long)stub.size() != stub_size) fail(options.stub + " changed while being read");
    FILE* archive = fopen(options.archive.c_str(), "rb");
    if (!archive) fail("cannot open " + options.archive + ": " + errno_text());
    try {
        // Lives inside the try block so that its destructor has run, and an uncommitted temporary
        // is gone, before the handler closes the archive and rethrows.
        Output out(options.output);
        out.write(stub.data(), stub.size());
        if (encrypted)
            write_encrypted(&out, archive, (int32_t)archive_status.st_size, password);
        else
            copy_plain(&out, archive);
        out.commit();
    } catch (...) {
        fclose(archive);
        throw;
    }
    fclose(archive);
    std::fill(password.begin(), password.end(), '\0');
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse_options(argc, argv);
    try {
        pack(options);
    } catch (const Failure& failure) {
        fprintf(stderr, "sfxpack: %s\n", failure.message.c_str());
        return 1;
    }
    return 0;
}
