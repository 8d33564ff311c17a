// Korvan: the ASIO driver interface as the ASIO output calls it. A driver is
// an in-process COM object whose class id is listed under
// HKEY_LOCAL_MACHINE\software\asio; "long" is 32 bits, as on Windows.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <cstdint>

// Describes the binary contract with an ASIO driver: the caller creates the COM object, calls
// Init, queries sizes and formats, hands over buffer requests and callbacks through CreateBuffers,
// then calls Start. The structs are shared memory layouts, so field order and the 32-bit widths
// must match what drivers expect.
typedef int32_t AsioBool;
typedef int32_t AsioError;
constexpr AsioError kAsioOk = 0;
constexpr AsioError kAsioSuccess = 0x3F4847A0;

// The caller sets Channel and IsInput to say which channel it asks about; GetChannelInfo fills in
// the rest.
struct AsioChannelInfo {
  int32_t Channel;
  AsioBool IsInput;
  AsioBool IsActive;
  int32_t ChannelGroup;
  int32_t Type;  // the sample type (ASIOSTInt16LSB and its siblings)
  char Name[32];
};

// The caller sets IsInput and ChannelNum, and CreateBuffers supplies the pointers. BufferSwitch
// later passes the index of the half to use.
struct AsioBufferInfo {
  AsioBool IsInput;
  int32_t ChannelNum;
  void* Buffers[2];  // the two half-buffers
};

// Called by the driver, possibly on a thread of its own.
struct AsioCallbacks {
  void (*BufferSwitch)(int32_t index, AsioBool directProcess);
  void (*SampleRateChanged)(double rate);
  int32_t (*Message)(int32_t selector, int32_t value, void* message, double* option);
  void* (*BufferSwitchTimeInfo)(void* params, int32_t index, AsioBool directProcess);
};

// Calls go through the vtable, so the methods must keep this exact order after the three of
// IUnknown. Adding, removing or moving one would make later calls land in the wrong function.
struct IAsioDriver : IUnknown {
  virtual AsioBool STDMETHODCALLTYPE Init(void* systemHandle) = 0;
  virtual void STDMETHODCALLTYPE GetDriverName(char* name) = 0;
  virtual int32_t STDMETHODCALLTYPE GetDriverVersion() = 0;
  virtual void STDMETHODCALLTYPE GetErrorMessage(char* text) = 0;
  virtual AsioError STDMETHODCALLTYPE Start() = 0;
  virtual AsioError STDMETHODCALLTYPE Stop() = 0;
  virtual AsioError STDMETHODCALLTYPE GetChannels(int32_t* inputs, int32_t* outputs) = 0;
  virtual AsioError STDMETHODCALLTYPE GetLatencies(int32_t* input, int32_t* output) = 0;
  virtual AsioError STDMETHODCALLTYPE GetBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred,
                                                    int32_t* granularity) = 0;
  virtual AsioError STDMETHODCALLTYPE CanSampleRate(double rate) = 0;
  virtual AsioError STDMETHODCALLTYPE GetSampleRate(double* rate) = 0;
  virtual AsioError STDMETHODCALLTYPE SetSampleRate(double rate) = 0;
  virtual AsioError STDMETHODCALLTYPE GetClockSources(void* clocks, int32_t* count) = 0;
  virtual AsioError STDMETHODCALLTYPE SetClockSource(int32_t reference) = 0;
  virtual AsioError STDMETHODCALLTYPE GetSamplePosition(void* position, void* timeStamp) = 0;
  virtual AsioError STDMETHODCALLTYPE GetChannelInfo(AsioChannelInfo* info) = 0;
  virtual AsioError STDMETHODCALLTYPE CreateBuffers(AsioBufferInfo* infos, int32_t channels, int32_t bufferSize,
                                                    AsioCallbacks* callbacks) = 0;
  virtual AsioError STDMETHODCALLTYPE DisposeBuffers() = 0;
  virtual AsioError STDMETHODCALLTYPE ControlPanel() = 0;
  virtual AsioError STDMETHODCALLTYPE Future(int32_t selector, void* option) = 0;
  virtual AsioError STDMETHODCALLTYPE OutputReady() = 0;
};
