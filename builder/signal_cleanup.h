// What a signal that ends sfxpack must not leave behind: the half-made output and the
// verifier's scratch folder (the archive itself never has a name, see ScratchFile),
// and the terminal with its echo off. The handler removes what is registered, puts
// the terminal back, and the process then dies of the same signal, so its caller sees
// what happened.
#pragma once

#include <signal.h>
#include <termios.h>

#include <string>

// From this call on, SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE (a reader of our
// output gone) are handled as above; one the caller ignores (nohup) stays ignored.
// SIGQUIT dumps no core: it would hold the password.
void clean_up_on_signal();

// Keeps the signals above waiting while the object lives, so that none strikes
// between giving a file a name and registering (or removing) it.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// A file, or a folder with everything in it, that a signal removes while the object
// holds it. It is known by identity: the folder it stands in is held open, and the
// entry is removed only while it is still the file taken (device and inode); a folder
// is emptied through its own held descriptor, never by a path someone could replace.
class Leftover {
public:
    Leftover() = default;
    ~Leftover() { release(); }
    Leftover(const Leftover&) = delete;
    Leftover& operator=(const Leftover&) = delete;

    // Takes what stands at path now. False (errno set) when it cannot be held: it is
    // then not taken.
    bool take(const std::string& path, bool folder);
    // Removes it now, as a signal would, and lets go.
    void remove();
    // Lets go: a signal no longer removes it (committed, or removed otherwise).
    void release();

private:
    int slot_ = -1;
};

// The terminal whose echo is off, and the mode to put back on a signal; until
// forget_terminal_mode().
void note_terminal_mode(int fd, const struct termios& saved);
void forget_terminal_mode();
