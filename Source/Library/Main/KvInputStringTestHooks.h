// Korvan: test hook of the text-input drawing. An observer sees every text
// line that the key-input, composition, candidate and mode-text drawing hands
// to the font system, with its position and colours.
#pragma once

#include <cstdint>

using TextInputDrawObserver = void (*)(int x, int y, const char16_t* text, int units, uint32_t colour, uint32_t edge);
void TextInput_SetDrawObserver(TextInputDrawObserver observer);  // null: none
