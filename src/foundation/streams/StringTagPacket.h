#pragma once
// The message record that crosses between processes: named UTF-16 string
// values and named signed 32-bit integers, in two independent maps, with a
// compact little-endian binary form:
//
//   marker 0x01, total (bytes after this field), count, then every string
//   entry and every integer entry in byte-wise name order:
//   string  0x01, name size, name + NUL, value size, UTF-16 value + NUL unit
//   integer 0x02, name size, name + NUL, value
//
// String values may be secrets (passwords pass through): they are wiped
// when replaced, when the packet is emptied or copied over, and when it
// goes. A packet has no lock; one thread owns it at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

class CDataBuffer;

class stringtagpacket {
 public:
  // Maps looked up by std::string_view with no temporary key.
  using StringMap = std::map<std::string, std::u16string, std::less<>>;
  using IntMap = std::map<std::string, int32_t, std::less<>>;

  stringtagpacket() = default;
  // Parses the bytes; a packet that fails to parse keeps the entries read
  // before the failure.
  stringtagpacket(const uint8_t* bytes, size_t length);
  stringtagpacket(const stringtagpacket& other);
  stringtagpacket& operator=(const stringtagpacket& other);
  stringtagpacket(stringtagpacket&& other) noexcept;
  stringtagpacket& operator=(stringtagpacket&& other) noexcept;
  ~stringtagpacket();

  void setString(std::string_view name, std::u16string_view value);
  // The same, taking the value's storage instead of copying it.
  void takeString(std::string_view name, std::u16string&& value);
  void setInt(std::string_view name, int32_t value);
  // True and the value when present; `out` untouched otherwise.
  bool getString(std::string_view name, std::u16string* out) const;
  bool getInt(std::string_view name, int32_t* out) const;
  // The stored value, or null; valid until the entry changes.
  const std::u16string* findString(std::string_view name) const;
  // Moves the value out into *out and drops its entry, without the wipe:
  // for a value the caller knows is no secret (or wipes itself). What
  // *out held is wiped. False, `out` untouched, when there is none.
  bool extractString(std::string_view name, std::u16string* out);

  // Appends the binary form; the sink's failed mark tells of no memory.
  void serialize(CDataBuffer& sink) const;
  // Bytes of the binary form, and the form written into that many bytes.
  // Zero when the form would not fit in 32-bit sizes.
  size_t serializedSize() const;
  void serializeTo(uint8_t* out) const;
  // The same for this packet with every entry of `overrides` set on top,
  // byte for byte what a copy with those entries set would give, without
  // making the copy.
  size_t serializedSizeWith(const stringtagpacket& overrides) const;
  void serializeToWith(uint8_t* out, const stringtagpacket& overrides) const;

  // Replaces the contents with the entries of a binary form. False for a
  // marker above 1, a total past the buffer, an unknown entry kind or an
  // entry that runs past the total; entries read before a failure stay.
  bool parse(const uint8_t* bytes, size_t length);
  // The same, zeroing every byte of the buffer as it is read (in the same
  // pass), whether the parse succeeds or not.
  bool parseAndWipe(uint8_t* bytes, size_t length);

  void clear();
  // Zeroes every string value where it lies and keeps the entries and
  // their storage: a packet kept to be parsed into again holds nothing of
  // its values, and the parse then fills the storage without clearing it
  // first.
  void wipeValuesInPlace();
  bool empty() const { return strings_.empty() && ints_.empty(); }
  const StringMap& strings() const { return strings_; }
  const IntMap& ints() const { return ints_; }
  bool operator==(const stringtagpacket& other) const {
    return strings_ == other.strings_ && ints_ == other.ints_;
  }

 private:
  void wipeStrings();
  bool parseFrom(const uint8_t* bytes, size_t length, uint8_t* wipe);
  // The parse of a good frame holding exactly the names this packet holds,
  // in their order (the same message again): the values are filled where
  // they lie. False, and nothing touched, for any other frame.
  bool refillInPlace(const uint8_t* bytes, size_t length, uint8_t* wipe);
  size_t sizeOf(const stringtagpacket* overrides) const;
  void writeTo(uint8_t* out, const stringtagpacket* overrides) const;

  // std::string orders by unsigned bytes, a prefix first: the wire order.
  StringMap strings_;
  IntMap ints_;
};

// Values are scanned with the processor's wide vectors where it has them
// (AVX2); off, the portable form runs (for tests of both).
void SetStringTagPacketAccelerationEnabled(bool enabled);
