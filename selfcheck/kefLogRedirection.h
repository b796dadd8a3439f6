// The log file of a host: the process's standard output moved into a file
// until the next redirection, with a greeting at its top. The platform code
// (POSIX, the Windows C runtime, the WebAssembly C library, which behaves
// as POSIX here) is all in kefLogRedirection.cpp.
#ifndef KEF_LOG_REDIRECTION_H
#define KEF_LOG_REDIRECTION_H

class kefLogRedirection {
 public:
  kefLogRedirection() = delete;

  // "keflog.txt" for a null or empty name.
  static const char* fileNameOf(const char* name);

  // Opens the file for writing, standard output untouched: symbolic links
  // followed, created when missing; a regular file is emptied, a character
  // device (/dev/null, "NUL") written as it is; anything else (a folder, a
  // pipe) refused without blocking. A descriptor, or -1 after the
  // "Failed to open " line on standard error.
  static int openLogFile(const char* name);
  static void closeLogFile(int descriptor);

  // 1 when standard output now writes to the file of `name` and carries the
  // greeting; 0 after the "Failed to open " line, standard output then as
  // it was. Text written before the switch is flushed to the old target.
  static int redirectStandardOutput(const char* name);
};

#endif
