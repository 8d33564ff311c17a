// Korvan: the Windows writer of the log: creates the file with its byte-order
// mark and appends one text as UTF-8 per write. Only KvLog calls these.
#pragma once

// Deletes and re-creates the file with EF BB BF. Always 0, also when the
// file cannot be created (the writes then lose their text).
int LogPlatform_Open(const char16_t* path);
// Opens the file, appends the line as UTF-8, sends the line to the debugger
// output and closes the file. 0 (also when the file cannot be opened), or -1
// when the system has no timer module or the UTF-8 buffer cannot be allocated.
int LogPlatform_Write(const char16_t* path, const char16_t* line);
// Nothing to release. 0.
int LogPlatform_Close();
