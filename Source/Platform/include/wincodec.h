// Korvan platform: the Windows Imaging Component interfaces the library calls,
// in their published method order. The platform registers no imaging factory,
// so CoCreateInstance of CLSID_WICImagingFactory fails with REGDB_E_CLASSNOTREG;
// the methods the library never calls take untyped pointers here.
#pragma once

#include <windows.h>

#include "unknwn.h"

// An alias, not a type of its own: a class or container GUID compiles wherever a pixel format is
// expected. Formats are told apart by comparing the whole 16-byte value, for which windows.h has
// IsEqualGUID.
typedef GUID WICPixelFormatGUID;
// A reference can't be null, unlike the const GUID* vendor parameters of the factory, which allow
// a null for "no preference".
typedef const WICPixelFormatGUID& REFWICPixelFormatGUID;

// Origin and size, not two corners as in RECT: X 10 with Width 5 covers columns 10 to 14. Code
// that moves values between the two must subtract or add the origin.
struct WICRect {
  INT X, Y, Width, Height;
};

// The numbers are part of the binary interface, since the callee sees just an integer. Keep them
// explicit when adding a value.
enum WICDecodeOptions { WICDecodeMetadataCacheOnDemand = 0, WICDecodeMetadataCacheOnLoad = 1 };
enum WICBitmapDitherType { WICBitmapDitherTypeNone = 0, WICBitmapDitherTypeErrorDiffusion = 8 };
enum WICBitmapPaletteType { WICBitmapPaletteTypeCustom = 0, WICBitmapPaletteTypeMedianCut = 1 };

// A bit for the class context argument of CoCreateInstance; it asks for a server loaded into the
// calling process.
#define CLSCTX_INPROC_SERVER 0x1u

// {CACAF262-9370-4615-A13B-9F5539DA4C0A}
inline constexpr CLSID CLSID_WICImagingFactory = {0xCACAF262, 0x9370, 0x4615,
                                                  {0xA1, 0x3B, 0x9F, 0x55, 0x39, 0xDA, 0x4C, 0x0A}};
// {EC5EC8A9-C395-4314-9C77-54D7A935FF70}
inline constexpr IID IID_IWICImagingFactory = {0xEC5EC8A9, 0xC395, 0x4314,
                                               {0x9C, 0x77, 0x54, 0xD7, 0xA9, 0x35, 0xFF, 0x70}};

// This format and three below share everything but their last byte: 0x0C is 24bppBGR, 0x0D
// 24bppRGB, 0x0E 32bppBGR and 0x0F 32bppBGRA. A comparison that stops before the sixteenth byte
// would mix them up.
inline constexpr GUID GUID_WICPixelFormat32bppBGRA = {0x6FDDC324, 0x4E03, 0x4BFE,
                                                      {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x0F}};
// Not a neighbour of the BGRA value, so one format can't be computed from another; compare against
// the named constants.
inline constexpr GUID GUID_WICPixelFormat32bppRGBA = {0xF5C7AD2D, 0x6A8D, 0x43DD,
                                                      {0xA7, 0xA8, 0xA2, 0x99, 0x35, 0x26, 0x1A, 0xE9}};
// Four bytes per pixel like BGRA, but the fourth carries no alpha. Code that goes on to treat the
// pixels as BGRA has to fill that byte itself or the image may come out transparent.
inline constexpr GUID GUID_WICPixelFormat32bppBGR = {0x6FDDC324, 0x4E03, 0x4BFE,
                                                     {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x0E}};
inline constexpr GUID GUID_WICPixelFormat32bppRGB = {0xD98C6B95, 0x3EFE, 0x47D6,
                                                     {0xBB, 0x25, 0xEB, 0x17, 0x48, 0xAB, 0x0C, 0xF1}};
// Three bytes per pixel, so a row needs width times 3 bytes before padding: 15 for a width of 5,
// or 16 when rows are rounded up to 4 bytes.
inline constexpr GUID GUID_WICPixelFormat24bppBGR = {0x6FDDC324, 0x4E03, 0x4BFE,
                                                     {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x0C}};
inline constexpr GUID GUID_WICPixelFormat24bppRGB = {0x6FDDC324, 0x4E03, 0x4BFE,
                                                     {0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x0D}};

// Stays incomplete: the interfaces pass palettes by pointer only, so no definition is needed until
// a palette method is called.
struct IWICPalette;

// The common base of frames and converters, which is what lets a decoded frame be handed straight
// to a converter. Its methods follow the three of IUnknown in the vtable, so GetSize is slot 3
// counting from 0; moving a line here would shift the slots of the derived interfaces too.
struct IWICBitmapSource : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetResolution(double* dpiX, double* dpiY) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) = 0;
  // The caller owns the buffer and gives both the row step and the total size in bytes. A 24bpp
  // image of 5 by 3 pixels with a stride of 16 fits in 48 bytes. A null rect means the whole
  // image.
  virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) = 0;
};

// The inherited methods fill slots 0 to 7, three from IUnknown and five from the bitmap source, so
// the first method added here is slot 8.
struct IWICBitmapFrameDecode : IWICBitmapSource {
  virtual HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(void** reader) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetColorContexts(UINT count, void** contexts, UINT* actual) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) = 0;
};

// Both a consumer and a source of pixels: it takes its input in Initialize and then gives the
// converted pixels through the inherited CopyPixels. Initialize has to come first.
struct IWICFormatConverter : IWICBitmapSource {
  // The palette and alpha threshold matter for indexed destinations; a conversion between the 24
  // and 32 bit formats above can pass a null palette and no dithering.
  virtual HRESULT STDMETHODCALLTYPE Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID destination,
                                               WICBitmapDitherType dither, IWICPalette* palette,
                                               double alphaThresholdPercent, WICBitmapPaletteType paletteType) = 0;
  // Two answers come back: the HRESULT says whether the question could be answered, and only then
  // does the BOOL say yes or no.
  virtual HRESULT STDMETHODCALLTYPE CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID destination,
                                               BOOL* can) = 0;
};

// Leads from an encoded image to its frames. GetFrameCount gives the limit for GetFrame, whose
// index runs from 0 to count minus 1; a still image normally has just frame 0.
struct IWICBitmapDecoder : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryCapability(void* stream, DWORD* capability) = 0;
  virtual HRESULT STDMETHODCALLTYPE Initialize(void* stream, WICDecodeOptions options) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDecoderInfo(void** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(void** reader) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** preview) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetColorContexts(UINT count, void** contexts, UINT* actual) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) = 0;
  // The frame comes back with a reference that belongs to the caller, who must call Release on it;
  // the same COM rule holds for the other interface results here.
  virtual HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) = 0;
};

// IStream's methods stand between IUnknown and the imaging stream's own.
struct IWICStream : IUnknown {
  // A successful read may still deliver fewer bytes than asked for at the end of the stream, so
  // the count in *read has to be looked at as well as the HRESULT.
  virtual HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG bytes, ULONG* read) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG bytes, ULONG* written) = 0;
  virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, void* position) = 0;
  // A plain 64-bit integer has the same width as the Windows ULARGE_INTEGER, so it takes the same
  // place in a 64-bit call.
  virtual HRESULT STDMETHODCALLTYPE SetSize(uint64_t size) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyTo(void* stream, uint64_t bytes, void* read, void* written) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit(DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
  virtual HRESULT STDMETHODCALLTYPE LockRegion(uint64_t offset, uint64_t bytes, DWORD type) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockRegion(uint64_t offset, uint64_t bytes, DWORD type) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stat(void* stat, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(void** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitializeFromIStream(void* stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitializeFromFilename(LPCWSTR name, DWORD access) = 0;
  // The stream reads from the caller's buffer and doesn't take it over, so the bytes must outlive
  // the stream and the decoders that read through it. The DWORD size keeps one block below 4 GiB.
  virtual HRESULT STDMETHODCALLTYPE InitializeFromMemory(BYTE* buffer, DWORD size) = 0;
  virtual HRESULT STDMETHODCALLTYPE InitializeFromIStreamRegion(void* stream, uint64_t offset, uint64_t size) = 0;
};

// The entry point that links the other interfaces: CreateStream and InitializeFromMemory wrap
// encoded bytes, CreateDecoderFromStream opens them, GetFrame picks an image, and a format
// converter turns it into the layout wanted by CopyPixels. The order of declaration fixes the
// vtable: CreateStream is the twelfth method, after three from IUnknown, hence slot 14 counting
// from 0. Methods that nobody calls must therefore stay in place.
struct IWICImagingFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateDecoderFromFilename(LPCWSTR name, const GUID* vendor, DWORD access,
                                                              WICDecodeOptions options,
                                                              IWICBitmapDecoder** decoder) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDecoderFromStream(IWICStream* stream, const GUID* vendor,
                                                            WICDecodeOptions options,
                                                            IWICBitmapDecoder** decoder) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDecoderFromFileHandle(ULONG_PTR file, const GUID* vendor,
                                                                WICDecodeOptions options,
                                                                IWICBitmapDecoder** decoder) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateComponentInfo(REFCLSID component, void** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateDecoder(const GUID& container, const GUID* vendor,
                                                  IWICBitmapDecoder** decoder) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateEncoder(const GUID& container, const GUID* vendor, void** encoder) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreatePalette(IWICPalette** palette) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFormatConverter(IWICFormatConverter** converter) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBitmapScaler(void** scaler) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBitmapClipper(void** clipper) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBitmapFlipRotator(void** flipRotator) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateStream(IWICStream** stream) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateColorContext(void** context) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateColorTransformer(void** transformer) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBitmap(UINT width, UINT height, REFWICPixelFormatGUID format, DWORD option,
                                                 void** bitmap) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBitmapFromSource(IWICBitmapSource* source, DWORD option, void** bitmap) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBitmapFromSourceRect(IWICBitmapSource* source, UINT x, UINT y, UINT width,
                                                               UINT height, void** bitmap) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBitmapFromMemory(UINT width, UINT height, REFWICPixelFormatGUID format,
                                                           UINT stride, UINT size, BYTE* buffer, void** bitmap) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBitmapFromHBITMAP(void* bitmap, void* palette, DWORD option,
                                                            void** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateBitmapFromHICON(void* icon, void** bitmap) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateComponentEnumerator(DWORD types, DWORD options, void** enumerator) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFastMetadataEncoderFromDecoder(IWICBitmapDecoder* decoder,
                                                                         void** encoder) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFastMetadataEncoderFromFrameDecode(IWICBitmapFrameDecode* frame,
                                                                             void** encoder) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateQueryWriter(const GUID& format, const GUID* vendor, void** writer) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateQueryWriterFromReader(void* reader, const GUID* vendor, void** writer) = 0;
};
