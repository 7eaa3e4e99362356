#include "flow_child.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sfxfront/frontend.h"

FlowChild run_flow_in_child(const StubDefinition& stub, const std::string& argv0, const std::string& cwd,
                            const std::string& keys, const std::function<void()>& set_up) {
    FlowChild outcome;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return outcome;
    if (write(in[1], keys.data(), keys.size()) != (ssize_t)keys.size()) return outcome;
    close(in[1]);
    fflush(stdout);  // nothing buffered may reach the child's output
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(in[0]);
        close(out[0]);
        close(out[1]);
        if (chdir(cwd.c_str()) != 0) _exit(120);
        if (set_up) set_up();
        std::string name = argv0;
        char* argv[] = {&name[0], nullptr};
        exit(run_stub(stub, 1, argv));  // exit, as main's return would: atexit runs
    }
    close(out[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) outcome.out.append(buffer, (size_t)n);
    close(out[0]);
    int status = 0;
    if (pid >= 0 && waitpid(pid, &status, 0) == pid)
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    while ((n = read(in[0], buffer, sizeof buffer)) > 0) outcome.keys_left += n;
    close(in[0]);
    return outcome;
}
