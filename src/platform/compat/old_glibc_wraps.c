/* Linked into every program of the build for older Linux systems
 * (scripts/build-compat.sh, cmake/linux-compat.cmake), which links with
 * -Wl,--wrap=exp,--wrap=exp2,--wrap=log,--wrap=log2,--wrap=pow,--wrap=gettid:
 * each call of those functions, in our code and in the static libraries
 * alike, comes here instead. glibc 2.29 gave exp, exp2, log, log2 and pow new
 * symbol versions and 2.30 added gettid; a program that names those needs
 * that glibc to start. Here the math functions are bound to their first
 * versions (GLIBC_2.2.5), which every later glibc still has and which
 * compute the same results (the newer ones only leave out the old errno
 * wrapper), and gettid is the system call it stands for. The program then
 * starts on glibc 2.28. On aarch64 those first versions are GLIBC_2.17,
 * where that port began. */
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

double old_exp(double x);
double old_exp2(double x);
double old_log(double x);
double old_log2(double x);
double old_pow(double x, double y);
#if defined(__aarch64__)
#define OLD_GLIBC "GLIBC_2.17"
#else
#define OLD_GLIBC "GLIBC_2.2.5"
#endif
__asm__(".symver old_exp, exp@" OLD_GLIBC);
__asm__(".symver old_exp2, exp2@" OLD_GLIBC);
__asm__(".symver old_log, log@" OLD_GLIBC);
__asm__(".symver old_log2, log2@" OLD_GLIBC);
__asm__(".symver old_pow, pow@" OLD_GLIBC);

double __wrap_exp(double x) { return old_exp(x); }
double __wrap_exp2(double x) { return old_exp2(x); }
double __wrap_log(double x) { return old_log(x); }
double __wrap_log2(double x) { return old_log2(x); }
double __wrap_pow(double x, double y) { return old_pow(x, y); }

pid_t __wrap_gettid(void) { return (pid_t)syscall(SYS_gettid); }
