// Korvan: numbers of model file texts. The values are those of Narrow_ToFloat
// and Narrow_ToInt; plain ASCII numbers (a sign, digits and one point) take a
// direct path, everything else goes through the text library.
#pragma once

double ModelText_ToFloat(const char* token);
int ModelText_ToInt(const char* token);
