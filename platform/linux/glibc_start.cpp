// How a stub enters glibc. The start-up code of glibc 2.34 and later calls
// __libc_start_main@GLIBC_2.34 without an init function and leaves the program's
// constructors to libc; the first entry, which every glibc has, runs them only through
// the init function it is given. The stubs alone are linked with
// --wrap=__libc_start_main, so their start-up code comes here, and this enters the first
// entry with an init of our own. Destructors need nothing: the dynamic linker runs them
// at exit in either case.
#include "platform/linux/glibc_floor.h"

#ifdef SFX_GLIBC_FLOOR

namespace {

using Main = int (*)(int, char**, char**);
using Constructor = void (*)(int, char**, char**);

}  // namespace

extern "C" {
// The program's constructors, bounded by the linker; _init is the start-up code's .init.
extern const Constructor __init_array_start[];
extern const Constructor __init_array_end[];
void _init();
int sfx_first_start_main(Main main, int argc, char** argv, Constructor init, void (*fini)(),
                         void (*rtld_fini)(), void* stack_end);
}
__asm__(".symver sfx_first_start_main,__libc_start_main@" SFX_GLIBC_FIRST);

namespace {

// What glibc does for a program that leaves its constructors to it, in the same order.
void run_constructors(int argc, char** argv, char** envp) {
    _init();
    for (const Constructor* c = __init_array_start; c != __init_array_end; ++c) (*c)(argc, argv, envp);
}

}  // namespace

extern "C" int __wrap___libc_start_main(Main main, int argc, char** argv, void (*)(), void (*)(),
                                        void (*rtld_fini)(), void* stack_end) {
    return sfx_first_start_main(main, argc, argv, run_constructors, nullptr, rtld_fini, stack_end);
}

#endif
