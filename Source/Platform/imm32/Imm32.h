// Korvan platform layer: imm32.dll over SDL2's text input. The process has
// one input context, the default one of every window until
// ImmAssociateContext changes that. Its open status is SDL's text input on or
// off; its composition and result strings come from SDL's text-editing and
// text-input events, which user32 hands over and which become
// WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION and WM_IME_ENDCOMPOSITION, sent
// to the window in order. The context is open while SDL's text input is on
// and the input method composes: once the program opened it, or at the
// latest with its first composition, which WM_IME_NOTIFY IMN_SETOPENSTATUS
// announces first. What SDL cannot tell (clauses, attributes, reading
// strings, candidate lists) is reported as absent, the mode of an open
// context as the one a composition implies, and what it cannot do (set the
// IME's composition) fails. Where the program places the composition and
// candidate windows, the input method's own candidate window follows.
#pragma once

#include <windows.h>

#include <string>

namespace imm32 {

HIMC WINAPI ImmGetContext(HWND window);
BOOL WINAPI ImmReleaseContext(HWND window, HIMC context);
HIMC WINAPI ImmAssociateContext(HWND window, HIMC context);
BOOL WINAPI ImmGetOpenStatus(HIMC context);
BOOL WINAPI ImmSetOpenStatus(HIMC context, BOOL open);
BOOL WINAPI ImmGetConversionStatus(HIMC context, LPDWORD conversion, LPDWORD sentence);
BOOL WINAPI ImmSetCompositionWindow(HIMC context, COMPOSITIONFORM* form);
BOOL WINAPI ImmSetCandidateWindow(HIMC context, CANDIDATEFORM* form);
BOOL WINAPI ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD value);
DWORD WINAPI ImmGetCandidateListW(HIMC context, DWORD index, CANDIDATELIST* list, DWORD length);
DWORD WINAPI ImmGetCandidateListCountW(HIMC context, LPDWORD listCount);
LONG WINAPI ImmGetCompositionStringW(HIMC context, DWORD index, LPVOID buffer, DWORD length);
BOOL WINAPI ImmSetCompositionStringW(HIMC context, DWORD index, LPVOID composition, DWORD compositionLength,
                                     LPVOID reading, DWORD readingLength);

// ---- for user32 (called on the window's thread, without user32's lock)
// The IME's composition for `window` is now `text` with the cursor at unit
// `cursor`; an empty text ends the composition.
void Imm32_OnComposition(HWND window, const std::u16string& text, int cursor);
// Text from the IME: when a composition is open for `window`, it is the
// composition's result (true); otherwise it is plain typed text (false).
bool Imm32_OnResult(HWND window, const std::u16string& text);
// The window a composition is in progress for; null while none is.
HWND Imm32_ComposingWindow();
// DefWindowProcW of WM_IME_COMPOSITION: a result string becomes WM_IME_CHAR messages.
void Imm32_DefaultComposition(HWND window, LPARAM flags);

}  // namespace imm32
