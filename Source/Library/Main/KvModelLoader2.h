// Korvan: the Metasequoia reader (MQO text and MQOZ zip archives) and its
// text cursor.
#pragma once

#include <cstdint>

#include "KvModelReadModel.h"

// The reader's text cursor over an MQO text.
struct MqoText {
  int OwnsBuffer;           // 1 when the text is the reader's unpacked entry
  TextEncodingId Encoding;  // 932 or 65001
  const char* Start;
  int64_t Size;             // bytes
  const char* Position;
};

// The next token into the buffer (always terminated): 0, 1 when only
// whitespace was left, -1 when no token starts at the cursor (it stays).
int MqoText_ReadToken(MqoText* text, char* buffer, int bufferSize);
int MqoText_ReadInt(MqoText* text);      // -1 without a token
float MqoText_ReadFloat(MqoText* text);  // -1.0 without a token
// Skips a chunk up to its closing brace: 0, or -1 when the text ends or a
// byte no token can start is met.
int MqoText_SkipChunk(MqoText* text);

// A new model base handle; -1 without a message when the image is neither an
// MQO text nor a zip with an .mqo entry, -1 with a message when it is damaged.
int ModelLoader_ReadMqo(const ModelLoadSource* source, int async);
// The reading alone, into an initialised ReadModel (the caller releases it):
// 0, -1 with a message, or -2 when the image is not a Metasequoia file.
int ModelLoader_ReadMqoModel(const ModelLoadSource* source, ReadModel* model);
