// Decodes arbitrary bytes as encoded text and as hexadecimal text; a
// decoded text must encode and decode back to itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/encoding/EncodedText.h"
#include "foundation/text/HexText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  int code = 0;
  if (DecodeEncodedText(data, static_cast<uint32_t>(size), &text, &code)) {
    CBufferDynamic buffer(0, 0);
    int encodedCode = 0;
    if (EncodeText(text.data(), static_cast<int>(text.size()), buffer, &encodedCode, nullptr,
                   kEncodeUtf16BigEndian)) {
      std::u16string again;
      if (!DecodeEncodedText(buffer.data, buffer.length, &again, nullptr) || again != text)
        __builtin_trap();
    }
  }
  std::vector<uint8_t> bytes(size / 2 + 1);
  HexToBytes(bytes.data(), bytes.size(), std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
