// The UTF-8 <-> UTF-16 codec used where the system provides none. It gives the
// same results as the Windows code-page conversion for UTF-8 without flags.
#pragma once
#include <string>
#include <string_view>

std::u16string DecodeUtf8(std::string_view bytes);
std::string EncodeUtf8(std::u16string_view units);
// The same, appended to out.
void EncodeUtf8(std::u16string_view units, std::string& out);
