/* Preloaded into wine for the serial tests: a pty has no modem lines, so
 * TIOCMGET on it fails, and wine then abandons every WaitCommEvent. This
 * answers it for ptys with DSR and CTS raised, as a null-modem cable would;
 * every other call goes to the C library unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>

static int IsPty(int fd) {
  struct stat s;
  /* Unix98 pty slaves have majors 136 to 143. */
  return fstat(fd, &s) == 0 && S_ISCHR(s.st_mode) && major(s.st_rdev) >= 136 && major(s.st_rdev) <= 143;
}

int ioctl(int fd, unsigned long request, ...) {
  static int (*next)(int, unsigned long, void*);
  if (!next) next = (int (*)(int, unsigned long, void*))dlsym(RTLD_NEXT, "ioctl");
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  const int saved = errno;
  int result = next(fd, request, argument);
  if (result != 0 && request == TIOCMGET && argument && IsPty(fd)) {
    *(int*)argument = TIOCM_DSR | TIOCM_CTS;
    errno = saved;
    result = 0;
  }
  return result;
}
