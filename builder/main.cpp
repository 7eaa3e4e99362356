// sfxpack: makes self-extractors from files and folders (or from a ready archive), and
// lists or tests self-extractors. The command line picks one of four jobs; the rooms
// do the work, data flowing one way: inputs -> archive writer -> verify -> payload.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "builder/cab_writer.h"
#include "builder/failure.h"
#include "builder/inputs.h"
#include "builder/limits.h"
#include "builder/output_file.h"
#include "builder/output_path.h"
#include "builder/password.h"
#include "builder/payload_writer.h"
#include "builder/sfx_reader.h"
#include "builder/signal_cleanup.h"
#include "builder/stubs.h"
#include "builder/unix_mode.h"
#include "builder/verify.h"
#include "builder/zip_writer.h"

namespace {

const char usage[] =
    "usage: sfxpack [--zip | --zip-crypt | --cab-crypt] [--windows | --arch ARCH] [--stub FILE]\n"
    "               [--password-file FILE | --password-stdin] [--level N] [--follow-links]\n"
    "               [--kdf-memory MIB] [--kdf-passes N] [--kdf-lanes N] [--legacy-payload]\n"
    "               [-q] -o OUTPUT INPUT...\n"
    "       sfxpack [--arch ARCH] [--password-file FILE | --password-stdin] [--force]\n"
    "               [--kdf-memory MIB] [--kdf-passes N] [--kdf-lanes N] [--legacy-payload]\n"
    "               STUB ARCHIVE OUTPUT\n"
    "       sfxpack --list | --test [--password-file FILE | --password-stdin] SETUP\n"
    "       sfxpack --help | --version\n"
    "\n"
    "Packs the files and folders INPUT... into a self-extractor OUTPUT. Each INPUT is\n"
    "stored under its own name (a folder with everything in it; DIR/. packs the\n"
    "contents of DIR); times, the read-only attribute and empty folders are kept.\n"
    "\n"
    "  --zip-crypt   a zip, encrypted with a password (zipsfx-crypt; the default)\n"
    "  --zip         a plain zip, no password (zipsfx)\n"
    "  --cab-crypt   an MSZIP cabinet, encrypted with a password (cabsfx-crypt); a\n"
    "                cabinet holds files only and of their Unix modes the read-only\n"
    "                attribute: sfxpack warns, with a count and a name, of empty\n"
    "                folders, which are left out, and (for Linux) of files whose mode\n"
    "                the stub will not give back (0666, or 0444 if read-only, less the\n"
    "                umask)\n"
    "  --windows     a self-extractor for Windows (the .exe stubs); names Windows cannot\n"
    "                hold are refused, names equal but for case among them\n"
    "  --arch ARCH   a Linux self-extractor for the processor ARCH: x86-64 (the default)\n"
    "                or aarch64 (64-bit ARM, the stubs in lib/cryptsfx/linux-aarch64;\n"
    "                no cabsfx-crypt there: it does not fit its offset on that processor)\n"
    "  --stub FILE   this stub file instead of the installed one (its marker says its kind)\n"
    "  --level N     deflate level of the zip, 1 (fastest) to 12 (smallest); default 6\n"
    "  --follow-links  pack what symbolic links point to (otherwise they are refused)\n"
    "  -q            no summary line, no progress line (warnings still show); the\n"
    "                summary is printed otherwise, the progress line on a terminal\n"
    "\n"
    "The encrypted kinds get the sealed payload: a key derived from the password by\n"
    "Argon2id with a random salt, the archive encrypted with Twofish-256 in CTR mode,\n"
    "every 64 KiB chunk authenticated, so that damage or tampering is found before\n"
    "anything is extracted. Every run of the self-extractor pays the derivation's cost:\n"
    "  --kdf-memory MIB  its memory, 8 to 1024 MiB; default 64\n"
    "  --kdf-passes N    its passes over that memory, 1 to 16; default 3\n"
    "  --kdf-lanes N     its lanes (and threads), 1 to 16; default 4\n"
    "  --legacy-payload  the earlier payload instead, which earlier stubs read: weak (no\n"
    "                key derivation, blocks encrypted each on its own, nothing\n"
    "                authenticated), so sfxpack warns; passwords of 5 to 16 bytes\n"
    "With SOURCE_DATE_EPOCH set, the salt is derived from the password and the archive\n"
    "instead, so that identical inputs give identical bytes.\n"
    "\n"
    "The second form appends a ready ARCHIVE (a zip, or a cabinet for cabsfx-crypt) to\n"
    "STUB, a stub file whose marker (the build ends each stub with one) says which it\n"
    "is, or the name of a kind for the installed stub of that kind (with .exe, the\n"
    "Windows one: zipsfx.exe; with --arch aarch64, the one for that processor); a file\n"
    "by that name in the current folder wins, and a name with a slash (./zipsfx) is\n"
    "always a path:\n"
    "  zipsfx        (65536 bytes)  ARCHIVE, a zip, is appended as it is\n"
    "  zipsfx-crypt  (73728 bytes)  ARCHIVE, a zip, is encrypted with a password\n"
    "  cabsfx-crypt  (81920 bytes)  ARCHIVE, a cabinet, is encrypted with a password\n"
    "An archive the stub could not fully extract is refused, naming the member and the\n"
    "reason; --force packs it anyway.\n"
    "\n"
    "OUTPUT is looked at before any work: it must not be a folder or one of the inputs,\n"
    "and its folder must be writable. A Windows self-extractor's name wants .exe, which\n"
    "Windows needs to run it: without it, sfxpack warns and packs.\n"
    "Every archive is checked by the stubs' own extraction code before OUTPUT appears.\n"
    "OUTPUT is written under a temporary name and renamed when complete, so a failure\n"
    "leaves no half-written file.\n"
    "\n"
    "Limits: a plain zip has none of size or count (zip64 records are written where\n"
    "needed), nor has the sealed payload. The legacy payload holds an archive of at most\n"
    "4294967295 bytes (4 GiB - 1). A cabinet holds at most 65535 files and\n"
    "2147450880 bytes in all (one cabinet folder); for Windows the cabinet must stay\n"
    "below 2 GiB.\n"
    "\n"
    "The password is 1 to 1023 bytes of UTF-8 without control characters (sfxpack warns\n"
    "below 8 characters); for the legacy payload 5 to 16 bytes. It is never taken from\n"
    "the command line, where other users could see it. It comes from:\n"
    "  --password-file FILE  the first line of FILE\n"
    "  --password-stdin      the first line of standard input\n"
    "  otherwise             the terminal, typed twice without echo\n"
    "\n"
    "--list SETUP prints the self-extractor's kind and payload and, for a plain one or\n"
    "with the password, each member's Unix mode (a zip member's, where it has one), size,\n"
    "date, time and name, marking those the stub will not extract intact. --test SETUP\n"
    "decodes every member without writing anything.\n"
    "Both read either payload; a sealed one that is damaged or was modified is refused\n"
    "before any member is looked at.\n"
    "\n"
    "--version prints sfxpack's version.\n"
    "\n"
    "Exit status: 0 done, 1 on any error, 2 on a usage error (an unknown option, options\n"
    "that do not go together or do not fit the job or the stub, such as a password for\n"
    "the plain stub). --test: 0 every member intact, 1 no archive could be made (a wrong\n"
    "password or a damaged sealed payload included), 2 a member fails.\n";

// PACK_READY has no option of its own; check_combination chooses it when there is no -o and
// exactly three names are given.
enum class Job { PACK, PACK_READY, LIST, TEST };

struct Options {
    Job job = Job::PACK;
    StubKind kind = StubKind::CRYPT_ZIP;
    bool kind_given = false;
    bool windows = false;
    std::string arch;  // --arch, or "" when not given
    Target target = Target::LINUX;  // from --windows and --arch
    std::string stub_file, output;
    PasswordSource password;
    int level = ZIP_LEVEL_DEFAULT;
    bool level_given = false;
    PayloadChoice payload;
    bool cost_given = false;  // any of --kdf-memory, --kdf-passes, --kdf-lanes
    bool quiet = false, follow_links = false, force = false;
    std::vector<std::string> files;
};

constexpr int STATUS_FAILED = 1;
constexpr int STATUS_USAGE = 2;

// Prints the failure and returns the status for main to exit with; the hint about --help follows
// usage errors alone.
int report(const Failure& failure) {
    fprintf(stderr, "sfxpack: %s\n", failure.message.c_str());
    if (!failure.usage) return STATUS_FAILED;
    fputs("(sfxpack --help explains the options)\n", stderr);
    return STATUS_USAGE;
}

// Exits instead of throwing because main parses the options outside its try block. exit does not
// run the destructors of local objects, so this suits parsing only, before a scratch or output
// file exists.
[[noreturn]] void usage_error(const std::string& message) { exit(report(Failure{message, true})); }

// An option taking a value; false when arg is not that option.
bool valued(const std::string& arg, const char* name, int* i, int argc, char** argv, std::string* value) {
    if (arg != name) return false;
    // The next argument is taken whatever it looks like, so "-o -q" names an output "-q". Moving
    // *i on keeps the loop in parse_options from reading the value as an argument of its own.
    if (*i + 1 >= argc) usage_error(std::string(name) + " needs a value");
    *value = argv[++*i];
    return true;
}

// A whole number from low to high for the option name.
long parse_number(const std::string& text, const char* name, long low, long high) {
    char* end = nullptr;
    errno = 0;
    long n = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno != 0 || n < low || n > high)
        usage_error(std::string(name) + " takes " + std::to_string(low) + " to " + std::to_string(high) + ", not " +
                    text);
    return n;
}

// The derivation's cost as the options give it, within what a stub takes.
constexpr long KDF_MEMORY_MIB_MIN = 8;
constexpr long KDF_MEMORY_MIB_MAX = SEALED_MAX_MEMORY_KIB / 1024;

bool parse_cost(Options* o, const std::string& arg, int* i, int argc, char** argv) {
    std::string value;
    KdfCost& cost = o->payload.cost;
    if (valued(arg, "--kdf-memory", i, argc, argv, &value))
        cost.memory_kib = (uint32_t)parse_number(value, "--kdf-memory", KDF_MEMORY_MIB_MIN, KDF_MEMORY_MIB_MAX) * 1024;
    else if (valued(arg, "--kdf-passes", i, argc, argv, &value))
        cost.passes = (uint32_t)parse_number(value, "--kdf-passes", 1, SEALED_MAX_PASSES);
    else if (valued(arg, "--kdf-lanes", i, argc, argv, &value))
        cost.lanes = (uint32_t)parse_number(value, "--kdf-lanes", 1, SEALED_MAX_LANES);
    else
        return false;
    o->cost_given = true;
    return true;
}

// Giving the same kind twice is accepted; two different kinds are not.
void set_kind(Options* o, StubKind kind) {
    if (o->kind_given && o->kind != kind) usage_error("give one of --zip, --zip-crypt, --cab-crypt");
    o->kind = kind;
    o->kind_given = true;
}


bool parse_flag(Options* o, const std::string& arg) {
    if (arg == "--zip") set_kind(o, StubKind::PLAIN_ZIP);
    else if (arg == "--zip-crypt") set_kind(o, StubKind::CRYPT_ZIP);
    else if (arg == "--cab-crypt") set_kind(o, StubKind::CRYPT_CAB);
    else if (arg == "--windows") o->windows = true;
    else if (arg == "--password-stdin") o->password.from_stdin = true;
    else if (arg == "--follow-links") o->follow_links = true;
    else if (arg == "--force") o->force = true;
    else if (arg == "--legacy-payload") o->payload.format = PayloadFormat::LEGACY;
    else if (arg == "-q" || arg == "--quiet") o->quiet = true;
    else if (arg == "--list") o->job = Job::LIST;
    else if (arg == "--test") o->job = Job::TEST;
    else return false;
    return true;
}

// Options that only packing files and folders (-o) takes.
bool packing_options_given(const Options& o) { return o.level_given || o.follow_links || !o.stub_file.empty(); }

bool payload_options_given(const Options& o) { return o.cost_given || o.payload.format == PayloadFormat::LEGACY; }

void check_payload_options(const Options& o) {
    if (o.cost_given && o.payload.format == PayloadFormat::LEGACY)
        usage_error("--kdf-memory, --kdf-passes and --kdf-lanes are for the sealed payload; "
                    "--legacy-payload has no key derivation");
    if (o.kind_given && o.kind == StubKind::PLAIN_ZIP && payload_options_given(o))
        usage_error("--legacy-payload and the --kdf options are for the encrypted kinds, not --zip");
}

void check_combination(Options* o) {
    if (o->password.from_stdin && !o->password.file.empty())
        usage_error("give one of --password-file and --password-stdin");
    check_payload_options(*o);
    if (o->windows && !o->arch.empty()) usage_error("--arch is for the Linux stubs; --windows has its own");
    if (o->arch == "aarch64") o->target = Target::LINUX_AARCH64;
    else if (!o->arch.empty() && o->arch != "x86-64") usage_error("--arch takes x86-64 or aarch64, not " + o->arch);
    if (o->windows) o->target = Target::WINDOWS;
    if (o->job == Job::LIST || o->job == Job::TEST) {
        if (o->files.size() != 1) usage_error("--list and --test take one self-extractor");
        if (!o->output.empty() || packing_options_given(*o) || o->kind_given || o->windows || !o->arch.empty() ||
            o->force || payload_options_given(*o))
            usage_error("--list and --test take a password option and the self-extractor, nothing else");
        return;
    }
    if (!o->output.empty()) {
        if (o->files.empty()) usage_error("nothing to pack: name files or folders after -o OUTPUT");
        if (o->force) usage_error("--force is for a ready archive (STUB ARCHIVE OUTPUT)");
        return;
    }
    if (o->files.size() != 3) usage_error("give -o OUTPUT and the files to pack, or STUB ARCHIVE OUTPUT");
    if (packing_options_given(*o)) usage_error("--level, --follow-links and --stub are for packing files (-o OUTPUT)");
    o->job = Job::PACK_READY;
}

Options parse_options(int argc, char** argv) {
    Options o;
    std::string level;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            fputs(usage, stdout);
            exit(0);
        } else if (arg == "--version") {
            puts("sfxpack " SFX_VERSION);
            exit(0);
        } else if (parse_flag(&o, arg) || parse_cost(&o, arg, &i, argc, argv) ||
                   valued(arg, "-o", &i, argc, argv, &o.output) ||
                   valued(arg, "--stub", &i, argc, argv, &o.stub_file) ||
                   valued(arg, "--arch", &i, argc, argv, &o.arch) ||
                   valued(arg, "--password-file", &i, argc, argv, &o.password.file)) {
        } else if (valued(arg, "--level", &i, argc, argv, &level)) {
            o.level = (int)parse_number(level, "--level", ZIP_LEVEL_MIN, ZIP_LEVEL_MAX);
            o.level_given = true;
        } else if (arg.rfind("--password", 0) == 0) {
            usage_error("passwords are not taken on the command line; use --password-file or --password-stdin");
        } else if (arg.size() > 1 && arg[0] == '-') {
            usage_error("unknown option " + arg);
        } else {
            o.files.push_back(arg);
        }
    }
    check_combination(&o);
    return o;
}

void warn(const std::string& warning) {
    if (!warning.empty()) fprintf(stderr, "sfxpack: warning: %s\n", warning.c_str());
}

// Nothing for the plain stub. Warnings show with -q too: they are about the output.
void password_for(const Stub& stub, const Options& o, Password* password) {
    if (!is_encrypted(stub.kind)) {
        if (password_given(o.password)) fail_usage(stub.path + " is the plain stub: it takes no password");
        return;
    }
    if (o.payload.format == PayloadFormat::LEGACY)
        warn("--legacy-payload is weak: no key derivation (a guess costs one key setup), blocks encrypted each "
             "on its own, nothing authenticated, passwords of 5 to 16 bytes");
    read_password(o.password, true, password);
    warn(check_password(password->text, o.payload.format));
}

// A stub file given must be what the options ask for.
void check_stub_fits(const Options& o, const Stub& stub) {
    if (o.kind_given && stub.kind != o.kind)
        fail_usage(stub.path + " is the " + stub_name(stub.kind) + " stub, not " + stub_name(o.kind));
    if (o.windows && stub.target != Target::WINDOWS) fail_usage(stub.path + " is not a Windows stub");
    if (!o.arch.empty() && stub.target != o.target)
        fail_usage(stub.path + " is not a stub for " + target_name(o.target));
    if (!is_encrypted(stub.kind) && payload_options_given(o))
        fail_usage(stub.path +
                   " is the plain stub: --legacy-payload and the --kdf options are for the encrypted kinds");
}

// Advice only, an empty string meaning there is none. It is printed even with -q, and packing goes
// on.
void advise_on_name(const Stub& stub, const std::string& output) {
    std::string advice = stub.target == Target::WINDOWS ? windows_name_advice(output) : "";
    if (!advice.empty()) fprintf(stderr, "sfxpack: %s\n", advice.c_str());
}

Stub chosen_stub(const Options& o, const char* own_path) {
    if (o.stub_file.empty())
        return find_stub(o.kind, o.target, own_path, "--stub FILE names a stub file");
    Stub stub = stub_from_file(o.stub_file);
    check_stub_fits(o, stub);
    return stub;
}

uint64_t size_of(FILE* archive) {
    struct stat st;
    // Bytes still in the stream's buffer are not yet part of the file, so without the flush fstat
    // could report too small a size.
    if (fflush(archive) != 0 || fstat(fileno(archive), &st) != 0) fail("cannot read the archive: " + errno_text());
    return (uint64_t)st.st_size;
}

void write_output(const Stub& stub, ScratchFile* archive, const std::string& password, const Options& o) {
    long long size = (long long)size_of(archive->stream());
    OutputFile out(o.output);
    write_self_extractor(stub, archive->stream(), size, password, o.payload, &out, o.quiet);
    out.commit();
}

// Renaming the output into place must not replace a file being packed.
void refuse_output_among(const std::vector<InputEntry>& entries, const std::string& output) {
    // check_output_path saw just the names on the command line. This compares the output with each
    // path the walk found, so packing "dir" into an existing "dir/a" is caught here.
    std::vector<std::string> sources;
    for (const InputEntry& e : entries) sources.push_back(e.source);
    check_output_not_among(output, sources);
}

void pack(Options o, const char* own_path) {
    check_output_path(o.output, o.files);
    Stub stub = chosen_stub(o, own_path);
    check_output_not_among(o.output, {stub.path});  // the installed stub, found
    advise_on_name(stub, o.output);
    Password password;
    password_for(stub, o, &password);
    InputOptions input_options;
    input_options.follow_links = o.follow_links;
    input_options.latest_time = source_date_epoch();
    o.payload.reproducible = input_options.latest_time >= 0;
    std::vector<InputEntry> entries = collect_inputs(o.files, input_options);
    refuse_output_among(entries, o.output);
    check_limits(entries, stub.kind, stub.target);
    if (holds_cabinet(stub.kind))
        for (const std::string& loss : cabinet_losses(entries, stub.target, current_umask())) warn(loss);

    ScratchFile archive;
    if (holds_cabinet(stub.kind)) {
        write_cabinet(entries, archive.path(), o.quiet);
        check_cabinet_size(size_of(archive.stream()), stub.target, "the cabinet made for " + o.output);
    } else {
        ArchiveLimit limit{archive_limit(stub.kind, o.payload.format), encrypted_limit_refusal("the archive would be")};
        write_zip(entries, o.level, archive.stream(), o.quiet, limit);
    }
    archive.finish();
    Verdict verdict = verify_archive(archive.path(), stub.kind, stub.target);
    if (!verdict.problems.empty())
        fail("the archive made for " + o.output + " does not extract intact:" + describe(verdict.problems));
    write_output(stub, &archive, password.text, o);
    // In a log too: only the progress line wants a terminal.
    if (!o.quiet)
        fprintf(stderr, "%s: %s for %s, %zu entries, checked\n", o.output.c_str(), stub_name(stub.kind),
                target_name(stub.target), verdict.members.size());
}

// The ready archive, opened once: it is judged and packed through this one handle, so
// the file packed is the file judged, whatever happens to its name meanwhile.
struct ReadyArchive {
    FILE* file = nullptr;
    long long size = 0;
    std::string held;  // a path nobody else can replace: /proc/self/fd/N
    // Closes the file on each way out, failures included. The struct is handed on by reference or
    // pointer, since a copy would close the same file twice.
    ~ReadyArchive() {
        if (file) fclose(file);
    }
};

// The ready archive's size against what the stub takes: refused before anything is
// checked or written.
void check_ready_size(const Stub& stub, PayloadFormat format, const std::string& archive, uint64_t size) {
    if (size > archive_limit(stub.kind, format))
        fail(encrypted_limit_refusal(archive + " is " + std::to_string(size) + " bytes,"));
    if (holds_cabinet(stub.kind)) check_cabinet_size(size, stub.target, archive);
}

void open_ready_archive(const Stub& stub, PayloadFormat format, const std::string& archive, ReadyArchive* ready) {
    struct stat st;
    if (stat(stub.path.c_str(), &st) != 0) fail("cannot open " + stub.path + ": " + errno_text());
    int fd = open(archive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // a pipe never holds us
    if (fd < 0) fail("cannot open " + archive + ": " + errno_text());
    ready->file = fdopen(fd, "rb");
    if (!ready->file) {
        close(fd);
        fail("cannot open " + archive + ": " + errno_text());
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) fail(archive + " is not a regular file");
    check_ready_size(stub, format, archive, (uint64_t)st.st_size);
    ready->size = (long long)st.st_size;
    ready->held = "/proc/self/fd/" + std::to_string(fd);
}

// Every mention of the held path in text, named as the user named the archive.
std::string as_named(std::string text, const std::string& held, const std::string& name) {
    // The search goes on behind the inserted name; otherwise a name that itself contains the held
    // path would be replaced without end.
    for (size_t at = text.find(held); at != std::string::npos; at = text.find(held, at + name.size()))
        text.replace(at, held.size(), name);
    return text;
}

void judge_ready_archive(const Options& o, const Stub& stub, const ReadyArchive& ready, const std::string& archive) {
    Verdict verdict = verify_archive(ready.held, stub.kind, stub.target);
    if (verdict.problems.empty()) return;
    // Done before the choice below, so both the refusal and the --force warning show the archive's
    // name and not the /proc path.
    for (Problem& p : verdict.problems) p.reason = as_named(p.reason, ready.held, archive);
    if (!o.force)
        fail(archive + " cannot be fully extracted by the " + stub_name(stub.kind) + " stub:" +
             describe(verdict.problems) + "\n(--force packs it anyway)");
    // This warning does not depend on -q, because the self-extractor about to be made is known to
    // fail on these members.
    fprintf(stderr, "sfxpack: packing %s anyway (--force); the self-extractor will fail on:%s\n", archive.c_str(),
            describe(verdict.problems).c_str());
}

void pack_ready(Options o, const char* own_path) {
    o.output = o.files[2];
    check_output_path(o.output, {o.files[0], o.files[1]});
    Stub stub = named_stub(o.files[0], o.target == Target::WINDOWS ? Target::LINUX : o.target, own_path);
    check_output_not_among(o.output, {stub.path});  // an installed stub, found by name
    check_stub_fits(o, stub);
    advise_on_name(stub, o.output);
    const std::string& archive = o.files[1];
    ReadyArchive ready;
    open_ready_archive(stub, o.payload.format, archive, &ready);
    judge_ready_archive(o, stub, ready, archive);
    o.payload.reproducible = source_date_epoch() >= 0;
    Password password;
    password_for(stub, o, &password);
    rewind(ready.file);
    OutputFile out(o.output);
    write_self_extractor(stub, ready.file, ready.size, password.text, o.payload, &out, o.quiet);
    out.commit();
}

// The stubs' exit statuses, which --test gives too.
constexpr int TEST_INTACT = 0;
constexpr int TEST_NO_ARCHIVE = 1;
// The same number as STATUS_USAGE with another meaning, which is why look_inside returns its own
// statuses.
constexpr int TEST_MEMBER_FAILS = 2;

// A member's mode as ls shows it, then room to the next column; blanks for a member
// without one; nothing at all when no member has one (a cabinet, a zip made elsewhere).
std::string mode_column(const Listed& m, bool any) {
    if (!any) return "";
    bool folder = !m.name.empty() && m.name.back() == '/';
    return (m.unix_mode ? mode_text(m.unix_mode, folder) : std::string(10, ' ')) + "  ";
}

// One line per member; a member the stub will not extract intact is marked with the
// first reason found, as the stub's own run would meet it.
void print_listing(const Verdict& verdict, const std::vector<Problem>& failing) {
    bool any_mode = false;
    for (const Listed& m : verdict.members) any_mode |= m.unix_mode != 0;
    unsigned long long total = 0;
    for (const Listed& m : verdict.members) {
        char when[20];
        format_dos_time(m.time, when);
        std::string mark;
        for (const Problem& p : failing)
            if (p.member == m.name && mark.empty()) mark = "  [the stub fails it: " + p.reason + "]";
        printf("%s%12llu  %s  %s%s\n", mode_column(m, any_mode).c_str(), m.size, when, m.name.c_str(), mark.c_str());
        total += m.size;
    }
    printf("%s%12llu  %zu members\n", any_mode ? std::string(12, ' ').c_str() : "", total, verdict.members.size());
}

// The archive was taken out into a scratch file; messages name the file it came from.
void name_the_self_extractor(std::vector<Problem>* problems, const std::string& scratch, const std::string& path) {
    // Changes the reasons in place and, as in as_named, searches on behind the inserted path so
    // that the loop ends.
    for (Problem& p : *problems)
        for (size_t at = p.reason.find(scratch); at != std::string::npos; at = p.reason.find(scratch, at + path.size()))
            p.reason.replace(at, scratch.size(), path);
}

// Lists or tests; returns the exit status.
int look_inside(const Options& o) {
    const std::string& path = o.files[0];
    SelfExtractor sfx;
    try {
        sfx = identify_self_extractor(path);
    } catch (const Failure& failure) {
        fprintf(stderr, "sfxpack: %s\n", failure.message.c_str());
        return TEST_NO_ARCHIVE;
    }
    // The payload on the kind's line: the lines after it are the members.
    if (o.job == Job::LIST && is_encrypted(sfx.kind))
        printf("%s: %s self-extractor for %s; payload: %s\n", path.c_str(), stub_name(sfx.kind),
               target_name(sfx.target), describe_payload(sfx).c_str());
    else if (o.job == Job::LIST)
        printf("%s: %s self-extractor for %s\n", path.c_str(), stub_name(sfx.kind), target_name(sfx.target));
    ScratchFile archive;
    try {
        Password password;
        if (is_encrypted(sfx.kind)) read_password(o.password, false, &password);
        extract_payload(path, sfx, password.text, &archive);
    } catch (const Failure& failure) {
        fprintf(stderr, "sfxpack: %s\n", failure.message.c_str());
        return TEST_NO_ARCHIVE;
    }
    Verdict verdict = o.job == Job::LIST ? list_archive(archive.path(), sfx.kind)
                                         : verify_archive(archive.path(), sfx.kind, sfx.target);
    name_the_self_extractor(&verdict.problems, archive.path(), path);
    if (o.job == Job::LIST) {
        // The same decoding and placement as the stub's, for the marks.
        std::vector<Problem> failing;
        if (verdict.readable) failing = verify_archive(archive.path(), sfx.kind, sfx.target).problems;
        name_the_self_extractor(&failing, archive.path(), path);
        print_listing(verdict, failing);
    }
    if (!verdict.readable) {
        fprintf(stderr, "sfxpack: no archive inside %s:%s\n", path.c_str(), describe(verdict.problems).c_str());
        return TEST_NO_ARCHIVE;
    }
    if (o.job == Job::LIST) return TEST_INTACT;
    if (!verdict.problems.empty()) {
        printf("%s: members that fail:%s\n", path.c_str(), describe(verdict.problems).c_str());
        return TEST_MEMBER_FAILS;
    }
    printf("%s: %zu members intact\n", path.c_str(), verdict.members.size());
    return TEST_INTACT;
}

}  // namespace

int main(int argc, char** argv) {
    clean_up_on_signal();
    Options options = parse_options(argc, argv);
    try {
        switch (options.job) {
        case Job::PACK: pack(options, argv[0]); break;
        case Job::PACK_READY: pack_ready(options, argv[0]); break;
        case Job::LIST:
        case Job::TEST: return look_inside(options);
        }
    } catch (const Failure& failure) {
        return report(failure);
    }
    return 0;
}
