// Arbitrary bytes as a registry export file: the parser must not crash, the
// text saved unchanged must be the bytes loaded, every key and value must
// read back through the Registry role within the room given, and a written
// number saved into the text must read back after a reload with everything
// else unchanged (and writing it again must change no byte).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/registry_file.h"

namespace {

using veltrana::platform::FileRegistry;
using veltrana::platform::RegistryKey;

void check(bool condition) {
  if (!condition) std::abort();
}

std::u16string join(const std::u16string& path, const std::u16string& name) {
  return path.empty() ? name : path + u"\\" + name;
}

// Every key, value and byte reachable through the Registry role, in order.
void dump(FileRegistry& registry, const std::u16string& path, std::u16string& out, int depth) {
  RegistryKey key = 0;
  check(registry.openKey(path, key));
  out += u"[" + path + u"]\n";
  for (const auto& name : registry.valueNames(path)) {
    static std::vector<std::uint8_t> data(1 << 20);
    std::uint32_t size = static_cast<std::uint32_t>(data.size());
    check(registry.queryValue(key, name, data.data(), size));
    if (size > 0) {
      std::uint32_t smaller = size - 1;
      check(!registry.queryValue(key, name, data.data(), smaller));
    }
    out += name + u"=";
    for (std::uint32_t i = 0; i < size; ++i) out += static_cast<char16_t>(data[i]);
    out += u"\n";
  }
  static std::vector<char16_t> name(1 << 20);
  for (std::uint32_t index = 0;; ++index) {
    std::uint32_t capacity = static_cast<std::uint32_t>(name.size());
    if (!registry.enumSubkey(key, index, name.data(), capacity)) break;
    std::u16string child(name.data(), capacity);
    std::uint32_t exact = capacity;  // no room for the terminator
    check(!registry.enumSubkey(key, index, name.data(), exact));
    if (depth < 600) dump(registry, join(path, child), out, depth + 1);
  }
  registry.closeKey(key);
}

// The first key that has no subkeys, so the write may go anywhere in a file.
std::u16string someKey(FileRegistry& registry) {
  std::u16string path;
  for (int depth = 0; depth < 600; ++depth) {
    auto children = registry.subkeyNames(path);
    if (children.empty()) break;
    path = join(path, children.back());
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FileRegistry registry;
  registry.loadText(std::span(data, size), "fuzz.reg");
  check(registry.savedText() == std::string(reinterpret_cast<const char*>(data), size));
  std::u16string before;
  dump(registry, u"", before, 0);

  std::u16string path = someKey(registry);
  RegistryKey key = 0;
  check(registry.openKey(path, key));
  check(registry.setNumber(key, u"IsEnabled", 0x01020304));
  registry.closeKey(key);
  std::u16string expected;
  dump(registry, u"", expected, 0);

  std::string saved = registry.savedText();
  check(registry.openKey(path, key));
  check(registry.setNumber(key, u"IsEnabled", 0x01020304));
  registry.closeKey(key);
  check(registry.savedText() == saved);
  FileRegistry reloaded;
  reloaded.loadText(std::span(reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size()),
                    "saved.reg");
  std::u16string after;
  dump(reloaded, u"", after, 0);
  check(after == expected);
  check(reloaded.readNumber(path, u"IsEnabled") == 0x01020304u);
  return 0;
}
