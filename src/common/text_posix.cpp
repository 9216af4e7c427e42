#include "common/text.h"
#include "common/utf_codec.h"

namespace {
// The text before the first NUL; a view, so that no conversion copies its input.
template <typename C> std::basic_string_view<C> CutAtNul(const std::basic_string<C>& s) {
  std::basic_string_view<C> view(s);
  return view.substr(0, view.find(C(0)));
}
}  // namespace

// A text without NUL converts to one without NUL.
WideString Utf8ToWide(const std::string& utf8) { return DecodeUtf8(CutAtNul(utf8)); }

std::string WideToUtf8(const WideString& wide) { return EncodeUtf8(CutAtNul(wide)); }

bool AppendUtf8(std::string& out, const WideString& wide) {
  const std::u16string_view cut = CutAtNul(wide);
  EncodeUtf8(cut, out);
  return cut.size() == wide.size();
}
