// How sfxpack's rooms report a failure: a message for the user, thrown to main,
// which prints it and exits with status 1, or 2 for a usage error. Everything half-made is removed by the
// owners' destructors on the way out.
#pragma once

#include <string>

struct Failure {
    std::string message;
    bool usage = false;  // the command line asks for what cannot be done
};

[[noreturn]] void fail(const std::string& message);
[[noreturn]] void fail_usage(const std::string& message);

// strerror(errno), for messages.
std::string errno_text();
