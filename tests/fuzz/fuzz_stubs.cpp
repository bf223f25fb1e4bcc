// The log functions the web server calls, doing nothing: the fuzzing build
// links the server alone.
#include "log/log.h"

void log_spam(const char *, const char *, ...) {}
void log_debug(const char *, const char *, ...) {}
void log_info(const char *, const char *, ...) {}
void log_warn(const char *, const char *, ...) {}
void log_error(const char *, const char *, ...) {}
void log_limited(int *, const char *, int32_t, const char *, ...) {}
