// The oldest glibc the stubs run on is 2.17 (x86-64 and aarch64). A program imports each
// function at the version it was linked against, and glibc has since given some a newer
// one: the threads moved into libc in 2.34, stat and its kin became exports of their own
// in 2.33. Their original entry points stay, so the calls go
// there (glibc_floor.cpp, glibc_start.cpp). Not under a sanitizer, whose run-time library
// stands in for some of them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SFX_GLIBC_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SFX_GLIBC_SANITIZED 1
#endif

#if defined(__x86_64__) && !defined(SFX_GLIBC_SANITIZED)
#define SFX_GLIBC_FLOOR 1
// The processor's first glibc version, whose entries every glibc since keeps; and
// __fxstatat's, which came later.
#define SFX_GLIBC_FIRST "GLIBC_2.2.5"
#define SFX_GLIBC_FXSTATAT "GLIBC_2.4"
// The layout of struct stat that <sys/stat.h> declares, as __fxstatat names it.
#define SFX_GLIBC_STAT_LAYOUT 1
#elif defined(__aarch64__) && !defined(SFX_GLIBC_SANITIZED)
#define SFX_GLIBC_FLOOR 1
// glibc came to aarch64 in 2.17: every entry point starts there.
#define SFX_GLIBC_FIRST "GLIBC_2.17"
#define SFX_GLIBC_FXSTATAT "GLIBC_2.17"
#define SFX_GLIBC_STAT_LAYOUT 0  // the kernel's own, which <sys/stat.h> declares there
#endif

#ifdef SFX_GLIBC_FLOOR
// Binds this file's calls to name to name@version.
#define SFX_GLIBC_PIN(name, version) __asm__(".symver " #name "," #name "@" version)
#else
#define SFX_GLIBC_PIN(name, version) static_assert(true, "")
#endif

// stat, lstat, fstat and fstatat, through entries every glibc has.
int sfx_stat(const char* path, struct stat* st);
int sfx_lstat(const char* path, struct stat* st);
int sfx_fstat(int fd, struct stat* st);
int sfx_fstatat(int dir, const char* path, struct stat* st, int flags);
