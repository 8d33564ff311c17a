// Korvan: the log's formatted writers (see KvLogPending.h).
#include "KvLogPending.h"

#include <cstdarg>
#include <cstdio>

#include "KvLog.h"

namespace {

// Expands a UTF-16 format into a fixed buffer on the caller's stack, ends it with a line break and
// hands it to LogWrite as a library message. The two public writers differ only in the error code
// they pass on. Text beyond the capacity is dropped silently, so a long message is cut but still
// logged.
constexpr int kUnits = 1024;

struct Out {
  char16_t Text[kUnits + 2];
  int Length = 0;
  void Put(char16_t c) {
    // Stops at 1023 units, so the closing line feed at index 1023 and the terminator at 1024 fit
    // without a check.
    if (Length < kUnits - 1) Text[Length++] = c;
  }
  void PutAscii(const char* s) {
    while (*s != 0) Put(static_cast<char16_t>(static_cast<unsigned char>(*s++)));
  }
};

void Pending_Format(Out* out, const char16_t* format, va_list args) {
  for (const char16_t* p = format; *p != 0; ++p) {
    if (*p != u'%') {
      out->Put(*p);
      continue;
    }
    // One conversion: flags, width and precision as ASCII, then the letter.
    char spec[16] = "%";
    int n = 1;
    ++p;
    // Stopping at n = 12 leaves room in the 16 bytes for an "l", the letter and the terminator.
    while (*p != 0 && n < 12 && ((*p >= u'0' && *p <= u'9') || *p == u'.' || *p == u'-' || *p == u'+' || *p == u' ')) {
      spec[n++] = static_cast<char>(*p++);
    }
    bool isLong = false;
    while (*p == u'l') {
      isLong = true;
      ++p;
    }
    char piece[128];
    switch (*p) {
      case u'd': case u'i': case u'u': case u'x': case u'X':
        if (isLong) spec[n++] = 'l';
        spec[n++] = static_cast<char>(*p);
        spec[n] = 0;
        // The argument type must match the length flag, or later arguments are misread. Output is
        // cut at 127 characters.
        if (isLong) std::snprintf(piece, sizeof piece, spec, va_arg(args, long));
        else std::snprintf(piece, sizeof piece, spec, va_arg(args, int));
        out->PutAscii(piece);
        break;
      case u'f':
        spec[n++] = 'f';
        spec[n] = 0;
        std::snprintf(piece, sizeof piece, spec, va_arg(args, double));
        out->PutAscii(piece);
        break;
      case u'c':
        out->Put(static_cast<char16_t>(va_arg(args, int)));
        break;
      case u's': {
        const char16_t* text = va_arg(args, const char16_t*);
        if (text == nullptr) text = u"(null)";
        while (*text != 0) out->Put(*text++);
        break;
      }
      case u'%':
        out->Put(u'%');
        break;
      default:
        // Steps back so the loop's increment lands on the terminator instead of passing it, as
        // with "50%". Unknown letters print nothing and consume no argument.
        if (*p == 0) --p;
        break;
    }
  }
  out->Text[out->Length++] = u'\n';
  out->Text[out->Length] = 0;
}

}  // namespace

int LogPrintfUtf16(const char16_t* format, ...) {
  Out out;
  va_list args;
  va_start(args, format);
  Pending_Format(&out, format, args);
  va_end(args);
  return LogWrite(KV_LOG_LIBRARY, 0, out.Text);
}

int LogErrorPrintfUtf16(int errorCode, const char16_t* format, ...) {
  Out out;
  va_list args;
  va_start(args, format);
  Pending_Format(&out, format, args);
  va_end(args);
  return LogWrite(KV_LOG_LIBRARY, errorCode, out.Text);
}
