#include "selfcheck/kefLogRedirection.h"

#include <cstdio>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The name as the host passed it, empty for none, then "for logging " with
// no blank between: hosts match this line.
void reportFailure(const char* name) {
  std::cerr << "Failed to open " << (name != nullptr ? name : "") << "for logging " << std::endl;
}

#ifdef _WIN32
int openChecked(const char* path) {
  // No truncation at open: only a regular file is emptied; a device ("NUL"
  // to silence the library, "CON") is written as it is. Text mode, as a
  // file opened with "w".
  const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_TEXT | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return -1;
  struct _stat64 st;
  const bool opened = _fstat64(fd, &st) == 0;
  const int kind = opened ? (st.st_mode & _S_IFMT) : 0;
  if (!(kind == _S_IFCHR || (kind == _S_IFREG && _chsize(fd, 0) == 0))) {
    _close(fd);
    return -1;
  }
  return fd;
}
int moveOnto(int fd, int target) { return _dup2(fd, target); }
int standardOutputDescriptor() { return _fileno(stdout); }
void closeDescriptor(int fd) { _close(fd); }
#else
int openChecked(const char* path) {
  // The host names the log in its own process, so a symbolic link is
  // followed like any path. O_NONBLOCK: a pipe without a reader fails at
  // once instead of waiting for one. A regular file is emptied once known to
  // be one; a character device (/dev/null to silence the library, a
  // terminal) is written as it is; pipes and everything else are refused.
  const int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st;
  const bool opened = fstat(fd, &st) == 0;
  if (!(opened && (S_ISCHR(st.st_mode) || (S_ISREG(st.st_mode) && ftruncate(fd, 0) == 0)))) {
    close(fd);
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}
int moveOnto(int fd, int target) { return dup2(fd, target); }
int standardOutputDescriptor() { return fileno(stdout); }
void closeDescriptor(int fd) { close(fd); }
#endif

}  // namespace

const char* kefLogRedirection::fileNameOf(const char* name) {
  return (name == nullptr || name[0] == '\0') ? "keflog.txt" : name;
}

int kefLogRedirection::openLogFile(const char* name) {
  const int fd = openChecked(fileNameOf(name));
  if (fd < 0) reportFailure(name);
  return fd;
}

void kefLogRedirection::closeLogFile(int descriptor) {
  if (descriptor >= 0) closeDescriptor(descriptor);
}

int kefLogRedirection::redirectStandardOutput(const char* name) {
  // Opened and checked first: the C library's reopen would close standard
  // output for good when the new file cannot be opened.
  const int fd = openLogFile(name);
  if (fd < 0) return 0;
  std::cout.flush();
  std::fflush(stdout);
  const int target = standardOutputDescriptor();
  const int moved = target >= 0 ? moveOnto(fd, target) : -1;
  closeDescriptor(fd);
  if (moved < 0) {
    reportFailure(name);
    return 0;
  }
  std::cout << std::endl;
  std::cout << "Hello from tolmar" << 1700 << std::endl;
  std::cout << "-------------------------------------------" << std::endl;
  return 1;
}
