// SPDX-License-Identifier: Apache-2.0
// velkor's own log writer, for a host without the Android log library: the part of
// that library's interface which velkor and programs beside it call, with the same
// names, values and calling conventions. Each line goes to standard error as the log
// library writes it on a host: "TAG P MM-DD HH:MM:SS  PID   TID message".
#ifndef VELKOR_LOG_WRITER_ANDROID_LOG_H_
#define VELKOR_LOG_WRITER_ANDROID_LOG_H_

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum android_LogPriority {
  ANDROID_LOG_UNKNOWN = 0,
  ANDROID_LOG_DEFAULT,  // as a minimum priority: the default one, INFO
  ANDROID_LOG_VERBOSE,
  ANDROID_LOG_DEBUG,
  ANDROID_LOG_INFO,
  ANDROID_LOG_WARN,
  ANDROID_LOG_ERROR,
  ANDROID_LOG_FATAL,
  ANDROID_LOG_SILENT,  // as a minimum priority: nothing below it is written
} android_LogPriority;

// Writes the line when the priority reaches the minimum; returns 1 when it was
// written, 0 when not. A null tag is the program's name, a null text "(null)".
int __android_log_write(int prio, const char* tag, const char* text);
// The message formatted as printf does, and cut to 1023 bytes.
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((__format__(printf, 3, 4)));
int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap)
    __attribute__((__format__(printf, 3, 0)));
// Writes the message (or "Assertion failed: COND" without one) and aborts.
void __android_log_assert(const char* cond, const char* tag, const char* fmt, ...)
    __attribute__((__noreturn__)) __attribute__((__format__(printf, 3, 4)));

// Whether a line of this priority would be written. The default priority is not
// consulted: until a minimum is set, it is INFO, as on the log library's hosts.
int __android_log_is_loggable(int prio, const char* tag, int default_prio);
// Sets the minimum priority of the lines written (ANDROID_LOG_DEFAULT: INFO again)
// and returns the one it replaces, ANDROID_LOG_DEFAULT when none was set.
int __android_log_set_minimum_priority(int priority);
int __android_log_get_minimum_priority(void);

#ifdef __cplusplus
}
#endif

#endif  // VELKOR_LOG_WRITER_ANDROID_LOG_H_
