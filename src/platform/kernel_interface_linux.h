// Numbers of the Linux kernel's interface that older system headers do not
// name yet: the build for older systems (cmake/linux-compat.cmake) compiles
// against Debian 11's (glibc 2.31, Linux 5.10). The kernel fixed them for
// good. A kernel older than a call or an advice answers ENOSYS or EINVAL,
// which the callers take as the work not done.
#pragma once

#include <sys/mman.h>
#include <sys/syscall.h>

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22  // Linux 5.14
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif
#ifndef SYS_close_range
#define SYS_close_range 436  // Linux 5.9 (x86-64)
#endif
