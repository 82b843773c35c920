/*
 * Serves registry keys and values from an in-memory tree filled from export text, and carries
 * number writes back into that text and, once a file is bound, to disk. Two kinds of access share
 * the tree: the role's methods go through handles that map to tree nodes, while the direct ones
 * look up a path on each call. One mutex guards the tree, document, handles and warnings; the
 * public methods take it themselves, so none may be called with it held. A number write changes
 * the tree first, then the document, then the file.
 */
#include "platform/registry_file.h"

#include <algorithm>

#include "platform/diagnostics.h"
#include "platform/registry_file_io.h"
#include "platform/text.h"

namespace veltrana::platform {

FileRegistry::FileRegistry() = default;
FileRegistry::~FileRegistry() = default;

// ---- loading -------------------------------------------------------------

bool FileRegistry::loadFile(const std::filesystem::path& file) {
  std::string error;
  const auto bytes = readRegularFile(file, kMaxRegistryFileBytes, error);
  if (!bytes) {
    std::lock_guard lock(mutex_);
    warnings_.push_back(file.string() + ": cannot read: " + error);
    return false;
  }
  // The mutex is free at this point because loadText locks it, and a std::mutex cannot be locked
  // twice by one thread. The path is bound only after the parse, so a failed read leaves any
  // earlier binding as it was.
  loadText({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()}, file.string());
  std::lock_guard lock(mutex_);
  file_ = file;
  return true;
}

void FileRegistry::loadText(std::span<const std::uint8_t> bytes, std::string_view sourceName) {
  std::lock_guard lock(mutex_);
  // Replaces the document of an earlier load, but the tree and the warnings are not cleared, so a
  // second load works on top of what is already there.
  document_.emplace(bytes);
  document_->parse(tree_, sourceName, warnings_);
}

std::vector<std::string> FileRegistry::warnings() const {
  std::lock_guard lock(mutex_);
  return warnings_;
}

std::string FileRegistry::savedText() const {
  std::lock_guard lock(mutex_);
  return document_ ? document_->bytes() : std::string();
}

void FileRegistry::setLockClock(Clock& clock) {
  std::lock_guard lock(mutex_);
  // Only the address is kept, so the clock must outlive every later write that may wait on it.
  lockClock_ = &clock;
}

// ---- the Registry role ---------------------------------------------------

bool FileRegistry::openKey(std::u16string_view path, RegistryKey& key) {
  std::lock_guard lock(mutex_);
  RegistryNode* node = tree_.find(path);
  if (node == nullptr) return false;
  // kNoKey is never handed out, even after the counter wraps round. Each open takes a new number,
  // so two opens of one key can be closed independently.
  if (nextHandle_ == kNoKey) ++nextHandle_;
  key = nextHandle_++;
  // The raw pointer stays good while the handle is open: nodes live on the heap, and the tree
  // keeps removed ones until it is destroyed itself.
  handles_[key] = node;
  return true;
}

bool FileRegistry::enumSubkey(RegistryKey key, std::uint32_t index, char16_t* name,
                              std::uint32_t& capacityChars) {
  std::lock_guard lock(mutex_);
  const auto found = handles_.find(key);
  if (found == handles_.end() || name == nullptr) return false;
  const auto& children = found->second->children;
  if (index >= children.size()) {
    // A capacity of zero tells the caller the list has ended, as opposed to a buffer that is too
    // short.
    capacityChars = 0;
    return false;
  }
  const std::u16string& childName = children[index]->name;
  // The terminator needs room too, but the reported length leaves it out: "COM4" with a capacity
  // of 4 fails because 5 > 4, and capacityChars is set to 4.
  if (childName.size() + 1 > capacityChars) {
    capacityChars = static_cast<std::uint32_t>(childName.size());
    return false;
  }
  std::copy(childName.begin(), childName.end(), name);
  name[childName.size()] = 0;
  capacityChars = static_cast<std::uint32_t>(childName.size());
  return true;
}

bool FileRegistry::queryValue(RegistryKey key, std::u16string_view name, std::uint8_t* data,
                              std::uint32_t& sizeBytes) {
  std::lock_guard lock(mutex_);
  const auto found = handles_.find(key);
  if (found == handles_.end()) return false;
  const RegistryValue* value = found->second->value(name);
  if (value == nullptr) return false;
  // On this failure sizeBytes keeps the caller's number; it becomes the real data size only after
  // a copy.
  if (data == nullptr || value->data.size() > sizeBytes) return false;
  std::copy(value->data.begin(), value->data.end(), data);
  sizeBytes = static_cast<std::uint32_t>(value->data.size());
  return true;
}

bool FileRegistry::setNumber(RegistryKey key, std::u16string_view name, std::uint32_t value) {
  std::string problem;
  std::string file;
  {
    std::lock_guard lock(mutex_);
    const auto found = handles_.find(key);
    if (found == handles_.end()) return false;
    RegistryNode& node = *found->second;
    // An existing value keeps its memoryOnly flag through setValue, which is what the next line
    // relies on to leave volatile values out of the file. A name that is new here starts with the
    // flag off and so is saved.
    const RegistryValue& stored = node.setValue(name, kRegNumber, registryNumberBytes(value));
    if (!stored.memoryOnly) problem = saveNumber(node, name, value);
    if (file_) file = file_->string();
  }
  // The lock is released by now, so the diagnostic is issued without blocking other users of the
  // registry. The texts it needs were copied inside the block.
  if (problem.empty()) return true;
  diagnose(Source::Program, file + ": cannot save \"" + utf16ToUtf8(name) +
                                "\" = " + std::to_string(value) + ": " + problem);
  return false;
}

void FileRegistry::closeKey(RegistryKey key) {
  std::lock_guard lock(mutex_);
  handles_.erase(key);
}

// The loaded text follows the write; the file on disk is read again and
// changed as it is now, since another program may have edited it meanwhile.
std::string FileRegistry::saveNumber(const RegistryNode& node, std::u16string_view name,
                                     std::uint32_t value) {
  // Runs under the lock taken by setNumber. An empty result means success, or that there was
  // nothing to save.
  if (!document_) return {};  // nothing loaded: the registry lives in memory only
  const std::u16string path = node.path();
  const std::string updated = document_->withNumber(path, name, value);
  // The new bytes sit in their own string, since emplace destroys the old document before it
  // builds the next. Rebuilding decodes the lines again, so the next write works from offsets that
  // match the changed text.
  document_.emplace(
      std::span(reinterpret_cast<const std::uint8_t*>(updated.data()), updated.size()));
  if (!file_) return {};
  // Shared by all registries that were given no clock of their own, and made on the first save
  // that gets this far.
  static SteadyClock steadyClock;
  return saveRegistryNumber(*file_, path, name, value,
                            lockClock_ != nullptr ? *lockClock_ : steadyClock);
}

// ---- direct access -------------------------------------------------------

namespace {

// A value the file holds stays the file's even when the host's view changes it.
void markMemoryOnly(RegistryValue& value) {
  // A data position is present only for values read from the file, so its absence marks an entry
  // as the host's own.
  if (!value.dataBegin) value.memoryOnly = true;
}

}  // namespace

bool FileRegistry::keyExists(std::u16string_view path) const {
  std::lock_guard lock(mutex_);
  return tree_.find(path) != nullptr;
}

std::vector<std::u16string> FileRegistry::subkeyNames(std::u16string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<std::u16string> names;
  if (const RegistryNode* node = tree_.find(path)) {
    for (const auto& child : node->children) names.push_back(child->name);
  }
  return names;
}

std::optional<std::u16string> FileRegistry::readText(std::u16string_view path,
                                                     std::u16string_view name) const {
  std::lock_guard lock(mutex_);
  const RegistryNode* node = tree_.find(path);
  const RegistryValue* value = node ? node->value(name) : nullptr;
  // A value of another type counts as absent; its bytes are not converted to text.
  if (value == nullptr || value->type != kRegText) return std::nullopt;
  return registryTextOf(value->data);
}

std::optional<std::uint32_t> FileRegistry::readNumber(std::u16string_view path,
                                                      std::u16string_view name) const {
  std::lock_guard lock(mutex_);
  const RegistryNode* node = tree_.find(path);
  const RegistryValue* value = node ? node->value(name) : nullptr;
  // The size is checked because loaded data need not be four bytes long, and the code below reads
  // d[0] to d[3].
  if (value == nullptr || value->type != kRegNumber || value->data.size() != 4) {
    return std::nullopt;
  }
  const auto& d = value->data;
  // Lowest byte first: 80 25 00 00 in hex gives 0x2580, which is 9600.
  return std::uint32_t{d[0]} | std::uint32_t{d[1]} << 8 | std::uint32_t{d[2]} << 16 |
         std::uint32_t{d[3]} << 24;
}

std::vector<std::u16string> FileRegistry::valueNames(std::u16string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<std::u16string> names;
  if (const RegistryNode* node = tree_.find(path)) {
    // Names are copied while the lock is held, so the result stays usable after later changes to
    // the tree.
    node->forEachValue([&](const RegistryValue& value) { names.push_back(value.name); });
  }
  return names;
}

std::vector<std::pair<std::u16string, std::u16string>> FileRegistry::textValues(
    std::u16string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::u16string, std::u16string>> out;
  if (const RegistryNode* node = tree_.find(path)) {
    node->forEachValue([&](const RegistryValue& value) {
      if (value.type == kRegText) out.emplace_back(value.name, registryTextOf(value.data));
    });
  }
  return out;
}

void FileRegistry::setVolatileText(std::u16string_view path, std::u16string_view name,
                                   std::u16string_view text) {
  std::lock_guard lock(mutex_);
  // A path with an empty component or too many levels yields no node, and the call then does
  // nothing. The other volatile setters treat such a path the same way.
  if (RegistryNode* node = tree_.findOrCreate(path)) {
    markMemoryOnly(node->setValue(name, kRegText, registryTextBytes(text)));
  }
}

void FileRegistry::setVolatileNumber(std::u16string_view path, std::u16string_view name,
                                     std::uint32_t value) {
  std::lock_guard lock(mutex_);
  if (RegistryNode* node = tree_.findOrCreate(path)) {
    markMemoryOnly(node->setValue(name, kRegNumber, registryNumberBytes(value)));
  }
}

void FileRegistry::setVolatileBytes(std::u16string_view path, std::u16string_view name,
                                    std::vector<std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  if (RegistryNode* node = tree_.findOrCreate(path)) {
    markMemoryOnly(node->setValue(name, kRegBinary, std::move(data)));
  }
}

void FileRegistry::addVolatileKey(std::u16string_view path) {
  std::lock_guard lock(mutex_);
  // The result is not needed: an existing key is left as it is, and a path the tree refuses adds
  // nothing.
  tree_.findOrCreate(path);
}

void FileRegistry::removeVolatileKey(std::u16string_view path) {
  std::lock_guard lock(mutex_);
  const RegistryNode* node = tree_.find(path);
  // Keys the loaded file holds stay: only the host's own entries come and go.
  if (node == nullptr || node->parent == nullptr || node->sectionEndLine) return;
  tree_.remove(path);
  // Must follow the removal before the lock is released, because enumSubkey and subkeyNames
  // dereference every child slot they reach and remove leaves an empty one behind.
  tree_.compact();
}

}  // namespace veltrana::platform
