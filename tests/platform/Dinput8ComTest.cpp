// DirectInput 8 made through COM, as the library makes it: the object comes
// uninitialised from the class table and works once Initialize has run.
#include "ole32/Ole32.h"

#include <dinput.h>
#include <gtest/gtest.h>

namespace {

TEST(Dinput8Com, CoCreateInstanceGivesAnObjectThatNeedsInitialize) {
  IDirectInput8W* di = nullptr;
  ASSERT_EQ(ole32::CoCreateInstance(CLSID_DirectInput8, nullptr, 1, IID_IDirectInput8W, reinterpret_cast<void**>(&di)),
            S_OK);
  ASSERT_NE(di, nullptr);
  IDirectInputDevice8W* device = nullptr;
  EXPECT_EQ(di->CreateDevice(GUID_SysKeyboard, &device, nullptr), DIERR_NOTINITIALIZED);
  static int program;
  ASSERT_EQ(di->Initialize(reinterpret_cast<HINSTANCE>(&program), 0x0800), DI_OK);
  ASSERT_EQ(di->CreateDevice(GUID_SysKeyboard, &device, nullptr), DI_OK);
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(di->Release(), 0u);
  void* object = reinterpret_cast<void*>(1);
  IUnknown* outer = reinterpret_cast<IUnknown*>(&program);
  EXPECT_EQ(ole32::CoCreateInstance(CLSID_DirectInput8, outer, 1, IID_IDirectInput8W, &object), CLASS_E_NOAGGREGATION);
}

}  // namespace
