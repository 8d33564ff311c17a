// Korvan: the glue to libjpeg. The JPEG reader with its Exif mode, the source
// manager over a StreamInterface, the writer with its destination manager over
// a write-only file, and the Exif block fetch. libjpeg's standard error manager
// prints its messages on standard error; every libjpeg error ends the call with -1.
#include <csetjmp>
#include <cstdio>

#include "KvBaseFunction.h"
#include "KvBaseImageLoadInternal.h"
#include "KvChar.h"
#include "KvMemory.h"

// The platform's headers already give INT32, as Windows' basetsd.h does.
#define _BASETSD_H_
#include <jpeglib.h>
#include <jerror.h>

namespace {

// Decodes JPEG data from a stream into an 8-bit gray or blue-green-red image, encodes an image
// into a JPEG file, and copies out an Exif block. In both directions libjpeg calls back into a
// manager here that moves the data through a buffer of this size. A fatal libjpeg error jumps to
// the setjmp of the running reader or writer, which releases what it holds. The Exif fetchers turn
// a narrow path into a wide one, open a stream and run the reader in mode 1, which stops after the
// header.
constexpr int kBufferBytes = 4096;

// libjpeg knows only pub, and JpegErrorExit casts that pointer back to the whole record, so pub
// must stay the first member.
struct JpegErrorJump {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

// The source manager's state, reached by casting cinfo->src, so pub must stay first here too. The
// stream is borrowed: nothing in the manager closes it.
struct JpegStreamSource {
  jpeg_source_mgr pub;
  JOCTET buffer[kBufferBytes];
  // 1 from init_source until the first refill; tells an empty input (an error) from one that ends
  // early (a warning).
  uint8_t startOfFile;
  StreamInterface* stream;
  int64_t end;  // the stream's end position
};

struct JpegFileDest {
  jpeg_destination_mgr pub;
  HANDLE file;
  JOCTET* buffer;
};

}  // namespace

// libjpeg requires that error_exit does not return. The jump lands in the function that called
// setjmp, which must still be running.
static void JpegErrorExit(j_common_ptr cinfo) {
  cinfo->err->output_message(cinfo);
  longjmp(((JpegErrorJump*)cinfo->err)->jump, 1);
}

// ---------------------------------------------------------------------------
// Source manager
// ---------------------------------------------------------------------------

static void JpegStreamSource_Init(j_decompress_ptr cinfo) { ((JpegStreamSource*)cinfo->src)->startOfFile = 1; }

static boolean JpegStreamSource_Fill(j_decompress_ptr cinfo) {
  JpegStreamSource* s = (JpegStreamSource*)cinfo->src;
  // A failed position query counts as nothing left, so it ends the data instead of reading on.
  const int64_t at = ImageStream_Tell(s->stream);
  int64_t left = at < 0 ? 0 : s->end - at;
  if (left < 0) left = 0;
  // The smaller of the buffer size and the bytes left: a 10000-byte stream is read as 4096, 4096
  // and 1808.
  const uint64_t want = left > kBufferBytes - 1 ? kBufferBytes : (uint64_t)left;
  uint64_t got = want ? s->stream->ops.Read(s->buffer, 1, want, s->stream->data) : 0;
  if (got > want) got = want;
  if (got == 0) {
    if (s->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    // A warning returns, unlike ERREXIT, so a truncated picture still decodes with what was read.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    s->buffer[0] = 0xFF;  // an end-of-image marker ends the damaged data
    s->buffer[1] = JPEG_EOI;
    got = 2;
  }
  s->pub.next_input_byte = s->buffer;
  s->pub.bytes_in_buffer = got;
  s->startOfFile = 0;
  return TRUE;
}

static void JpegStreamSource_Skip(j_decompress_ptr cinfo, long count) {
  JpegStreamSource* s = (JpegStreamSource*)cinfo->src;
  if (count <= 0) return;
  // Skipping 5000 bytes with 1000 buffered uses those up, refills 4096, then steps over 4000 and
  // leaves 96. Past the stream's end each refill supplies the two marker bytes, so the loop still
  // finishes.
  while (count > (long)s->pub.bytes_in_buffer) {
    count -= (long)s->pub.bytes_in_buffer;
    JpegStreamSource_Fill(cinfo);
  }
  s->pub.next_input_byte += count;
  s->pub.bytes_in_buffer -= count;
}

static void JpegStreamSource_Term(j_decompress_ptr) {}

static void JpegStreamSource_Attach(j_decompress_ptr cinfo, StreamInterface* stream) {
  // The permanent pool keeps the record until jpeg_destroy_decompress, which frees it; there is no
  // separate release.
  if (!cinfo->src)
    cinfo->src = (jpeg_source_mgr*)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_PERMANENT,
                                                              sizeof(JpegStreamSource));
  JpegStreamSource* s = (JpegStreamSource*)cinfo->src;
  s->pub.init_source = JpegStreamSource_Init;
  s->pub.fill_input_buffer = JpegStreamSource_Fill;
  s->pub.skip_input_data = JpegStreamSource_Skip;
  s->pub.resync_to_restart = jpeg_resync_to_restart;
  s->pub.term_source = JpegStreamSource_Term;
  s->stream = stream;
  s->end = ImageStream_End(stream);
  // An empty buffer makes libjpeg call the fill routine before it takes its first byte.
  s->pub.bytes_in_buffer = 0;
  s->pub.next_input_byte = nullptr;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

int ReadJpegImage(StreamInterface* stream, BASEIMAGE* image, int sizeOnly) {
  // Mode 0 saves no markers and leaves the Exif buffer unused, so null and 0 are enough.
  return ReadJpegImageOrExif(stream, image, sizeOnly, 0, nullptr, 0);
}

int ReadJpegImageOrExif(StreamInterface* stream, BASEIMAGE* image, int sizeOnly, int mode, void* exifBuffer,
                        uint64_t bufferSize) {
  uint8_t first = 0;
  const bool read = ImageStream_ReadExact(stream, &first, 1);
  // The probe took the first byte of the start-of-image marker; libjpeg has to see it again.
  ImageStream_Seek(stream, 0, 0);
  if (!read || first != 0xFF) return -1;

  jpeg_decompress_struct cinfo;
  JpegErrorJump jerr;
  FillBytes(&cinfo, 0, sizeof(cinfo));
  cinfo.err = jpeg_std_error(&jerr.pub);
  jerr.pub.error_exit = JpegErrorExit;
  // Changed after setjmp, so the pointer itself must be volatile for the handler to read its
  // current value after the jump.
  uint8_t* volatile pixels = nullptr;
  // Armed before the first libjpeg call that can fail; an earlier error would jump through an
  // unset buffer.
  if (setjmp(jerr.jump)) {
    KV_FREE(pixels);
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  jpeg_create_decompress(&cinfo);
  JpegStreamSource_Attach(&cinfo, stream);
  // Must come before the header is read, as markers are kept only while it is parsed. The limit of
  // 0xFFFF covers the longest possible marker.
  if (mode == 1) jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);

  if (mode == 1) {
    const jpeg_saved_marker_ptr m = cinfo.marker_list;
    int64_t result = -1;
    // Only the first saved APP1 marker is examined. The length test guards the six-byte
    // comparison.
    if (m && m->marker == JPEG_APP0 + 1 && m->data_length > 5 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      if (!exifBuffer) {
        result = m->data_length;
      } else if (bufferSize >= m->data_length) {
        CopyBytes(exifBuffer, m->data, m->data_length);
        result = m->data_length;
      }
    }
    jpeg_destroy_decompress(&cinfo);
    return (int)result;
  }
  if (sizeOnly) {
    image->width = (int)cinfo.image_width;
    image->height = (int)cinfo.image_height;
    image->pitch = 0;
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }

  jpeg_start_decompress(&cinfo);
  const int c = cinfo.output_components;
  // Four-component pixels are folded into three bytes, so the pitch is computed for the stored
  // size while the row buffer below keeps the decoded size.
  const int stored = c == 4 ? 3 : c;
  const int width = (int)cinfo.output_width, height = (int)cinfo.output_height;
  int64_t pitch = 0;
  if ((c != 1 && c != 3 && c != 4) || !ImageLoad_SizeFits(width, height, stored, &pitch)) {
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)((j_common_ptr)&cinfo, JPOOL_IMAGE, (JDIMENSION)(c * width), 1);
  pixels = (uint8_t*)KV_ALLOC(pitch * height);
  if (!pixels) {
    jpeg_destroy_decompress(&cinfo);
    return -1;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    uint8_t* out = pixels + (int64_t)cinfo.output_scanline * pitch;
    if (jpeg_read_scanlines(&cinfo, row, 1) != 1) break;
    const uint8_t* in = row[0];
    if (c == 1) {
      CopyBytes(out, in, width);
    } else if (c == 3) {
      for (int x = 0; x < width; x++, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
    } else {
      for (int x = 0; x < width; x++, in += 4, out += 3) {
        // Each ink sample is scaled by black, with 255 meaning no ink: a sample of 200 with black
        // 128 gives 25600 / 255 = 100.
        out[0] = (uint8_t)(in[3] * in[2] / 255);
        out[1] = (uint8_t)(in[3] * in[1] / 255);
        out[2] = (uint8_t)(in[3] * in[0] / 255);
      }
    }
  }
  // This can still raise an error, so the image is filled only afterwards; on failure the caller's
  // record is untouched and the handler frees the pixels. On success they belong to the image.
  jpeg_finish_decompress(&cinfo);
  image->width = width;
  image->height = height;
  image->pitch = (int)pitch;
  image->pixels = pixels;
  c == 1 ? InitColorFormatGray8(&image->colorFormat) : InitColorFormatRGB8(&image->colorFormat);
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

// Writes the bytes; a short write is libjpeg's file-write error.
static void JpegFileDest_WriteOrFail(j_compress_ptr cinfo, const void* data, size_t bytes) {
  // Starting at 0 makes a write that reports no count fail the comparison.
  uint64_t written = 0;
  OutFile_Write(((JpegFileDest*)cinfo->dest)->file, data, bytes, &written);
  if (written != bytes) ERREXIT(cinfo, JERR_FILE_WRITE);
}

static void JpegFileDest_Init(j_compress_ptr cinfo) {
  JpegFileDest* d = (JpegFileDest*)cinfo->dest;
  d->buffer = (JOCTET*)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_IMAGE, kBufferBytes);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kBufferBytes;
}

static boolean JpegFileDest_Empty(j_compress_ptr cinfo) {
  JpegFileDest* d = (JpegFileDest*)cinfo->dest;
  // libjpeg expects the whole buffer to be written here, whatever free_in_buffer says at this
  // point.
  JpegFileDest_WriteOrFail(cinfo, d->buffer, kBufferBytes);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kBufferBytes;
  return TRUE;
}

static void JpegFileDest_Term(j_compress_ptr cinfo) {
  JpegFileDest* d = (JpegFileDest*)cinfo->dest;
  // Writes the unfinished last block: with 4000 bytes free, the 96 used ones. jpeg_finish_compress
  // triggers this, so the file must stay open until then.
  if (d->pub.free_in_buffer < (size_t)kBufferBytes)
    JpegFileDest_WriteOrFail(cinfo, d->buffer, kBufferBytes - d->pub.free_in_buffer);
}

static void JpegFileDest_Attach(j_compress_ptr cinfo, HANDLE file) {
  if (!cinfo->dest)
    cinfo->dest = (jpeg_destination_mgr*)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_PERMANENT,
                                                                    sizeof(JpegFileDest));
  JpegFileDest* d = (JpegFileDest*)cinfo->dest;
  d->pub.init_destination = JpegFileDest_Init;
  d->pub.empty_output_buffer = JpegFileDest_Empty;
  d->pub.term_destination = JpegFileDest_Term;
  d->file = file;
}

int WriteBaseImageJpeg(const WCHAR* widePath, const char* charPath, BASEIMAGE* image, int quality, int /*option*/) {
  BASEIMAGE view;
  int owned = 0;
  HANDLE file = ImageWrite_Open(widePath, charPath, image, &view, &owned);
  if (!file) return -1;
  jpeg_compress_struct cinfo;
  JpegErrorJump jerr;
  FillBytes(&cinfo, 0, sizeof(cinfo));
  cinfo.err = jpeg_std_error(&jerr.pub);
  jerr.pub.error_exit = JpegErrorExit;
  // Set after setjmp and read by the handler, hence volatile.
  JSAMPROW* volatile rows = nullptr;
  if (setjmp(jerr.jump)) {
    for (int y = 0; rows && y < view.height; y++) KV_FREE(rows[y]);
    KV_FREE(rows);
    jpeg_destroy_compress(&cinfo);
    ImageWrite_Close(file, &view, owned);
    return -1;
  }
  jpeg_create_compress(&cinfo);
  JpegFileDest_Attach(&cinfo, file);
  cinfo.image_width = (JDIMENSION)view.width;
  cinfo.image_height = (JDIMENSION)view.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Derives its settings from in_color_space, so that must be set first; it also sets a default
  // quality, which the next call replaces.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  // The error handler walks all view.height entries, so rows not yet allocated must read as null.
  rows = (JSAMPROW*)KV_CALLOC(sizeof(JSAMPROW) * view.height);
  // Raising a libjpeg error from our own code reuses the handler's cleanup and the -1 result.
  if (!rows) ERREXIT(&cinfo, JERR_OUT_OF_MEMORY);
  for (int y = 0; y < view.height; y++) {
    rows[y] = (JSAMPROW)KV_ALLOC((int64_t)view.width * 3);
    if (!rows[y]) ERREXIT(&cinfo, JERR_OUT_OF_MEMORY);
    if (!ImageWrite_FillRow(&view, y, rows[y], 3)) ERREXIT(&cinfo, JERR_CONVERSION_NOTIMPL);
  }
  // All rows are converted beforehand and passed in one call; a 1920 x 1080 image holds 5760 bytes
  // per row, about 6.2 MB, until the end.
  jpeg_write_scanlines(&cinfo, rows, (JDIMENSION)view.height);
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  for (int y = 0; y < view.height; y++) KV_FREE(rows[y]);
  KV_FREE(rows);
  ImageWrite_Close(file, &view, owned);
  return 0;
}

// ---------------------------------------------------------------------------
// Exif
// ---------------------------------------------------------------------------

int64_t FetchJpegExifBlockW(const WCHAR* path, const void* memImage, int64_t memSize, void* buffer,
                            int64_t bufferSize) {
  ImageLoadSettings settings;
  SnapshotImageLoadSettings(&settings, 0);
  StreamInterface stream;
  if (path) {
    const uint64_t file = settings.pathOps.Open ? settings.pathOps.Open(path, 0, 1, 0) : 0;
    if (!file) return -1;
    stream = {settings.fileStreamOps, file};
  } else {
    if (!memImage || memSize < 0) return -1;
    MemoryStreamData* memory = MemoryStream_Open(memImage, memSize);
    if (!memory) return -1;
    stream = {settings.memoryStreamOps, (uint64_t)(uintptr_t)memory};
  }
  // The image may be null because mode 1 returns before touching it. A negative size becomes 0,
  // which fails for a real buffer but does not matter for a null one, where the needed size is
  // returned.
  const int result =
      ReadJpegImageOrExif(&stream, nullptr, 0, 1, buffer, bufferSize < 0 ? 0 : (uint64_t)bufferSize);
  // libjpeg errors are caught inside the reader, so this close is reached on failure as well.
  stream.ops.Close(stream.data);
  return result;
}

int64_t FetchJpegExifBlockN(const char* path, int64_t pathLength, void* buffer, int64_t bufferSize) {
  if (!path) return -1;
  // The encodings must be set before the path is measured and converted with them.
  if (TextDefaults.NarrowEncoding == 0 || TextDefaults.WideEncoding == 0) InitDefaultEncodings();
  const int64_t units = pathLength < 0 ? Text_Length(TextDefaults.NarrowEncoding, path) : pathLength;
  // Sixteen spare units leave room for the terminator: a 20-unit path gets 36 units, 72 bytes.
  const int64_t bytes = (units + 16) * (int64_t)sizeof(WCHAR);
  WCHAR* wide = (WCHAR*)KV_ALLOC(bytes);
  if (!wide) return -1;
  Text_Convert(path, pathLength, TextDefaults.NarrowEncoding, wide, bytes, KV_ENCODING_UTF16LE);
  const int64_t result = FetchJpegExifBlockW(wide, nullptr, 0, buffer, bufferSize);
  KV_FREE(wide);
  return result;
}

int64_t FetchJpegExifBlock(const char* path, void* buffer, int64_t bufferSize) {
  // The length -1 means that the path ends at its terminator.
  return FetchJpegExifBlockN(path, -1, buffer, bufferSize);
}
