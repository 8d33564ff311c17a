// Korvan: graphs made from images in the resources of the resource module
// (KvWindowResource.h): bitmap resources by id, and image files of any
// supported format stored as named resources. Names and types are texts or
// integer ids below 0x10000 (passed on unconverted), in narrow, counted
// narrow (N) and wide (W) forms. A missing resource gives -1.
#pragma once

#include <windows.h>

#include <cstdint>

int LoadGraphFromResource(int id);
int LoadGraphFromNamedResource(const char* name, const char* type);
int LoadGraphFromNamedResourceN(const char* name, int64_t nameLength, const char* type, int64_t typeLength);
int LoadGraphFromNamedResourceW(const WCHAR* name, const WCHAR* type);

// Divided sets as CreateDividedGraphFromDib / CreateDividedGraphFromMemoryFile
// make them: `total` pieces of a grid of columns x rows cells into `handles`.
int LoadDividedGraphFromResource(int id, int total, int columns, int rows, int width, int height, int* handles);
int LoadDividedGraphFromResourceF(int id, int total, int columns, int rows, float width, float height,
                                  int* handles);
int LoadDividedGraphFromNamedResource(const char* name, const char* type, int total, int columns, int rows,
                                      int width, int height, int* handles);
int LoadDividedGraphFromNamedResourceN(const char* name, int64_t nameLength, const char* type, int64_t typeLength,
                                       int total, int columns, int rows, int width, int height, int* handles);
int LoadDividedGraphFromNamedResourceW(const WCHAR* name, const WCHAR* type, int total, int columns, int rows,
                                       int width, int height, int* handles);
int LoadDividedGraphFromNamedResourceF(const char* name, const char* type, int total, int columns, int rows,
                                       float width, float height, int* handles);
int LoadDividedGraphFromNamedResourceFN(const char* name, int64_t nameLength, const char* type,
                                        int64_t typeLength, int total, int columns, int rows, float width,
                                        float height, int* handles);
int LoadDividedGraphFromNamedResourceFW(const WCHAR* name, const WCHAR* type, int total, int columns, int rows,
                                        float width, float height, int* handles);
