/*
 * Unpacks integer parameter codes into their characters and builds log texts from them, either
 * shortened to the first and last value or with the full list.
 */
#include "param_names.h"

namespace movra {

android::String8 vekParamName(int id) {
  char text[5] = {};
  const auto code = static_cast<uint32_t>(id);
  // The fifth byte stays zero and ends the text even for four characters; 0x006D6F64 gives 'd',
  // 'o', 'm' and stops there.
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (8 * i)) & 0xFFu);
  return android::String8(text);
}

android::String8 vekParamNameValue(int id, const int* values, int count) {
  android::String8 text = vekParamName(id);
  if (count < 1 || values == nullptr) {
    text.append(" = {no values}");
  } else if (count == 1) {
    text.appendFormat(" = %d", values[0]);
  } else {
    text.appendFormat(" = #%d[%d ... %d]", count, values[0], values[count - 1]);
  }
  return text;
}

void appendParamValues(android::String8& text, const char* separator, const int* values, int from, int to) {
  // The separator goes before each value but the first, so an empty range appends nothing.
  for (int i = from; i < to; ++i) text.appendFormat("%s%d", i == from ? "" : separator, values[i]);
}

android::String8 vekParamValueList(int id, const int* values, int count) {
  android::String8 text = vekParamName(id);
  if (count < 1 || values == nullptr) {
    text.append(" = {no values}");
    return text;
  }
  text.appendFormat(" = #%d[", count);
  appendParamValues(text, ", ", values, 0, count);
  text.append("]");
  return text;
}

}  // namespace movra
