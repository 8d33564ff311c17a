// Korvan: the string library of the library's own char and wchar_t texts.
// Each function fetches a default encoding (TextDefaults, fixed by its first
// reader) and forwards its arguments unchanged to the Text_ function of the
// same name: Narrow_ and Generic_ for char text in the default char encoding,
// Wide_ for wchar_t (UTF-16) text. Also the current-directory functions.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "KvChar.h"
#include "KvCharFormat.h"

// Written directly before a parenthesised list, it leaves the list without its parentheses:
// KV_STRIP_PARENS (text, code) becomes text, code. The rows below need the parentheses because a
// bare comma would split one list into several macro arguments.
#define KV_STRIP_PARENS(...) __VA_ARGS__

// The number functions shared by the narrow and the generic set.
#define KV_NARROW_NUMBER_FUNCTIONS(X)                                                                            \
  X(double, ToFloat, (const char* text), (text))                                                                \
  X(int, ToInt, (const char* text), (text))                                                                     \
  X(char*, FromInt, (int value, char* buffer, int radix), (value, buffer, radix))                               \
  X(char*, FromIntSized, (int value, char* buffer, uint64_t size, int radix), (value, buffer, size, radix))

// X(result, name, parameters, arguments): one entry per forwarding function;
// the target is Text_<name> with the encoding before the arguments.
#define KV_NARROW_FUNCTIONS(X)                                                                                   \
  X(int, Append, (char* destination, const char* source), (destination, source))                                \
  X(int, AppendSized, (char* destination, uint64_t size, const char* source), (destination, size, source))      \
  X(char*, FindChar, (const char* text, int code), (text, static_cast<uint32_t>(code)))                         \
  X(char*, FindLastChar, (const char* text, int code), (text, static_cast<uint32_t>(code)))                     \
  X(int, Compare, (const char* first, const char* second), (first, second))                                     \
  X(int, CompareNoCase, (const char* first, const char* second), (first, second))                               \
  X(int, CompareCount, (const char* first, const char* second, int count), (first, second, count))              \
  X(int, Copy, (char* destination, const char* source), (destination, source))                                  \
  X(int, CopySized, (char* destination, uint64_t size, const char* source), (destination, size, source))        \
  X(int, CopyCount, (char* destination, const char* source, int count), (destination, source, count))           \
  X(int, CopyCountSized, (char* destination, uint64_t size, const char* source, int count),                     \
    (destination, size, source, count))                                                                         \
  X(int, Length, (const char* text), (text))                                                                    \
  X(char*, Find, (const char* text, const char* sought), (text, sought))                                        \
  X(char*, ToUpper, (char* text), (text))                                                                        \
  KV_NARROW_NUMBER_FUNCTIONS(X)

// The wide set has no length function; a single character is one 16-bit unit.
#define KV_WIDE_FUNCTIONS(X)                                                                                     \
  X(int, Append, (char16_t* destination, const char16_t* source), (destination, source))                        \
  X(int, AppendSized, (char16_t* destination, uint64_t size, const char16_t* source), (destination, size, source)) \
  X(char16_t*, FindChar, (const char16_t* text, char16_t code), (text, static_cast<uint32_t>(code)))            \
  X(char16_t*, FindLastChar, (const char16_t* text, char16_t code), (text, static_cast<uint32_t>(code)))        \
  X(int, Compare, (const char16_t* first, const char16_t* second), (first, second))                             \
  X(int, CompareNoCase, (const char16_t* first, const char16_t* second), (first, second))                       \
  X(int, CompareCount, (const char16_t* first, const char16_t* second, int count), (first, second, count))      \
  X(int, Copy, (char16_t* destination, const char16_t* source), (destination, source))                          \
  X(int, CopySized, (char16_t* destination, uint64_t size, const char16_t* source), (destination, size, source)) \
  X(int, CopyCount, (char16_t* destination, const char16_t* source, int count), (destination, source, count))   \
  X(int, CopyCountSized, (char16_t* destination, uint64_t size, const char16_t* source, int count),             \
    (destination, size, source, count))                                                                         \
  X(char16_t*, Find, (const char16_t* text, const char16_t* sought), (text, sought))                            \
  X(char16_t*, ToUpper, (char16_t* text), (text))                                                                \
  X(double, ToFloat, (const char16_t* text), (text))                                                            \
  X(int, ToInt, (const char16_t* text), (text))                                                                 \
  X(char16_t*, FromInt, (int value, char16_t* buffer, int radix), (value, buffer, radix))                       \
  X(char16_t*, FromIntSized, (int value, char16_t* buffer, uint64_t size, int radix), (value, buffer, size, radix))

// The codes here are uint32_t already, so FindChar passes its code on without the cast of the
// narrow and wide rows. Where two names differ only by the InChars ending, the result type can
// differ too: FindCharInChars, FindLastCharInChars, FindInChars and FindLastInChars return an int,
// their partners a char pointer, so one cannot simply replace the other.
#define KV_GENERIC_FUNCTIONS(X)                                                                                  \
  X(int, Append, (char* destination, const char* source), (destination, source))                                \
  X(int, AppendSized, (char* destination, uint64_t size, const char* source), (destination, size, source))      \
  X(int, FindCharInChars, (const char* text, uint32_t code), (text, code))                                      \
  X(char*, FindChar, (const char* text, uint32_t code), (text, code))                                           \
  X(int, Compare, (const char* first, const char* second), (first, second))                                     \
  X(int, Copy, (char* destination, const char* source), (destination, source))                                  \
  X(int, CopySized, (char* destination, uint64_t size, const char* source), (destination, size, source))        \
  X(uint32_t, GetCharInChars, (const char* text, int index, int* units), (text, index, units))                  \
  X(uint32_t, GetChar, (const char* text, int index, int* units), (text, index, units))                         \
  X(int, CompareNoCase, (const char* first, const char* second), (first, second))                               \
  X(int, LengthInChars, (const char* text), (text))                                                             \
  X(int, Length, (const char* text), (text))                                                                    \
  X(int, CompareCountInChars, (const char* first, const char* second, int count), (first, second, count))       \
  X(int, CompareCount, (const char* first, const char* second, int count), (first, second, count))              \
  X(int, CopyCountInChars, (char* destination, const char* source, int count), (destination, source, count))    \
  X(int, CopyCountSizedInChars, (char* destination, uint64_t size, const char* source, int count),              \
    (destination, size, source, count))                                                                         \
  X(int, CopyCount, (char* destination, const char* source, int count), (destination, source, count))           \
  X(int, CopyCountSized, (char* destination, uint64_t size, const char* source, int count),                     \
    (destination, size, source, count))                                                                         \
  X(void, CopyFromInChars, (char* destination, const char* source, int index), (destination, source, index))    \
  X(int, CopyFromSizedInChars, (char* destination, uint64_t size, const char* source, int index),               \
    (destination, size, source, index))                                                                         \
  X(void, CopyFrom, (char* destination, const char* source, int index), (destination, source, index))           \
  X(int, CopyFromSized, (char* destination, uint64_t size, const char* source, int index),                      \
    (destination, size, source, index))                                                                         \
  X(int, CompareCountFromInChars, (const char* first, const char* second, int index, int count),                \
    (first, second, index, count))                                                                              \
  X(int, CompareCountFrom, (const char* first, const char* second, int index, int count),                       \
    (first, second, index, count))                                                                              \
  X(int, CopyCountFromInChars, (char* destination, const char* source, int index, int count),                   \
    (destination, source, index, count))                                                                        \
  X(int, CopyCountFromSizedInChars, (char* destination, uint64_t size, const char* source, int index, int count), \
    (destination, size, source, index, count))                                                                  \
  X(void, CopyCountFrom, (char* destination, const char* source, int index, int count),                         \
    (destination, source, index, count))                                                                        \
  X(int, CopyCountFromSized, (char* destination, uint64_t size, const char* source, int index, int count),      \
    (destination, size, source, index, count))                                                                  \
  X(char*, PositionInChars, (const char* text, int index), (text, index))                                       \
  X(char*, Position, (const char* text, int index), (text, index))                                              \
  X(int, PutCharInChars, (char* text, int index, uint32_t code), (text, index, code))                           \
  X(int, PutChar, (char* text, int index, uint32_t code), (text, index, code))                                  \
  X(int, FindLastCharInChars, (const char* text, uint32_t code), (text, code))                                  \
  X(char*, FindLastChar, (const char* text, uint32_t code), (text, code))                                       \
  X(void, CopyTailInChars, (char* destination, const char* source, int count), (destination, source, count))    \
  X(int, CopyTailSizedInChars, (char* destination, uint64_t size, const char* source, int count),               \
    (destination, size, source, count))                                                                         \
  X(void, CopyTail, (char* destination, const char* source, int count), (destination, source, count))           \
  X(void, CopyTailSized, (char* destination, uint64_t size, const char* source, int count),                     \
    (destination, size, source, count))                                                                         \
  X(int, FindLastInChars, (const char* text, const char* sought), (text, sought))                               \
  X(char*, FindLast, (const char* text, const char* sought), (text, sought))                                    \
  X(int, FindInChars, (const char* text, const char* sought), (text, sought))                                   \
  X(char*, Find, (const char* text, const char* sought), (text, sought))                                        \
  X(char*, ToUpper, (char* text), (text))                                                                        \
  KV_NARROW_NUMBER_FUNCTIONS(X)

// Turns a row into a prototype: params keeps its parentheses and so serves as the parameter list,
// and args is ignored. X(int, Length, (const char* text), (text)) gives int Narrow_Length(const
// char* text); with its own semicolon, so rows need no separator.
#define KV_DECLARE_NARROW(result, name, params, args) result Narrow_##name params;
// Only the prefix is added here; the char16_t types come from the rows of the wide list. The
// FindChar row gives char16_t* Wide_FindChar(const char16_t* text, char16_t code).
#define KV_DECLARE_WIDE(result, name, params, args) result Wide_##name params;
// The separate prefix keeps rows found in both char lists apart: Compare has the same parameters
// in each and would otherwise be one function declared twice, and FindChar differs only in the
// type of its code.
#define KV_DECLARE_GENERIC(result, name, params, args) result Generic_##name params;
// The declaring macros take exactly four arguments, so a new row must have all four parts. A row
// added to KV_NARROW_NUMBER_FUNCTIONS declares two functions, a Narrow_ and a Generic_ one. The
// lists stay defined afterwards and can be expanded again with another X.
KV_NARROW_FUNCTIONS(KV_DECLARE_NARROW)
KV_WIDE_FUNCTIONS(KV_DECLARE_WIDE)
KV_GENERIC_FUNCTIONS(KV_DECLARE_GENERIC)
#undef KV_DECLARE_NARROW
#undef KV_DECLARE_WIDE
#undef KV_DECLARE_GENERIC

// ---------------------------------------------------------------- formatted text
// Narrow and generic: char output and format, plain %s and %c take char
// text, %S and %C wchar_t text. Wide: the other way round. The bounded forms
// take the buffer's size in units of the output; each returns the units
// written without the terminator (Text_VFormat).
int Narrow_Format(char* buffer, int size, const char* format, ...);
// The size includes the terminator, and the result does not tell that text was cut: in a one-byte
// encoding, size 4 with the text abcdef leaves abc and returns 3, not the 6 that vsnprintf would
// return. A result of size minus 1 can mean an exact fit or a cut.
int Narrow_VFormat(char* buffer, int size, const char* format, va_list args);
// There is no size to stop at, so the buffer must hold the whole result and its terminator. A
// precision bounds a text field: %.8s writes at most 8 units however long the argument is.
int Narrow_FormatUnbounded(char* buffer, const char* format, ...);
// Room has to be planned from the largest value, not the usual one: %f of the largest double takes
// 309 digits, the point and 6 decimals, 316 characters, plus a sign and the terminator.
int Narrow_VFormatUnbounded(char* buffer, const char* format, va_list args);
// The size counts char16_t units, not bytes: for char16_t buffer[64] it is 64, and sizeof would
// give 128 and let the text run past the end.
int Wide_Format(char16_t* buffer, int size, const char16_t* format, ...);
// A character of the format itself that needs two units is written whole or not at all: with size
// 4, two letters followed by such a character leave the two letters and return 2. The text of a %s
// is copied by units and can be cut between the two halves.
int Wide_VFormat(char16_t* buffer, int size, const char16_t* format, va_list args);
// The buffer must hold the full text and a 16-bit terminator, so a result of 20 units needs 42
// bytes.
int Wide_FormatUnbounded(char16_t* buffer, const char16_t* format, ...);
// The argument types have to match the format's fields, since the list carries no types: in a wide
// format a char text belongs to %S, and given to %s it would be read as 16-bit units.
int Wide_VFormatUnbounded(char16_t* buffer, const char16_t* format, va_list args);
// A specification broken by a code that has no place in it is dropped and the text goes on with
// that code: %5y writes y and takes no argument. Two percent signs write one.
int Generic_Format(char* buffer, int size, const char* format, ...);
// The formatter reads from its own copy of args, so the caller's list is not advanced by the
// fields; ending it with va_end remains the caller's task.
int Generic_VFormat(char* buffer, int size, const char* format, va_list args);
// With a format that can be decoded, a null buffer gives 0 and nothing is written. A null format
// gives an empty, terminated text and also 0.
int Generic_FormatUnbounded(char* buffer, const char* format, ...);
// A negative result means the format could not be turned into codes. The buffer is untouched then,
// without even a terminator, so it must not be read as text.
int Generic_VFormatUnbounded(char* buffer, const char* format, va_list args);
// Reads a char text with a char format (Text_VScan); the fields stored.
int Generic_Scan(const char* text, const char* format, ...);
// The list holds pointers to the places that receive the fields. The result has to be compared
// with the number of fields expected: 2 for a format with three fields means one place was not
// filled.
int Generic_VScan(const char* text, const char* format, va_list args);

// ---------------------------------------------------------------- current directory
// Changes the current directory to a path of the default char (wchar_t)
// encoding. 0, or -1 when the platform refuses it or the path does not fit
// in 1023 UTF-16 units (a cut path would name another folder).
int Narrow_SetCurrentDir(const char* path);
// The current directory belongs to the whole process, so a change also affects relative paths used
// by other threads. The limit counts units, not characters: a path of 1024 units gives -1.
int Wide_SetCurrentDir(const char16_t* path);
// Writes the current directory into buffer (bufferBytes bytes) in the default
// char (wchar_t) encoding. Returns buffer, or null with an empty text when the
// directory cannot be read or does not fit in 1023 UTF-16 units or in the
// buffer.
char* Narrow_GetCurrentDir(char* buffer, uint64_t bufferBytes);
// bufferBytes counts bytes although the text has 16-bit units, unlike the size of Wide_Format: for
// char16_t buffer[260] it is 520, and passing 260 would refuse directories that fit.
char16_t* Wide_GetCurrentDir(char16_t* buffer, uint64_t bufferBytes);
