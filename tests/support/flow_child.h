// Runs a stub's whole flow (run_stub with a definition) in a child process, as the stub
// program would: keys on standard input from a pipe, standard output captured, in a
// folder of the caller's, so that its exit handlers, signals and the engine's exits stay
// in the child.
#pragma once

#include <functional>
#include <string>

struct StubDefinition;

struct FlowChild {
    int status = -1;  // exit status, or 128 + signal number; -1 when it could not run
    std::string out;
    long keys_left = 0;  // bytes of keys nobody read
};

// set_up runs in the child before the flow (limits, processors, the environment); it may
// _exit with a status of its own when it cannot.
FlowChild run_flow_in_child(const StubDefinition& stub, const std::string& argv0, const std::string& cwd,
                            const std::string& keys, const std::function<void()>& set_up = {});
