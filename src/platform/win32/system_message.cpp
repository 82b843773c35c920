/*
 * Turns a system error code into one line of text, with a numbered fallback when Windows returns
 * no text.
 */
#include "platform/win32/system_message.h"

#include <windows.h>

#include "platform/text.h"

namespace veltrana::platform {

std::string systemMessage(unsigned long code) {
  wchar_t* text = nullptr;
  // Here the system allocates the buffer and stores its address in text, so it must go back
  // through LocalFree once copied.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string message(reinterpret_cast<const char16_t*>(text), length);
  ::LocalFree(text);
  // "Access is denied.\r\n" loses the line feed, the carriage return and then the full stop.
  while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r' ||
                              message.back() == u' ' || message.back() == u'.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : utf16ToUtf8(message);
}

}  // namespace veltrana::platform
