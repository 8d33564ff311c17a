// Korvan: the public making of graphs from image sources: image files by
// name, image files held in memory, Windows bitmaps, BASEIMAGEs, soft images,
// rectangles of them and raw 24-bit rows; the refill and reload of existing
// graphs; divided graphs (a sprite sheet cut into a grid of cells), derived
// graphs that show a rectangle of another graph, and copies of images into
// existing graphs. Every function returns a handle, 0 or -1. Leans on the
// graph records and creation (KvGraphicsGraph.h).
#pragma once

#include <windows.h>

#include <cstdint>

#include "KvBaseImage.h"

// ---------------------------------------------------------------------------
// Single graphs (KvGraphicsGraphLoad.cpp)
//
// Names come in three forms: narrow (default char encoding), counted (N: a
// length in units, the text need not be terminated) and wide (W). A null
// name leaves the request without a source, so the load fails.

// The core of the file loads: a new graph from the file, queued in the
// asynchronous-load mode. textureFlag is carried only; mirror 1 turns the
// image left to right; surfaceMode (0 normal, 2 full colour) is handed to a
// movie when the file is one.
int LoadImageToGraph(const char* name, int textureFlag, int mirror, int surfaceMode);
int LoadImageToGraphN(const char* name, int64_t length, int textureFlag, int mirror, int surfaceMode);
int LoadImageToGraphW(const WCHAR* name, int textureFlag, int mirror, int surfaceMode);
int LoadGraphFile(const char* name, int noTexture);
int LoadGraphFileN(const char* name, int64_t length, int noTexture);
int LoadGraphFileW(const WCHAR* name, int noTexture);
int LoadMirroredGraphFile(const char* name, int noTexture);
int LoadMirroredGraphFileN(const char* name, int64_t length, int noTexture);
int LoadMirroredGraphFileW(const WCHAR* name, int noTexture);
int LoadMovieAsGraph(const char* name, int fullColor);
int LoadMovieAsGraphN(const char* name, int64_t length, int fullColor);
int LoadMovieAsGraphW(const WCHAR* name, int fullColor);
// A graph made for use as a blend image.
int LoadBlendGraphFile(const char* name);
int LoadBlendGraphFileN(const char* name, int64_t length);
int LoadBlendGraphFileW(const WCHAR* name);
// Loads the file synchronously (also in the asynchronous-load mode), draws it
// at (x, y) and deletes it again. 0, or -1 when the load fails.
int DrawImageFileAt(int x, int y, const char* name, int transparency);
int DrawImageFileAtN(int x, int y, const char* name, int64_t length, int transparency);
int DrawImageFileAtW(int x, int y, const WCHAR* name, int transparency);

// New graphs from data in memory. The caller keeps memory images, bitmaps and
// BASEIMAGE pixels alive until a queued creation has run.
int CreateGraphFromMemoryFile(const void* image, int size, const void* alphaImage, int alphaSize, int textureFlag,
                              int mirror);
int CreateGraphFromDib(const BITMAPINFO* info, const void* bits, const BITMAPINFO* alphaInfo, const void* alphaBits,
                       int textureFlag, int mirror);
// A mirrored creation turns the caller's image back afterwards.
int CreateGraphFromImagePair(BASEIMAGE* image, BASEIMAGE* alphaImage, int textureFlag, int mirror);
int CreateGraphFromImageEx(BASEIMAGE* image, int textureFlag, int mirror);
int CreateGraphFromImage(BASEIMAGE* image);
int CreateGraphFromSoftImageHandle(int softImage);
int CreateBlendGraphFromSoftImageHandle(int softImage);
// The rectangle must lie inside the image, with a positive size.
int CreateGraphFromImageRect(BASEIMAGE* image, int x, int y, int width, int height);
int CreateGraphFromSoftImageRect(int softImage, int x, int y, int width, int height);
// Raw rows of 24-bit pixels (blue, green, red), top row first; pitch 0 means
// width x 3, anything below it is refused. target -1 makes a new graph (its
// handle), a graph handle is refilled (0). Always runs at once: the rows are
// read before the call returns.
int CreateGraphFromRgbData(int width, int height, int pitch, const void* rows, const void* alphaRows, int target);
// An empty graph whose size and format suit the image; no pixels are written.
int CreateGraphForImage(const BASEIMAGE* image, const BASEIMAGE* alphaImage, int flag);

// Refills: the graph keeps its handle, size and texture; the image must have
// the graph's size. 0 or -1.
int RefillGraphFromMemoryFile(const void* image, int size, int graph, const void* alphaImage, int alphaSize,
                              int textureFlag, int mirror);
int RefillGraphFromDib(const BITMAPINFO* info, const void* bits, int graph, const BITMAPINFO* alphaInfo,
                       const void* alphaBits, int textureFlag, int mirror);
int RefillGraphFromImagePair(BASEIMAGE* image, BASEIMAGE* alphaImage, int graph, int textureFlag, int mirror);
int RefillGraphFromImageEx(BASEIMAGE* image, int graph, int textureFlag, int mirror);
int RefillGraphFromImage(BASEIMAGE* image, int graph);
int RefillGraphFromSoftImageHandle(int softImage, int graph);
int RefillGraphFromImageRect(BASEIMAGE* image, int x, int y, int width, int height, int graph);
int RefillGraphFromSoftImageRect(int softImage, int x, int y, int width, int height, int graph);
int RefillGraphFromRgbData(int width, int height, int pitch, const void* rows, int graph, const void* alphaRows);

// Reloads from a file into an existing graph of the file's image size.
int ReloadGraphFile(const char* name, int graph, int mirror);
int ReloadGraphFileN(const char* name, int64_t length, int graph, int mirror);
int ReloadGraphFileW(const WCHAR* name, int graph, int mirror);
int ReloadMirroredGraphFile(const char* name, int graph);
int ReloadMirroredGraphFileN(const char* name, int64_t length, int graph);
int ReloadMirroredGraphFileW(const WCHAR* name, int graph);
// Refills every graph from its recorded source. 0.
int RestoreAllGraphs();

// ---------------------------------------------------------------------------
// Divided and derived graphs (KvGraphicsGraphDivided.cpp)
//
// A divided set is `total` graphs cut row by row from a grid of `columns` x
// `rows` cells of width x height, the cells `strideX` / `strideY` apart (0:
// the cell size). New pieces' handles go into `handles` (total entries);
// refills and reloads name the pieces there. 0 or -1; a failure leaves -1 in
// the entries of a new set.

int LoadDividedImageToGraphsW(const WCHAR* name, int total, int columns, int rows, int floatFlag, int width,
                              float widthF, int height, float heightF, int* handles, int textureFlag, int mirror,
                              int strideX, float strideXF, int strideY, float strideYF);
int LoadDividedImageToGraphs(const char* name, int total, int columns, int rows, int width, int height, int* handles,
                             int textureFlag, int mirror, int strideX, int strideY);
int LoadDividedImageToGraphsN(const char* name, int64_t length, int total, int columns, int rows, int width,
                              int height, int* handles, int textureFlag, int mirror, int strideX, int strideY);
int LoadDividedImageToGraphsF(const char* name, int total, int columns, int rows, float width, float height,
                              int* handles, int textureFlag, int mirror, float strideX, float strideY);
int LoadDividedImageToGraphsFN(const char* name, int64_t length, int total, int columns, int rows, float width,
                               float height, int* handles, int textureFlag, int mirror, float strideX, float strideY);
int LoadDividedGraphFile(const char* name, int total, int columns, int rows, int width, int height, int* handles,
                         int noTexture, int strideX, int strideY);
int LoadDividedGraphFileN(const char* name, int64_t length, int total, int columns, int rows, int width, int height,
                          int* handles, int noTexture, int strideX, int strideY);
int LoadDividedGraphFileF(const char* name, int total, int columns, int rows, float width, float height,
                          int* handles, int noTexture, float strideX, float strideY);
int LoadDividedGraphFileFN(const char* name, int64_t length, int total, int columns, int rows, float width,
                           float height, int* handles, int noTexture, float strideX, float strideY);
int LoadMirroredDividedGraphFile(const char* name, int total, int columns, int rows, int width, int height,
                                 int* handles, int noTexture, int strideX, int strideY);
int LoadMirroredDividedGraphFileN(const char* name, int64_t length, int total, int columns, int rows, int width,
                                  int height, int* handles, int noTexture, int strideX, int strideY);
int LoadMirroredDividedGraphFileF(const char* name, int total, int columns, int rows, float width, float height,
                                  int* handles, int noTexture, float strideX, float strideY);
int LoadMirroredDividedGraphFileFN(const char* name, int64_t length, int total, int columns, int rows, float width,
                                   float height, int* handles, int noTexture, float strideX, float strideY);

int CreateDividedGraphFromMemoryFile(const void* image, int size, int total, int columns, int rows, int width,
                                     int height, int* handles, int textureFlag, int mirror, const void* alphaImage,
                                     int alphaSize);
int CreateDividedGraphFromMemoryFileF(const void* image, int size, int total, int columns, int rows, float width,
                                      float height, int* handles, int textureFlag, int mirror,
                                      const void* alphaImage, int alphaSize);
int CreateDividedGraphFromDib(const BITMAPINFO* info, const void* bits, int total, int columns, int rows, int width,
                              int height, int* handles, int textureFlag, int mirror, const BITMAPINFO* alphaInfo,
                              const void* alphaBits);
int CreateDividedGraphFromDibF(const BITMAPINFO* info, const void* bits, int total, int columns, int rows,
                               float width, float height, int* handles, int textureFlag, int mirror,
                               const BITMAPINFO* alphaInfo, const void* alphaBits);
int CreateDividedGraphFromImagePair(BASEIMAGE* image, BASEIMAGE* alphaImage, int total, int columns, int rows,
                                    int width, int height, int* handles, int textureFlag, int mirror);
int CreateDividedGraphFromImagePairF(BASEIMAGE* image, BASEIMAGE* alphaImage, int total, int columns, int rows,
                                     float width, float height, int* handles, int textureFlag, int mirror);
int CreateDividedGraphFromImageEx(BASEIMAGE* image, int total, int columns, int rows, int width, int height,
                                  int* handles, int textureFlag, int mirror);
int CreateDividedGraphFromImageExF(BASEIMAGE* image, int total, int columns, int rows, float width, float height,
                                   int* handles, int textureFlag, int mirror);
int CreateDivGraphFromGraphImage(BASEIMAGE* image, int total, int columns, int rows, int width, int height,
                                 int* handles);
int CreateDividedGraphFromImageF(BASEIMAGE* image, int total, int columns, int rows, float width, float height,
                                 int* handles);
int CreateDividedGraphFromSoftImageHandle(int softImage, int total, int columns, int rows, int width, int height,
                                          int* handles);
int CreateDividedGraphFromSoftImageHandleF(int softImage, int total, int columns, int rows, float width,
                                           float height, int* handles);
// Rows as for CreateGraphFromRgbData; always runs at once.
int CreateDividedGraphFromRgbData(int width, int height, int pitch, const void* pixelRows, int total, int columns,
                                  int rows, int pieceWidth, int pieceHeight, int* handles, const void* alphaRows);

int RefillDividedGraphFromMemoryFile(const void* image, int size, int total, int columns, int rows, int width,
                                     int height, int* handles, int textureFlag, int mirror, const void* alphaImage,
                                     int alphaSize);
int RefillDividedGraphFromMemoryFileF(const void* image, int size, int total, int columns, int rows, float width,
                                      float height, int* handles, int textureFlag, int mirror,
                                      const void* alphaImage, int alphaSize);
int RefillDividedGraphFromDib(const BITMAPINFO* info, const void* bits, int total, int columns, int rows, int width,
                              int height, int* handles, int textureFlag, int mirror, const BITMAPINFO* alphaInfo,
                              const void* alphaBits);
int RefillDividedGraphFromDibF(const BITMAPINFO* info, const void* bits, int total, int columns, int rows,
                               float width, float height, int* handles, int textureFlag, int mirror,
                               const BITMAPINFO* alphaInfo, const void* alphaBits);
int RefillDividedGraphFromImagePair(BASEIMAGE* image, BASEIMAGE* alphaImage, int total, int columns, int rows,
                                    int width, int height, int* handles, int textureFlag, int mirror);
int RefillDividedGraphFromImagePairF(BASEIMAGE* image, BASEIMAGE* alphaImage, int total, int columns, int rows,
                                     float width, float height, int* handles, int textureFlag, int mirror);
int RefillDividedGraphFromImageEx(BASEIMAGE* image, int total, int columns, int rows, int width, int height,
                                  int* handles, int textureFlag, int mirror);
int RefillDividedGraphFromImageExF(BASEIMAGE* image, int total, int columns, int rows, float width, float height,
                                   int* handles, int textureFlag, int mirror);
int RefillDividedGraphFromImage(BASEIMAGE* image, int total, int columns, int rows, int width, int height,
                                int* handles);
int RefillDividedGraphFromImageF(BASEIMAGE* image, int total, int columns, int rows, float width, float height,
                                 int* handles);
int RefillDividedGraphFromSoftImageHandle(int softImage, int total, int columns, int rows, int width, int height,
                                          int* handles);
int RefillDividedGraphFromSoftImageHandleF(int softImage, int total, int columns, int rows, float width,
                                           float height, int* handles);

int ReloadDividedGraphFileW(const WCHAR* name, int total, int columns, int rows, int floatFlag, int width,
                            float widthF, int height, float heightF, int* handles, int mirror);
int ReloadDividedGraphFile(const char* name, int total, int columns, int rows, int width, int height, int* handles,
                           int mirror);
int ReloadDividedGraphFileN(const char* name, int64_t length, int total, int columns, int rows, int width,
                            int height, int* handles, int mirror);
int ReloadDividedGraphFileF(const char* name, int total, int columns, int rows, float width, float height,
                            int* handles, int mirror);
int ReloadDividedGraphFileFN(const char* name, int64_t length, int total, int columns, int rows, float width,
                             float height, int* handles, int mirror);
int ReloadMirroredDividedGraphFile(const char* name, int total, int columns, int rows, int width, int height,
                                   int* handles);
int ReloadMirroredDividedGraphFileN(const char* name, int64_t length, int total, int columns, int rows, int width,
                                    int height, int* handles);
int ReloadMirroredDividedGraphFileF(const char* name, int total, int columns, int rows, float width, float height,
                                    int* handles);
int ReloadMirroredDividedGraphFileFN(const char* name, int64_t length, int total, int columns, int rows,
                                     float width, float height, int* handles);

// A graph showing the rectangle of parent, clipped to the parent's right and
// bottom edges; it shares the parent's image. Its handle, or -1 (also for a
// start outside the parent or a size of 0 or less).
int CreateSubGraph(int x, int y, int width, int height, int parent);
int CreateSubGraphF(float x, float y, float width, float height, int parent);
// Deletes every graph that shows the graph's image, the graph included.
int DeleteGraphAndSharers(int graph);
// Writes the image (or the DIB-section bitmaps with bitmapFlag 1) into the
// whole graph, taking the graph's origin from (srcX, srcY) of the image, and
// records it as the graph's restore source.
int CopyImageIntoGraph(const ColorFormat* format, HBITMAP colorBitmap, HBITMAP alphaBitmap, int bitmapFlag,
                       const BASEIMAGE* image, const BASEIMAGE* alphaImage, int srcX, int srcY, int graph);
int CopyBitmapIntoGraph(const ColorFormat* format, HBITMAP colorBitmap, HBITMAP alphaBitmap, int srcX, int srcY,
                        int graph);
int CopyImageRectIntoGraph(const ColorFormat* format, HBITMAP colorBitmap, HBITMAP alphaBitmap, int bitmapFlag,
                           const BASEIMAGE* image, const BASEIMAGE* alphaImage, int left, int top, int right,
                           int bottom, int destX, int destY, int graph);
int CopyImageIntoDividedGraphs(const ColorFormat* format, HBITMAP colorBitmap, HBITMAP alphaBitmap, int bitmapFlag,
                               const BASEIMAGE* image, const BASEIMAGE* alphaImage, int total, int columns,
                               int rows, int width, int height, const int* handles, int mirror);
int CopyImageIntoDividedGraphsF(const ColorFormat* format, HBITMAP colorBitmap, HBITMAP alphaBitmap, int bitmapFlag,
                                const BASEIMAGE* image, const BASEIMAGE* alphaImage, int total, int columns,
                                int rows, float width, float height, const int* handles, int mirror);
int CopyBitmapIntoDividedGraphs(const ColorFormat* format, HBITMAP colorBitmap, HBITMAP alphaBitmap, int total,
                                int columns, int rows, int width, int height, const int* handles, int mirror);
// The handle values the next divided creations ask for (null or count <= 0:
// none). 0, or -1 when the copy cannot be allocated.
int SetCreateDivGraphHandle(const int* handles, int count);
