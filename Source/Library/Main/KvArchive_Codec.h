// Korvan: the byte codecs of the archive area: the LZ coder (archives, MV1,
// font data, built-in shaders), the Huffman coder (archives), CRC32 (archive
// keys), and the Base64 and 128-character text forms of data blocks.
#pragma once

#include <cstdint>

// ---- LZ coder ---------------------------------------------------------------
// Stream: u32 unpacked size, u32 packed size (these 9 header bytes included),
// escape byte, then literals and escaped matches.

constexpr uint32_t KV_ARCHIVE_LZ_HEADER_SIZE = 9;
constexpr uint32_t KV_ARCHIVE_LZ_MIN_MATCH = 4;
constexpr uint32_t KV_ARCHIVE_LZ_MAX_MATCH = 8195;

// Largest packed size LzPack can produce for `size` input bytes.
uint64_t Archive_LzPackBound(uint64_t size);

// Largest packed size of any well-formed stream that unpacks to `size` bytes,
// whichever escape byte its producer chose: no token spends more than two
// bytes per byte it yields (an escaped literal spends exactly two). Archives
// from other producers may come close to it, well above Archive_LzPackBound.
uint64_t Archive_LzPackedMax(uint64_t size);

// Largest unpacked size a well-formed stream of `packedSize` bytes can
// announce (every match token of 3 bytes or more yields at most 8195 bytes).
uint64_t Archive_LzUnpackBound(uint64_t packedSize);

// Packs `size` bytes into `out`, which must hold Archive_LzPackBound(size)
// bytes. Returns the packed size, or -1 when the work area cannot be
// allocated or the result would not fit the 32-bit packed-size field.
int64_t LzPack(const void* data, uint32_t size, void* out);

// The unpacked size from the header when `out` is null; otherwise unpacks the
// whole stream into `out`, which must hold that size, and returns it. The
// header's sizes are taken as the extents of both buffers; every token is
// checked against them and a damaged stream gives -1.
int64_t LzUnpack(const void* packed, void* out);

// As LzUnpack, for a stream of `packedAvailable` readable bytes and an output
// of `outCapacity` bytes: a header announcing more than either gives -1.
int64_t Archive_LzUnpackSized(const void* packed, uint64_t packedAvailable, void* out, uint64_t outCapacity);

// ---- Huffman coder ----------------------------------------------------------
// Coded block: bit header (sizes and 256 byte weights, MSB first), then the
// codes of the bytes (LSB first).

// Codes `size` bytes into `out` (or only measures when `out` is null) and
// returns the coded size. An empty input gives a block that decodes to
// nothing. Allocates nothing.
uint64_t HuffmanEncode(const void* data, uint64_t size, void* out);

// The unpacked size when `out` is null (only the size field is read);
// otherwise decodes the whole block into `out`, which must hold that size, and
// returns it. The header's data byte count bounds the coded data. A damaged
// block gives -1. Allocates nothing.
int64_t HuffmanDecode(const void* coded, void* out);

// As HuffmanDecode, for a block of `codedAvailable` readable bytes and an
// output of `outCapacity` bytes.
int64_t Archive_HuffmanDecodeSized(const void* coded, uint64_t codedAvailable, void* out, uint64_t outCapacity);

// ---- CRC32 ------------------------------------------------------------------

// CRC-32 of ISO-HDLC and zlib (reflected 0xEDB88320, start 0xFFFFFFFF, final
// complement); Crc32 of no bytes is 0.
uint32_t Crc32(const void* data, uint64_t size);
// Continues a CRC: Crc32(a+b) == Archive_Crc32Update(Crc32(a), b).
uint32_t Archive_Crc32Update(uint32_t crc, const void* data, uint64_t size);

// ---- Text forms of data blocks ----------------------------------------------
// Base64 blob: 6 characters of the 32-bit size, then the data in standard
// Base64 without '=' fill. 128-character blob: 5 characters of the size, then
// 7-bit groups over an alphabet of single-byte code page 932 characters.
// Decoders may decode in place (the output may be the text's own buffer).

// Text length of a blob of `size` bytes; the text is written when `out` is not null.
uint64_t EncodeBase64Blob(const void* data, uint32_t size, char* out);
// The data size; with `out` the data is decoded. The text must hold every
// character its size implies; a zero character before that gives -1, so a
// zero-terminated text is never read past its end. Characters outside the
// alphabet count as 0.
int64_t DecodeBase64Blob(const char* text, void* out);
// As DecodeBase64Blob for a text of `textLength` characters and an output of
// `outCapacity` bytes.
int64_t Archive_DecodeBase64BlobSized(const char* text, uint64_t textLength, void* out, uint64_t outCapacity);

uint64_t EncodeText128Blob(const void* data, uint32_t size, char* out);
int64_t DecodeText128Blob(const char* text, void* out);
int64_t Archive_DecodeText128BlobSized(const char* text, uint64_t textLength, void* out, uint64_t outCapacity);
