// Korvan: the log's formatted writers until the library's formatter and the
// log's own printf forms land. Delete this file and KvLogPending.cpp then:
// KvLog.h declares both with these signatures.
#pragma once

// Formats into 1024 UTF-16 units (%d %i %u %x %c %s %f %lf %.Nf %%; plain %s
// takes UTF-16 text), appends "\n" and writes a library message. LogWrite's
// result.
int LogPrintfUtf16(const char16_t* format, ...);
// The same with an error code recorded as the last error; -1 (0 for code 0).
int LogErrorPrintfUtf16(int errorCode, const char16_t* format, ...);
